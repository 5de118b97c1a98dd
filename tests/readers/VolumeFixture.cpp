#include "VolumeFixture.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace velktest {

using ozmIO::ScalarType;

double VolumeFixture::value(ScalarType type, std::size_t i)
{
    // The pattern repeats every 97 elements, so k runs from 0 to 96 and the factors below are
    // bounded by that: UInt16 peaks at 1000 + 96 * 611 = 59656, above the signed 16-bit range, and
    // Int16 stays within 48 * 611 = 29328 either side of zero.
    const int k = static_cast<int>(i % 97);
    switch (type) {
    case ScalarType::UInt8: return (k * 7) % 256;
    case ScalarType::Int8: return k - 48;
    case ScalarType::UInt16: return 1000 + k * 611;
    case ScalarType::Int16: return (k - 48) * 611;
    case ScalarType::UInt32: return 70000.0 + k * 1000003.0;
    case ScalarType::Int32: return (k - 48) * 1000003.0;
    // Steps of a quarter, like the eighths below, are exact in binary, so tests can compare
    // without rounding error.
    case ScalarType::Float32: return (k - 48) * 0.25;
    case ScalarType::Float64: return (k - 48) * 0.125 + 1e3;
    default: return 0;
    }
}

std::vector<unsigned char> VolumeFixture::elements(ScalarType type, std::size_t count, bool bigEndian)
{
    const unsigned int size = ozmIO::scalarSize(type);
    std::vector<unsigned char> out(count * size);
    for (std::size_t i = 0; i < count; ++i) {
        const double v = value(type, i);
        unsigned char* p = out.data() + i * size;
        switch (type) {
        case ScalarType::UInt8: {
            const std::uint8_t x = static_cast<std::uint8_t>(v);
            std::memcpy(p, &x, 1);
            break;
        }
        case ScalarType::Int8: {
            const std::int8_t x = static_cast<std::int8_t>(v);
            std::memcpy(p, &x, 1);
            break;
        }
        case ScalarType::UInt16: {
            const std::uint16_t x = static_cast<std::uint16_t>(v);
            std::memcpy(p, &x, 2);
            break;
        }
        case ScalarType::Int16: {
            const std::int16_t x = static_cast<std::int16_t>(v);
            std::memcpy(p, &x, 2);
            break;
        }
        case ScalarType::UInt32: {
            const std::uint32_t x = static_cast<std::uint32_t>(v);
            std::memcpy(p, &x, 4);
            break;
        }
        case ScalarType::Int32: {
            const std::int32_t x = static_cast<std::int32_t>(v);
            std::memcpy(p, &x, 4);
            break;
        }
        case ScalarType::Float32: {
            const float x = static_cast<float>(v);
            std::memcpy(p, &x, 4);
            break;
        }
        case ScalarType::Float64: std::memcpy(p, &v, 8); break;
        default: break;
        }
        // Reverses one whole element, never the buffer: the first UInt16, 1000, is E8 03 in memory
        // and becomes 03 E8. One-byte types are unchanged.
        if (bigEndian) std::reverse(p, p + size); // the tests run on little-endian machines
    }
    return out;
}

std::vector<unsigned char> VolumeFixture::compress(const std::vector<unsigned char>& bytes, bool gzip)
{
    z_stream zs;
    // Null allocator fields make zlib use its own defaults; they must be set before the init call.
    std::memset(&zs, 0, sizeof zs);
    // Adding 16 to the window bits asks zlib for a gzip wrapper instead of a zlib one.
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // The bound needs the initialised stream. With this much room a single Z_FINISH call can take
    // all the input, so anything but Z_STREAM_END is an error.
    std::vector<unsigned char> out(deflateBound(&zs, bytes.size()) + 32);
    zs.next_in = const_cast<Bytef*>(bytes.data());
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

int VolumeFixture::niftiDatatype(ScalarType type)
{
    switch (type) {
    case ScalarType::UInt8: return 2;
    case ScalarType::Int16: return 4;
    case ScalarType::Int32: return 8;
    case ScalarType::Float32: return 16;
    case ScalarType::Float64: return 64;
    case ScalarType::Int8: return 256;
    case ScalarType::UInt16: return 512;
    case ScalarType::UInt32: return 768;
    default: return 0;
    }
}

std::vector<unsigned char> VolumeFixture::niftiHeader(const Nifti& n)
{
    if (n.nifti2) return nifti2Header(n);
    std::vector<unsigned char> h(352, 0);
    auto put = [&](std::size_t offset, const void* value, std::size_t size) {
        unsigned char* p = h.data() + offset;
        std::memcpy(p, value, size);
        if (n.bigEndian) std::reverse(p, p + size);
    };
    auto putInt = [&](std::size_t offset, std::int32_t v) { put(offset, &v, 4); };
    auto putShort = [&](std::size_t offset, int v) {
        const std::int16_t s = static_cast<std::int16_t>(v);
        put(offset, &s, 2);
    };
    auto putFloat = [&](std::size_t offset, float v) { put(offset, &v, 4); };
    putInt(0, 348);
    putShort(40, n.vector > 0 ? 5 : n.dim4 > 1 ? 4 : 3);
    for (int i = 0; i < 3; ++i)
        putShort(42 + 2 * i, n.dims[i]);
    putShort(48, n.dim4);
    putShort(50, n.vector > 0 ? n.vector : 1);
    if (n.vector > 0) putShort(68, 1007);
    putShort(52, 1);
    putShort(54, 1);
    putShort(70, niftiDatatype(n.type));
    putShort(72, static_cast<int>(ozmIO::scalarSize(n.type) * 8));
    putFloat(76, n.qfac);
    for (int i = 0; i < 3; ++i)
        putFloat(80 + 4 * i, static_cast<float>(n.pixdim[i]));
    putFloat(108, 352.f);
    putFloat(112, static_cast<float>(n.slope));
    putFloat(116, static_cast<float>(n.intercept));
    if (!n.srow.empty()) {
        putShort(254, 1);
        for (std::size_t i = 0; i < 12 && i < n.srow.size(); ++i)
            putFloat(280 + 4 * i, n.srow[i]);
    } else if (n.qform) {
        putShort(252, 1);
        for (int i = 0; i < 3; ++i)
            putFloat(256 + 4 * i, n.quatern[i]);
    }
    std::memcpy(h.data() + 344, "n+1", 4);
    return h;
}

std::vector<unsigned char> VolumeFixture::nifti2Header(const Nifti& n)
{
    std::vector<unsigned char> h(544, 0);
    auto put = [&](std::size_t offset, const void* value, std::size_t size) {
        unsigned char* p = h.data() + offset;
        std::memcpy(p, value, size);
        if (n.bigEndian) std::reverse(p, p + size);
    };
    auto putInt = [&](std::size_t offset, std::int32_t v) { put(offset, &v, 4); };
    auto putLong = [&](std::size_t offset, std::int64_t v) { put(offset, &v, 8); };
    auto putShort = [&](std::size_t offset, int v) {
        const std::int16_t s = static_cast<std::int16_t>(v);
        put(offset, &s, 2);
    };
    auto putDouble = [&](std::size_t offset, double v) { put(offset, &v, 8); };
    putInt(0, 540);
    std::memcpy(h.data() + 4, "n+2\0\r\n\032\n", 8);
    putShort(12, niftiDatatype(n.type));
    putShort(14, static_cast<int>(ozmIO::scalarSize(n.type) * 8));
    putLong(16, n.vector > 0 ? 5 : n.dim4 > 1 ? 4 : 3);
    for (int i = 0; i < 3; ++i)
        putLong(24 + 8 * i, n.dims[i]);
    putLong(48, n.dim4);
    for (int i = 5; i < 8; ++i)
        putLong(16 + 8 * i, i == 5 && n.vector > 0 ? n.vector : 1);
    if (n.vector > 0) putInt(504, 1007);
    putDouble(104, n.qfac);
    for (int i = 0; i < 3; ++i)
        putDouble(112 + 8 * i, n.pixdim[i]);
    putLong(168, 544);
    putDouble(176, n.slope);
    putDouble(184, n.intercept);
    return h;
}

// MET_CHAR is the signed byte and MET_UCHAR the unsigned one.
const char* VolumeFixture::metaTypeName(ScalarType type)
{
    switch (type) {
    case ScalarType::UInt8: return "MET_UCHAR";
    case ScalarType::Int8: return "MET_CHAR";
    case ScalarType::UInt16: return "MET_USHORT";
    case ScalarType::Int16: return "MET_SHORT";
    case ScalarType::UInt32: return "MET_UINT";
    case ScalarType::Int32: return "MET_INT";
    case ScalarType::Float32: return "MET_FLOAT";
    case ScalarType::Float64: return "MET_DOUBLE";
    default: return "MET_NONE";
    }
}

const char* VolumeFixture::nrrdTypeName(ScalarType type)
{
    // A mix of the spellings the format allows.
    switch (type) {
    case ScalarType::UInt8: return "uchar";
    // The space means a reader must take the field up to the end of its line, not just one word.
    case ScalarType::Int8: return "signed char";
    case ScalarType::UInt16: return "unsigned short";
    case ScalarType::Int16: return "int16";
    case ScalarType::UInt32: return "uint";
    case ScalarType::Int32: return "int32_t";
    case ScalarType::Float32: return "float";
    case ScalarType::Float64: return "double";
    default: return "none";
    }
}

// Replaces an existing file. Nothing is put between head and data, so a header with attached data
// must bring its own closing blank line.
void VolumeFixture::writeFile(const std::string& path, const std::string& head,
                              const std::vector<unsigned char>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A failed open is caught here too, since the stream stays failed through both writes.
    if (!out) throw std::runtime_error("cannot write " + path);
}

} // namespace velktest
