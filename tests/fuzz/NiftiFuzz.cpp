// Fuzz target: the NIfTI reader on arbitrary bytes, read as a whole .nii file (header, then
// voxels at vox_offset).
#include "readers/ReaderWriterNifti.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string error;
    osg::ref_ptr<osg::Image> image = ozmIO::ReaderWriterNifti::readFromBuffer(data, size, "fuzz.nii", error);
    if (!image && error.empty()) __builtin_trap(); // every refusal says why
    if (image && (image->s() <= 0 || image->t() <= 0 || image->r() <= 0 || image->data() == nullptr)) {
        __builtin_trap();
    }
    return 0;
}
