/*
 * Connects NRRD volumes, with attached or detached data, to osgDB. VolumeFile fetches the bytes
 * and calls one of the static functions, which parses the header and returns to VolumeFile::load
 * with it. Whether the voxels come from the same bytes or from another file is settled there, by
 * the header's dataFile field.
 */
#include "readers/ReaderWriterNrrd.h"

#include "readers/NrrdHeaderParser.h"
#include "readers/VolumeFile.h"

#include <osg/Notify>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <vector>

namespace ozmIO {

ReaderWriterNrrd::ReaderWriterNrrd()
{
    supportsExtension("nrrd", "NRRD volume with attached data");
    supportsExtension("nhdr", "NRRD header with a detached data file");
}

osg::ref_ptr<osg::Image> ReaderWriterNrrd::readFromBuffer(const unsigned char* bytes, std::size_t size,
                                                          const std::string& fileName, std::string& error)
{
    // Equal sizes mark the buffer as complete; fileName then serves messages and the search for a
    // detached data file.
    return readHead(bytes, size, size, fileName, error);
}

osg::ref_ptr<osg::Image> ReaderWriterNrrd::readHead(const unsigned char* bytes, std::size_t size,
                                                    std::uint64_t fileSize, const std::string& fileName,
                                                    std::string& error)
{
    VolumeHeader header;
    if (!NrrdHeaderParser::parse(reinterpret_cast<const char*>(bytes), size, header, error)) return nullptr;
    // The path must be the header's own, since a relative data file name is resolved against its
    // folder.
    return VolumeFile::load(header, bytes, size, fileSize, fileName, error);
}

osgDB::ReaderWriter::ReadResult ReaderWriterNrrd::readImage(const std::string& file,
                                                            const Options* options) const
{
    return VolumeFile::readImage(*this, "ReaderWriterNrrd::readImage()", file, options, readHead);
}

osgDB::ReaderWriter::ReadResult ReaderWriterNrrd::readImage(std::istream& in, const Options* options) const
{
    return VolumeFile::readStream("ReaderWriterNrrd::readImage()", in, options, readFromBuffer);
}

} // namespace ozmIO
