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
    enum class Header { Classic, NotClassic, Corrupt };
    // The bytes the file needs, from the header at the start of `bytes`. Corrupt when the
    // header runs past the bytes or holds what no classic header does (the library would
    // allocate whatever sizes it names).
    static Header requiredSize(const unsigned char* bytes, std::size_t size, std::uint64_t& required);
    // The same for a file: false with a reason when the file is shorter than its header says,
    // or its header is corrupt.
    static bool checkFile(const std::string& path, std::string& error);
};

} // namespace ozmTools
