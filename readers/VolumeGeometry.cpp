#include "readers/VolumeGeometry.h"

#include <osg/ValueObject>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ozmIO {

const char* const VolumeGeometry::SpacingKey = "VoxelSpacing";
const char* const VolumeGeometry::FlippedAxesKey = "FlippedAxes";

void VolumeGeometry::apply(osg::Image& image, const VolumeHeader& header)
{
    for (int axis = 0; axis < 3; ++axis) {
        if (header.flip[axis]) flip(image, axis);
    }
    if (header.hasSpacing) {
        setSpacing(image, osg::Vec3d(header.spacing[0], header.spacing[1], header.spacing[2]));
    }
    if (const unsigned int axes = axisMask(header.flip)) setFlippedAxes(image, axes);
}

bool VolumeGeometry::spacing(const osg::Image& image, osg::Vec3d& spacing)
{
    osg::Vec3d s;
    if (!image.getUserValue(SpacingKey, s)) return false;
    spacing = s;
    return true;
}

unsigned int VolumeGeometry::flippedAxes(const osg::Image& image)
{
    unsigned int axes = 0;
    image.getUserValue(FlippedAxesKey, axes);
    return axes;
}

void VolumeGeometry::setSpacing(osg::Image& image, const osg::Vec3d& spacing)
{
    image.setUserValue(SpacingKey, spacing);
}

void VolumeGeometry::setFlippedAxes(osg::Image& image, unsigned int axes)
{
    image.setUserValue(FlippedAxesKey, axes);
}

void VolumeGeometry::flip(osg::Image& image, int axis)
{
    const std::size_t voxel = image.getPixelSizeInBits() / 8;
    const std::size_t row = image.getRowSizeInBytes();
    const std::size_t slice = image.getImageSizeInBytes();
    const int s = image.s(), t = image.t(), r = image.r();
    if (voxel == 0 || image.data() == nullptr) return;
    std::vector<unsigned char> spare(std::max({voxel, row, slice}));
    auto swap = [&spare](unsigned char* a, unsigned char* b, std::size_t n) {
        std::memcpy(spare.data(), a, n);
        std::memcpy(a, b, n);
        std::memcpy(b, spare.data(), n);
    };
    unsigned char* data = image.data();
    if (axis == 0) {
        for (int k = 0; k < r; ++k) {
            for (int j = 0; j < t; ++j) {
                unsigned char* line = data + k * slice + j * row;
                for (int i = 0; i < s / 2; ++i)
                    swap(line + i * voxel, line + (s - 1 - i) * voxel, voxel);
            }
        }
    } else if (axis == 1) {
        for (int k = 0; k < r; ++k) {
            for (int j = 0; j < t / 2; ++j)
                swap(data + k * slice + j * row, data + k * slice + (t - 1 - j) * row, row);
        }
    } else {
        for (int k = 0; k < r / 2; ++k)
            swap(data + k * slice, data + (r - 1 - k) * slice, slice);
    }
    image.dirty();
}

bool VolumeGeometry::flipsFromDirections(const std::array<std::array<double, 3>, 3>& direction,
                                         std::array<bool, 3>& flip)
{
    flip = {{false, false, false}};
    std::array<bool, 3> result{{false, false, false}};
    for (int i = 0; i < 3; ++i) {
        const auto& d = direction[i];
        int largest = 0;
        for (int j = 1; j < 3; ++j) {
            if (std::fabs(d[j]) > std::fabs(d[largest])) largest = j;
        }
        if (largest != i || !(std::fabs(d[i]) > 0.0)) return false;
        result[i] = d[i] < 0.0;
    }
    flip = result;
    return true;
}

std::string VolumeGeometry::axisNames(unsigned int axes)
{
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        if (axes & (1u << i)) names.push_back(std::string(1, static_cast<char>('x' + i)));
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

unsigned int VolumeGeometry::axisMask(const std::array<bool, 3>& flip)
{
    return (flip[0] ? 1u : 0u) | (flip[1] ? 2u : 0u) | (flip[2] ? 4u : 0u);
}

} // namespace ozmIO
