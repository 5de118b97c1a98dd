#include "readers/ReaderWriterNrrd.h"

#include "readers/NrrdHeaderParser.h"

namespace ozmIO {

bool ReaderWriterNrrd::parseHeader(const unsigned char* bytes, std::size_t size, VolumeHeader& header,
                                   std::string& error)
{
    return NrrdHeaderParser::parse(reinterpret_cast<const char*>(bytes), size, header, error);
}

} // namespace ozmIO
