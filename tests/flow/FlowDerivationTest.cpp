// Derived quantities against analytic velocity fields on grids of uneven spacing: a Beltrami
// field (ABC flow), solid-body rotation and a linear shear; masked points; the eigenvalue.
#include "flow/FlowDerivation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using ozmFlow::FlowDerivation;
using ozmFlow::FlowQuantity;
using ozmFlow::VectorField;

namespace {

using Velocity = std::function<std::array<double, 3>(double, double, double)>;

// A sampled field: points at origin + i * spacing, components kept apart.
struct Grid
{
    Grid(const std::array<int, 3>& n, const std::array<double, 3>& h, const std::array<double, 3>& origin,
         const Velocity& velocity)
        : dims(n), spacing(h), o(origin)
    {
        const std::size_t count = static_cast<std::size_t>(n[0]) * n[1] * n[2];
        for (auto& c : comps)
            c.resize(count);
        std::size_t p = 0;
        for (int z = 0; z < n[2]; ++z) {
            for (int y = 0; y < n[1]; ++y) {
                for (int x = 0; x < n[0]; ++x, ++p) {
                    const std::array<double, 3> v = velocity(position(0, x), position(1, y), position(2, z));
                    for (int k = 0; k < 3; ++k)
                        comps[k][p] = static_cast<float>(v[k]);
                }
            }
        }
    }
    double position(int axis, int i) const { return o[axis] + i * spacing[axis]; }
    std::size_t index(int x, int y, int z) const
    {
        return static_cast<std::size_t>(x) + static_cast<std::size_t>(dims[0]) * (y + dims[1] * z);
    }
    VectorField field() const
    {
        return VectorField(dims, spacing, {{comps[0].data(), comps[1].data(), comps[2].data()}});
    }
    std::vector<float> derive(FlowQuantity::Kind kind) const
    {
        std::vector<float> out(comps[0].size());
        FlowDerivation::derive(field(), kind, out.data());
        return out;
    }

    std::array<int, 3> dims;
    std::array<double, 3> spacing;
    std::array<double, 3> o;
    std::array<std::vector<float>, 3> comps;
};

std::array<double, 3> abc(double x, double y, double z)
{
    return {{std::sin(z) + std::cos(y), std::sin(x) + std::cos(z), std::sin(y) + std::cos(x)}};
}

const double Rate = 0.7; // of the rotation
const double Shear = 1.3;

std::array<double, 3> rotation(double x, double y, double)
{
    return {{-Rate * y, Rate * x, 0.0}};
}

std::array<double, 3> shear(double, double y, double)
{
    return {{Shear * y, 0.0, 0.0}};
}

// The largest difference between a derived quantity and an expected one over all points.
double maxError(const Grid& g, FlowQuantity::Kind kind,
                const std::function<double(const std::array<double, 3>&)>& expected)
{
    const std::vector<float> out = g.derive(kind);
    double worst = 0.0;
    for (int z = 0; z < g.dims[2]; ++z) {
        for (int y = 0; y < g.dims[1]; ++y) {
            for (int x = 0; x < g.dims[0]; ++x) {
                const std::size_t p = g.index(x, y, z);
                const std::array<double, 3> v{{g.comps[0][p], g.comps[1][p], g.comps[2][p]}};
                worst = std::max(worst, std::fabs(out[p] - expected(v)));
            }
        }
    }
    return worst;
}

double speedOf(const std::array<double, 3>& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// An ABC grid over the same box at n points a side: spacing uneven between the axes.
Grid abcGrid(int n)
{
    const std::array<double, 3> box{{3.0, 2.4, 2.0}};
    return Grid({{n, n, n}}, {{box[0] / (n - 1), box[1] / (n - 1), box[2] / (n - 1)}}, {{0.3, -0.5, 0.1}},
                abc);
}

} // namespace

TEST(FlowDerivation, BeltramiFieldHasVorticityOfItsSpeedAndHelicityOfItsSquare)
{
    // Second order: third derivatives of at most 1 with the one-sided stencil's factor 1/3, two
    // of them in each vorticity component, within h^2; speed (< 3.5) times that for helicity.
    const Grid g = abcGrid(33);
    const double h2 = std::pow(*std::max_element(g.spacing.begin(), g.spacing.end()), 2);
    EXPECT_LT(maxError(g, FlowQuantity::Vorticity, speedOf), h2);
    EXPECT_LT(maxError(g, FlowQuantity::Helicity,
                       [](const std::array<double, 3>& v) { return speedOf(v) * speedOf(v); }),
              3.5 * h2);
    EXPECT_LT(maxError(g, FlowQuantity::Divergence, [](const std::array<double, 3>&) { return 0.0; }), 1e-5);
    EXPECT_LT(maxError(g, FlowQuantity::Speed, speedOf), 1e-6);
    for (int k = 0; k < 3; ++k) {
        const FlowQuantity::Kind kinds[] = {FlowQuantity::U, FlowQuantity::V, FlowQuantity::W};
        EXPECT_EQ(maxError(g, kinds[k], [k](const std::array<double, 3>& v) { return v[k]; }), 0.0) << k;
    }
}

TEST(FlowDerivation, ErrorFallsWithTheSquareOfTheSpacing)
{
    // Halving the spacing quarters the error, borders included (second-order one-sided there).
    double previous = 0.0;
    for (int n : {9, 17, 33}) {
        const double error = maxError(abcGrid(n), FlowQuantity::Vorticity, speedOf);
        if (previous > 0.0) {
            EXPECT_GT(previous / error, 3.3) << n;
            EXPECT_LT(previous / error, 4.7) << n;
        }
        previous = error;
    }
}

TEST(FlowDerivation, LinearFieldsAreExact)
{
    struct Case
    {
        const char* field;
        std::array<double, 3> (*velocity)(double, double, double);
        FlowQuantity::Kind kind;
        double expected;
    };
    const Case cases[] = {
        {"rotation", rotation, FlowQuantity::Vorticity, 2.0 * Rate},
        {"rotation", rotation, FlowQuantity::QCriterion, Rate * Rate},
        {"rotation", rotation, FlowQuantity::Lambda2, -Rate * Rate},
        {"rotation", rotation, FlowQuantity::Divergence, 0.0},
        {"shear", shear, FlowQuantity::QCriterion, 0.0},
        {"shear", shear, FlowQuantity::Lambda2, 0.0},
        {"shear", shear, FlowQuantity::Vorticity, Shear},
        {"shear", shear, FlowQuantity::Helicity, 0.0},
    };
    for (const Case& c : cases) {
        const Grid g({{7, 6, 5}}, {{0.25, 0.4, 1.5}}, {{-0.8, -1.0, 2.0}}, c.velocity);
        EXPECT_LT(maxError(g, c.kind, [&](const std::array<double, 3>&) { return c.expected; }), 1e-5)
            << c.field << " " << FlowQuantity::name(c.kind);
    }
}

TEST(FlowDerivation, MaskedPointIsNaNAndItsNeighboursTakeOneSidedDifferences)
{
    // u = x^3: central differences give 3x^2 + h^2, second-order one-sided ones 3x^2 - 2h^2.
    const double h = 0.5;
    Grid g({{9, 3, 3}}, {{h, 0.3, 0.7}}, {{0.0, 0.0, 0.0}}, [](double x, double, double) {
        return std::array<double, 3>{{x * x * x, 0.0, 0.0}};
    });
    g.comps[1][g.index(4, 1, 1)] = std::numeric_limits<float>::quiet_NaN();
    const VectorField f = g.field();
    for (int x : {2, 3, 5, 6}) {
        const double px = g.position(0, x);
        const bool besideMask = x == 3 || x == 5;
        const double expected = 3.0 * px * px + (besideMask ? -2.0 * h * h : h * h);
        EXPECT_NEAR(FlowDerivation::gradient(f, x, 1, 1)[0][0], expected, 1e-4) << x;
    }
    // The borders too: at x = 0 the forward difference.
    EXPECT_NEAR(FlowDerivation::gradient(f, 0, 1, 1)[0][0], -2.0 * h * h, 1e-4);

    // A linear field keeps its exact values beside the mask; the masked point is NaN.
    Grid r({{7, 6, 5}}, {{0.25, 0.4, 1.5}}, {{-0.8, -1.0, 2.0}}, rotation);
    r.comps[2][r.index(3, 3, 2)] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> q = r.derive(FlowQuantity::QCriterion);
    for (std::size_t p = 0; p < q.size(); ++p) {
        if (p == r.index(3, 3, 2)) {
            EXPECT_TRUE(std::isnan(q[p]));
        } else {
            EXPECT_NEAR(q[p], Rate * Rate, 1e-5) << p;
        }
    }
}

TEST(FlowDerivation, PointWithoutValidNeighboursAlongAnAxisHasNoDerivativeThere)
{
    // One slice: nothing to difference along z.
    const Grid g({{4, 4, 1}}, {{0.5, 0.5, 2.0}}, {{0.0, 0.0, 0.0}}, rotation);
    const auto j = FlowDerivation::gradient(g.field(), 1, 2, 0);
    EXPECT_NEAR(j[1][0], Rate, 1e-6);
    EXPECT_NEAR(j[0][1], -Rate, 1e-6);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(j[k][2], 0.0);
}

TEST(FlowDerivation, MiddleEigenvalueOfSymmetricMatrices)
{
    // R diag(e) R^T for a rotation R about an oblique axis, and some special cases.
    const double c = std::cos(0.6), s = std::sin(0.6), c2 = std::cos(1.1), s2 = std::sin(1.1);
    const double rz[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
    const double rx[3][3] = {{1, 0, 0}, {0, c2, -s2}, {0, s2, c2}};
    double r[3][3] = {};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int k = 0; k < 3; ++k)
                r[a][b] += rz[a][k] * rx[k][b];
    struct Case
    {
        std::array<double, 3> eigen;
        double middle;
    };
    const Case cases[] = {{{{3.0, 1.0, -2.0}}, 1.0},
                          {{{-1.0, -1.0, 0.0}}, -1.0},
                          {{{2.0, 2.0, 2.0}}, 2.0},
                          {{{0.0, 5.0, -5.0}}, 0.0},
                          {{{1e-3, -4e-3, 2e-3}}, 1e-3}};
    for (const Case& e : cases) {
        auto m = [&](int a, int b) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                sum += r[a][k] * e.eigen[k] * r[b][k];
            return sum;
        };
        EXPECT_NEAR(
            FlowDerivation::middleEigenvalue({{m(0, 0), m(1, 1), m(2, 2), m(0, 1), m(0, 2), m(1, 2)}}),
            e.middle, 1e-9)
            << e.middle;
        EXPECT_NEAR(FlowDerivation::middleEigenvalue({{e.eigen[0], e.eigen[1], e.eigen[2], 0.0, 0.0, 0.0}}),
                    e.middle, 0.0);
    }
}

TEST(FlowDerivation, CountsItsSlicesAndStopsWhenCancelled)
{
    const Grid g({{6, 5, 12}}, {{0.5, 0.5, 0.5}}, {{0.0, 0.0, 0.0}}, rotation);
    std::vector<float> out(g.comps[0].size(), -1.f);
    std::atomic<bool> cancel{false};
    std::atomic<int> slices{0};
    EXPECT_TRUE(FlowDerivation::derive(g.field(), FlowQuantity::Vorticity, out.data(), &cancel, &slices));
    EXPECT_EQ(slices.load(), 12);
    EXPECT_NEAR(out.back(), 2.0 * Rate, 1e-5);

    // Asked to stop before it starts: no slice is written.
    std::fill(out.begin(), out.end(), -1.f);
    cancel = true;
    slices = 0;
    EXPECT_FALSE(FlowDerivation::derive(g.field(), FlowQuantity::Vorticity, out.data(), &cancel, &slices));
    EXPECT_EQ(slices.load(), 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == -1.f; }));
}
