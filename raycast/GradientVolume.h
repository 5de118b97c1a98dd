#pragma once

#include <osg/Image>
#include <osg/Vec3f>
#include <osg/ref_ptr>

namespace RayCaster {

// The data gradient of a volume, computed once on the CPU so that a ray's samples need one
// texture fetch for their lighting instead of six: an RGBA8 image whose RGB holds the unit
// gradient direction (mapped from -1..1 to 0..1) and whose alpha is 1 where the data is not
// flat. Central differences over the voxel neighbours, in the units of the box (extents);
// where a neighbour is masked (NaN) the valid side is used, so the edges of a mask are lit.
class GradientVolume
{
public:
    // Null when the volume's pixel type is not read as a number. `range` is the data range the
    // table spans: flatness is judged on the normalised value, as the shader judges it.
    static osg::ref_ptr<osg::Image> compute(const osg::Image& volume, const osg::Vec3f& extents, float range);
};

} // namespace RayCaster
