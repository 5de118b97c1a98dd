#pragma once

#include <osg/Image>
#include <osg/ref_ptr>

#include <cstdint>

namespace ozmTools {

// An unsteady analytic flow to look at: two vortex rings that circle each other and wobble,
// in a weak ABC (Arnold-Beltrami-Childress) background whose phases turn. The volume holds
// the vorticity magnitude. Time is periodic with period 1, so a series of K steps at
// t = k / K loops without a jump.
class SampleFlow
{
public:
    // Vorticity magnitude at point (x, y, z) of the unit cube at time t.
    static float value(float x, float y, float z, float t);

    // A size^3 single-channel float volume at time t (voxel centres sampled).
    static osg::ref_ptr<osg::Image> volume(int size, float t);

    // Planes z0 ... z0 + count - 1 of that volume into `out` (size^2 values each), as the
    // volume holds them: a volume of any size is made a slab at a time.
    static void planes(int size, float t, std::int64_t z0, std::int64_t count, float* out);
};

} // namespace ozmTools
