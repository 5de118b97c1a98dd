#pragma once

#include "readers/VolumeHeader.h"

#include <cstddef>
#include <string>

namespace ozmIO {

// Parses a NRRD header (magic line "NRRD000x", "field: value" lines, a blank line before
// attached data) at the start of a byte buffer. For attached data (no "data file" field)
// dataOffset is where they begin. A volume is 3D, or 4D with a first axis of 1 to 4 channels.
class NrrdHeaderParser
{
public:
    static bool parse(const char* text, std::size_t size, VolumeHeader& header, std::string& error);
};

} // namespace ozmIO
