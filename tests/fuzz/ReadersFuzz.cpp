// Fuzz target: the volume readers' header parsers and data decoder on arbitrary bytes. The first
// byte picks the format (MetaImage or NRRD); the rest is a whole file with attached data.
#include "readers/MetaImageHeaderParser.h"
#include "readers/NrrdHeaderParser.h"
#include "readers/VolumeFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const bool nrrd = (data[0] & 1) != 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t textSize = size - 1;
    ozmIO::VolumeHeader header;
    std::string error;
    const bool parsed = nrrd ? ozmIO::NrrdHeaderParser::parse(text, textSize, header, error)
                             : ozmIO::MetaImageHeaderParser::parse(text, textSize, header, error);
    if (!parsed) {
        if (error.empty()) __builtin_trap(); // every refusal says why
        return 0;
    }
    // Detached data files would make the run depend on the machine's files.
    if (!header.dataFile.empty()) return 0;
    osg::ref_ptr<osg::Image> image = ozmIO::VolumeFile::load(header, data + 1, textSize, "fuzz.nrrd", error);
    if (!image && error.empty()) __builtin_trap();
    if (image && (image->s() <= 0 || image->t() <= 0 || image->r() <= 0 || image->data() == nullptr)) {
        __builtin_trap();
    }
    return 0;
}
