#pragma once

#include "readers/VolumeHeader.h"
#include "readers/VolumeReaderWriter.h"

#include <cstddef>
#include <string>
#include <utility>

namespace ozmIO {

// Reads NRRD volumes: .nrrd (data attached) and .nhdr (header with a detached data file).
class ReaderWriterNrrd : public VolumeReaderWriter<ReaderWriterNrrd>
{
public:
    static constexpr const char* ReaderName = "NRRD volume reader";
    static constexpr const char* ReadCaller = "ReaderWriterNrrd::readImage()";
    static constexpr std::pair<const char*, const char*> Extensions[] = {
        {"nrrd", "NRRD volume with attached data"}, {"nhdr", "NRRD header with a detached data file"}};

    static bool parseHeader(const unsigned char* bytes, std::size_t size, VolumeHeader& header,
                            std::string& error);
};

} // namespace ozmIO
