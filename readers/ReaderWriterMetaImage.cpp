#include "readers/ReaderWriterMetaImage.h"

#include "readers/MetaImageHeaderParser.h"

namespace ozmIO {

bool ReaderWriterMetaImage::parseHeader(const unsigned char* bytes, std::size_t size, VolumeHeader& header,
                                        std::string& error)
{
    return MetaImageHeaderParser::parse(reinterpret_cast<const char*>(bytes), size, header, error);
}

} // namespace ozmIO
