#pragma once

#include "readers/VolumeHeader.h"

#include <osg/Image>
#include <osg/Vec3d>

#include <array>
#include <string>

namespace ozmIO {

// The geometry a reader found in a volume file, carried on the image it returns as user
// values: "VoxelSpacing" (osg::Vec3d, only when the file gives a spacing) and "FlippedAxes"
// (unsigned int, bit 0 x, bit 1 y, bit 2 z: the axes the reader reversed so that index and
// world coordinate grow together).
class VolumeGeometry
{
public:
    static const char* const SpacingKey;
    static const char* const FlippedAxesKey;

    // Reverses the header's flipped axes in the image and records spacing and flips on it.
    static void apply(osg::Image& image, const VolumeHeader& header);

    // The spacing the file gave; false (spacing untouched) when it gave none.
    static bool spacing(const osg::Image& image, osg::Vec3d& spacing);
    static unsigned int flippedAxes(const osg::Image& image);
    static void setSpacing(osg::Image& image, const osg::Vec3d& spacing);
    static void setFlippedAxes(osg::Image& image, unsigned int axes);

    // Reverses the voxels along one axis (0 x, 1 y, 2 z), in place.
    static void flip(osg::Image& image, int axis);

    // Flips from the directions of the three axes in a world frame (direction[i] is axis i's):
    // each axis that lies along its own world axis is flipped when it runs against it. False
    // (no flips) when the axes are not in the order of the world's (a permuted or oblique grid
    // whose largest components are not on the diagonal).
    static bool flipsFromDirections(const std::array<std::array<double, 3>, 3>& direction,
                                    std::array<bool, 3>& flip);

    // "x", "x and z", "x, y and z"; empty for none.
    static std::string axisNames(unsigned int axes);
    static unsigned int axisMask(const std::array<bool, 3>& flip);
};

} // namespace ozmIO
