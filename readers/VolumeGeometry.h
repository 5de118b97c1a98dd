#pragma once

#include "readers/VolumeHeader.h"

#include <osg/Image>
#include <osg/Vec3d>

#include <array>
#include <string>

namespace ozmIO {

// The geometry a reader found in a volume file, carried on the image it returns as user
// values: "VoxelSpacing" (osg::Vec3d, only when the file gives a spacing), "FlippedAxes"
// (unsigned int, bit 0 x, bit 1 y, bit 2 z: the axes the reader reversed so that index and
// world coordinate grow together) and "AxisOrder" (a string such as "zxy": the world axes the
// file's three axes became, only when the reader reordered them).
class VolumeGeometry
{
public:
    static const char* const SpacingKey;
    static const char* const FlippedAxesKey;
    static const char* const AxisOrderKey;

    // Puts the image's axes in the world's order, reverses the flipped ones and records
    // spacing, flips and order on it.
    static void apply(osg::Image& image, const VolumeHeader& header);
    // The world axes the file's axes became ("zxy"); empty when they kept their order.
    static std::string axisOrder(const osg::Image& image);

    // The spacing the file gave; false (spacing untouched) when it gave none.
    static bool spacing(const osg::Image& image, osg::Vec3d& spacing);
    static unsigned int flippedAxes(const osg::Image& image);
    static void setSpacing(osg::Image& image, const osg::Vec3d& spacing);
    static void setFlippedAxes(osg::Image& image, unsigned int axes);

    // Reverses the voxels along one axis (0 x, 1 y, 2 z), in place.
    static void flip(osg::Image& image, int axis);

    // Order and flips from the directions of the three axes in a world frame (direction[i] is
    // axis i's): each axis goes to the world axis it lies closest along (the assignment whose
    // components are largest, so a sagittal or coronal scan is put upright), and is flipped
    // when it runs against it. False (order and flips unchanged) for a direction of length 0.
    static bool orientationFromDirections(const std::array<std::array<double, 3>, 3>& direction,
                                          std::array<int, 3>& order, std::array<bool, 3>& flip);
    // Moves data axis i to world axis order[i] and reverses the flipped data axes.
    static void reorient(osg::Image& image, const std::array<int, 3>& order, const std::array<bool, 3>& flip);

    // "x", "x and z", "x, y and z"; empty for none.
    static std::string axisNames(unsigned int axes);
    static unsigned int axisMask(const std::array<bool, 3>& flip);
};

} // namespace ozmIO
