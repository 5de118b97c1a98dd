#pragma once

#include <osg/Matrixd>
#include <osg/Vec3d>

#include <string>
#include <vector>

namespace RayCaster {

// The standard views of the volume: along each axis, and an isometric one from the front, right
// and above. Looking along +z or -z the picture's up is +y; every other view has +z up, as the
// reset view (along +y) has.
class ViewPreset
{
public:
    enum Preset { PlusX, MinusX, PlusY, MinusY, PlusZ, MinusZ, Isometric };

    static const std::vector<Preset>& all();
    // The short name the tools take ("+x", "-x", ... "-z", "iso").
    static std::string name(Preset preset);
    // False for a name that is none of name()'s.
    static bool fromName(const std::string& text, Preset& preset);

    // The unit direction the camera looks along.
    static osg::Vec3d direction(Preset preset);
    // The picture's up: a unit vector at right angles to direction().
    static osg::Vec3d up(Preset preset);
    // The view matrix of the eye `distance` back from `centre` along the preset's direction.
    static osg::Matrixd viewMatrix(Preset preset, const osg::Vec3d& centre, double distance);

    // How far from its centre a sphere of `radius` just fills the narrower side of a
    // perspective view of vertical angle `fovy` (degrees) and width over height `aspect`: the
    // distance the camera's reset keeps.
    static double framingDistance(double radius, double fovy, double aspect);
};

} // namespace RayCaster
