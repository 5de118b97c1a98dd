#include "raycast/ClipRegion.h"

#include <algorithm>
#include <cmath>

namespace RayCaster {

ClipRegion::ClipRegion()
    : _boxMin(0.f, 0.f, 0.f), _boxMax(1.f, 1.f, 1.f), _planeNormal(0.f, 0.f, 1.f), _planeOffset(0.f),
      _keepFront(true), _planeEnabled(false)
{
}

void ClipRegion::setBox(const osg::Vec3f& lower, const osg::Vec3f& upper)
{
    for (int i = 0; i < 3; ++i) {
        // NaN counts as the volume's own side.
        const float lo = std::isnan(lower[i]) ? 0.f : std::clamp(lower[i], 0.f, 1.f);
        const float hi = std::isnan(upper[i]) ? 1.f : std::clamp(upper[i], 0.f, 1.f);
        _boxMin[i] = lo;
        _boxMax[i] = std::max(lo, hi);
    }
}

bool ClipRegion::isWholeBox() const
{
    return _boxMin == osg::Vec3f(0.f, 0.f, 0.f) && _boxMax == osg::Vec3f(1.f, 1.f, 1.f);
}

void ClipRegion::setPlane(const osg::Vec3f& normal, float offset, bool keepFront)
{
    const float length = normal.length();
    if (!(length > 0.f) || !std::isfinite(length) || !std::isfinite(offset)) return;
    _planeNormal = normal / length;
    _planeOffset = offset;
    _keepFront = keepFront;
}

osg::Vec4f ClipRegion::getPlaneUniform() const
{
    if (!_planeEnabled) return {0.f, 0.f, 0.f, -1.f};
    const float sign = _keepFront ? 1.f : -1.f;
    return {_planeNormal * sign, _planeOffset * sign};
}

bool ClipRegion::operator==(const ClipRegion& other) const
{
    return _boxMin == other._boxMin && _boxMax == other._boxMax && _planeNormal == other._planeNormal &&
           _planeOffset == other._planeOffset && _keepFront == other._keepFront &&
           _planeEnabled == other._planeEnabled;
}

} // namespace RayCaster
