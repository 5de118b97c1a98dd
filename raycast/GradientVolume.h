#pragma once

#include "raycast/VolumeValues.h"

#include <osg/Image>
#include <osg/Vec3f>

namespace RayCaster {

// The data gradient of a volume, computed on the CPU so that a ray's samples need one texture
// fetch for their lighting instead of six: RGBA8 texels whose RGB holds the unit gradient
// direction (mapped from -1..1 to 0..1) and whose alpha is 1 where the data is not flat.
// Central differences over the voxel neighbours, in the units of the box (extents); where a
// neighbour is masked (NaN) the valid side is used, so the edges of a mask are lit. Computed a
// range of z slices at a time, so that the whole gradient need never be in memory at once.
class GradientVolume
{
public:
    // `voxel` is a voxel's size in box units; `range` is the data range the table spans:
    // flatness is judged on the normalised value, as the shader judges it. The volume (which
    // may be a run of slices of a larger one) must outlive this object.
    GradientVolume(const osg::Image& volume, const osg::Vec3f& voxel, float range);

    // False when the volume's pixel type is not read as a number.
    bool isValid() const { return _values.isValid(); }
    int s() const { return _values.s(); }
    int t() const { return _values.t(); }
    int r() const { return _values.r(); }

    // Writes slices [z0, z1), s * t * 4 bytes each, to `out`; the slices beside them are read
    // for the differences, as the texture is read (clamped at the border).
    void computeSlices(int z0, int z1, unsigned char* out) const;

private:
    VolumeValues _values;
    osg::Vec3f _voxel;
    float _scale;
};

} // namespace RayCaster
