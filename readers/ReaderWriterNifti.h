#pragma once

#include <osgDB/ReaderWriter>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ozmIO {

// Reads NIfTI volumes (.nii, NIfTI-1 and NIfTI-2; .nii.gz through ImageFileGuard, which
// inflates the file and hands its bytes here). Values are scaled by scl_slope/scl_inter.
class ReaderWriterNifti : public osgDB::ReaderWriter
{
public:
    ReaderWriterNifti();
    const char* className() const override { return "NIfTI volume reader"; }

    ReadResult readImage(const std::string& fileName, const Options* options) const override;
    ReadResult readImage(std::istream& in, const Options* options) const override;

    // The volume in a file's bytes; null with a reason for every fault.
    static osg::ref_ptr<osg::Image> readFromBuffer(const unsigned char* bytes, std::size_t size,
                                                   const std::string& fileName, std::string& error);
    // The volume of a file of `fileSize` bytes whose first `size` bytes are given; the voxels
    // are read from the file by range when they lie beyond them.
    static osg::ref_ptr<osg::Image> readHead(const unsigned char* bytes, std::size_t size,
                                             std::uint64_t fileSize, const std::string& fileName,
                                             std::string& error);
};

} // namespace ozmIO
