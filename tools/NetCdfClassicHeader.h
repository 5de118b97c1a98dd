#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ozmTools {

// The header of a classic netCDF file (CDF-1, CDF-2, CDF-5) read for one fact the library does
// not check: how many bytes the file must hold for every variable's data. The library reads a
// file cut short as if the missing part were zeros.
class NetCdfClassicHeader
{
public:
    // The bytes the file needs, from the header at the start of `bytes`. False when the bytes
    // are not a classic header or end before it does (nothing can be said then).
    static bool requiredSize(const unsigned char* bytes, std::size_t size, std::uint64_t& required);
    // The same for a file: false with a reason when the file is shorter than its header says.
    static bool checkFile(const std::string& path, std::string& error);
};

} // namespace ozmTools
