#include "raycast/ViewPreset.h"

#include <osg/Math>

#include <algorithm>
#include <cmath>

namespace RayCaster {

const std::vector<ViewPreset::Preset>& ViewPreset::all()
{
    static const std::vector<Preset> presets = {PlusX, MinusX, PlusY, MinusY, PlusZ, MinusZ, Isometric};
    return presets;
}

std::string ViewPreset::name(Preset preset)
{
    switch (preset) {
    case PlusX: return "+x";
    case MinusX: return "-x";
    case PlusY: return "+y";
    case MinusY: return "-y";
    case PlusZ: return "+z";
    case MinusZ: return "-z";
    case Isometric: break;
    }
    return "iso";
}

bool ViewPreset::fromName(const std::string& text, Preset& preset)
{
    for (const Preset p : all()) {
        if (name(p) == text) {
            preset = p;
            return true;
        }
    }
    return false;
}

osg::Vec3d ViewPreset::direction(Preset preset)
{
    switch (preset) {
    case PlusX: return {1.0, 0.0, 0.0};
    case MinusX: return {-1.0, 0.0, 0.0};
    case PlusY: return {0.0, 1.0, 0.0};
    case MinusY: return {0.0, -1.0, 0.0};
    case PlusZ: return {0.0, 0.0, 1.0};
    case MinusZ: return {0.0, 0.0, -1.0};
    case Isometric: break;
    }
    // From the front (-y) turned to the right and raised: the three visible faces alike.
    osg::Vec3d dir(-1.0, 1.0, -1.0);
    dir.normalize();
    return dir;
}

osg::Vec3d ViewPreset::up(Preset preset)
{
    if (preset == PlusZ || preset == MinusZ) return {0.0, 1.0, 0.0};
    const osg::Vec3d dir = direction(preset);
    osg::Vec3d up = osg::Vec3d(0.0, 0.0, 1.0) - dir * dir.z();
    up.normalize();
    return up;
}

osg::Matrixd ViewPreset::viewMatrix(Preset preset, const osg::Vec3d& centre, double distance)
{
    return osg::Matrixd::lookAt(centre - direction(preset) * distance, centre, up(preset));
}

double ViewPreset::framingDistance(double radius, double fovy, double aspect)
{
    // The narrower half-angle of the frustum, as the manipulators' home position takes it.
    const double tanHalf = std::tan(osg::DegreesToRadians(fovy) / 2.0);
    const double viewAngle = std::atan(std::min(tanHalf, tanHalf * aspect));
    return radius / std::sin(viewAngle);
}

} // namespace RayCaster
