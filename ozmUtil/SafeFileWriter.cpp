#include "ozmUtil/SafeFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

namespace ozmUtil {

namespace {

// Collects a stream's bytes and hands them on in blocks; a block that cannot be written fails
// the stream.
class BlockBuffer : public std::streambuf
{
public:
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    explicit BlockBuffer(Sink sink) : _sink(std::move(sink)), _block(BlockSize)
    {
        setp(_block.data(), _block.data() + _block.size());
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!pass()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return pass() ? 0 : -1; }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // Large parts (a volume's voxels) go straight on instead of through the block.
        if (n < static_cast<std::streamsize>(BlockSize)) return std::streambuf::xsputn(s, n);
        if (!pass() || !_sink(s, static_cast<std::size_t>(n))) return 0;
        return n;
    }

private:
    static constexpr std::size_t BlockSize = 1 << 16;

    bool pass()
    {
        const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
        setp(_block.data(), _block.data() + _block.size());
        return n == 0 || _sink(_block.data(), n);
    }

    Sink _sink;
    std::vector<char> _block;
};

std::string temporaryName(const std::filesystem::path& target)
{
    thread_local std::mt19937 random{std::random_device{}()};
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned int>(random()));
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    return (folder / ("." + target.filename().string() + suffix)).string();
}

} // namespace

SafeFileWriter::SafeFileWriter(std::string path) : _path(std::move(path)) {}

SafeFileWriter::~SafeFileWriter()
{
    discard();
}

bool SafeFileWriter::open(std::string& error)
{
    if (_fd >= 0 || !_temporary.empty()) {
        error = "cannot write " + _path + ": it is open already";
        return false;
    }
    _failed = false;
    _reason.clear();
    // A name of our own, made with O_EXCL: mkstemp would make the file private, and setting it
    // back would need the umask, which cannot be read without changing it for every thread.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(_path);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            _fd = fd;
            _temporary = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    error = "cannot write " + _path + ": " + std::strerror(errno);
    return false;
}

bool SafeFileWriter::fail(int error, const char* why)
{
    if (!_failed) {
        _failed = true;
        _reason = why != nullptr ? why : std::strerror(error);
    }
    return false;
}

bool SafeFileWriter::writeAll(const char* data, std::size_t size)
{
    if (_failed) return false;
    if (_fd < 0) return fail(EBADF);
    while (size > 0) {
        const ssize_t n = _write ? _write(_fd, data, size) : ::write(_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) return fail(0, "no byte was written");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SafeFileWriter::write(const void* data, std::size_t size)
{
    // What the stream still holds comes first.
    if (_stream) _stream->flush();
    return writeAll(static_cast<const char*>(data), size);
}

std::ostream& SafeFileWriter::stream()
{
    if (!_stream) {
        _buffer = std::make_unique<BlockBuffer>(
            [this](const char* data, std::size_t size) { return writeAll(data, size); });
        _stream = std::make_unique<std::ostream>(_buffer.get());
    }
    return *_stream;
}

bool SafeFileWriter::commit(std::string& error, bool produced)
{
    if (_stream) _stream->flush();
    if (_fd < 0 && !_failed) fail(EBADF);
    if (!_failed && produced) {
        if (::fsync(_fd) != 0) fail(errno);
        // Some file systems report a failed write only here.
        if (::close(_fd) != 0) fail(errno);
        _fd = -1;
        if (!_failed && ::rename(_temporary.c_str(), _path.c_str()) != 0) fail(errno);
    }
    if (_failed || !produced) {
        error = "cannot write " + _path + (_failed ? ": " + _reason : std::string());
        discard();
        return false;
    }
    _temporary.clear();
    return true;
}

void SafeFileWriter::discard()
{
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    if (!_temporary.empty()) ::unlink(_temporary.c_str());
    _temporary.clear();
}

bool SafeFileWriter::writeFile(const std::string& path, const void* data, std::size_t size,
                               std::string& error, const WriteFunction& write)
{
    SafeFileWriter file(path);
    file.setWriteFunction(write);
    if (!file.open(error)) return false;
    file.write(data, size);
    return file.commit(error);
}

bool SafeFileWriter::writeFile(const std::string& path, const Producer& produce, std::string& error,
                               const WriteFunction& write)
{
    SafeFileWriter file(path);
    file.setWriteFunction(write);
    if (!file.open(error)) return false;
    const bool produced = produce(file.stream());
    return file.commit(error, produced);
}

} // namespace ozmUtil
