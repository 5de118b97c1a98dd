#include "readers/ReaderWriterVtkLegacy.h"

#include "readers/VtkImageFile.h"

namespace ozmIO {

ReaderWriterVtkLegacy::ReaderWriterVtkLegacy()
{
    for (const auto& [extension, description] : Extensions)
        supportsExtension(extension, description);
}

osgDB::ReaderWriter::ReadResult ReaderWriterVtkLegacy::readImage(const std::string& fileName,
                                                                 const Options* options) const
{
    return VtkImageFile::readImage(*this, ReadCaller, fileName, options);
}

} // namespace ozmIO
