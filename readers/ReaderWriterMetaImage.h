#pragma once

#include "readers/VolumeHeader.h"
#include "readers/VolumeReaderWriter.h"

#include <cstddef>
#include <string>
#include <utility>

namespace ozmIO {

// Reads MetaImage volumes: .mhd (header with a detached ElementDataFile) and .mha (data inline).
class ReaderWriterMetaImage : public VolumeReaderWriter<ReaderWriterMetaImage>
{
public:
    static constexpr const char* ReaderName = "MetaImage volume reader";
    static constexpr const char* ReadCaller = "ReaderWriterMetaImage::readImage()";
    static constexpr std::pair<const char*, const char*> Extensions[] = {
        {"mhd", "MetaImage header with a detached data file"}, {"mha", "MetaImage with inline data"}};

    static bool parseHeader(const unsigned char* bytes, std::size_t size, VolumeHeader& header,
                            std::string& error);
};

} // namespace ozmIO
