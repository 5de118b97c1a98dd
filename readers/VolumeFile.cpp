/*
 * Gets volume bytes from files or streams and has them decoded. A format's reader calls readImage
 * or readStream, which fetch the bytes and call the reader back; its callback parses the header
 * and calls load, which obtains the data part, decodes it through VolumeDecoder and applies
 * VolumeGeometry. Small files are read whole, while for large ones the header is parsed from the
 * first bytes and only the needed range is read afterwards. Failures pass up as text and are
 * logged once, in the outermost function.
 */
#include "readers/VolumeFile.h"

#include "readers/VolumeDecoder.h"
#include "readers/VolumeGeometry.h"

#include <osg/Notify>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace ozmIO {

// Key of the plugin string option through which a caller of readStream can tell which file the
// stream comes from.
const char* const VolumeFile::PathOption = "ozmIO::path";
// Up to this size, 16 MiB, a file is read in one go by the HeadReader overload of readImage.
const std::uint64_t VolumeFile::WholeFileBytes = std::uint64_t(16) << 20;
// Must stay below WholeFileBytes: load recognises a partial buffer by its being smaller than the
// file.
const std::uint64_t VolumeFile::HeadBytes = std::uint64_t(1) << 20;

namespace {

// A header may name any path as its data file: a FIFO or a device would block the viewer or
// never end, so only regular files are read. Their size, or false with a reason.
bool regularFileSize(const std::string& path, std::uint64_t& size, std::string& error)
{
    // The type is checked before anything opens the path, as merely opening a FIFO for reading can
    // block.
    if (osgDB::fileType(path) != osgDB::REGULAR_FILE) {
        error = osgDB::fileExists(path) ? path + " is not a regular file" : "cannot open " + path;
        return false;
    }
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        error = "cannot open " + path;
        return false;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

// deflate expands incompressible data by a few bytes per 16 KiB block; gzip adds its header.
std::uint64_t compressedBound(std::uint64_t bytes)
{
    // Limits how much is read when the header gives no compressed size. For 1000000 expected bytes
    // the bound is 1000000 + 1000 + 1048576 = 2049576, however long the file is.
    return bytes + bytes / 1000 + (std::uint64_t(1) << 20);
}

bool isInside(const fs::path& file, const fs::path& dir)
{
    // Both paths are made canonical first, so that ".." parts and symbolic links cannot disguise
    // the real place. For the folder /a/b, the file /a/b/c.raw gives the relative path c.raw and
    // is inside, while /a/x.raw gives ../x.raw and is not.
    std::error_code ec;
    const fs::path f = fs::weakly_canonical(file, ec);
    const fs::path d = fs::weakly_canonical(dir, ec);
    if (ec) return false;
    const fs::path rel = f.lexically_relative(d);
    return !rel.empty() && *rel.begin() != "..";
}

} // namespace

bool VolumeFile::readFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error)
{
    std::uint64_t size = 0;
    if (!regularFileSize(path, size, error)) return false;
    return readRange(path, 0, size, bytes, error);
}

// A range that passes the end of the file is clipped, not refused: offset 90 and length 20 in a
// file of 100 bytes give 10 bytes, and an offset at or behind the end gives an empty vector and
// true. Callers must therefore check the size they get if they need all of it.
bool VolumeFile::readRange(const std::string& path, std::uint64_t offset, std::uint64_t length,
                           std::vector<unsigned char>& bytes, std::string& error)
{
    std::uint64_t size = 0;
    if (!regularFileSize(path, size, error)) return false;
    const std::uint64_t n = offset >= size ? 0 : std::min(length, size - offset);
    // Keeps the conversion to size_t from losing bits, and keeps resize from throwing
    // length_error, which the handler below does not catch.
    if (n > std::numeric_limits<std::size_t>::max() / 2) {
        error = "not enough memory to read " + path;
        return false;
    }
    try {
        bytes.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read " + std::to_string(n) + " bytes of " + path;
        return false;
    }
    if (n == 0) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(offset)) ||
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n))) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// Does for a file on disk what VolumeDecoder::locateData does for a buffer, so the skip rules of
// the two must agree. It reads only the bytes decoding needs, and on success clears the skips in
// the header passed in, which is why that is not const.
bool VolumeFile::readDataPart(VolumeHeader& header, std::uint64_t expected, const std::string& path,
                              std::uint64_t offset, std::vector<unsigned char>& bytes, std::string& error)
{
    std::uint64_t fileSize = 0;
    if (!regularFileSize(path, fileSize, error)) return false;
    std::uint64_t start = std::min(offset, fileSize);
    if (header.lineSkip > 0) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(start));
        for (std::uint64_t line = 0; line < header.lineSkip; ++line) {
            // The maximum count means no limit, so ignore stops just behind the next newline or at
            // the end of the file. The end-of-file flag tells that a line had no newline left to
            // skip.
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            if (!in || in.eof()) {
                error = "line skip " + std::to_string(header.lineSkip) + " runs past the end of the data";
                return false;
            }
        }
        start = static_cast<std::uint64_t>(in.tellg());
    }
    const std::uint64_t remaining = fileSize - start;
    std::uint64_t length = 0;
    if (header.byteSkip == -1) {
        if (header.encoding != Encoding::Raw) {
            error = "a byte skip of -1 needs raw data";
            return false;
        }
        if (remaining < expected) {
            std::ostringstream why;
            why << "truncated data: " << expected << " bytes expected, " << remaining << " present";
            error = why.str();
            return false;
        }
        // The test above keeps this start at or behind the skipped lines.
        start = fileSize - expected;
        length = expected;
    } else if (header.byteSkip < 0) {
        error = "invalid byte skip " + std::to_string(header.byteSkip);
        return false;
    } else {
        if (static_cast<std::uint64_t>(header.byteSkip) > remaining) {
            error = "byte skip " + std::to_string(header.byteSkip) + " runs past the end of the data";
            return false;
        }
        start += static_cast<std::uint64_t>(header.byteSkip);
        const std::uint64_t available = fileSize - start;
        if (header.encoding == Encoding::Raw) {
            // A file that is too short yields a short part here; decode then reports it with both
            // byte counts.
            length = std::min(available, expected);
        } else if (header.compressedSize > 0) {
            if (header.compressedSize > available) {
                std::ostringstream why;
                why << "truncated compressed data: " << header.compressedSize << " bytes expected, "
                    << available << " present";
                error = why.str();
                return false;
            }
            length = header.compressedSize;
        } else {
            // The exact length is unknown, so this may take in bytes behind the stream; inflate
            // stops at the end mark and ignores them.
            length = std::min(available, compressedBound(expected));
        }
    }
    if (!readRange(path, start, length, bytes, error)) return false;
    // What was read is the data part alone.
    header.lineSkip = 0;
    header.byteSkip = 0;
    header.compressedSize = 0;
    return true;
}

osg::ref_ptr<osg::Image> VolumeFile::load(const VolumeHeader& header, const unsigned char* file,
                                          std::size_t size, const std::string& headerPath, std::string& error)
{
    // The buffer is taken as the complete file, so attached data are never fetched from disk.
    return load(header, file, size, size, headerPath, error);
}

// size is what the buffer holds and fileSize what the file holds; when they differ, attached data
// are read again from headerPath, which must then name that file. A detached data file is read
// from disk in either case. The header's sizes are checked first, before any data are read for
// them.
osg::ref_ptr<osg::Image> VolumeFile::load(const VolumeHeader& parsed, const unsigned char* file,
                                          std::size_t size, std::uint64_t fileSize,
                                          const std::string& headerPath, std::string& error)
{
    std::uint64_t expected = 0;
    if (!VolumeDecoder::expectedBytes(parsed, expected, error)) return nullptr;

    // A copy, because readDataPart clears the skip fields while the caller's header stays as
    // parsed.
    VolumeHeader header = parsed;
    std::vector<unsigned char> part;
    const unsigned char* region = file;
    std::size_t regionSize = size;
    if (header.dataFile.empty()) {
        if (header.dataOffset > fileSize) {
            error = "the header runs past the end of the file";
            return nullptr;
        }
        // With the whole file in memory the skips are still pending, and locateData applies them
        // below. The offset was checked against fileSize, which equals size here, so the
        // subtraction cannot wrap.
        if (fileSize == size) {
            region = file + header.dataOffset;
            regionSize = size - static_cast<std::size_t>(header.dataOffset);
        } else {
            // Only the head of a large file is in the buffer: read the data part by range.
            if (!readDataPart(header, expected, headerPath, header.dataOffset, part, error)) return nullptr;
            region = part.data();
            regionSize = part.size();
        }
    } else {
        std::string dataPath = header.dataFile;
        const std::string dir = osgDB::getFilePath(headerPath);
        // A relative name counts from the header's folder, not from the working directory:
        // /scans/head.mhd naming head.raw leads to /scans/head.raw. If the header path has no
        // folder part, the name is used as it is.
        if (!osgDB::isAbsolutePath(dataPath) && !dir.empty()) dataPath = osgDB::concatPaths(dir, dataPath);
        std::error_code ec;
        // equivalent compares the files themselves, so another spelling of the path or a link is
        // caught too. Otherwise the header's text would be decoded as voxels.
        if (fs::exists(dataPath, ec) && fs::equivalent(dataPath, headerPath, ec)) {
            error = "the header names itself (" + header.dataFile + ") as its detached data file";
            return nullptr;
        }
        // Allowed (raw files are often kept elsewhere), but said in every message about it.
        const std::string where = isInside(dataPath, dir.empty() ? fs::path(".") : fs::path(dir))
                                      ? ""
                                      : " outside the header's folder";
        std::string why;
        std::uint64_t dataSize = 0;
        if (!regularFileSize(dataPath, dataSize, why)) {
            error = "missing data file " + dataPath + where + " (" + why + ")";
            return nullptr;
        }
        // The offset is 0 because dataOffset refers to the header file; in a detached file just
        // the line and byte skips apply.
        if (!readDataPart(header, expected, dataPath, 0, part, why)) {
            error = "data file " + dataPath + where + ": " + why;
            return nullptr;
        }
        region = part.data();
        regionSize = part.size();
        const unsigned char* data = nullptr;
        std::size_t dataBytes = 0;
        // The skips were cleared by readDataPart, so this hands the region through unchanged and
        // keeps both branches on the same path into decode.
        if (!VolumeDecoder::locateData(header, expected, region, regionSize, data, dataBytes, why)) {
            error = "data file " + dataPath + where + ": " + why;
            return nullptr;
        }
        osg::ref_ptr<osg::Image> image = VolumeDecoder::decode(header, data, dataBytes, why);
        if (!image) error = "data file " + dataPath + where + ": " + why;
        if (image) VolumeGeometry::apply(*image, header);
        return image;
    }

    const unsigned char* data = nullptr;
    std::size_t dataSize = 0;
    if (!VolumeDecoder::locateData(header, expected, region, regionSize, data, dataSize, error))
        return nullptr;
    osg::ref_ptr<osg::Image> image = VolumeDecoder::decode(header, data, dataSize, error);
    if (image) VolumeGeometry::apply(*image, header);
    return image;
}

namespace {

// What both readImage overloads share: the file found by the library's search, the reason of a
// failure logged once and handed back, the image named by the file asked for.
osgDB::ReaderWriter::ReadResult
readFound(const osgDB::ReaderWriter& reader, const char* caller, const std::string& file,
          const osgDB::Options* options,
          const std::function<osg::ref_ptr<osg::Image>(const std::string& path, std::string& error)>& read)
{
    using ReadResult = osgDB::ReaderWriter::ReadResult;
    // FILE_NOT_HANDLED lets the osgDB registry go on to other readers, whereas an error text says
    // that this reader was responsible and failed.
    if (!reader.acceptsExtension(osgDB::getLowerCaseFileExtension(file))) return ReadResult::FILE_NOT_HANDLED;
    const std::string path = osgDB::findDataFile(file, options);
    if (path.empty()) return ReadResult::FILE_NOT_FOUND;

    std::string error;
    osg::ref_ptr<osg::Image> image = read(path, error);
    if (!image) {
        osg::notify(osg::WARN) << caller << ": " << path << ": " << error << std::endl;
        return ReadResult(path + ": " + error);
    }
    image->setFileName(file);
    // ReadResult takes its own reference, so the image outlives the local ref_ptr.
    return image.get();
}

} // namespace

osgDB::ReaderWriter::ReadResult VolumeFile::readImage(const osgDB::ReaderWriter& reader, const char* caller,
                                                      const std::string& file, const osgDB::Options* options,
                                                      HeadReader decode)
{
    return readFound(reader, caller, file, options, [decode](const std::string& path, std::string& error) {
        std::vector<unsigned char> bytes;
        std::uint64_t fileSize = 0;
        // The callback gets the true file size along with the bytes. A 10 MiB file arrives
        // complete; of a 100 MiB file only the first 1 MiB does, and the header has to lie within
        // it. load sees the smaller buffer and reads attached voxels by range.
        if (!regularFileSize(path, fileSize, error) ||
            !readRange(path, 0, fileSize <= WholeFileBytes ? fileSize : HeadBytes, bytes, error)) {
            return osg::ref_ptr<osg::Image>();
        }
        return decode(bytes.data(), bytes.size(), fileSize, path, error);
    });
}

// For callbacks that cannot fetch data by range: the file is read whole, whatever its size.
osgDB::ReaderWriter::ReadResult VolumeFile::readImage(const osgDB::ReaderWriter& reader, const char* caller,
                                                      const std::string& file, const osgDB::Options* options,
                                                      BufferReader decode)
{
    return readFound(reader, caller, file, options, [decode](const std::string& path, std::string& error) {
        std::vector<unsigned char> bytes;
        if (!readFile(path, bytes, error)) return osg::ref_ptr<osg::Image>();
        return decode(bytes.data(), bytes.size(), path, error);
    });
}

osgDB::ReaderWriter::ReadResult VolumeFile::readStream(const char* caller, std::istream& in,
                                                       const osgDB::Options* options, BufferReader decode)
{
    using ReadResult = osgDB::ReaderWriter::ReadResult;
    // A stream has no path of its own. Without the option it goes by "stream" in messages, and a
    // relative detached data file is looked for from the working directory.
    const std::string path = options != nullptr ? options->getPluginStringData(PathOption) : std::string();
    const std::string name = path.empty() ? std::string("stream") : path;
    // Headers and their data together are never larger than the largest volume and a header.
    const std::uint64_t cap = VolumeDecoder::MaxBytes + (std::uint64_t(1) << 20);
    std::vector<unsigned char> bytes;
    std::string error;
    try {
        char chunk[1 << 16];
        // The last read usually fails for want of a full chunk but still delivers bytes, which
        // gcount reveals. A stream of 100000 bytes comes as 65536 and then 34464, and the next
        // read, with a count of 0, ends the loop.
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
            bytes.insert(bytes.end(), chunk, chunk + in.gcount());
            // Tested after each chunk, so an endless stream is given up at most one chunk past the
            // cap.
            if (bytes.size() > cap) {
                error = "larger than any volume that is read";
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read it";
    }
    osg::ref_ptr<osg::Image> image;
    // After a reading error the bytes are incomplete, so decoding is skipped and the null image
    // leads to the shared failure path below.
    if (error.empty()) image = decode(bytes.data(), bytes.size(), name, error);
    if (!image) {
        osg::notify(osg::WARN) << caller << ": " << name << ": " << error << std::endl;
        return ReadResult(name + ": " + error);
    }
    return image.get();
}

} // namespace ozmIO
