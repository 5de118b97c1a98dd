/*
 * Works out a volume's byte count and refuses sizes an image cannot hold; the output is written
 * only on success.
 */
#include "readers/VolumeHeader.h"

#include <sstream>

namespace ozmIO {

bool imageBytes(std::uint64_t s, std::uint64_t t, std::uint64_t r, std::uint64_t voxelBytes,
                std::uint64_t& bytes, std::string& error)
{
    std::ostringstream size;
    size << s << "x" << t << "x" << r << " voxels of " << voxelBytes << " bytes";
    std::uint64_t total = voxelBytes;
    for (std::uint64_t d : {s, t, r}) {
        if (d == 0) {
            error = "a dimension is 0";
            return false;
        }
        // Dividing the limit avoids a product that could wrap: with total 4 and d 65536 the
        // quotient is 65535, so it passes.
        if (total > MaxImageBytes / d) {
            error = "dimensions too large: " + size.str() + " are more than the " +
                    std::to_string(MaxImageBytes) + " bytes an image can hold";
            return false;
        }
        total *= d;
    }
    bytes = total;
    return true;
}

} // namespace ozmIO
