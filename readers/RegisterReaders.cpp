#include "readers/RegisterReaders.h"

#include "readers/ReaderWriterMetaImage.h"
#include "readers/ReaderWriterNrrd.h"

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
    });
}

} // namespace ozmIO
