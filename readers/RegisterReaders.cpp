#include "readers/RegisterReaders.h"

#include "readers/ImageFileGuard.h"
#include "readers/ReaderWriterBricks.h"
#include "readers/ReaderWriterMetaImage.h"
#include "readers/ReaderWriterNifti.h"
#include "readers/ReaderWriterNrrd.h"
#include "readers/ReaderWriterVti.h"
#include "readers/ReaderWriterVtkLegacy.h"

#include <osgDB/Registry>

#include <mutex>

namespace ozmIO {

void registerReaders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        osgDB::Registry* registry = osgDB::Registry::instance();
        registry->addReaderWriter(new ReaderWriterMetaImage);
        registry->addReaderWriter(new ReaderWriterNrrd);
        registry->addReaderWriter(new ReaderWriterNifti);
        registry->addReaderWriter(new ReaderWriterVti);
        registry->addReaderWriter(new ReaderWriterVtkLegacy);
        registry->addReaderWriter(new ReaderWriterBricks);
        // Only when nobody else has set one: a callback of the caller's own is kept.
        if (registry->getReadFileCallback() == nullptr) registry->setReadFileCallback(new ImageFileGuard);
    });
}

} // namespace ozmIO
