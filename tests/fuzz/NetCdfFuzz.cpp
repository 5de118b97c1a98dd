// Fuzz target: the netCDF volume source on a classic netCDF file held in memory (the header
// check for files cut short, the choice of the variable, the attributes, one step read).
// HDF5-based files are left out: their parser is the HDF5 library's, not ours.
#include "convert/NetCdfVolumeSource.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || std::memcmp(data, "CDF", 3) != 0) return 0;
    // The library may write into the buffer it is given; it gets a copy.
    std::vector<std::uint8_t> bytes(data, data + size);
    ozmTools::NetCdfVolumeSource source;
    std::string error;
    if (!source.openMemory("fuzz.nc", bytes.data(), bytes.size(), "", error)) {
        if (error.empty()) __builtin_trap(); // every refusal says why
        return 0;
    }
    const auto d = source.dimensions();
    if (source.stepCount() == 0 || d[0] <= 0 || d[1] <= 0 || d[2] <= 0) __builtin_trap();
    // Only steps that fit the input (a header may declare any size of zeros).
    if (static_cast<std::uint64_t>(d[0]) * d[1] * d[2] > (std::uint64_t(1) << 20)) return 0;
    unsigned long long masked = 0;
    osg::ref_ptr<osg::Image> step = source.readStep(0, masked, error);
    if (!step && error.empty()) __builtin_trap();
    if (step && (step->s() != d[0] || step->t() != d[1] || step->r() != d[2])) __builtin_trap();
    return 0;
}
