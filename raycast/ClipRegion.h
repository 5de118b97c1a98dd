#pragma once

#include <osg/Vec3f>
#include <osg/Vec4f>

namespace RayCaster {

// What of the volume is drawn: a box (crop) and one free plane, both kept together. The box's
// corners are fractions of the volume's box on each axis (0..1); the whole volume is the box
// (0, 0, 0)..(1, 1, 1). The plane is given in box units (the box as drawn, its longest side 1)
// by a normal and its offset from the box's centre along it; it keeps the half-space in front
// (where the normal points) or behind, and only while it is enabled.
class ClipRegion
{
public:
    ClipRegion();

    // Clamped to 0..1; each upper bound is kept at least its lower one.
    void setBox(const osg::Vec3f& lower, const osg::Vec3f& upper);
    const osg::Vec3f& getBoxMin() const { return _boxMin; }
    const osg::Vec3f& getBoxMax() const { return _boxMax; }
    bool isWholeBox() const;

    // A normal of zero length, or not finite, leaves the plane as it was.
    void setPlane(const osg::Vec3f& normal, float offset, bool keepFront);
    void setPlaneEnabled(bool enabled) { _planeEnabled = enabled; }
    const osg::Vec3f& getPlaneNormal() const { return _planeNormal; }
    float getPlaneOffset() const { return _planeOffset; }
    bool getPlaneKeepsFront() const { return _keepFront; }
    bool isPlaneEnabled() const { return _planeEnabled; }

    // Whether anything is cut away.
    bool isActive() const { return !isWholeBox() || _planeEnabled; }

    // The plane as the shaders take it (unit normal, offset; the side folded into the signs):
    // kept is where dot(normal, p - centre) >= offset. A disabled plane keeps everything.
    osg::Vec4f getPlaneUniform() const;

    bool operator==(const ClipRegion& other) const;
    bool operator!=(const ClipRegion& other) const { return !(*this == other); }

private:
    osg::Vec3f _boxMin;
    osg::Vec3f _boxMax;
    osg::Vec3f _planeNormal;
    float _planeOffset;
    bool _keepFront;
    bool _planeEnabled;
};

} // namespace RayCaster
