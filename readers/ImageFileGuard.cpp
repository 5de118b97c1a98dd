#include "readers/ImageFileGuard.h"

#include "readers/VolumeDecoder.h"
#include "readers/VolumeFile.h"

#include <osg/Notify>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <zlib.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace ozmIO {

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;

std::uint32_t littleEndian32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

bool ImageFileGuard::isPlainBinaryOsg(const std::string& path)
{
    if (osgDB::getLowerCaseFileExtension(path) != "osgb") return false;
    std::ifstream in(path, std::ios::binary);
    // Magic (two words), object type, version, attributes, then the compressor's name as a
    // length and its characters: "0" for none. With custom domains (attribute bit 0) more
    // comes before the name; such files are left to the library.
    unsigned char head[25];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
    return littleEndian32(head) == 0x6C910EA1u && littleEndian32(head + 4) == 0x1AFB4545u &&
           (littleEndian32(head + 16) & 0x1u) == 0 && littleEndian32(head + 20) == 1u && head[24] == '0';
}

ReadResult ImageFileGuard::readImage(const std::string& fileName, const osgDB::Options* options)
{
    const std::string path = osgDB::findDataFile(fileName, options);
    if (!path.empty()) {
        struct stat info;
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            return ReadResult("not a regular file");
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
    local->getDatabasePathList().push_front(osgDB::getFilePath(path));

    std::ifstream in(path, std::ios::binary);
    if (!in) return ReadResult("cannot open the file");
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
            if (content.size() > cap) {
                inflateEnd(&zs);
                error = "inflates to more than the " + std::to_string(cap) + " bytes of the largest volume";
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
                rc = Z_OK;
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
    if (!inflateFile(path, VolumeDecoder::MaxBytes + (std::uint64_t(1) << 20), content, error)) {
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
