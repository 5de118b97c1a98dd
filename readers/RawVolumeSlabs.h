#pragma once

#include "readers/VolumeHeader.h"

#include <cstdint>
#include <string>

namespace ozmIO {

// Reads the voxels of an uncompressed, single-channel NRRD (.nrrd, .nhdr) or MetaImage (.mha,
// .mhd) volume a slab of planes at a time, as floats in the data's units: a volume of any size
// is read without ever being held whole. Files that need the whole volume to be rearranged
// (compressed data, several channels, axes the readers would reorder or reverse, a line skip)
// are refused with the reason.
class RawVolumeSlabs
{
public:
    RawVolumeSlabs() = default;
    ~RawVolumeSlabs();
    RawVolumeSlabs(const RawVolumeSlabs&) = delete;
    RawVolumeSlabs& operator=(const RawVolumeSlabs&) = delete;

    // Whether a file of this name is of a format read here.
    static bool handles(const std::string& path);
    bool open(const std::string& path, std::string& error);
    const VolumeHeader& header() const { return _header; }
    // Planes z0 ... z0 + count - 1 into `out` (x * y floats each).
    bool read(std::uint64_t z0, std::uint64_t count, float* out, std::string& error) const;

private:
    std::string _dataPath;
    VolumeHeader _header;
    std::uint64_t _start = 0;
    unsigned int _voxelBytes = 0;
    int _fd = -1;
};

} // namespace ozmIO
