#pragma once

#include <mutex>

namespace ozmTools {

// The netCDF and HDF5 libraries are built without thread safety: one call at a time in the
// process. Each entry point of the sources that calls them holds this for its calls, so the
// window can list a file's volumes while a conversion reads another on its own thread (the
// conversion waits between two of its reads). Recursive: an entry point may call another.
class LibraryLock
{
public:
    LibraryLock();
    ~LibraryLock() = default;
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    std::lock_guard<std::recursive_mutex> _lock;
};

} // namespace ozmTools
