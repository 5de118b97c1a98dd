#pragma once

#include "readers/VolumeHeader.h"
#include "readers/VolumeReaderWriter.h"

#include <cstddef>
#include <string>
#include <utility>

namespace ozmIO {

// Reads NIfTI volumes (.nii, NIfTI-1 and NIfTI-2; .nii.gz through ImageFileGuard, which
// inflates the file and hands its bytes here). Values are scaled by scl_slope/scl_inter.
// The voxels lie in the .nii itself, so readFromBuffer and readHead look for no other file.
class ReaderWriterNifti : public VolumeReaderWriter<ReaderWriterNifti>
{
public:
    static constexpr const char* ReaderName = "NIfTI volume reader";
    static constexpr const char* ReadCaller = "ReaderWriterNifti::readImage()";
    static constexpr std::pair<const char*, const char*> Extensions[] = {
        {"nii", "NIfTI-1 or NIfTI-2 volume"}};

    static bool parseHeader(const unsigned char* bytes, std::size_t size, VolumeHeader& header,
                            std::string& error);
};

} // namespace ozmIO
