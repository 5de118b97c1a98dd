#include "convert/GridGeometry.h"

#include "convert/FloatVolume.h"

#include "readers/VolumeGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

namespace ozmTools {

namespace {

const char* const AxisNames[3] = {"x", "y", "z"};
// Metres per degree of latitude on a sphere of the Earth's mean radius.
const double MetresPerDegree = 6371000.0 * 3.14159265358979323846 / 180.0;

std::string number(double v)
{
    std::ostringstream out;
    out.precision(6);
    out << v;
    return out.str();
}

bool isLength(const std::string& units, double& toMetres)
{
    std::string u;
    for (char c : units)
        u += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (u == "m" || u == "meter" || u == "meters" || u == "metre" || u == "metres") {
        toMetres = 1.0;
        return true;
    }
    if (u == "km" || u == "kilometer" || u == "kilometers" || u == "kilometre" || u == "kilometres") {
        toMetres = 1000.0;
        return true;
    }
    return false;
}

} // namespace

GridGeometry::GridGeometry(const std::array<NetCdfVolumeSource::Axis, 3>& axes,
                           const std::array<int, 3>& stored, unsigned int maxSize, std::uint64_t budget)
{
    // Each axis's coordinates, ascending (heights for a coordinate that grows downwards, so that
    // up is up), and the points it is resampled onto (0: not resampled).
    std::array<std::vector<double>, 3> ascending;
    std::array<std::size_t, 3> points{{0, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        const NetCdfVolumeSource::Axis& a = axes[i];
        if (a.values.size() < 2) continue;
        std::vector<double>& c = ascending[i];
        c = a.values;
        if (a.positiveDown) {
            for (double& v : c)
                v = -v;
        }
        _plans[i].flip = c.back() < c.front();
        if (_plans[i].flip) std::reverse(c.begin(), c.end());
        if (!isEven(c)) points[i] = evenPositions(c, maxSize).size();
    }
    const std::array<std::size_t, 3> wanted = points;
    fitBudget(stored, budget, points);

    for (int i = 0; i < 3; ++i) {
        const NetCdfVolumeSource::Axis& a = axes[i];
        AxisPlan& plan = _plans[i];
        plan.name = a.name;
        if (!a.problem.empty()) {
            const std::string line = "coordinate variable \"" + a.name + "\" " + a.problem + "; axis " +
                                     AxisNames[i] + " keeps a spacing of 1";
            (a.unwritten ? _warnings : _notes).push_back(line);
        }
        if (a.values.size() < 2) continue;
        const std::vector<double>& c = ascending[i];
        if (plan.flip) {
            _notes.push_back(std::string("flipped ") + AxisNames[i] + " (\"" + a.name + "\" " +
                             (a.positiveDown ? "is positive down" : "decreases along its axis") +
                             "), so that " + (i == 2 ? "up is up" : "it grows along the axis"));
        }
        plan.from = c;
        if (points[i] == 0) {
            plan.spacing = (c.back() - c.front()) / static_cast<double>(c.size() - 1);
        } else {
            plan.to = evenPositions(c, static_cast<unsigned int>(points[i]));
            plan.spacing = plan.to[1] - plan.to[0];
            _notes.push_back(std::string("resampled ") + AxisNames[i] + " (\"" + a.name + "\") from " +
                             std::to_string(c.size()) + " uneven points onto " +
                             std::to_string(plan.to.size()) + " even ones " + number(plan.spacing) +
                             (a.units.empty() ? "" : " " + a.units) +
                             " apart (linear; masked points stay masked)");
            const double finest = evenCount(c);
            if (finest > static_cast<double>(wanted[i])) {
                _warnings.push_back(std::string("resampled ") + AxisNames[i] + " (\"" + a.name +
                                    "\") coarser than its finest step, which needs " + number(finest) +
                                    " even points: at most " + std::to_string(maxSize) +
                                    " along an axis (--max-size)");
            }
        }
    }
    _spacing = osg::Vec3d(_plans[0].spacing, _plans[1].spacing, _plans[2].spacing);

    double toMetres = 1.0;
    _geographic = axes[0].longitude && axes[1].latitude && axes[0].values.size() > 1 &&
                  axes[1].values.size() > 1 && isLength(axes[2].units, toMetres);
    if (_geographic) {
        const double middle = 0.5 * (axes[1].values.front() + axes[1].values.back());
        const double shrink = std::max(0.01, std::cos(middle * 3.14159265358979323846 / 180.0));
        _spacing = osg::Vec3d(_spacing.x() * MetresPerDegree * shrink, _spacing.y() * MetresPerDegree,
                              _spacing.z() * toMetres);
        _notes.push_back("longitude and latitude steps in metres (at latitude " + number(middle) + ")");
    }
}

std::array<int, 3> GridGeometry::dimensions(const std::array<int, 3>& stored) const
{
    std::array<int, 3> d = stored;
    for (int i = 0; i < 3; ++i) {
        if (!_plans[i].to.empty()) d[i] = static_cast<int>(_plans[i].to.size());
    }
    return d;
}

bool GridGeometry::fitsFloat(const std::array<int, 3>& stored, std::string& error) const
{
    const std::array<int, 3> d = dimensions(stored);
    std::string why;
    const int axis =
        ozmIO::floatGeometryFault({{_spacing.x(), _spacing.y(), _spacing.z()}},
                                  {{static_cast<std::uint64_t>(d[0]), static_cast<std::uint64_t>(d[1]),
                                    static_cast<std::uint64_t>(d[2])}},
                                  why);
    if (axis < 0) return true;
    const std::string& name = _plans[static_cast<std::size_t>(axis)].name;
    error = (name.empty() ? std::string("axis ") + AxisNames[axis] : "coordinate variable \"" + name + "\"") +
            ": " + why;
    return false;
}

float GridGeometry::proposedExaggeration(const std::array<int, 3>& stored) const
{
    if (!_geographic) return 1.f;
    const std::array<int, 3> d = dimensions(stored);
    const double width = std::max(d[0] * _spacing.x(), d[1] * _spacing.y());
    const double depth = d[2] * _spacing.z();
    if (!(depth > 0.0)) return 1.f;
    const double wanted = width / 4.0 / depth;
    if (!(wanted > 1.0)) return 1.f;
    const double power = std::pow(10.0, std::floor(std::log10(wanted)));
    const double m = wanted / power;
    return static_cast<float>((m >= 5.0 ? 5.0 : m >= 2.0 ? 2.0 : 1.0) * power);
}

bool GridGeometry::sameAs(const GridGeometry& other) const
{
    for (int i = 0; i < 3; ++i) {
        if (_plans[i].flip != other._plans[i].flip || _plans[i].to.size() != other._plans[i].to.size())
            return false;
    }
    const osg::Vec3d d = _spacing - other._spacing;
    return std::fabs(d.x()) <= 1e-6 * _spacing.x() && std::fabs(d.y()) <= 1e-6 * _spacing.y() &&
           std::fabs(d.z()) <= 1e-6 * _spacing.z();
}

osg::ref_ptr<osg::Image> GridGeometry::apply(const osg::Image& volume) const
{
    osg::ref_ptr<osg::Image> out = new osg::Image(volume, osg::CopyOp::DEEP_COPY_ALL);
    for (int i = 0; i < 3; ++i) {
        if (_plans[i].flip) ozmIO::VolumeGeometry::flip(*out, i);
    }
    for (int i = 0; i < 3; ++i) {
        if (!_plans[i].to.empty() && out) out = resampleAxis(*out, i, _plans[i].from, _plans[i].to);
    }
    return out;
}

void GridGeometry::fitBudget(const std::array<int, 3>& stored, std::uint64_t budget,
                             std::array<std::size_t, 3>& points)
{
    double voxels = 1.0;
    int axes = 0;
    for (int i = 0; i < 3; ++i) {
        voxels *= static_cast<double>(points[i] > 0 ? points[i] : static_cast<std::size_t>(stored[i]));
        if (points[i] > 0) ++axes;
    }
    const double allowed = static_cast<double>(budget) / sizeof(float);
    if (budget == 0 || axes == 0 || voxels <= allowed) return;
    // The same share off each resampled axis.
    const double factor = std::pow(allowed / voxels, 1.0 / axes);
    const std::array<std::size_t, 3> wanted = points;
    double fitted = 1.0;
    for (int i = 0; i < 3; ++i) {
        if (points[i] > 0) {
            points[i] = std::max<std::size_t>(
                2, static_cast<std::size_t>(std::floor(static_cast<double>(points[i]) * factor)));
        }
        fitted *= static_cast<double>(points[i] > 0 ? points[i] : static_cast<std::size_t>(stored[i]));
    }
    auto size = [&stored](const std::array<std::size_t, 3>& p) {
        std::string text;
        for (int i = 0; i < 3; ++i)
            text += (i ? "x" : "") + std::to_string(p[i] > 0 ? p[i] : static_cast<std::size_t>(stored[i]));
        return text;
    };
    std::ostringstream line;
    line.precision(15);
    line << "resampling onto " << size(wanted) << " points would take " << voxels * sizeof(float)
         << " bytes of floats, more than the " << budget << " allowed; resampled onto " << size(points)
         << " (" << fitted * sizeof(float) << " bytes) instead (--max-size N lifts the limit)";
    _warnings.push_back(line.str());
}

bool GridGeometry::isEven(const std::vector<double>& positions)
{
    if (positions.size() < 3) return true;
    const double step = (positions.back() - positions.front()) / static_cast<double>(positions.size() - 1);
    for (std::size_t i = 1; i < positions.size(); ++i) {
        if (std::fabs(positions[i] - positions[i - 1] - step) > 1e-3 * std::fabs(step)) return false;
    }
    return true;
}

double GridGeometry::evenCount(const std::vector<double>& from)
{
    double finest = from.back() - from.front();
    for (std::size_t i = 1; i < from.size(); ++i)
        finest = std::min(finest, from[i] - from[i - 1]);
    return std::floor((from.back() - from.front()) / finest + 0.5) + 1.0;
}

std::vector<double> GridGeometry::evenPositions(const std::vector<double>& from, unsigned int maxSize)
{
    const double range = from.back() - from.front();
    const double count = std::max(2.0, std::min(evenCount(from), static_cast<double>(std::max(2u, maxSize))));
    const std::size_t n = static_cast<std::size_t>(count);
    std::vector<double> to(n);
    for (std::size_t k = 0; k < n; ++k)
        to[k] = from.front() + range * static_cast<double>(k) / static_cast<double>(n - 1);
    to.back() = from.back();
    return to;
}

osg::ref_ptr<osg::Image> GridGeometry::resampleAxis(const osg::Image& volume, int axis,
                                                    const std::vector<double>& from,
                                                    const std::vector<double>& to)
{
    const int in[3] = {volume.s(), volume.t(), volume.r()};
    int outDims[3] = {in[0], in[1], in[2]};
    outDims[axis] = static_cast<int>(to.size());
    // Each output position: the interval of `from` it falls in and its weight there.
    std::vector<int> lower(to.size());
    std::vector<double> weight(to.size());
    for (std::size_t k = 0; k < to.size(); ++k) {
        std::size_t i =
            static_cast<std::size_t>(std::upper_bound(from.begin(), from.end(), to[k]) - from.begin());
        i = std::min(std::max<std::size_t>(i, 1), from.size() - 1) - 1;
        lower[k] = static_cast<int>(i);
        weight[k] = std::min(1.0, std::max(0.0, (to[k] - from[i]) / (from[i + 1] - from[i])));
    }

    std::string error;
    osg::ref_ptr<osg::Image> out = FloatVolume::allocate(outDims[0], outDims[1], outDims[2], error);
    if (!out) return nullptr;
    const float* src = reinterpret_cast<const float*>(volume.data());
    float* dst = reinterpret_cast<float*>(out->data());
    const std::size_t stride[3] = {1, static_cast<std::size_t>(in[0]),
                                   static_cast<std::size_t>(in[0]) * static_cast<std::size_t>(in[1])};
    for (int z = 0; z < outDims[2]; ++z) {
        for (int y = 0; y < outDims[1]; ++y) {
            for (int x = 0; x < outDims[0]; ++x) {
                int index[3] = {x, y, z};
                const int k = index[axis];
                index[axis] = lower[static_cast<std::size_t>(k)];
                const std::size_t at = index[0] * stride[0] + index[1] * stride[1] + index[2] * stride[2];
                const float a = src[at];
                const float b = src[at + stride[axis]];
                const double w = weight[static_cast<std::size_t>(k)];
                float v;
                if (!std::isnan(a) && !std::isnan(b))
                    v = static_cast<float>(a + w * (static_cast<double>(b) - a));
                else
                    v = w < 0.5 ? a : b;
                *dst++ = v;
            }
        }
    }
    return out;
}

} // namespace ozmTools
