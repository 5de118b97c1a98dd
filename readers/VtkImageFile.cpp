#include "readers/VtkImageFile.h"

#include "readers/VolumeDecoder.h"
#include "readers/VolumeFile.h"
#include "readers/VolumeGeometry.h"
#include "readers/VtkLegacyParser.h"
#include "readers/VtkXmlImageParser.h"

#include <osg/Notify>
#include <osg/ValueObject>
#include <osgDB/ConvertBase64>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <sstream>
#include <system_error>

namespace ozmIO {

const char* const VtkImageFile::ArrayOption = "ozmIO::array";

namespace {

// deflate never compresses better than about 1032:1; a block header that claims more is lying.
const std::uint64_t MaxDeflateRatio = 1032;

bool hostIsBigEndian()
{
    const std::uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 0;
}

std::string truncated(std::uint64_t expected, std::uint64_t present)
{
    std::ostringstream why;
    why << "truncated data: " << expected << " bytes expected, " << present << " present";
    return why.str();
}

// The bytes of a file: from the buffer that holds its head, or by range beyond it.
class FileBytes
{
public:
    FileBytes(const unsigned char* bytes, std::size_t size, std::uint64_t fileSize, std::string path)
        : _bytes(bytes), _size(size), _fileSize(fileSize), _path(std::move(path))
    {
    }
    std::uint64_t fileSize() const { return _fileSize; }
    bool get(std::uint64_t offset, std::uint64_t length, std::vector<unsigned char>& out,
             std::string& error) const
    {
        if (offset > _fileSize || length > _fileSize - offset) {
            error = truncated(length, offset > _fileSize ? 0 : _fileSize - offset);
            return false;
        }
        if (offset + length <= _size) {
            try {
                out.assign(_bytes + offset, _bytes + offset + length);
            } catch (const std::bad_alloc&) {
                error = "not enough memory for " + std::to_string(length) + " bytes";
                return false;
            }
            return true;
        }
        if (_path.empty() || !VolumeFile::readRange(_path, offset, length, out, error)) {
            if (error.empty()) error = truncated(length, _size > offset ? _size - offset : 0);
            return false;
        }
        if (out.size() != length) {
            error = truncated(length, out.size());
            return false;
        }
        return true;
    }

private:
    const unsigned char* _bytes;
    std::size_t _size;
    std::uint64_t _fileSize;
    std::string _path;
};

// Where an array's header and blocks are read from: raw bytes of the file, or base64 text. In
// base64 the header of compressed blocks and the blocks are each encoded on their own (each
// padded to whole groups); uncompressed values are encoded with their byte count as one.
class BlockStream
{
public:
    virtual ~BlockStream() = default;
    // The next `n` bytes, the first header words when `peek` (the position stays then).
    virtual bool take(std::uint64_t n, bool peek, std::vector<unsigned char>& out, std::string& error) = 0;
    // Most bytes that are still there.
    virtual std::uint64_t remaining() const = 0;
};

class RawStream : public BlockStream
{
public:
    RawStream(const FileBytes& file, std::uint64_t pos) : _file(file), _pos(pos) {}
    bool take(std::uint64_t n, bool peek, std::vector<unsigned char>& out, std::string& error) override
    {
        if (!_file.get(_pos, n, out, error)) return false;
        if (!peek) _pos += n;
        return true;
    }
    std::uint64_t remaining() const override { return _pos > _file.fileSize() ? 0 : _file.fileSize() - _pos; }

private:
    const FileBytes& _file;
    std::uint64_t _pos;
};

class Base64Stream : public BlockStream
{
public:
    Base64Stream(const char* text, std::size_t size) : _text(text), _size(size) {}
    bool take(std::uint64_t n, bool peek, std::vector<unsigned char>& out, std::string& error) override
    {
        const std::uint64_t chars = (n + 2) / 3 * 4;
        if (n > remaining() + 2 || chars > _size - _pos) {
            error = "truncated base64 data: " + std::to_string(n) + " bytes expected, " +
                    std::to_string(remaining()) + " present";
            return false;
        }
        try {
            out.resize(static_cast<std::size_t>(chars / 4 * 3));
        } catch (const std::bad_alloc&) {
            error = "not enough memory for " + std::to_string(n) + " bytes";
            return false;
        }
        osgDB::Base64decoder decoder;
        std::size_t done = 0, produced = 0;
        // The decoder counts in int; a multiple of 4 characters a call keeps the groups whole.
        const std::size_t piece = std::size_t(1) << 28;
        while (done < chars) {
            const std::size_t len = std::min<std::size_t>(piece, static_cast<std::size_t>(chars) - done);
            produced += static_cast<std::size_t>(decoder.decode(
                _text + _pos + done, static_cast<int>(len), reinterpret_cast<char*>(out.data()) + produced));
            done += len;
        }
        if (produced < n) {
            error = "corrupt base64 data: " + std::to_string(n) + " bytes expected, " +
                    std::to_string(produced) + " decoded";
            return false;
        }
        out.resize(static_cast<std::size_t>(n));
        if (!peek) _pos += static_cast<std::size_t>(chars);
        return true;
    }
    std::uint64_t remaining() const override { return (_size - _pos) / 4 * 3; }

private:
    const char* _text;
    std::size_t _size;
    std::size_t _pos = 0;
};

std::uint64_t word(const unsigned char* p, bool header64, bool bigEndian)
{
    const unsigned int n = header64 ? 8 : 4;
    std::uint64_t v = 0;
    for (unsigned int i = 0; i < n; ++i) {
        const unsigned int at = bigEndian ? i : n - 1 - i;
        v = (v << 8) | p[at];
    }
    return v;
}

bool allocate(std::vector<unsigned char>& out, std::uint64_t bytes, std::string& error)
{
    try {
        out.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        error = "not enough memory for " + std::to_string(bytes) + " bytes";
        return false;
    }
    return true;
}

// The `expected` bytes of an array's binary values, behind their block header.
bool readBlocks(const VtkImageLayout& layout, BlockStream& stream, std::uint64_t expected,
                std::vector<unsigned char>& out, std::string& error)
{
    const std::uint64_t w = layout.header64 ? 8 : 4;
    std::vector<unsigned char> head;
    if (!layout.compressed) {
        // One stream: the byte count, then the values (in base64 encoded together).
        if (!stream.take(w, true, head, error)) return false;
        const std::uint64_t n = word(head.data(), layout.header64, layout.bigEndian);
        if (n != expected) {
            error = "its header says " + std::to_string(n) + " bytes, the extent and type call for " +
                    std::to_string(expected);
            return false;
        }
        if (n > stream.remaining() || stream.remaining() - n < w) {
            error = truncated(n, stream.remaining() > w ? stream.remaining() - w : 0);
            return false;
        }
        if (!stream.take(w + n, false, out, error)) return false;
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(w));
        return true;
    }

    if (!stream.take(3 * w, true, head, error)) return false;
    const std::uint64_t blocks = word(head.data(), layout.header64, layout.bigEndian);
    const std::uint64_t blockSize = word(head.data() + w, layout.header64, layout.bigEndian);
    const std::uint64_t lastSize = word(head.data() + 2 * w, layout.header64, layout.bigEndian);
    if (blocks == 0 || blockSize == 0 || lastSize > blockSize || blocks > stream.remaining() / w) {
        error = "its compression header (" + std::to_string(blocks) + " blocks of " +
                std::to_string(blockSize) + " bytes) does not fit the file";
        return false;
    }
    const std::uint64_t last = lastSize == 0 ? blockSize : lastSize;
    if (last > expected || (blocks - 1) > (expected - last) / blockSize ||
        (blocks - 1) * blockSize + last != expected) {
        error = "its compression header says " + std::to_string(blocks) + " blocks of " +
                std::to_string(blockSize) + " bytes (the last of " + std::to_string(last) +
                "), the extent and type call for " + std::to_string(expected);
        return false;
    }
    if (!stream.take((3 + blocks) * w, false, head, error)) return false;
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(blocks));
    std::uint64_t total = 0;
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const std::uint64_t c = word(head.data() + (3 + b) * w, layout.header64, layout.bigEndian);
        const std::uint64_t inflated = b + 1 == blocks ? last : blockSize;
        if (c == 0 || inflated > c * MaxDeflateRatio + 1024) {
            error = "block " + std::to_string(b) + ": " + std::to_string(c) +
                    " compressed bytes cannot hold " + std::to_string(inflated);
            return false;
        }
        if (c > stream.remaining() - total) {
            error = "truncated compressed data: " + std::to_string(total + c) + " bytes expected, " +
                    std::to_string(stream.remaining()) + " present";
            return false;
        }
        sizes[static_cast<std::size_t>(b)] = c;
        total += c;
    }
    std::vector<unsigned char> packed;
    if (!stream.take(total, false, packed, error) || !allocate(out, expected, error)) return false;
    std::uint64_t in = 0, at = 0;
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const std::uint64_t inflated = b + 1 == blocks ? last : blockSize;
        std::string why;
        if (!VolumeDecoder::inflate(packed.data() + in,
                                    static_cast<std::size_t>(sizes[static_cast<std::size_t>(b)]),
                                    out.data() + at, static_cast<std::size_t>(inflated), why)) {
            error = "block " + std::to_string(b) + ": " + why;
            return false;
        }
        in += sizes[static_cast<std::size_t>(b)];
        at += inflated;
    }
    return true;
}

// The image of an array's values (`bytes`, in the given byte order), its geometry applied.
osg::ref_ptr<osg::Image> makeImage(const VtkImageLayout& layout, const VtkDataArray& array,
                                   const std::vector<unsigned char>& bytes, bool bigEndian,
                                   std::string& error)
{
    VolumeHeader h;
    h.dims = layout.dims;
    h.channels = array.components;
    h.type = array.type;
    h.bigEndian = bigEndian;
    h.hasSpacing = layout.hasSpacing;
    for (std::size_t i = 0; i < 3; ++i)
        h.spacing[i] = std::fabs(layout.spacing[i]);
    if (layout.hasDirection) {
        std::array<std::array<double, 3>, 3> directions{};
        for (std::size_t i = 0; i < 3; ++i) {
            const double sign = layout.spacing[i] < 0.0 ? -1.0 : 1.0;
            for (std::size_t j = 0; j < 3; ++j)
                directions[i][j] = layout.direction[j * 3 + i] * sign;
        }
        if (!VolumeGeometry::orientationFromDirections(directions, h.axisOrder, h.flip)) {
            error = "Direction has an axis of length 0";
            return nullptr;
        }
    } else {
        for (std::size_t i = 0; i < 3; ++i)
            h.flip[i] = layout.spacing[i] < 0.0;
    }
    std::string why;
    const int axis = floatGeometryFault(h.spacing, h.dims, why);
    if (axis >= 0) {
        error = std::string("Spacing: axis ") + static_cast<char>('x' + axis) + ": " + why;
        return nullptr;
    }
    osg::ref_ptr<osg::Image> image = VolumeDecoder::decode(h, bytes.data(), bytes.size(), error);
    if (image) VolumeGeometry::apply(*image, h);
    return image;
}

bool arrayBytes(const VtkImageLayout& layout, const VtkDataArray& array, std::uint64_t& expected,
                std::string& error)
{
    if (array.type == ScalarType::Unknown) {
        error = "type " + array.typeName + " is not read";
        return false;
    }
    VolumeHeader h;
    h.dims = layout.dims;
    h.channels = array.components;
    h.type = array.type;
    return VolumeDecoder::expectedBytes(h, expected, error);
}

std::string lowerSuffix(const std::string& path)
{
    return osgDB::getLowerCaseFileExtension(path);
}

} // namespace

bool VtkImageFile::chooseArray(const std::vector<VtkDataArray>& arrays, const std::string& wanted,
                               std::size_t& index, std::string& error)
{
    std::string names;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        if (!wanted.empty() && arrays[i].name == wanted) {
            index = i;
            return true;
        }
        names += (i == 0 ? "" : ", ") + arrays[i].name;
    }
    if (wanted.empty() && arrays.size() == 1) {
        index = 0;
        return true;
    }
    error = wanted.empty() ? "several point data arrays (" + names + "): choose one with --var NAME"
                           : "no point data array \"" + wanted + "\" (the file has " + names + ")";
    return false;
}

bool VtkImageFile::parseAscii(const char* text, std::size_t size, ScalarType type, std::uint64_t count,
                              std::vector<unsigned char>& out, std::string& error)
{
    const unsigned int width = scalarSize(type);
    // A value takes at least two characters (a digit and a separator), so the text bounds the count.
    if (width == 0 || count > size / 2 + 1) {
        error = "ascii data: " + std::to_string(count) + " values expected, the text is " +
                std::to_string(size) + " characters long";
        return false;
    }
    if (!allocate(out, count * width, error)) return false;
    std::size_t pos = 0;
    std::string word;
    std::uint64_t n = 0;
    const bool isFloat = type == ScalarType::Float32 || type == ScalarType::Float64;
    while (true) {
        while (pos < size && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
        if (pos == size) break;
        const std::size_t start = pos;
        while (pos < size && !std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
        if (n == count) {
            error = "ascii data: more than the " + std::to_string(count) + " values expected";
            return false;
        }
        word.assign(text + start, pos - start);
        char* end = nullptr;
        errno = 0;
        unsigned char* to = out.data() + n * width;
        if (isFloat) {
            const double v = std::strtod(word.c_str(), &end);
            if (end != word.c_str() + word.size()) {
                error = "ascii data: \"" + word + "\" is not a number";
                return false;
            }
            if (type == ScalarType::Float64) {
                std::memcpy(to, &v, 8);
            } else {
                const float f = static_cast<float>(v);
                std::memcpy(to, &f, 4);
            }
        } else {
            const long long v = std::strtoll(word.c_str(), &end, 10);
            double lo = 0, hi = 0;
            switch (type) {
            case ScalarType::Int8: lo = INT8_MIN, hi = INT8_MAX; break;
            case ScalarType::UInt8: hi = UINT8_MAX; break;
            case ScalarType::Int16: lo = INT16_MIN, hi = INT16_MAX; break;
            case ScalarType::UInt16: hi = UINT16_MAX; break;
            case ScalarType::Int32: lo = INT32_MIN, hi = INT32_MAX; break;
            default: hi = UINT32_MAX; break;
            }
            if (end != word.c_str() + word.size() || errno == ERANGE || double(v) < lo || double(v) > hi) {
                error = "ascii data: \"" + word + "\" is not a value of the array's type";
                return false;
            }
            switch (width) {
            case 1: {
                const auto b = static_cast<std::uint8_t>(v);
                std::memcpy(to, &b, 1);
                break;
            }
            case 2: {
                const auto s = static_cast<std::uint16_t>(v);
                std::memcpy(to, &s, 2);
                break;
            }
            default: {
                const auto i = static_cast<std::uint32_t>(v);
                std::memcpy(to, &i, 4);
                break;
            }
            }
        }
        ++n;
    }
    if (n != count) {
        error =
            "ascii data: " + std::to_string(count) + " values expected, " + std::to_string(n) + " present";
        return false;
    }
    return true;
}

osg::ref_ptr<osg::Image> VtkImageFile::readXml(const unsigned char* bytes, std::size_t size,
                                               std::uint64_t fileSize, const std::string& path,
                                               const std::string& arrayName, std::string& error)
{
    VtkImageLayout layout;
    if (!VtkXmlImageParser::parse(reinterpret_cast<const char*>(bytes), size, layout, error)) return nullptr;
    std::size_t index = 0;
    if (!chooseArray(layout.arrays, arrayName, index, error)) return nullptr;
    const VtkDataArray& array = layout.arrays[index];
    std::uint64_t expected = 0;
    std::string why;
    std::vector<unsigned char> values;
    bool ok = arrayBytes(layout, array, expected, why);
    bool bigEndian = layout.bigEndian;
    const char* text = reinterpret_cast<const char*>(bytes);
    if (ok) {
        switch (array.format) {
        case VtkDataArray::Format::Ascii:
            ok = parseAscii(text + array.begin, array.end - array.begin, array.type,
                            expected / std::max(1u, scalarSize(array.type)), values, why);
            bigEndian = hostIsBigEndian();
            break;
        case VtkDataArray::Format::Binary: {
            std::string packed;
            packed.reserve(array.end - array.begin);
            for (std::size_t i = array.begin; i < array.end; ++i) {
                if (!std::isspace(static_cast<unsigned char>(text[i]))) packed.push_back(text[i]);
            }
            Base64Stream stream(packed.data(), packed.size());
            ok = readBlocks(layout, stream, expected, values, why);
            break;
        }
        case VtkDataArray::Format::Appended: {
            const std::uint64_t start = layout.appendedStart + array.offset;
            if (array.offset > fileSize || start > fileSize) {
                why = "its offset " + std::to_string(array.offset) + " lies beyond the end of the file";
                ok = false;
            } else if (layout.appendedBase64) {
                if (start > size) {
                    why = "its offset " + std::to_string(array.offset) + " lies beyond the bytes read";
                    ok = false;
                } else {
                    Base64Stream stream(text + start, size - static_cast<std::size_t>(start));
                    ok = readBlocks(layout, stream, expected, values, why);
                }
            } else {
                const FileBytes file(bytes, size, fileSize, path);
                RawStream stream(file, start);
                ok = readBlocks(layout, stream, expected, values, why);
            }
            break;
        }
        }
    }
    if (!ok) {
        error = "array " + array.name + ": " + why;
        return nullptr;
    }
    osg::ref_ptr<osg::Image> image = makeImage(layout, array, values, bigEndian, error);
    if (image) image->setUserValue(ArrayOption, array.name);
    return image;
}

osg::ref_ptr<osg::Image> VtkImageFile::readLegacy(const unsigned char* bytes, std::size_t size,
                                                  const std::string& arrayName, std::string& error)
{
    VtkImageLayout layout;
    const char* text = reinterpret_cast<const char*>(bytes);
    if (!VtkLegacyParser::parse(text, size, layout, error)) return nullptr;
    std::size_t index = 0;
    if (!chooseArray(layout.arrays, arrayName, index, error)) return nullptr;
    const VtkDataArray& array = layout.arrays[index];
    std::uint64_t expected = 0;
    std::string why;
    std::vector<unsigned char> values;
    bool ok = arrayBytes(layout, array, expected, why);
    bool bigEndian = true;
    if (ok && array.format == VtkDataArray::Format::Ascii) {
        ok = parseAscii(text + array.begin, array.end - array.begin, array.type,
                        expected / std::max(1u, scalarSize(array.type)), values, why);
        bigEndian = hostIsBigEndian();
    } else if (ok) {
        ok = array.end - array.begin == expected && allocate(values, expected, why);
        if (ok)
            std::memcpy(values.data(), bytes + array.begin, static_cast<std::size_t>(expected));
        else if (why.empty())
            why = truncated(expected, array.end - array.begin);
    }
    if (!ok) {
        error = "array " + array.name + ": " + why;
        return nullptr;
    }
    osg::ref_ptr<osg::Image> image = makeImage(layout, array, values, bigEndian, error);
    if (image) image->setUserValue(ArrayOption, array.name);
    return image;
}

bool VtkImageFile::isLegacy(const std::string& path)
{
    return lowerSuffix(path) == "vtk";
}

bool VtkImageFile::readLayout(const std::string& path, VtkImageLayout& layout, std::string& error)
{
    std::vector<unsigned char> bytes;
    if (!VolumeFile::readFile(path, bytes, error)) return false;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    return isLegacy(path) ? VtkLegacyParser::parse(text, bytes.size(), layout, error)
                          : VtkXmlImageParser::parse(text, bytes.size(), layout, error);
}

osg::ref_ptr<osg::Image> VtkImageFile::read(const std::string& path, const std::string& array,
                                            std::string& error)
{
    std::vector<unsigned char> bytes;
    if (isLegacy(path)) {
        if (!VolumeFile::readFile(path, bytes, error)) return nullptr;
        return readLegacy(bytes.data(), bytes.size(), array, error);
    }
    // Of a large file the head first: appended raw data are read by range behind it. Anything
    // else needs the whole file.
    std::error_code ec;
    const std::uint64_t fileSize = std::filesystem::file_size(path, ec);
    if (!ec && fileSize > VolumeFile::WholeFileBytes) {
        if (!VolumeFile::readRange(path, 0, VolumeFile::HeadBytes, bytes, error)) return nullptr;
        osg::ref_ptr<osg::Image> image = readXml(bytes.data(), bytes.size(), fileSize, path, array, error);
        if (image) return image;
        // A fault of appended raw values is the file's: reading all of it would not change it.
        VtkImageLayout layout;
        std::string why;
        std::size_t index = 0;
        if (VtkXmlImageParser::parse(reinterpret_cast<const char*>(bytes.data()), bytes.size(), layout,
                                     why) &&
            layout.hasAppended && !layout.appendedBase64 && chooseArray(layout.arrays, array, index, why) &&
            layout.arrays[index].format == VtkDataArray::Format::Appended)
            return nullptr;
        error.clear();
    }
    if (!VolumeFile::readFile(path, bytes, error)) return nullptr;
    return readXml(bytes.data(), bytes.size(), bytes.size(), path, array, error);
}

osgDB::ReaderWriter::ReadResult VtkImageFile::readImage(const osgDB::ReaderWriter& reader, const char* caller,
                                                        const std::string& file,
                                                        const osgDB::Options* options)
{
    using ReadResult = osgDB::ReaderWriter::ReadResult;
    if (!reader.acceptsExtension(osgDB::getLowerCaseFileExtension(file))) return ReadResult::FILE_NOT_HANDLED;
    const std::string path = osgDB::findDataFile(file, options);
    if (path.empty()) return ReadResult::FILE_NOT_FOUND;
    const std::string array = options != nullptr ? options->getPluginStringData(ArrayOption) : std::string();
    std::string error;
    osg::ref_ptr<osg::Image> image = read(path, array, error);
    if (!image) {
        osg::notify(osg::WARN) << caller << ": " << path << ": " << error << std::endl;
        return ReadResult(path + ": " + error);
    }
    image->setFileName(file);
    return image.get();
}

} // namespace ozmIO
