// Fuzz target: the image file guard's check of an .osgb image's fields against its data block,
// on arbitrary bytes. The first byte picks the file's layout (plain or zlib-compressed stream,
// read from a file as the guard does; or the stream's bytes directly), the rest is the file.
#include "readers/ImageFileGuard.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// One scratch file per process, rewritten for every input.
const std::string& scratchFile()
{
    static const std::string path = [] {
        char name[] = "/tmp/velk-fuzz-osgb-XXXXXX.osgb";
        const int fd = mkstemps(name, 5);
        if (fd >= 0) close(fd);
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    std::string error;
    if ((data[0] & 1) == 0) {
        // The stream alone, for a format version from the next byte.
        if (size < 2) return 0;
        const unsigned int version = 90u + data[1] % 80u;
        const bool ok = ozmIO::ImageFileGuard::checkImageStream(data + 2, size - 2, version, error);
        if (!ok && error.empty()) __builtin_trap();
        return 0;
    }
    std::FILE* f = std::fopen(scratchFile().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    const bool ok = ozmIO::ImageFileGuard::checkOsgbImageData(scratchFile(), error);
    if (!ok && error.empty()) __builtin_trap();
    return 0;
}
