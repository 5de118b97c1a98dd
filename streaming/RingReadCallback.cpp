#include "streaming/RingReadCallback.h"

#include <osgDB/FileUtils>

#include <sys/stat.h>

#include <sstream>

namespace RayCaster {

namespace {

// Of every ring, for the end of the program.
std::atomic<int>& readsInProgress()
{
    static std::atomic<int> count(0);
    return count;
}

std::atomic<bool>& stopped()
{
    static std::atomic<bool> flag(false);
    return flag;
}

using ReadResult = osgDB::ReaderWriter::ReadResult;

// Loaded, without an image: the pager takes nothing and says nothing (it reports any other
// status itself).
ReadResult nothing()
{
    return ReadResult(ReadResult::FILE_LOADED);
}

// Identity, size and times of the file found for `path`, or "" when there is none.
std::string stateOf(const std::string& path)
{
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::string();
    std::ostringstream state;
    state << info.st_dev << ':' << info.st_ino << ':' << info.st_size << ':' << info.st_mtim.tv_sec << '.'
          << info.st_mtim.tv_nsec << ':' << info.st_ctim.tv_sec << '.' << info.st_ctim.tv_nsec;
    return state.str();
}

// Counts a read from its start to its end, whichever way it ends.
class ReadInProgress
{
public:
    explicit ReadInProgress(std::atomic<int>& count) : _count(count) { ++_count; }
    ~ReadInProgress() { --_count; }
    ReadInProgress(const ReadInProgress&) = delete;
    ReadInProgress& operator=(const ReadInProgress&) = delete;

private:
    std::atomic<int>& _count;
};

} // namespace

RingReadCallback::RingReadCallback() : _bytesRead(0.0) {}

ReadResult RingReadCallback::readImage(const std::string& fileName, const osgDB::Options* options)
{
    // Counted before the flag is looked at, so that stopReading() either sees this read or this
    // read sees the flag.
    const ReadInProgress counted(readsInProgress());
    if (stopped().load()) return nothing();

    const std::string path = osgDB::findDataFile(fileName, options);
    const std::string state = stateOf(path);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto failed = _failures.find(fileName);
        if (failed != _failures.end() && failed->second.last && failed->second.state == state)
            return nothing();
    }

    // The registry's callback (the file guard) stands in front of every read; options with a
    // callback of their own would go round it.
    osgDB::Registry* registry = osgDB::Registry::instance();
    osgDB::ReadFileCallback* shared = registry->getReadFileCallback();
    ReadResult result = shared != nullptr && shared != this
                            ? shared->readImage(fileName, options)
                            : registry->readImageImplementation(fileName, options);
    if (result.validImage()) {
        struct stat info;
        if (!path.empty() && ::stat(path.c_str(), &info) == 0)
            addBytesRead(static_cast<double>(info.st_size));
        std::lock_guard<std::mutex> lock(_mutex);
        const auto failed = _failures.find(fileName);
        if (failed != _failures.end()) failed->second.last = false;
        return result;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    Failure& failure = _failures[fileName];
    ++failure.count;
    failure.last = true;
    // The library's own line for a failed read.
    failure.reason = "Error reading file " + fileName + ": " + result.statusMessage();
    failure.state = state;
    failure.path = path;
    return nothing();
}

unsigned int RingReadCallback::failures(const std::string& fileName) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _failures.find(fileName);
    return found != _failures.end() ? found->second.count : 0u;
}

bool RingReadCallback::hasFailed(const std::string& fileName) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _failures.find(fileName);
    return found != _failures.end() && found->second.last;
}

std::string RingReadCallback::failureReason(const std::string& fileName) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _failures.find(fileName);
    return found != _failures.end() ? found->second.reason : std::string();
}

bool RingReadCallback::changedSinceFailure(const std::string& fileName) const
{
    Failure failure;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _failures.find(fileName);
        if (found == _failures.end() || !found->second.last) return false;
        failure = found->second;
    }
    // A file that was not found at all is looked for by its name as the reads look for it.
    const std::string path = failure.path.empty() ? osgDB::findDataFile(fileName) : failure.path;
    return stateOf(path) != failure.state;
}

void RingReadCallback::addBytesRead(double bytes)
{
    double before = _bytesRead.load();
    while (!_bytesRead.compare_exchange_weak(before, before + bytes)) {}
}

bool RingReadCallback::stopReading()
{
    stopped().store(true);
    return readsInProgress().load() > 0;
}

} // namespace RayCaster
