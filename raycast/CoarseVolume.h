#pragma once

#include <osg/Image>
#include <osg/ref_ptr>

namespace RayCaster {

// A volume at half its resolution, for the pictures drawn while the view moves: each voxel the
// mean of the valid (not NaN) voxels of its 2 x 2 x 2 block, NaN where the whole block is
// masked. An eighth of the voxels stays in the processor's caches where the whole volume does
// not, and a moving view samples too coarsely to show what the halving leaves out.
class CoarseVolume
{
public:
    // Volumes whose largest side is below this are drawn from the whole volume while moving:
    // they fit in the caches anyway.
    static const int kFromSide = 64;

    // Whether a volume of this size gets a coarse copy.
    static bool worthwhile(int s, int t, int r);

    // One float per voxel (GL_LUMINANCE, GL_FLOAT), the first component of `volume` read as
    // its texture reads it; sides rounded up (an odd last voxel is its own block). Null when the
    // volume's pixel type is not read as a number or it is empty.
    static osg::ref_ptr<osg::Image> halve(const osg::Image& volume);
};

} // namespace RayCaster
