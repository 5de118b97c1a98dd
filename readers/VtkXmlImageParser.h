#pragma once

#include "readers/VtkImageLayout.h"

#include <cstddef>
#include <string>

namespace ozmIO {

// Parses the XML of a VTK ImageData file (.vti) at the start of a byte buffer: the grid and
// the point data arrays. Appended raw data are not XML, so the parse stops at the appended
// data's '_' mark; the buffer need only reach that far. False with a one-line reason.
class VtkXmlImageParser
{
public:
    static bool parse(const char* text, std::size_t size, VtkImageLayout& layout, std::string& error);
    // Where the XML ends: the offset after the appended data's '_' mark, or `size` without one.
    // False when the buffer holds the start of an AppendedData element but not its mark.
    static bool xmlEnd(const char* text, std::size_t size, std::size_t& end, bool& appended);
};

} // namespace ozmIO
