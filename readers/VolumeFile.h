#pragma once

#include "readers/VolumeHeader.h"

#include <osg/Image>
#include <osg/ref_ptr>
#include <osgDB/ReaderWriter>

#include <cstddef>
#include <string>
#include <vector>

namespace ozmIO {

// The part the volume readers share once a header is parsed: find the data (in the same
// buffer, or in the detached data file next to the header) and decode them.
class VolumeFile
{
public:
    // The whole file; false with a reason.
    static bool readFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error);

    // The volume of a parsed header. `file` is the header file's bytes (holding attached data
    // from header.dataOffset on); `headerPath` locates a detached data file.
    static osg::ref_ptr<osg::Image> load(const VolumeHeader& header, const unsigned char* file,
                                         std::size_t size, const std::string& headerPath, std::string& error);

    // Decodes a whole file's bytes (a reader's readFromBuffer).
    using BufferReader = osg::ref_ptr<osg::Image> (*)(const unsigned char* bytes, std::size_t size,
                                                      const std::string& fileName, std::string& error);

    // The readImage of a volume reader: finds the file, reads it whole and decodes it; a failure
    // is reported at WARN as "<caller>: <path>: <reason>" and returned as an error result.
    static osgDB::ReaderWriter::ReadResult readImage(const osgDB::ReaderWriter& reader, const char* caller,
                                                     const std::string& file, const osgDB::Options* options,
                                                     BufferReader decode);

    // The same for a stream (the inflated content of a .gz file): read whole, up to the size of
    // the largest volume. The plugin string PathOption of the options names the file for the
    // messages and locates a detached data file.
    static osgDB::ReaderWriter::ReadResult readStream(const char* caller, std::istream& in,
                                                      const osgDB::Options* options, BufferReader decode);
    static const char* const PathOption;
};

} // namespace ozmIO
