#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace ozmUtil {

// Writes a file that is there whole or not at all: the bytes go to a hidden temporary file in
// the same folder (so that the rename stays on one file system), every write is checked, the
// file is synced and closed, and only then renamed over the target. Until commit() succeeds
// an earlier file of that name stays as it was; a writer given up (destroyed, or failed)
// removes its temporary file. Errors are "cannot write PATH: <the system's reason>", so a full
// disk says "No space left on device".
//
//   SafeFileWriter file(path);
//   if (!file.open(error)) ...
//   rw->writeImage(image, file.stream());   // or file.write(bytes, size)
//   if (!file.commit(error)) ...
class SafeFileWriter
{
public:
    // What puts bytes into the open file, as ::write does (bytes written, or -1 with errno).
    // ::write unless replaced: tests put in one that fails as a full disk does.
    using WriteFunction = std::function<ssize_t(int fd, const void* data, std::size_t size)>;
    // Fills the file through a stream; false when it could not (its own failure, not the disk's).
    using Producer = std::function<bool(std::ostream& out)>;

    explicit SafeFileWriter(std::string path);
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Before open().
    void setWriteFunction(WriteFunction write) { _write = std::move(write); }

    // Creates the temporary file (with the permissions of any new file).
    bool open(std::string& error);
    // Appends bytes; false from the first failure on (commit() then says why).
    bool write(const void* data, std::size_t size);
    // A buffered stream onto the file; its failures are those of write().
    std::ostream& stream();
    // Flushes, syncs and closes the file and renames it over the target; false with the reason.
    // `produced` false: the producer failed, the target stays and the error has no reason.
    bool commit(std::string& error, bool produced = true);

    const std::string& path() const { return _path; }
    const std::string& temporaryPath() const { return _temporary; }

    // The whole of it in one call: `size` bytes, or what `produce` writes to the stream.
    static bool writeFile(const std::string& path, const void* data, std::size_t size, std::string& error,
                          const WriteFunction& write = WriteFunction());
    static bool writeFile(const std::string& path, const Producer& produce, std::string& error,
                          const WriteFunction& write = WriteFunction());

private:
    // Puts all of it into the file, or records the failure.
    bool writeAll(const char* data, std::size_t size);
    bool fail(int error, const char* why = nullptr);
    void discard();

    std::string _path;
    std::string _temporary;
    int _fd = -1;
    bool _failed = false;
    std::string _reason; // the first failure's
    WriteFunction _write;
    std::unique_ptr<std::streambuf> _buffer;
    std::unique_ptr<std::ostream> _stream;
};

} // namespace ozmUtil
