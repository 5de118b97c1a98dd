#include "raycast/VolumeProbe.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace RayCaster {

VolumeProbe::VolumeProbe(const osg::Image& volume, const osg::Vec3f& extents, const osg::Vec3f& spacing)
    : _volume(&volume), _values(volume), _extents(extents), _spacing(spacing)
{
}

void VolumeProbe::setTable(const unsigned char* rgba, int entries, float lo, float hi)
{
    _table = rgba;
    _entries = entries;
    _lo = lo;
    _hi = hi;
}

bool VolumeProbe::shows(float value) const
{
    if (_table == nullptr || _entries < 1 || !std::isfinite(value)) return false;
    // The shaders' mapping: (value - lo) / (hi - lo) over the entries' centres, clamped at the ends.
    float range = _hi - _lo;
    if (std::abs(range) < 1e-30f) range = 1e-30f;
    const float at = std::clamp((value - _lo) / range, 0.f, 1.f) * static_cast<float>(_entries - 1);
    const int below = std::min(static_cast<int>(at), _entries - 1);
    const int above = std::min(below + 1, _entries - 1);
    const float f = at - static_cast<float>(below);
    const float alpha = (1.f - f) * float(_table[4 * below + 3]) + f * float(_table[4 * above + 3]);
    return alpha > 0.f;
}

void VolumeProbe::windowToNdc(double x, double y, double width, double height, double& ndcX, double& ndcY)
{
    ndcX = width > 0.0 ? 2.0 * x / width - 1.0 : 0.0;
    ndcY = height > 0.0 ? 1.0 - 2.0 * y / height : 0.0;
}

bool VolumeProbe::rayThrough(const osg::Matrixd& viewProjection, double x, double y, osg::Vec3d& origin,
                             osg::Vec3d& direction)
{
    osg::Matrixd inverse;
    if (!inverse.invert(viewProjection)) return false;
    const osg::Vec3d nearPoint = osg::Vec3d(x, y, -1.0) * inverse;
    const osg::Vec3d farPoint = osg::Vec3d(x, y, 1.0) * inverse;
    origin = nearPoint;
    direction = farPoint - nearPoint;
    return direction.length2() > 0.0 && std::isfinite(direction.length2());
}

bool VolumeProbe::clipRay(const osg::Vec3d& origin, const osg::Vec3d& direction, double& t0, double& t1) const
{
    for (int i = 0; i < 3; ++i) {
        const double lo = double(_clip.getBoxMin()[i]) * double(_extents[i]);
        const double hi = double(_clip.getBoxMax()[i]) * double(_extents[i]);
        if (direction[i] == 0.0) {
            if (origin[i] < lo || origin[i] > hi) return false;
            continue;
        }
        double a = (lo - origin[i]) / direction[i];
        double b = (hi - origin[i]) / direction[i];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
    }
    if (_clip.isPlaneEnabled()) {
        // Kept is where dot(n, p - centre) >= w, as in the shaders.
        const osg::Vec4f plane = _clip.getPlaneUniform();
        const osg::Vec3d normal(plane.x(), plane.y(), plane.z());
        const osg::Vec3d centre = osg::Vec3d(_extents) * 0.5;
        const double side = normal * (origin - centre) - double(plane.w());
        const double rate = normal * direction;
        if (rate == 0.0) {
            if (side < 0.0) return false;
        } else if (rate > 0.0) {
            t0 = std::max(t0, -side / rate);
        } else {
            t1 = std::min(t1, -side / rate);
        }
    }
    return t0 <= t1;
}

bool VolumeProbe::probe(const osg::Vec3d& origin, const osg::Vec3d& direction, Hit& hit) const
{
    if (!isValid()) return false;
    double t0 = 0.0;
    double t1 = std::numeric_limits<double>::infinity();
    if (!clipRay(origin, direction, t0, t1) || !std::isfinite(t1)) return false;

    // A walk through the voxels the ray crosses, in voxel units (voxel i spans i..i+1).
    const int dims[3] = {_values.s(), _values.t(), _values.r()};
    osg::Vec3d o, d;
    for (int i = 0; i < 3; ++i) {
        const double scale = double(dims[i]) / double(_extents[i]);
        o[i] = origin[i] * scale;
        d[i] = direction[i] * scale;
    }
    const double tMid = t0 + 1e-9 * (t1 - t0);
    int cell[3];
    int step[3];
    double tNext[3];
    double tDelta[3];
    for (int i = 0; i < 3; ++i) {
        const double at = o[i] + d[i] * tMid;
        cell[i] = std::clamp(static_cast<int>(std::floor(at)), 0, dims[i] - 1);
        if (d[i] > 0.0) {
            step[i] = 1;
            tNext[i] = (double(cell[i] + 1) - o[i]) / d[i];
            tDelta[i] = 1.0 / d[i];
        } else if (d[i] < 0.0) {
            step[i] = -1;
            tNext[i] = (double(cell[i]) - o[i]) / d[i];
            tDelta[i] = -1.0 / d[i];
        } else {
            step[i] = 0;
            tNext[i] = std::numeric_limits<double>::infinity();
            tDelta[i] = tNext[i];
        }
    }
    double t = t0;
    while (t <= t1) {
        const float value = _values.at(cell[0], cell[1], cell[2]);
        if (shows(value)) {
            hit.value = value;
            hit.index = osg::Vec3i(cell[0], cell[1], cell[2]);
            for (int i = 0; i < 3; ++i)
                hit.position[i] = double(cell[i]) * double(_spacing[i]);
            return true;
        }
        const int axis = tNext[0] < tNext[1] ? (tNext[0] < tNext[2] ? 0 : 2) : (tNext[1] < tNext[2] ? 1 : 2);
        t = tNext[axis];
        cell[axis] += step[axis];
        if (cell[axis] < 0 || cell[axis] >= dims[axis]) return false;
        tNext[axis] += tDelta[axis];
    }
    return false;
}

} // namespace RayCaster
