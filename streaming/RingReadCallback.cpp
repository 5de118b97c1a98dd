#include "streaming/RingReadCallback.h"

#include <osgDB/FileUtils>

#include <sys/stat.h>

namespace RayCaster {

RingReadCallback::RingReadCallback() : _bytesRead(0.0) {}

osgDB::ReaderWriter::ReadResult RingReadCallback::readImage(const std::string& fileName,
                                                            const osgDB::Options* options)
{
    // The registry's callback (the file guard) stands in front of every read; options with a
    // callback of their own would go round it.
    osgDB::Registry* registry = osgDB::Registry::instance();
    osgDB::ReadFileCallback* shared = registry->getReadFileCallback();
    osgDB::ReaderWriter::ReadResult result = shared != nullptr && shared != this
                                                 ? shared->readImage(fileName, options)
                                                 : registry->readImageImplementation(fileName, options);
    if (result.validImage()) {
        const std::string path = osgDB::findDataFile(fileName, options);
        struct stat info;
        if (!path.empty() && ::stat(path.c_str(), &info) == 0)
            addBytesRead(static_cast<double>(info.st_size));
    } else {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_failures[fileName];
    }
    return result;
}

unsigned int RingReadCallback::failures(const std::string& fileName) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _failures.find(fileName);
    return found != _failures.end() ? found->second : 0u;
}

void RingReadCallback::addBytesRead(double bytes)
{
    double before = _bytesRead.load();
    while (!_bytesRead.compare_exchange_weak(before, before + bytes)) {}
}

} // namespace RayCaster
