#include "readers/ImageFileGuard.h"

#include "readers/ReaderWriterMetaImage.h"
#include "readers/ReaderWriterNifti.h"
#include "readers/ReaderWriterNrrd.h"
#include "readers/VolumeDecoder.h"
#include "readers/VolumeFile.h"

#include "bricks/BrickStore.h"

#include <osg/Notify>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <osg/Image>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace ozmIO {

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;

// Assembled byte by byte, so neither the machine's byte order nor the alignment of p matters: 01
// 02 00 00 gives 513.
std::uint32_t littleEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads the little-endian fields of the object stream in order; fails at the end of the bytes.
class StreamFields
{
public:
    StreamFields(const unsigned char* data, std::size_t size) : _data(data), _size(size) {}
    bool u32(std::uint32_t& v)
    {
        // _pos never exceeds _size, so the subtraction cannot wrap; testing the remainder also
        // avoids an overflow in _pos + 4.
        if (_size - _pos < 4) return false;
        v = littleEndian32(_data + _pos);
        _pos += 4;
        return true;
    }
    bool i32(std::int32_t& v)
    {
        std::uint32_t u = 0;
        if (!u32(u)) return false;
        // Keeps the bit pattern, so 0xFFFFFFFF reads as -1.
        std::memcpy(&v, &u, 4);
        return true;
    }
    bool text(std::string& s)
    {
        std::uint32_t n = 0;
        // The length is compared with what is left before anything is allocated. On failure the
        // length word is already consumed, so a caller must stop at the first false.
        if (!u32(n) || _size - _pos < n) return false;
        s.assign(reinterpret_cast<const char*>(_data + _pos), n);
        _pos += n;
        return true;
    }

private:
    const unsigned char* _data;
    std::size_t _size;
    std::size_t _pos = 0;
};

// The first `want` bytes of the zlib (gzip) stream that the file holds from here on, inflated
// piece by piece: a compressed volume is never read whole for its head.
std::vector<unsigned char> inflateHead(std::istream& in, std::size_t want)
{
    std::vector<unsigned char> out(want);
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // 15 asks for the largest window, 32 KiB; adding 32 lets zlib recognise a zlib or a gzip
    // header by itself.
    if (inflateInit2(&zs, 15 + 32) != Z_OK) return {};
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    unsigned char chunk[16384];
    int rc = Z_OK;
    // Ends when `want` bytes are out, the stream ends, the file ends or the data are corrupt. In
    // each case the bytes inflated so far are kept.
    while (rc == Z_OK && zs.avail_out > 0) {
        if (zs.avail_in == 0) {
            in.read(reinterpret_cast<char*>(chunk), sizeof chunk);
            if (in.gcount() <= 0) break;
            zs.next_in = chunk;
            zs.avail_in = static_cast<uInt>(in.gcount());
        }
        rc = ::inflate(&zs, Z_NO_FLUSH);
    }
    // Cuts off the unused tail: with 65536 wanted and 55536 still free, 10000 bytes remain.
    out.resize(out.size() - zs.avail_out);
    inflateEnd(&zs);
    return out;
}

using HeaderParser = bool (*)(const unsigned char*, std::size_t, VolumeHeader&, std::string&);

template <class Format>
bool takes(const std::string& extension)
{
    return std::any_of(std::begin(Format::Extensions), std::end(Format::Extensions),
                       [&extension](const auto& entry) { return extension == entry.first; });
}

HeaderParser headerParserFor(const std::string& extension)
{
    if (takes<ReaderWriterNifti>(extension)) return ReaderWriterNifti::parseHeader;
    if (takes<ReaderWriterNrrd>(extension)) return ReaderWriterNrrd::parseHeader;
    if (takes<ReaderWriterMetaImage>(extension)) return ReaderWriterMetaImage::parseHeader;
    return nullptr;
}

// The system's text for errno (strerror is not safe on the pager's threads).
std::string errnoText()
{
    return std::error_code(errno, std::generic_category()).message();
}

// Room past what a header declares: padding some writers leave, and the gzip trailer.
constexpr std::uint64_t DeclaredMargin = std::uint64_t(64) << 10;

} // namespace

ImageFileGuard::Declared ImageFileGuard::declaredSize(const std::string& extension, const unsigned char* head,
                                                      std::size_t size, std::uint64_t& bytes,
                                                      std::uint64_t& headerBytes)
{
    const HeaderParser parse = headerParserFor(extension);
    if (parse == nullptr) return Declared::Unknown;
    VolumeHeader header;
    std::string error;
    std::uint64_t expected = 0;
    // The reader gives the same reason on these bytes as on the whole file.
    if (!parse(head, size, header, error) || !VolumeDecoder::expectedBytes(header, expected, error))
        return Declared::Refused;
    if (!header.dataFile.empty()) {
        // A detached header: the file is the header alone, and its reader reads no more.
        bytes = headerBytes = VolumeFile::HeadBytes;
        return Declared::Known;
    }
    headerBytes = header.dataOffset;
    // Lines of any length, or data at the very end: no size can be told from the header.
    if (header.lineSkip > 0 || header.byteSkip < 0) return Declared::Unknown;
    std::uint64_t data = expected;
    if (header.encoding == Encoding::Zlib)
        data =
            header.compressedSize > 0 ? header.compressedSize : compressBound(static_cast<uLong>(expected));
    const std::uint64_t skip = static_cast<std::uint64_t>(header.byteSkip);
    if (skip > UINT64_MAX - data || header.dataOffset > UINT64_MAX - data - skip) return Declared::Unknown;
    bytes = header.dataOffset + skip + data;
    return Declared::Known;
}

// Walks the stored fields up to the size of the pixel block and compares the claimed dimensions
// with that size. True means only that there is no objection, and is also the answer for streams
// it cannot follow; false comes with `error` set.
bool ImageFileGuard::checkImageStream(const unsigned char* stream, std::size_t size, unsigned int version,
                                      std::string& error)
{
    StreamFields in(stream, size);
    std::string className = "osg::Image", fileName;
    std::uint32_t id = 0;
    std::int32_t writeHint = 0, decision = 0;
    // Later versions store the class name first. For version 94 and older nothing is read, and the
    // preset name lets the comparison below pass.
    if (version > 94 && !in.text(className)) return true;
    // Only an image whose pixels follow inline is checked here; the other layouts name a file
    // that is read (and guarded) on its own.
    if (className != "osg::Image" || !in.u32(id) || !in.text(fileName) || !in.i32(writeHint) ||
        !in.i32(decision) || decision != 0)
        return true;
    std::int32_t origin = 0, s = 0, t = 0, r = 0, internalFormat = 0, packing = 0, mode = 0;
    std::uint32_t pixelFormat = 0, dataType = 0, block = 0;
    // The fields have no tags, so they must be read in exactly this order; one read out of turn
    // would shift all those after it.
    if (!in.i32(origin) || !in.i32(s) || !in.i32(t) || !in.i32(r) || !in.i32(internalFormat) ||
        !in.u32(pixelFormat) || !in.u32(dataType) || !in.i32(packing) || !in.i32(mode) || !in.u32(block))
        return true;             // cut short: the reader's own read fails on it
    if (block == 0) return true; // no pixels: the reader makes no image
    std::ostringstream claim;
    claim << s << "x" << t << "x" << r;
    // Must come before the casts to unsigned below, where -1 would turn into an enormous size.
    if (s <= 0 || t <= 0 || r <= 0) {
        error = "the image's dimensions " + claim.str() + " are not positive";
        return false;
    }
    // Besides limiting the layout, this keeps zero out of the division by packBits.
    if (packing != 1 && packing != 2 && packing != 4 && packing != 8) {
        error = "the image's row packing " + std::to_string(packing) + " is not 1, 2, 4 or 8";
        return false;
    }
    const std::uint64_t bits = osg::Image::computePixelSizeInBits(pixelFormat, dataType);
    if (bits == 0) {
        std::ostringstream why;
        why << "the image's pixel format 0x" << std::hex << pixelFormat << " and data type 0x" << dataType
            << " have no pixel size";
        error = why.str();
        return false;
    }
    const std::uint64_t packBits = static_cast<std::uint64_t>(packing) * 8;
    // Each row is rounded up to a multiple of the packing. Three voxels of 24 bits are 72 bits;
    // with packing 4 that is (72 + 31) / 32 = 3 units, or 12 bytes instead of 9.
    const std::uint64_t rowBytes = (bits * static_cast<std::uint64_t>(s) + packBits - 1) / packBits * packing;
    const std::uint64_t needed = rowBytes * static_cast<std::uint64_t>(t) * static_cast<std::uint64_t>(r);
    // Only a shortfall is refused; a block larger than needed passes. `block` is the size the
    // stream states, as the pixels themselves are not read here.
    if (needed > block) {
        std::ostringstream why;
        why << "the image claims " << claim.str() << " voxels (" << needed << " bytes), but its data hold "
            << block << " bytes";
        error = why.str();
        return false;
    }
    return true;
}

// Reads the fixed 24-byte header and the compressor's name, then brings the start of the object
// stream into plain form for checkImageStream(). A short file, another magic number or an unknown
// compressor returns true and is left to the library.
bool ImageFileGuard::checkOsgbImageData(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return true;
    if (littleEndian32(head) != 0x6C910EA1u || littleEndian32(head + 4) != 0x1AFB4545u) return true;
    const std::uint32_t version = littleEndian32(head + 12);
    // Custom domains put more before the compressor's name; such files are left to the library.
    if ((littleEndian32(head + 16) & 0x1u) != 0) return true;
    const std::uint32_t nameLength = littleEndian32(head + 20);
    // Bounds the allocation below, since a damaged length could ask for up to 4 GiB.
    if (nameLength > 64) return true;
    std::string compressor(nameLength, '\0');
    if (!in.read(compressor.data(), nameLength)) return true;
    // The image's fields come before its pixels: a few KiB are enough unless the stored file
    // name is very long, and then the library's own checks are all there is.
    const std::size_t want = std::size_t{64} * 1024;
    std::vector<unsigned char> stream;
    if (compressor == "0") {
        stream.resize(want);
        in.read(reinterpret_cast<char*>(stream.data()), static_cast<std::streamsize>(want));
        // A file shorter than `want` makes the read fail, but gcount() still tells how many bytes
        // arrived, and those are enough to check.
        stream.resize(static_cast<std::size_t>(in.gcount()));
    } else if (compressor == "zlib") {
        stream = inflateHead(in, want);
    } else {
        return true;
    }
    return checkImageStream(stream.data(), stream.size(), version, error);
}

bool ImageFileGuard::isPlainBinaryOsg(const std::string& path)
{
    if (osgDB::getLowerCaseFileExtension(path) != "osgb") return false;
    std::ifstream in(path, std::ios::binary);
    // Magic (two words), object type, version, attributes, then the compressor's name as a
    // length and its characters: "0" for none. With custom domains (attribute bit 0) more
    // comes before the name; such files are left to the library.
    unsigned char head[25];
    // Six words of 4 bytes and one character make 25 bytes; the last is the compressor's name,
    // which is why its length must be exactly 1.
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    return littleEndian32(head) == 0x6C910EA1u && littleEndian32(head + 4) == 0x1AFB4545u &&
           (littleEndian32(head + 16) & 0x1u) == 0 && littleEndian32(head + 20) == 1u && head[24] == '0';
}

ReadResult ImageFileGuard::readImage(const std::string& fileName, const osgDB::Options* options)
{
    const std::string path = osgDB::findDataFile(fileName, options);
    struct stat info;
    if (path.empty()) {
        // Not found for another reason than its absence (a folder that cannot be searched, a
        // loop of links): the library would only say "file not found".
        if (::stat(fileName.c_str(), &info) != 0 && errno != ENOENT && errno != ENOTDIR)
            return ReadResult(errnoText());
    } else {
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
            osgDB::getLowerCaseFileExtension(path) == "bricks" && ozmBricks::BrickStore::isStore(path)) {
            // A brick store is a folder; its reader opens its files.
            return osgDB::Registry::ReadFileCallback::readImage(fileName, options);
        }
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            return ReadResult("not a regular file");
        }
        // The library's readers say only "file not handled" of a file they cannot open.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return ReadResult(errnoText());
        ::close(fd);
        std::string why;
        if (osgDB::getLowerCaseFileExtension(path) == "osgb" && !checkOsgbImageData(path, why)) {
            return ReadResult(why);
        }
        if (isPlainBinaryOsg(path)) return readPlainBinaryOsg(fileName, path, options);
        if (osgDB::getLowerCaseFileExtension(path) == "gz") return readCompressed(fileName, path, options);
    }
    return osgDB::Registry::ReadFileCallback::readImage(fileName, options);
}

ReadResult ImageFileGuard::readPlainBinaryOsg(const std::string& fileName, const std::string& path,
                                              const osgDB::Options* options)
{
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    if (reader == nullptr) return osgDB::Registry::ReadFileCallback::readImage(fileName, options);

    // Files the image refers to are found next to it, as the library's own file read does.
    osg::ref_ptr<osgDB::Options> local = options != nullptr ? options->cloneOptions() : new osgDB::Options;
    // Changes the copy, not the caller's options; at the front, the file's own directory is
    // searched before the others.
    local->getDatabasePathList().push_front(osgDB::getFilePath(path));

    std::ifstream in(path, std::ios::binary);
    if (!in) return ReadResult("cannot open the file");
    // Turned on only after the open was tested. From here a read past the end throws out of the
    // reader, instead of leaving it to work on with a failed stream.
    in.exceptions(std::ios::failbit | std::ios::badbit);
    try {
        return reader->readImage(in, local.get());
    } catch (const std::ios_base::failure&) {
        return ReadResult("truncated: the file ends before its image does");
    }
}

bool ImageFileGuard::inflateFile(const std::string& path, std::uint64_t cap, std::string& content,
                                 std::string& error)
{
    return inflateFile(path, cap, std::string(), content, error);
}

bool ImageFileGuard::inflateFile(const std::string& path, std::uint64_t cap,
                                 const std::string& innerExtension, std::string& content, std::string& error)
{
    std::vector<unsigned char> packed;
    if (!VolumeFile::readFile(path, packed, error)) return false;
    if (packed.size() < 2 || packed[0] != 0x1f || packed[1] != 0x8b) {
        error = "not a gzip file";
        return false;
    }
    content.clear();
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    // 15 + 16: a window of 32 KiB and a gzip header.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {
        error = "cannot start zlib";
        return false;
    }
    std::size_t inDone = 0;
    int rc = Z_OK;
    bool decided = innerExtension.empty();
    std::string capReason;
    std::vector<unsigned char> chunk(1 << 18);
    try {
        while (true) {
            const std::size_t inChunk = std::min<std::size_t>(packed.size() - inDone, 1u << 30);
            zs.next_in = packed.data() + inDone;
            zs.avail_in = static_cast<uInt>(inChunk);
            zs.next_out = chunk.data();
            zs.avail_out = static_cast<uInt>(chunk.size());
            rc = ::inflate(&zs, Z_NO_FLUSH);
            inDone += inChunk - zs.avail_in;
            const std::size_t produced = chunk.size() - zs.avail_out;
            content.append(reinterpret_cast<const char*>(chunk.data()), produced);
            if (!decided && content.size() >= VolumeFile::HeadBytes) {
                // The head holds the header: from here on no more than it declares is inflated.
                decided = true;
                std::uint64_t declared = 0, headerBytes = 0;
                const Declared kind =
                    declaredSize(innerExtension, reinterpret_cast<const unsigned char*>(content.data()),
                                 content.size(), declared, headerBytes);
                if (kind == Declared::Refused) {
                    // Its reader refuses the head as it would the whole.
                    inflateEnd(&zs);
                    return true;
                }
                if (kind == Declared::Known && declared + DeclaredMargin < cap) {
                    cap = declared + DeclaredMargin;
                    std::ostringstream why;
                    why << "inflates to more than its header declares (" << headerBytes
                        << " bytes of header and " << declared - headerBytes
                        << " bytes of data); refused past " << cap << " bytes";
                    capReason = why.str();
                }
            }
            if (content.size() > cap) {
                inflateEnd(&zs);
                error = !capReason.empty() ? capReason
                                           : "inflates to more than the " + std::to_string(cap) +
                                                 " bytes of the largest volume";
                return false;
            }
            if (rc == Z_STREAM_END) {
                // gzip allows members one after another; anything else after the end is junk.
                if (inDone == packed.size()) break;
                if (packed.size() - inDone < 2 || packed[inDone] != 0x1f || packed[inDone + 1] != 0x8b) {
                    rc = Z_DATA_ERROR;
                    break;
                }
                inflateReset(&zs);
                continue;
            }
            if (rc == Z_BUF_ERROR && produced == 0 && inDone == packed.size()) break; // cut short
            if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        }
    } catch (const std::bad_alloc&) {
        inflateEnd(&zs);
        error = "not enough memory to inflate it";
        return false;
    }
    const std::string zmsg = zs.msg ? zs.msg : "";
    inflateEnd(&zs);
    if (rc == Z_STREAM_END) return true;
    if (rc == Z_BUF_ERROR || rc == Z_OK) {
        error = "truncated compressed data: the gzip stream ends before its end mark";
    } else {
        error = "corrupt compressed data" + (zmsg.empty() ? std::string() : " (" + zmsg + ")");
    }
    return false;
}

ReadResult ImageFileGuard::readCompressed(const std::string& fileName, const std::string& path,
                                          const osgDB::Options* options)
{
    auto refuse = [&path](const std::string& why) {
        osg::notify(osg::WARN) << "ImageFileGuard::readImage(): " << path << ": " << why << std::endl;
        return ReadResult(path + ": " + why);
    };
    const std::string inner = osgDB::getNameLessExtension(path);
    const std::string innerExtension = osgDB::getLowerCaseFileExtension(inner);
    osgDB::ReaderWriter* reader =
        innerExtension.empty() ? nullptr
                               : osgDB::Registry::instance()->getReaderWriterForExtension(innerExtension);
    if (reader == nullptr) {
        return refuse(innerExtension.empty()
                          ? "no reader for a .gz file without an inner extension"
                          : "no reader for ." + innerExtension + " files (inside the .gz)");
    }
    std::string content, error;
    // Room for the largest volume the readers take and its header.
    if (!inflateFile(path, VolumeDecoder::MaxBytes + (std::uint64_t(1) << 20), innerExtension, content,
                     error)) {
        return refuse(error);
    }

    osg::ref_ptr<osgDB::Options> local = options != nullptr ? options->cloneOptions() : new osgDB::Options;
    local->getDatabasePathList().push_front(osgDB::getFilePath(path));
    local->setPluginStringData(VolumeFile::PathOption, path);
    std::istringstream in(content);
    content.clear();
    // A truncated binary .osgb inside would otherwise make its reader loop (see above).
    if (innerExtension == "osgb") in.exceptions(std::ios::failbit | std::ios::badbit);
    ReadResult result;
    try {
        result = reader->readImage(in, local.get());
    } catch (const std::ios_base::failure&) {
        return refuse("truncated: the file ends before its image does");
    }
    if (result.validImage()) {
        result.getImage()->setFileName(fileName);
        return result;
    }
    if (!result.message().empty()) return result; // the reader has said why
    return refuse("the ." + innerExtension + " reader cannot read it");
}

} // namespace ozmIO
