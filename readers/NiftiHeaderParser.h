#pragma once

#include "readers/VolumeHeader.h"

#include <cstddef>
#include <string>

namespace ozmIO {

// Parses the binary header of a single-file NIfTI volume (.nii, NIfTI-1 or NIfTI-2, either
// byte order) at the start of a byte buffer: sizes, element type, where the voxels start,
// pixdim as the spacing, the sform (or else the qform) for the axis flips, and
// scl_slope/scl_inter. Every field is checked against the buffer's size before it is read.
class NiftiHeaderParser
{
public:
    static bool parse(const unsigned char* bytes, std::size_t size, VolumeHeader& header, std::string& error);
};

} // namespace ozmIO
