#pragma once

#include "readers/VtkImageLayout.h"

#include <cstddef>
#include <string>

namespace ozmIO {

// Parses a legacy VTK file of a STRUCTURED_POINTS dataset (.vtk, ASCII or big-endian BINARY):
// the grid and its point data SCALARS, VECTORS and FIELD arrays, each array's values located in
// the buffer (begin/end), which must hold the whole file. The data set's own FIELD arrays are
// stepped over; what follows the point data arrays (cell data, lookup tables) is not read.
// False with a one-line reason.
class VtkLegacyParser
{
public:
    static bool parse(const char* text, std::size_t size, VtkImageLayout& layout, std::string& error);
};

} // namespace ozmIO
