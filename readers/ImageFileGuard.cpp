#include "readers/ImageFileGuard.h"

#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>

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

} // namespace ozmIO
