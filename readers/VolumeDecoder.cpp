#include "readers/VolumeDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <sstream>

namespace ozmIO {

const std::uint64_t VolumeDecoder::MaxBytes = std::uint64_t(1) << 33;

namespace {

template <typename T>
double read(const unsigned char* data, std::size_t i)
{
    // Copying into a local avoids a misaligned access, as the bytes carry no alignment guarantee
    // for T. A double holds each integer type used here, up to 32 bits, exactly.
    T v;
    std::memcpy(&v, data + i * sizeof(T), sizeof(T));
    return static_cast<double>(v);
}

// deflate never compresses better than about 1032:1; a header that asks for more is lying.
const std::uint64_t MaxDeflateRatio = 1032;

bool hostIsBigEndian()
{
    // The 16-bit value 1 is stored as 01 00 on a little-endian machine and as 00 01 on a
    // big-endian one, so the first byte decides.
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

void swapBytes(unsigned char* data, std::size_t count, unsigned int size)
{
    // Reverses each element on its own: with size 2, the bytes 01 02 03 04 become 02 01 04 03.
    for (std::size_t i = 0; i < count; ++i, data += size)
        std::reverse(data, data + size);
}

GLenum glType(ScalarType t)
{
    switch (t) {
    case ScalarType::UInt8: return GL_UNSIGNED_BYTE;
    case ScalarType::Int8: return GL_BYTE;
    case ScalarType::UInt16: return GL_UNSIGNED_SHORT;
    case ScalarType::Int16: return GL_SHORT;
    case ScalarType::UInt32: return GL_UNSIGNED_INT;
    case ScalarType::Int32: return GL_INT;
    // Float64 ends up here along with Float32, which is right only because decode has narrowed
    // doubles by the time it asks.
    default: return GL_FLOAT;
    }
}

GLenum pixelFormat(unsigned int channels)
{
    switch (channels) {
    case 1: return GL_LUMINANCE;
    case 2: return GL_LUMINANCE_ALPHA;
    case 3: return GL_RGB;
    default: return GL_RGBA;
    }
}

// Float data keep full precision on the card; integer data are normalised by OpenGL anyway.
GLint internalFormat(unsigned int channels, bool isFloat)
{
    if (!isFloat) return static_cast<GLint>(pixelFormat(channels));
    switch (channels) {
    case 1: return GL_LUMINANCE32F_ARB;
    case 2: return GL_LUMINANCE_ALPHA32F_ARB;
    case 3: return GL_RGB32F_ARB;
    default: return GL_RGBA32F_ARB;
    }
}

// Element i of a buffer of the type, in the machine's byte order.
double storedValue(ScalarType t, const unsigned char* data, std::size_t i)
{
    switch (t) {
    case ScalarType::UInt8: return read<std::uint8_t>(data, i);
    case ScalarType::Int8: return read<std::int8_t>(data, i);
    case ScalarType::UInt16: return read<std::uint16_t>(data, i);
    case ScalarType::Int16: return read<std::int16_t>(data, i);
    case ScalarType::UInt32: return read<std::uint32_t>(data, i);
    case ScalarType::Int32: return read<std::int32_t>(data, i);
    case ScalarType::Float32: return read<float>(data, i);
    case ScalarType::Float64: return read<double>(data, i);
    default: return 0.0;
    }
}

} // namespace

bool VolumeDecoder::expectedBytes(const VolumeHeader& header, std::uint64_t& bytes, std::string& error)
{
    // A size of 0 stands for an unknown type and must be refused here, because decode later
    // divides by the element size.
    const unsigned int size = scalarSize(header.type);
    if (size == 0) {
        error = "unknown element type";
        return false;
    }
    if (header.channels < 1 || header.channels > 4) {
        error = "unsupported number of channels " + std::to_string(header.channels) + " (1 to 4)";
        return false;
    }
    std::uint64_t total = static_cast<std::uint64_t>(size) * header.channels;
    for (std::uint64_t d : header.dims) {
        if (d == 0) {
            error = "a dimension is 0";
            return false;
        }
        // Dividing the limit instead of multiplying the total keeps the test itself from
        // overflowing. For 4-byte elements and 2048 x 2048 x 2048, the total grows from 4 to 8192
        // to 16777216; the third step allows at most 2^33 / 2048 = 4194304, so the volume is
        // refused. The INT_MAX bound is needed because decode casts the dimensions to int for
        // setImage.
        if (d > static_cast<std::uint64_t>(INT_MAX) || total > MaxBytes / d) {
            error = "dimensions too large";
            return false;
        }
        total *= d;
    }
    if (total > MaxBytes) {
        error = "dimensions too large";
        return false;
    }
    // The decoded image (doubles become floats) must fit what an osg::Image can count.
    const unsigned int decodedSize = header.type == ScalarType::Float64 ? 4u : size;
    std::uint64_t decoded = 0;
    if (!imageBytes(header.dims[0], header.dims[1], header.dims[2],
                    static_cast<std::uint64_t>(decodedSize) * header.channels, decoded, error))
        return false;
    bytes = total;
    return true;
}

// Line skips come first and byte skips count from there. On success data points into the caller's
// buffer, so it is valid only as long as that buffer. Raw data may still be shorter or longer than
// expected: decode rejects the former and ignores the surplus of the latter.
bool VolumeDecoder::locateData(const VolumeHeader& header, std::uint64_t expected, const unsigned char* file,
                               std::size_t fileSize, const unsigned char*& data, std::size_t& dataSize,
                               std::string& error)
{
    std::size_t start = 0;
    for (std::uint64_t line = 0; line < header.lineSkip; ++line) {
        // The search starts behind the previous newline. In "a\nb\nXYZ" with a line skip of 2,
        // start moves from 0 to 2 to 4 and ends at X.
        const void* nl = start < fileSize ? std::memchr(file + start, '\n', fileSize - start) : nullptr;
        if (!nl) {
            error = "line skip " + std::to_string(header.lineSkip) + " runs past the end of the data";
            return false;
        }
        start = static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - file) + 1;
    }
    if (header.byteSkip == -1) {
        if (header.encoding != Encoding::Raw) {
            error = "a byte skip of -1 needs raw data";
            return false;
        }
        // With -1 the elements are the last bytes of the file. Measuring from start ensures that
        // they do not reach back into skipped lines, and that the subtraction below cannot wrap.
        if (fileSize - start < expected) {
            std::ostringstream why;
            why << "truncated data: " << expected << " bytes expected, " << fileSize - start << " present";
            error = why.str();
            return false;
        }
        start = fileSize - static_cast<std::size_t>(expected);
    } else if (header.byteSkip < 0) {
        error = "invalid byte skip " + std::to_string(header.byteSkip);
        return false;
    } else {
        if (static_cast<std::uint64_t>(header.byteSkip) > fileSize - start) {
            error = "byte skip " + std::to_string(header.byteSkip) + " runs past the end of the data";
            return false;
        }
        start += static_cast<std::size_t>(header.byteSkip);
    }
    data = file + start;
    dataSize = fileSize - start;
    if (header.encoding == Encoding::Zlib && header.compressedSize > 0) {
        if (header.compressedSize > dataSize) {
            std::ostringstream why;
            why << "truncated compressed data: " << header.compressedSize << " bytes expected, " << dataSize
                << " present";
            error = why.str();
            return false;
        }
        // Cuts off whatever follows the compressed block, so that it is not taken for part of the
        // stream.
        dataSize = static_cast<std::size_t>(header.compressedSize);
    }
    return true;
}

// Succeeds only if the stream yields exactly outSize bytes and reaches its end mark; input after
// that mark is ignored. The out buffer may be partly written on failure.
bool VolumeDecoder::inflate(const unsigned char* in, std::size_t inSize, unsigned char* out,
                            std::size_t outSize, std::string& error)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // 15 + 32: a window of 32 KiB, zlib or gzip header detected automatically.
    if (inflateInit2(&zs, 15 + 32) != Z_OK) {
        error = "cannot start zlib";
        return false;
    }
    std::size_t inDone = 0, outDone = 0;
    unsigned char spare[16];
    bool extra = false;
    int rc = Z_OK;
    // Inflate to the end of the stream, so that its checksum is verified; output beyond the
    // expected size goes to a spare buffer and is an error.
    while (rc == Z_OK) {
        // zlib counts in uInt; feed large buffers in pieces.
        const std::size_t inChunk = std::min<std::size_t>(inSize - inDone, UINT_MAX);
        // Once out is full, zlib still has to consume the end mark and the checksum, and it needs
        // some output space to reveal surplus data. The 16 spare bytes provide that without
        // touching memory behind out.
        const bool full = outDone == outSize;
        const std::size_t outChunk = full ? sizeof spare : std::min<std::size_t>(outSize - outDone, UINT_MAX);
        zs.next_in = in + inDone;
        zs.avail_in = static_cast<uInt>(inChunk);
        zs.next_out = full ? spare : out + outDone;
        zs.avail_out = static_cast<uInt>(outChunk);
        rc = ::inflate(&zs, Z_NO_FLUSH);
        const std::size_t consumed = inChunk - zs.avail_in;
        const std::size_t produced = outChunk - zs.avail_out;
        inDone += consumed;
        if (full) {
            if (produced > 0) {
                extra = true;
                break;
            }
        } else {
            outDone += produced;
        }
        // zlib reports Z_BUF_ERROR when it can make no progress, which is not fatal in itself.
        // Stopping when neither counter moved prevents an endless loop on input that is empty or
        // cut short.
        if (rc == Z_BUF_ERROR) {
            if (consumed == 0 && produced == 0) break; // input used up: the stream is cut short
            rc = Z_OK;
        }
    }
    const std::string zmsg = zs.msg ? zs.msg : "";
    // Each way out of the loop passes here, so zlib's internal state is released before any result
    // is judged.
    inflateEnd(&zs);
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR) {
        error = "corrupt compressed data" + (zmsg.empty() ? std::string() : " (" + zmsg + ")");
        return false;
    }
    if (outDone < outSize) {
        std::ostringstream why;
        why << "truncated compressed data: " << outSize << " bytes expected, " << outDone << " decompressed";
        error = why.str();
        return false;
    }
    if (extra) {
        // More data than the sizes say: the header does not describe this stream.
        std::ostringstream why;
        why << "corrupt compressed data: more than the " << outSize << " bytes the header calls for";
        error = why.str();
        return false;
    }
    if (rc != Z_STREAM_END) {
        error = "truncated compressed data: the stream ends before its end mark";
        return false;
    }
    return true;
}

osg::ref_ptr<osg::Image> VolumeDecoder::decode(const VolumeHeader& header, const unsigned char* data,
                                               std::size_t size, std::string& error)
{
    std::uint64_t bytes = 0;
    if (!expectedBytes(header, bytes, error)) return nullptr;
    if (header.encoding == Encoding::Raw && size < bytes) {
        std::ostringstream why;
        why << "truncated data: " << bytes << " bytes expected, " << size << " present";
        error = why.str();
        return nullptr;
    }
    if (header.encoding == Encoding::Zlib &&
        bytes > static_cast<std::uint64_t>(size) * MaxDeflateRatio + 1024) {
        std::ostringstream why;
        why << "the header's sizes (" << bytes << " bytes) exceed what " << size
            << " bytes of compressed data can hold";
        error = why.str();
        return nullptr;
    }

    std::unique_ptr<unsigned char[]> buffer;
    try {
        buffer.reset(new unsigned char[static_cast<std::size_t>(bytes)]);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for " + std::to_string(bytes) + " bytes";
        return nullptr;
    }
    if (header.encoding == Encoding::Raw) {
        std::memcpy(buffer.get(), data, static_cast<std::size_t>(bytes));
    } else if (!inflate(data, size, buffer.get(), static_cast<std::size_t>(bytes), error)) {
        return nullptr;
    }

    const unsigned int elementSize = scalarSize(header.type);
    const std::size_t elements = static_cast<std::size_t>(bytes / elementSize);
    if (elementSize > 1 && header.bigEndian != hostIsBigEndian()) {
        swapBytes(buffer.get(), elements, elementSize);
    }

    const bool scaled = header.slope != 1.0 || header.intercept != 0.0;
    if (scaled) {
        // Scaled values are floats in data units, whatever the stored type.
        if (elements > MaxBytes / 4) {
            error = "dimensions too large";
            return nullptr;
        }
        std::unique_ptr<unsigned char[]> floats;
        try {
            floats.reset(new unsigned char[elements * 4]);
        } catch (const std::bad_alloc&) {
            error = "not enough memory for " + std::to_string(elements * 4) + " bytes";
            return nullptr;
        }
        for (std::size_t i = 0; i < elements; ++i) {
            const double v = storedValue(header.type, buffer.get(), i);
            const double scaledValue = v * header.slope + header.intercept;
            // A value scaled past float would be infinite in the texture, and in the data range.
            if (std::isfinite(v) && !(std::fabs(scaledValue) <= std::numeric_limits<float>::max())) {
                std::ostringstream why;
                why << v << " * scl_slope " << header.slope << " + scl_inter " << header.intercept
                    << " is beyond the range of float";
                error = why.str();
                return nullptr;
            }
            const float f = static_cast<float>(scaledValue);
            std::memcpy(floats.get() + i * 4, &f, 4);
        }
        buffer = std::move(floats);
    }

    bool isFloat = header.type == ScalarType::Float32 || scaled;
    if (header.type == ScalarType::Float64 && !scaled) {
        // There are no double textures: narrow to float, in place (the float array is half the size).
        for (std::size_t i = 0; i < elements; ++i) {
            double d;
            std::memcpy(&d, buffer.get() + i * 8, 8);
            const float f = static_cast<float>(d);
            std::memcpy(buffer.get() + i * 4, &f, 4);
        }
        isFloat = true;
    }
    if (header.planarChannels && header.channels > 1) {
        const std::size_t valueSize = isFloat ? 4 : elementSize;
        const std::size_t voxels = elements / header.channels;
        std::unique_ptr<unsigned char[]> interleaved;
        try {
            interleaved.reset(new unsigned char[elements * valueSize]);
        } catch (const std::bad_alloc&) {
            error = "not enough memory for " + std::to_string(elements * valueSize) + " bytes";
            return nullptr;
        }
        for (std::size_t c = 0; c < header.channels; ++c) {
            const unsigned char* from = buffer.get() + c * voxels * valueSize;
            for (std::size_t v = 0; v < voxels; ++v)
                std::memcpy(interleaved.get() + (v * header.channels + c) * valueSize, from + v * valueSize,
                            valueSize);
        }
        buffer = std::move(interleaved);
    }

    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->setImage(static_cast<int>(header.dims[0]), static_cast<int>(header.dims[1]),
                    static_cast<int>(header.dims[2]), internalFormat(header.channels, isFloat),
                    pixelFormat(header.channels), scaled ? GL_FLOAT : glType(header.type), buffer.release(),
                    osg::Image::USE_NEW_DELETE, 1);
    return image;
}

} // namespace ozmIO
