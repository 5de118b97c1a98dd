/*
 * Plugs MetaImage volumes into osgDB. Both readImage overloads leave file and stream handling to
 * VolumeFile and pass it one of the static functions as callback. That function has the header
 * parsed into a local VolumeHeader, then lets VolumeFile::load find and decode the voxels, so
 * nothing is kept between calls.
 */
#include "readers/ReaderWriterMetaImage.h"

#include "readers/MetaImageHeaderParser.h"
#include "readers/VolumeFile.h"

#include <osg/Notify>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <vector>

namespace ozmIO {

ReaderWriterMetaImage::ReaderWriterMetaImage()
{
    supportsExtension("mhd", "MetaImage header with a detached data file");
    supportsExtension("mha", "MetaImage with inline data");
}

osg::ref_ptr<osg::Image> ReaderWriterMetaImage::readFromBuffer(const unsigned char* bytes, std::size_t size,
                                                               const std::string& fileName,
                                                               std::string& error)
{
    // Passing size as the file size too tells VolumeFile::load that the buffer is the complete
    // file, so attached voxels are taken from memory.
    return readHead(bytes, size, size, fileName, error);
}

osg::ref_ptr<osg::Image> ReaderWriterMetaImage::readHead(const unsigned char* bytes, std::size_t size,
                                                         std::uint64_t fileSize, const std::string& fileName,
                                                         std::string& error)
{
    VolumeHeader header;
    if (!MetaImageHeaderParser::parse(reinterpret_cast<const char*>(bytes), size, header, error))
        return nullptr;
    return VolumeFile::load(header, bytes, size, fileSize, fileName, error);
}

osgDB::ReaderWriter::ReadResult ReaderWriterMetaImage::readImage(const std::string& file,
                                                                 const Options* options) const
{
    // readHead fits here because there is a path from which voxels beyond the buffer can still be
    // read.
    return VolumeFile::readImage(*this, "ReaderWriterMetaImage::readImage()", file, options, readHead);
}

osgDB::ReaderWriter::ReadResult ReaderWriterMetaImage::readImage(std::istream& in,
                                                                 const Options* options) const
{
    return VolumeFile::readStream("ReaderWriterMetaImage::readImage()", in, options, readFromBuffer);
}

} // namespace ozmIO
