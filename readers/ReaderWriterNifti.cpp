#include "readers/ReaderWriterNifti.h"

#include "readers/NiftiHeaderParser.h"

namespace ozmIO {

bool ReaderWriterNifti::parseHeader(const unsigned char* bytes, std::size_t size, VolumeHeader& header,
                                    std::string& error)
{
    return NiftiHeaderParser::parse(bytes, size, header, error);
}

} // namespace ozmIO
