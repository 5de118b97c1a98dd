#include "readers/RawVolumeSlabs.h"

#include "readers/ReaderWriterMetaImage.h"
#include "readers/ReaderWriterNrrd.h"
#include "readers/VolumeFile.h"

#include <osgDB/FileNameUtils>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ozmIO {

namespace {

template <typename T>
double element(const unsigned char* p, bool swap)
{
    unsigned char b[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        b[i] = swap ? p[sizeof(T) - 1 - i] : p[i];
    T v;
    std::memcpy(&v, b, sizeof(T));
    return static_cast<double>(v);
}

double valueAt(ScalarType type, const unsigned char* p, bool swap)
{
    switch (type) {
    case ScalarType::UInt8: return element<std::uint8_t>(p, swap);
    case ScalarType::Int8: return element<std::int8_t>(p, swap);
    case ScalarType::UInt16: return element<std::uint16_t>(p, swap);
    case ScalarType::Int16: return element<std::int16_t>(p, swap);
    case ScalarType::UInt32: return element<std::uint32_t>(p, swap);
    case ScalarType::Int32: return element<std::int32_t>(p, swap);
    case ScalarType::Float32: return element<float>(p, swap);
    default: return element<double>(p, swap);
    }
}

bool isNrrd(const std::string& ext)
{
    return ext == "nrrd" || ext == "nhdr";
}

bool isMetaImage(const std::string& ext)
{
    return ext == "mha" || ext == "mhd";
}

} // namespace

RawVolumeSlabs::~RawVolumeSlabs()
{
    if (_fd >= 0) ::close(_fd);
}

bool RawVolumeSlabs::handles(const std::string& path)
{
    const std::string ext = osgDB::getLowerCaseFileExtension(path);
    return isNrrd(ext) || isMetaImage(ext);
}

bool RawVolumeSlabs::open(const std::string& path, std::string& error)
{
    const std::string ext = osgDB::getLowerCaseFileExtension(path);
    if (!handles(path)) {
        error = "only NRRD and MetaImage files are read a slab at a time";
        return false;
    }
    std::vector<unsigned char> head;
    if (!VolumeFile::readRange(path, 0, VolumeFile::HeadBytes, head, error)) return false;
    const bool parsed = isNrrd(ext)
                            ? ReaderWriterNrrd::parseHeader(head.data(), head.size(), _header, error)
                            : ReaderWriterMetaImage::parseHeader(head.data(), head.size(), _header, error);
    if (!parsed) return false;
    const VolumeHeader& h = _header;
    if (h.encoding != Encoding::Raw) {
        error = "compressed data are not read a slab at a time";
        return false;
    }
    if (h.channels != 1) {
        error = std::to_string(h.channels) + " channels are not read a slab at a time";
        return false;
    }
    if (h.lineSkip > 0) {
        error = "a line skip is not read a slab at a time";
        return false;
    }
    if (h.axisOrder != std::array<int, 3>{{0, 1, 2}} ||
        h.flip != std::array<bool, 3>{{false, false, false}}) {
        error = "axes stored in another order or direction are not read a slab at a time";
        return false;
    }
    _voxelBytes = scalarSize(h.type);
    if (_voxelBytes == 0 || h.dims[0] == 0 || h.dims[1] == 0 || h.dims[2] == 0) {
        error = "no voxels of a known type";
        return false;
    }
    _dataPath = path;
    std::uint64_t offset = h.dataOffset;
    if (!h.dataFile.empty()) {
        _dataPath = h.dataFile;
        const std::string dir = osgDB::getFilePath(path);
        if (!osgDB::isAbsolutePath(_dataPath) && !dir.empty()) _dataPath = osgDB::concatPaths(dir, _dataPath);
        offset = 0;
    }
    _fd = ::open(_dataPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (_fd < 0 || ::fstat(_fd, &info) != 0) {
        error = "cannot read " + _dataPath + ": " + std::strerror(errno);
        return false;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    // 64-bit sizes: this path is for volumes past what one image holds.
    const std::uint64_t expected = h.dims[0] * h.dims[1] * h.dims[2] * _voxelBytes;
    if (h.byteSkip == -1) {
        if (size < expected) {
            error = "truncated data: " + std::to_string(expected) + " bytes expected, " +
                    std::to_string(size) + " present";
            return false;
        }
        _start = size - expected;
    } else {
        _start = offset + static_cast<std::uint64_t>(h.byteSkip);
        if (_start > size || size - _start < expected) {
            error = "truncated data: " + std::to_string(expected) + " bytes expected, " +
                    std::to_string(_start > size ? 0 : size - _start) + " present";
            return false;
        }
    }
    return true;
}

bool RawVolumeSlabs::read(std::uint64_t z0, std::uint64_t count, float* out, std::string& error) const
{
    const std::uint64_t plane = _header.dims[0] * _header.dims[1];
    std::vector<unsigned char> bytes(plane * _voxelBytes);
    const std::uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    const bool swap = _header.bigEndian != (first == 0);
    for (std::uint64_t z = z0; z < z0 + count; ++z) {
        std::uint64_t done = 0;
        const std::uint64_t at = _start + z * bytes.size();
        while (done < bytes.size()) {
            const ssize_t got =
                ::pread(_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                error = _dataPath + ": plane " + std::to_string(z) + " cut short";
                return false;
            }
            done += static_cast<std::uint64_t>(got);
        }
        float* to = out + (z - z0) * plane;
        for (std::uint64_t i = 0; i < plane; ++i) {
            const double v = valueAt(_header.type, bytes.data() + i * _voxelBytes, swap);
            to[i] = static_cast<float>(v * _header.slope + _header.intercept);
        }
    }
    return true;
}

} // namespace ozmIO
