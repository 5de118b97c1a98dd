/*
 * Makes NIfTI volumes readable through osgDB. A read goes through VolumeFile, which fetches the
 * bytes and calls back into a static function here; that one parses the header and passes the
 * result to VolumeFile::load for the voxels.
 */
#include "readers/ReaderWriterNifti.h"

#include "readers/NiftiHeaderParser.h"
#include "readers/VolumeFile.h"

namespace ozmIO {

ReaderWriterNifti::ReaderWriterNifti()
{
    supportsExtension("nii", "NIfTI-1 or NIfTI-2 volume");
}

osg::ref_ptr<osg::Image> ReaderWriterNifti::readFromBuffer(const unsigned char* bytes, std::size_t size,
                                                           const std::string& fileName, std::string& error)
{
    // The buffer counts as the whole file, so a volume that needs more bytes than it holds fails
    // as truncated.
    return readHead(bytes, size, size, fileName, error);
}

osg::ref_ptr<osg::Image> ReaderWriterNifti::readHead(const unsigned char* bytes, std::size_t size,
                                                     std::uint64_t fileSize, const std::string& fileName,
                                                     std::string& error)
{
    VolumeHeader header;
    if (!NiftiHeaderParser::parse(bytes, size, header, error)) return nullptr;
    return VolumeFile::load(header, bytes, size, fileSize, fileName, error);
}

osgDB::ReaderWriter::ReadResult ReaderWriterNifti::readImage(const std::string& file,
                                                             const Options* options) const
{
    return VolumeFile::readImage(*this, "ReaderWriterNifti::readImage()", file, options, readHead);
}

osgDB::ReaderWriter::ReadResult ReaderWriterNifti::readImage(std::istream& in, const Options* options) const
{
    // A stream offers no file to return to, hence the callback that expects all bytes at once.
    return VolumeFile::readStream("ReaderWriterNifti::readImage()", in, options, readFromBuffer);
}

} // namespace ozmIO
