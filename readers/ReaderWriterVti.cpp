#include "readers/ReaderWriterVti.h"

#include "readers/VtkImageFile.h"

namespace ozmIO {

ReaderWriterVti::ReaderWriterVti()
{
    for (const auto& [extension, description] : Extensions)
        supportsExtension(extension, description);
}

osgDB::ReaderWriter::ReadResult ReaderWriterVti::readImage(const std::string& fileName,
                                                           const Options* options) const
{
    return VtkImageFile::readImage(*this, ReadCaller, fileName, options);
}

} // namespace ozmIO
