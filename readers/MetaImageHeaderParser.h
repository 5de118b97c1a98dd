#pragma once

#include "readers/VolumeHeader.h"

#include <cstddef>
#include <string>

namespace ozmIO {

// Parses a MetaImage header ("Key = Value" lines up to ElementDataFile) at the start of a
// byte buffer: the header of a .mhd file, or the head of a .mha file whose data follow it
// (ElementDataFile = LOCAL; then dataOffset is where they begin).
class MetaImageHeaderParser
{
public:
    static bool parse(const char* text, std::size_t size, VolumeHeader& header, std::string& error);
};

} // namespace ozmIO
