#include "flow/FlowDerivation.h"

#include "raycast/SliceWorkers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace ozmFlow {

namespace {

using Gradient = std::array<std::array<double, 3>, 3>;

// The derivatives of the three components along one axis at `point`, whose coordinate on that
// axis is `c` of `n`; `step` is the axis's stride in points.
void axisDerivative(const VectorField& f, std::size_t point, int c, int n, std::size_t step, double h,
                    std::array<double, 3>& d)
{
    const bool prev = c > 0 && f.valid(point - step);
    const bool next = c + 1 < n && f.valid(point + step);
    if (prev && next) {
        for (int k = 0; k < 3; ++k)
            d[k] = (static_cast<double>(f.component(k, point + step)) - f.component(k, point - step)) /
                   (2.0 * h);
    } else if (next) {
        if (c + 2 < n && f.valid(point + 2 * step)) {
            for (int k = 0; k < 3; ++k)
                d[k] = (-3.0 * f.component(k, point) + 4.0 * f.component(k, point + step) -
                        f.component(k, point + 2 * step)) /
                       (2.0 * h);
        } else {
            for (int k = 0; k < 3; ++k)
                d[k] = (static_cast<double>(f.component(k, point + step)) - f.component(k, point)) / h;
        }
    } else if (prev) {
        if (c >= 2 && f.valid(point - 2 * step)) {
            for (int k = 0; k < 3; ++k)
                d[k] = (3.0 * f.component(k, point) - 4.0 * f.component(k, point - step) +
                        f.component(k, point - 2 * step)) /
                       (2.0 * h);
        } else {
            for (int k = 0; k < 3; ++k)
                d[k] = (static_cast<double>(f.component(k, point)) - f.component(k, point - step)) / h;
        }
    } else {
        d = {{0.0, 0.0, 0.0}};
    }
}

Gradient gradientAt(const VectorField& f, int x, int y, int z)
{
    const std::array<int, 3>& n = f.dimensions();
    const std::array<double, 3>& h = f.spacing();
    const std::size_t sx = 1;
    const std::size_t sy = static_cast<std::size_t>(n[0]);
    const std::size_t sz = sy * static_cast<std::size_t>(n[1]);
    const std::size_t point =
        static_cast<std::size_t>(x) + sy * static_cast<std::size_t>(y) + sz * static_cast<std::size_t>(z);
    Gradient j{};
    const std::array<int, 3> c{{x, y, z}};
    const std::array<std::size_t, 3> steps{{sx, sy, sz}};
    // Most points lie inside with six valid neighbours: their values are read once, and the
    // differences are the central ones.
    if (x > 0 && y > 0 && z > 0 && x + 1 < n[0] && y + 1 < n[1] && z + 1 < n[2]) {
        float minus[3][3], plus[3][3];
        bool finite = true;
        for (int axis = 0; axis < 3; ++axis) {
            for (int k = 0; k < 3; ++k) {
                minus[axis][k] = f.component(k, point - steps[axis]);
                plus[axis][k] = f.component(k, point + steps[axis]);
                finite = finite && std::isfinite(minus[axis][k]) && std::isfinite(plus[axis][k]);
            }
        }
        if (finite) {
            for (int axis = 0; axis < 3; ++axis) {
                for (int k = 0; k < 3; ++k)
                    j[k][axis] = (static_cast<double>(plus[axis][k]) - minus[axis][k]) / (2.0 * h[axis]);
            }
            return j;
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        std::array<double, 3> d{};
        axisDerivative(f, point, c[axis], n[axis], steps[axis], h[axis], d);
        for (int k = 0; k < 3; ++k)
            j[k][axis] = d[k];
    }
    return j;
}

std::array<double, 3> vorticity(const Gradient& j)
{
    return {{j[2][1] - j[1][2], j[0][2] - j[2][0], j[1][0] - j[0][1]}};
}

double lambda2(const Gradient& j)
{
    // S^2 + Omega^2 with S and Omega the symmetric and antisymmetric parts of J.
    double s[3][3], o[3][3];
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            s[a][b] = 0.5 * (j[a][b] + j[b][a]);
            o[a][b] = 0.5 * (j[a][b] - j[b][a]);
        }
    }
    auto m = [&](int a, int b) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k)
            sum += s[a][k] * s[k][b] + o[a][k] * o[k][b];
        return sum;
    };
    return FlowDerivation::middleEigenvalue({{m(0, 0), m(1, 1), m(2, 2), m(0, 1), m(0, 2), m(1, 2)}});
}

double pointValue(const VectorField& f, FlowQuantity::Kind kind, int x, int y, int z, std::size_t point)
{
    const double u = f.component(0, point), v = f.component(1, point), w = f.component(2, point);
    switch (kind) {
    case FlowQuantity::Speed: return std::sqrt(u * u + v * v + w * w);
    case FlowQuantity::U: return u;
    case FlowQuantity::V: return v;
    case FlowQuantity::W: return w;
    default: break;
    }
    const Gradient j = gradientAt(f, x, y, z);
    switch (kind) {
    case FlowQuantity::Vorticity: {
        const std::array<double, 3> om = vorticity(j);
        return std::sqrt(om[0] * om[0] + om[1] * om[1] + om[2] * om[2]);
    }
    case FlowQuantity::Helicity: {
        const std::array<double, 3> om = vorticity(j);
        return u * om[0] + v * om[1] + w * om[2];
    }
    case FlowQuantity::Divergence: return j[0][0] + j[1][1] + j[2][2];
    case FlowQuantity::QCriterion: {
        // (|Omega|^2 - |S|^2) / 2 is -tr(J^2) / 2.
        double trace = 0.0;
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b)
                trace += j[a][b] * j[b][a];
        }
        return -0.5 * trace;
    }
    default: return lambda2(j);
    }
}

} // namespace

Gradient FlowDerivation::gradient(const VectorField& field, int x, int y, int z)
{
    return gradientAt(field, x, y, z);
}

double FlowDerivation::middleEigenvalue(const std::array<double, 6>& a)
{
    // Closed form for symmetric matrices: a fixed cost per point, where Jacobi sweeps would
    // iterate; in double it is well within float's precision of the result.
    const double p1 = a[3] * a[3] + a[4] * a[4] + a[5] * a[5];
    const double q = (a[0] + a[1] + a[2]) / 3.0;
    if (p1 == 0.0) {
        std::array<double, 3> d{{a[0], a[1], a[2]}};
        std::sort(d.begin(), d.end());
        return d[1];
    }
    const double b0 = a[0] - q, b1 = a[1] - q, b2 = a[2] - q;
    const double p2 = b0 * b0 + b1 * b1 + b2 * b2 + 2.0 * p1;
    const double p = std::sqrt(p2 / 6.0);
    // det((A - qI) / p) / 2
    const double det =
        b0 * (b1 * b2 - a[5] * a[5]) - a[3] * (a[3] * b2 - a[5] * a[4]) + a[4] * (a[3] * a[5] - b1 * a[4]);
    const double r = std::clamp(det / (2.0 * p * p * p), -1.0, 1.0);
    const double phi = std::acos(r) / 3.0;
    const double twoThirdsPi = 2.0943951023931957;
    const double largest = q + 2.0 * p * std::cos(phi);
    const double smallest = q + 2.0 * p * std::cos(phi + twoThirdsPi);
    return 3.0 * q - largest - smallest;
}

bool FlowDerivation::derive(const VectorField& field, FlowQuantity::Kind kind, float* out,
                            const std::atomic<bool>* cancel, std::atomic<int>* slicesDone)
{
    const std::array<int, 3>& n = field.dimensions();
    const std::size_t slice = static_cast<std::size_t>(n[0]) * static_cast<std::size_t>(n[1]);
    std::atomic<bool> stopped{false};
    RayCaster::SliceWorkers::run(0, n[2], [&](int z0, int z1) {
        for (int z = z0; z < z1; ++z) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                stopped = true;
                return;
            }
            std::size_t point = slice * static_cast<std::size_t>(z);
            for (int y = 0; y < n[1]; ++y) {
                for (int x = 0; x < n[0]; ++x, ++point) {
                    out[point] = field.valid(point)
                                     ? static_cast<float>(pointValue(field, kind, x, y, z, point))
                                     : std::numeric_limits<float>::quiet_NaN();
                }
            }
            if (slicesDone) slicesDone->fetch_add(1, std::memory_order_relaxed);
        }
    });
    return !stopped;
}

} // namespace ozmFlow
