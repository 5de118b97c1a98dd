#pragma once

#include "readers/VtkImageLayout.h"

#include <osg/Image>
#include <osg/ref_ptr>
#include <osgDB/ReaderWriter>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ozmIO {

// Reads one point data array of a VTK image file, XML ImageData (.vti: ascii, base64 or
// appended raw values, zlib blocks, UInt32 or UInt64 block headers) or legacy STRUCTURED_POINTS
// (.vtk), into an image of the array's type with one channel per component (1 to 4), its
// spacing and orientation applied as the other readers apply theirs. Every size the file
// states is checked against the bytes it holds before anything is allocated for it.
class VtkImageFile
{
public:
    // The plugin string of the reader options that names the array to read.
    static const char* const ArrayOption;

    // The array named `wanted`, or without a name the only one; false with a reason that lists
    // the names when there are several.
    static bool chooseArray(const std::vector<VtkDataArray>& arrays, const std::string& wanted,
                            std::size_t& index, std::string& error);

    // Whether the file is read as legacy VTK (.vtk) rather than XML, by its suffix.
    static bool isLegacy(const std::string& path);
    // The grid and the arrays of a file; false with a reason.
    static bool readLayout(const std::string& path, VtkImageLayout& layout, std::string& error);
    // The array `array` ("": the only one) of a file; null with a reason.
    static osg::ref_ptr<osg::Image> read(const std::string& path, const std::string& array,
                                         std::string& error);

    // A reader's readImage: the file found by the library's search, the array named by the
    // options' ArrayOption; a failure is reported at WARN as "<caller>: <path>: <reason>".
    static osgDB::ReaderWriter::ReadResult readImage(const osgDB::ReaderWriter& reader, const char* caller,
                                                     const std::string& file, const osgDB::Options* options);

    // The same on the first `size` bytes of a file of `fileSize` bytes; appended raw data
    // beyond the buffer are read from `path` by range. A buffer that is the whole file needs
    // no path.
    static osg::ref_ptr<osg::Image> readXml(const unsigned char* bytes, std::size_t size,
                                            std::uint64_t fileSize, const std::string& path,
                                            const std::string& array, std::string& error);
    static osg::ref_ptr<osg::Image> readLegacy(const unsigned char* bytes, std::size_t size,
                                               const std::string& array, std::string& error);

    // Whitespace-separated numbers of `text` as `count` elements of the type in the machine's
    // byte order; false when there are more or fewer, or one is not a value of the type.
    static bool parseAscii(const char* text, std::size_t size, ScalarType type, std::uint64_t count,
                           std::vector<unsigned char>& out, std::string& error);
};

} // namespace ozmIO
