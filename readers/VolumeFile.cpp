#include "readers/VolumeFile.h"

#include "readers/VolumeDecoder.h"
#include "readers/VolumeGeometry.h"

#include <osg/Notify>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>

#include <fstream>
#include <new>

namespace ozmIO {

const char* const VolumeFile::PathOption = "ozmIO::path";

bool VolumeFile::readFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error)
{
    // A header may name any path as its data file: a FIFO or a device would block the viewer
    // or never end, so only regular files are read.
    if (osgDB::fileType(path) != osgDB::REGULAR_FILE) {
        error = osgDB::fileExists(path) ? path + " is not a regular file" : "cannot open " + path;
        return false;
    }
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        error = "cannot read " + path;
        return false;
    }
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read " + path;
        return false;
    }
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

osg::ref_ptr<osg::Image> VolumeFile::load(const VolumeHeader& header, const unsigned char* file,
                                          std::size_t size, const std::string& headerPath, std::string& error)
{
    std::uint64_t expected = 0;
    if (!VolumeDecoder::expectedBytes(header, expected, error)) return nullptr;

    std::vector<unsigned char> detached;
    const unsigned char* region = file;
    std::size_t regionSize = size;
    if (header.dataFile.empty()) {
        if (header.dataOffset > size) {
            error = "the header runs past the end of the file";
            return nullptr;
        }
        region = file + header.dataOffset;
        regionSize = size - static_cast<std::size_t>(header.dataOffset);
    } else {
        std::string dataPath = header.dataFile;
        if (!osgDB::isAbsolutePath(dataPath)) {
            const std::string dir = osgDB::getFilePath(headerPath);
            if (!dir.empty()) dataPath = osgDB::concatPaths(dir, dataPath);
        }
        std::string why;
        if (!readFile(dataPath, detached, why)) {
            error = "missing data file " + dataPath + " (" + why + ")";
            return nullptr;
        }
        region = detached.data();
        regionSize = detached.size();
    }

    const unsigned char* data = nullptr;
    std::size_t dataSize = 0;
    if (!VolumeDecoder::locateData(header, expected, region, regionSize, data, dataSize, error))
        return nullptr;
    osg::ref_ptr<osg::Image> image = VolumeDecoder::decode(header, data, dataSize, error);
    if (image) VolumeGeometry::apply(*image, header);
    return image;
}

osgDB::ReaderWriter::ReadResult VolumeFile::readImage(const osgDB::ReaderWriter& reader, const char* caller,
                                                      const std::string& file, const osgDB::Options* options,
                                                      BufferReader decode)
{
    using ReadResult = osgDB::ReaderWriter::ReadResult;
    if (!reader.acceptsExtension(osgDB::getLowerCaseFileExtension(file))) return ReadResult::FILE_NOT_HANDLED;
    const std::string path = osgDB::findDataFile(file, options);
    if (path.empty()) return ReadResult::FILE_NOT_FOUND;

    std::string error;
    std::vector<unsigned char> bytes;
    osg::ref_ptr<osg::Image> image;
    if (readFile(path, bytes, error)) image = decode(bytes.data(), bytes.size(), path, error);
    if (!image) {
        osg::notify(osg::WARN) << caller << ": " << path << ": " << error << std::endl;
        return ReadResult(path + ": " + error);
    }
    image->setFileName(file);
    return image.get();
}

osgDB::ReaderWriter::ReadResult VolumeFile::readStream(const char* caller, std::istream& in,
                                                       const osgDB::Options* options, BufferReader decode)
{
    using ReadResult = osgDB::ReaderWriter::ReadResult;
    const std::string path = options != nullptr ? options->getPluginStringData(PathOption) : std::string();
    const std::string name = path.empty() ? std::string("stream") : path;
    // Headers and their data together are never larger than the largest volume and a header.
    const std::uint64_t cap = VolumeDecoder::MaxBytes + (std::uint64_t(1) << 20);
    std::vector<unsigned char> bytes;
    std::string error;
    try {
        char chunk[1 << 16];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
            bytes.insert(bytes.end(), chunk, chunk + in.gcount());
            if (bytes.size() > cap) {
                error = "larger than any volume that is read";
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        error = "not enough memory to read it";
    }
    osg::ref_ptr<osg::Image> image;
    if (error.empty()) image = decode(bytes.data(), bytes.size(), name, error);
    if (!image) {
        osg::notify(osg::WARN) << caller << ": " << name << ": " << error << std::endl;
        return ReadResult(name + ": " + error);
    }
    return image.get();
}

} // namespace ozmIO
