#pragma once

#include <osgDB/ReaderWriter>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ozmIO {

// Reads NRRD volumes: .nrrd (data attached) and .nhdr (header with a detached data file).
class ReaderWriterNrrd : public osgDB::ReaderWriter
{
public:
    ReaderWriterNrrd();
    const char* className() const override { return "NRRD volume reader"; }

    ReadResult readImage(const std::string& fileName, const Options* options) const override;
    ReadResult readImage(std::istream& in, const Options* options) const override;

    // The volume in a file's bytes; a detached data file is looked up next to `fileName`.
    // Null with a reason for every fault.
    static osg::ref_ptr<osg::Image> readFromBuffer(const unsigned char* bytes, std::size_t size,
                                                   const std::string& fileName, std::string& error);
    // The same for the first `size` bytes of a file of `fileSize` bytes (data beyond the
    // buffer are read from `fileName` by range).
    static osg::ref_ptr<osg::Image> readHead(const unsigned char* bytes, std::size_t size,
                                             std::uint64_t fileSize, const std::string& fileName,
                                             std::string& error);
};

} // namespace ozmIO
