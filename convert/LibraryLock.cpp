#include "convert/LibraryLock.h"

namespace ozmTools {

namespace {

std::recursive_mutex& libraryMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace

LibraryLock::LibraryLock() : _lock(libraryMutex()) {}

} // namespace ozmTools
