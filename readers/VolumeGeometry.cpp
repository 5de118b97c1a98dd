/*
 * Puts a decoded volume's voxels into world axis order and direction, and records on the image, as
 * user values, what was done. apply() works from a parsed header: it moves the voxels into a new
 * buffer when the axes are permuted, otherwise reverses them in place, then stores the spacing,
 * flip mask and order that the getters read back. orientationFromDirections() derives order and
 * flips from direction vectors in the form the header holds them. Order and flips are indexed by
 * data axis, the recorded spacing and flip mask by world axis.
 */
#include "readers/VolumeGeometry.h"

#include <osg/ValueObject>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace ozmIO {

const char* const VolumeGeometry::SpacingKey = "VoxelSpacing";
const char* const VolumeGeometry::FlippedAxesKey = "FlippedAxes";
const char* const VolumeGeometry::AxisOrderKey = "AxisOrder";

void VolumeGeometry::apply(osg::Image& image, const VolumeHeader& header)
{
    const std::array<int, 3>& order = header.axisOrder;
    const bool reordered = order[0] != 0 || order[1] != 1 || order[2] != 2;
    if (reordered) {
        // reorient() reverses the flipped axes during the same copy, so flip() must not run after
        // it.
        reorient(image, order, header.flip);
    } else {
        for (int axis = 0; axis < 3; ++axis) {
            if (header.flip[axis]) flip(image, axis);
        }
    }
    if (header.hasSpacing) {
        osg::Vec3d spacing;
        // The header gives spacing per data axis: order {2, 0, 1} with spacing {3, 0.5, 0.7} is
        // stored as x 0.5, y 0.7, z 3.
        for (int i = 0; i < 3; ++i)
            spacing[order[i]] = header.spacing[i];
        setSpacing(image, spacing);
    }
    unsigned int flipped = 0;
    for (int i = 0; i < 3; ++i) {
        // The bit is the world axis, not the data axis: with order {2, 0, 1}, a flip of data axis
        // 0 sets bit 2, mask 4.
        if (header.flip[i]) flipped |= 1u << order[i];
    }
    if (flipped) setFlippedAxes(image, flipped);
    if (reordered) {
        std::string names;
        for (int i = 0; i < 3; ++i)
            names += static_cast<char>('x' + order[i]);
        image.setUserValue(AxisOrderKey, names);
    }
}

std::string VolumeGeometry::axisOrder(const osg::Image& image)
{
    std::string names;
    image.getUserValue(AxisOrderKey, names);
    return names;
}

void VolumeGeometry::reorient(osg::Image& image, const std::array<int, 3>& order,
                              const std::array<bool, 3>& flip)
{
    const std::size_t voxel = image.getPixelSizeInBits() / 8;
    if (voxel == 0 || image.data() == nullptr) return;
    const int in[3] = {image.s(), image.t(), image.r()};
    int out[3];
    for (int i = 0; i < 3; ++i)
        out[order[i]] = in[i];
    // Output rows are packed without padding: for 2-byte voxels and an output 4 wide and 5 high,
    // the strides are 2, 8 and 40 bytes.
    const std::size_t outStride[3] = {voxel, voxel * static_cast<std::size_t>(out[0]),
                                      voxel * static_cast<std::size_t>(out[0]) *
                                          static_cast<std::size_t>(out[1])};
    // Where one step along each data axis goes in the output, and where the data's first voxel lands.
    std::ptrdiff_t step[3];
    std::size_t origin = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t s = outStride[order[i]];
        step[i] = flip[i] ? -static_cast<std::ptrdiff_t>(s) : static_cast<std::ptrdiff_t>(s);
        // A flipped axis starts at its far end and walks back: 4 voxels at stride 2 start at byte
        // 6 and step by -2 down to 0.
        if (flip[i]) origin += s * static_cast<std::size_t>(in[i] - 1);
    }
    unsigned char* data = new unsigned char[outStride[2] * static_cast<std::size_t>(out[2])];
    for (int z = 0; z < in[2]; ++z) {
        for (int y = 0; y < in[1]; ++y) {
            const unsigned char* row = image.data(0, y, z);
            unsigned char* to = data + origin + step[1] * y + step[2] * z;
            for (int x = 0; x < in[0]; ++x, to += step[0])
                std::memcpy(to, row + static_cast<std::size_t>(x) * voxel, voxel);
        }
    }
    // The image takes over the buffer and frees it with delete[]. This comes after the loops
    // because they read from the image's old buffer; packing 1 matches the unpadded rows.
    image.setImage(out[0], out[1], out[2], image.getInternalTextureFormat(), image.getPixelFormat(),
                   image.getDataType(), data, osg::Image::USE_NEW_DELETE, 1);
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
    // Stays 0, meaning no flipped axis, when the image carries no mask.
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
    // One buffer serves all three cases, so it has the size of the largest block swapped.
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
                // Stopping at half leaves the middle voxel of an odd count alone: of 5, 0 swaps
                // with 4 and 1 with 3. So the two blocks are never the same one, which memcpy does
                // not allow. Counting from s keeps any row padding at the end.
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
    // Raises the image's modified count, so that textures using it upload the changed voxels.
    image.dirty();
}

bool VolumeGeometry::orientationFromDirections(const std::array<std::array<double, 3>, 3>& direction,
                                               std::array<int, 3>& order, std::array<bool, 3>& flip)
{
    for (const auto& d : direction) {
        // The negated comparison also turns down a direction with a NaN component.
        if (!(std::fabs(d[0]) + std::fabs(d[1]) + std::fabs(d[2]) > 0.0)) return false;
    }
    // The six ways of putting three axes on three; the first best one wins, so an oblique
    // grid exactly between two orders keeps its own.
    std::array<int, 3> best{{0, 1, 2}};
    double bestSum = -1.0;
    std::array<int, 3> p{{0, 1, 2}};
    do {
        const double sum =
            std::fabs(direction[0][p[0]]) + std::fabs(direction[1][p[1]]) + std::fabs(direction[2][p[2]]);
        // The margin stops rounding noise from letting a later permutation replace an equally good
        // earlier one.
        if (sum > bestSum + 1e-9) {
            bestSum = sum;
            best = p;
        }
    } while (std::next_permutation(p.begin(), p.end()));
    order = best;
    // Directions (0,0,-1), (1,0,0), (0,1,0) score 3 with {2, 0, 1}, and only axis 0 has a negative
    // component on its world axis, so flip is {true, false, false}.
    for (int i = 0; i < 3; ++i)
        flip[i] = direction[i][best[i]] < 0.0;
    return true;
}

std::string VolumeGeometry::axisNames(unsigned int axes)
{
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        if (axes & (1u << i)) names.emplace_back(1, static_cast<char>('x' + i));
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
    // Bit i is entry i as passed in; no axis order is applied here, unlike the mask apply()
    // records.
    return (flip[0] ? 1u : 0u) | (flip[1] ? 2u : 0u) | (flip[2] ? 4u : 0u);
}

} // namespace ozmIO
