#pragma once

#include "readers/VolumeHeader.h"

#include <osg/Image>
#include <osg/ref_ptr>
#include <osgDB/ReaderWriter>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ozmIO {

// The part the volume readers share once a header is parsed: find the data (in the same
// buffer, or in the detached data file next to the header) and decode them. Data files are
// read by range: only the bytes the header's sizes call for are read, whatever the file's size.
class VolumeFile
{
public:
    // Files up to this size are read whole; of a larger one only the head is read first, and
    // the data part by range once the header is parsed.
    static const std::uint64_t WholeFileBytes;
    static const std::uint64_t HeadBytes;

    // The whole file; false with a reason.
    static bool readFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error);
    // At most `length` bytes from `offset` on (fewer at the end of the file).
    static bool readRange(const std::string& path, std::uint64_t offset, std::uint64_t length,
                          std::vector<unsigned char>& bytes, std::string& error);

    // The volume of a parsed header. `file` holds the first `size` bytes of the header file of
    // `fileSize` bytes (attached data from header.dataOffset on; read from `headerPath` by range
    // when they lie beyond the buffer); `headerPath` also locates a detached data file.
    static osg::ref_ptr<osg::Image> load(const VolumeHeader& header, const unsigned char* file,
                                         std::size_t size, const std::string& headerPath, std::string& error);
    static osg::ref_ptr<osg::Image> load(const VolumeHeader& parsed, const unsigned char* file,
                                         std::size_t size, std::uint64_t fileSize,
                                         const std::string& headerPath, std::string& error);

    // Decodes the first `size` bytes of a file of `fileSize` bytes (a reader's readHead).
    using HeadReader = osg::ref_ptr<osg::Image> (*)(const unsigned char* bytes, std::size_t size,
                                                    std::uint64_t fileSize, const std::string& fileName,
                                                    std::string& error);
    // Decodes a whole file's bytes (a reader's readFromBuffer).
    using BufferReader = osg::ref_ptr<osg::Image> (*)(const unsigned char* bytes, std::size_t size,
                                                      const std::string& fileName, std::string& error);

    // The readImage of a volume reader: finds the file, reads it (or its head) and decodes it; a
    // failure is reported at WARN as "<caller>: <path>: <reason>" and returned as an error result.
    static osgDB::ReaderWriter::ReadResult readImage(const osgDB::ReaderWriter& reader, const char* caller,
                                                     const std::string& file, const osgDB::Options* options,
                                                     BufferReader decode);
    static osgDB::ReaderWriter::ReadResult readImage(const osgDB::ReaderWriter& reader, const char* caller,
                                                     const std::string& file, const osgDB::Options* options,
                                                     HeadReader decode);

    // The same for a stream (the inflated content of a .gz file): read whole, up to the size of
    // the largest volume. The plugin string PathOption of the options names the file for the
    // messages and locates a detached data file.
    static osgDB::ReaderWriter::ReadResult readStream(const char* caller, std::istream& in,
                                                      const osgDB::Options* options, BufferReader decode);
    static const char* const PathOption;

private:
    // The data part of a file, from `offset` on, after the header's line and byte skips: only
    // the bytes the header calls for. `header` is rewritten to describe the bytes returned.
    static bool readDataPart(VolumeHeader& header, std::uint64_t expected, const std::string& path,
                             std::uint64_t offset, std::vector<unsigned char>& bytes, std::string& error);
};

} // namespace ozmIO
