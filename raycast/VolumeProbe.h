#pragma once

#include "raycast/ClipRegion.h"
#include "raycast/VolumeValues.h"

#include <osg/Image>
#include <osg/Matrixd>
#include <osg/Vec3d>
#include <osg/Vec3f>
#include <osg/Vec3i>
#include <osg/ref_ptr>

namespace RayCaster {

// What lies under one pixel of the view, found on the CPU from the volume's values: the first
// voxel along the pixel's ray (inside the clip box and on the kept side of the clip plane)
// whose value the transfer function gives some opacity. The volume fills the box from the
// origin to its extents, as the ray caster draws it.
class VolumeProbe
{
public:
    struct Hit
    {
        float value = 0.f;
        osg::Vec3i index;
        // The voxel's place in data coordinates: index times spacing (the first voxel at 0).
        osg::Vec3d position;
    };

    VolumeProbe(const osg::Image& volume, const osg::Vec3f& extents, const osg::Vec3f& spacing);

    bool isValid() const { return _volume.valid() && _values.isValid(); }
    const osg::Image* getVolume() const { return _volume.get(); }

    // The table's alphas (`entries` RGBA texels) over the data range [lo, hi], as the shaders
    // map values onto it; the table is read by probe() and must outlive the call.
    void setTable(const unsigned char* rgba, int entries, float lo, float hi);
    void setClip(const ClipRegion& clip) { _clip = clip; }

    // The ray from `origin` along `direction`, both in box coordinates; false when it meets
    // no voxel the table shows.
    bool probe(const osg::Vec3d& origin, const osg::Vec3d& direction, Hit& hit) const;
    // The ray through a point of the window given in normalised device coordinates (-1..1,
    // y up), for the camera's view and projection matrices multiplied.
    static bool rayThrough(const osg::Matrixd& viewProjection, double x, double y, osg::Vec3d& origin,
                           osg::Vec3d& direction);
    // A point of a window of `width` x `height` pixels, measured from its top-left corner, in
    // normalised device coordinates. Pixel (i, j) spans i..i+1 and j..j+1.
    static void windowToNdc(double x, double y, double width, double height, double& ndcX, double& ndcY);
    // Whether the table shows `value`: its opacity, interpolated between entries as the
    // texture's linear filter does, is above zero.
    bool shows(float value) const;

private:
    // Cuts [t0, t1] to the box, the clip box and the clip plane; false when nothing is left.
    bool clipRay(const osg::Vec3d& origin, const osg::Vec3d& direction, double& t0, double& t1) const;

    osg::ref_ptr<const osg::Image> _volume;
    VolumeValues _values;
    osg::Vec3f _extents;
    osg::Vec3f _spacing;
    ClipRegion _clip;
    const unsigned char* _table = nullptr;
    int _entries = 0;
    float _lo = 0.f;
    float _hi = 1.f;
};

} // namespace RayCaster
