#include "readers/VolumeHeader.h"

#include <cmath>
#include <limits>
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

int floatGeometryFault(const std::array<double, 3>& spacing, const std::array<std::uint64_t, 3>& dims,
                       std::string& why)
{
    const double most = static_cast<double>(std::numeric_limits<float>::max());
    for (int i = 0; i < 3; ++i) {
        const double s = spacing[i];
        std::ostringstream text;
        if (!std::isfinite(s) || std::fabs(s) > most) {
            text << "a spacing of " << s << " is beyond the range of float";
        } else if (s != 0.0 && static_cast<float>(s) == 0.f) {
            text << "a spacing of " << s << " is too small for float (it would be 0)";
        } else {
            const double side = static_cast<double>(dims[i]) * std::fabs(s);
            if (side <= most) continue;
            text << dims[i] << " voxels of " << s << " make a side of " << side
                 << ", beyond the range of float";
        }
        why = text.str();
        return i;
    }
    return -1;
}

} // namespace ozmIO
