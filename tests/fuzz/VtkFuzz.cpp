// Fuzz target: the VTK image readers on arbitrary bytes. The first byte picks the form (bit 0:
// legacy .vtk, else XML .vti; bit 1: also read as a .pvd collection); the rest is a whole file.
#include "readers/VtkCollectionParser.h"
#include "readers/VtkImageFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const bool legacy = (data[0] & 1) != 0;
    const unsigned char* file = data + 1;
    const std::size_t fileSize = size - 1;
    std::string error;
    // No path: appended data beyond the buffer would be read from the machine's files.
    osg::ref_ptr<osg::Image> image =
        legacy ? ozmIO::VtkImageFile::readLegacy(file, fileSize, "", error)
               : ozmIO::VtkImageFile::readXml(file, fileSize, fileSize, "", "", error);
    if (!image && error.empty()) __builtin_trap(); // every refusal says why
    if (image && (image->s() <= 0 || image->t() <= 0 || image->r() <= 0 || image->data() == nullptr)) {
        __builtin_trap();
    }
    if ((data[0] & 2) != 0) {
        std::vector<ozmIO::VtkCollectionParser::Step> steps;
        error.clear();
        if (!ozmIO::VtkCollectionParser::parse(reinterpret_cast<const char*>(file), fileSize, steps, error) &&
            error.empty())
            __builtin_trap();
    }
    return 0;
}
