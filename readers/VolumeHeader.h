#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ozmIO {

// Element types of the volume formats we read.
enum class ScalarType { Unknown, UInt8, Int8, UInt16, Int16, UInt32, Int32, Float32, Float64 };

// How the data part is stored.
enum class Encoding { Raw, Zlib }; // Zlib: a zlib or gzip stream (told apart by its header)

// What a volume header says about its data, whatever the format.
struct VolumeHeader
{
    std::array<std::uint64_t, 3> dims{{0, 0, 0}}; // x (fastest), y, z
    unsigned int channels = 1;                    // interleaved per voxel
    // The channels stored one whole volume after another (NIfTI's vectors), not per voxel: the
    // image interleaves them.
    bool planarChannels = false;
    ScalarType type = ScalarType::Unknown;
    bool bigEndian = false;
    Encoding encoding = Encoding::Raw;
    // Empty: the data follows the header in the same file, from dataOffset on.
    // Otherwise a file name, relative to the header's directory unless absolute.
    std::string dataFile;
    std::uint64_t dataOffset = 0;
    // Bytes to skip in the data file before the data; -1: the data are the file's last bytes.
    std::int64_t byteSkip = 0;
    // Lines to skip in the data file before byteSkip applies.
    std::uint64_t lineSkip = 0;
    // Length of the compressed data when the header gives it; 0: up to the end of the file.
    std::uint64_t compressedSize = 0;

    // Geometry. Distance between voxel centres along x, y, z, in the file's units; set only
    // when the file gives it (otherwise voxels are cubes).
    std::array<double, 3> spacing{{1.0, 1.0, 1.0}};
    bool hasSpacing = false;
    // The world axis (0 x, 1 y, 2 z) each axis of the data lies along, from the file's
    // directions: {0, 1, 2} unless the file stores its axes in another order (a sagittal scan).
    std::array<int, 3> axisOrder{{0, 1, 2}};
    // Axes of the data whose index runs against the world axis they lie along (a negative
    // direction). The readers put the axes in the world's order and reverse these, so that
    // index and world coordinate grow together.
    std::array<bool, 3> flip{{false, false, false}};
    // Stored values become value * slope + intercept (NIfTI's scl_slope, scl_inter).
    double slope = 1.0;
    double intercept = 0.0;
};

// osg::Image counts its bytes in unsigned int: an image of 4 GiB or more would get a buffer of
// the size modulo 4 GiB. Every volume allocation is checked against this first, in 64 bits.
constexpr std::uint64_t MaxImageBytes = 0xFFFFFFFFull;

// Bytes of s x t x r voxels of `voxelBytes` each, in 64 bits; false when that overflows or
// exceeds MaxImageBytes, with a reason that names the size.
bool imageBytes(std::uint64_t s, std::uint64_t t, std::uint64_t r, std::uint64_t voxelBytes,
                std::uint64_t& bytes, std::string& error);

// The viewer and the configuration hold the spacing and the box (dimensions times spacing) in
// float. The first axis whose spacing or side of the box float cannot hold (beyond its range,
// or a spacing so small that it becomes 0), with why ("a spacing of 1e+39 is beyond the range
// of float"); -1 when all fit.
int floatGeometryFault(const std::array<double, 3>& spacing, const std::array<std::uint64_t, 3>& dims,
                       std::string& why);

// Bytes of one element of the type (0 for Unknown).
inline unsigned int scalarSize(ScalarType t)
{
    switch (t) {
    case ScalarType::UInt8:
    case ScalarType::Int8: return 1;
    case ScalarType::UInt16:
    case ScalarType::Int16: return 2;
    case ScalarType::UInt32:
    case ScalarType::Int32:
    case ScalarType::Float32: return 4;
    case ScalarType::Float64: return 8;
    default: return 0;
    }
}

} // namespace ozmIO
