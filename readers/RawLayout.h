#pragma once

#include "readers/VolumeHeader.h"

#include <osg/Image>
#include <osg/ref_ptr>

#include <array>
#include <cstdint>
#include <string>

namespace ozmIO {

// How a bare array of voxels is laid out in a file that has no header of its own, as the user
// gives it: "WxHxD:TYPE[:little|big]" (x fastest; TYPE int8, uint8, int16, uint16, int32,
// uint32, float32 or float64; little endian unless said), bytes to skip before the data, and the
// spacing. The file must hold at least skip + the voxels' bytes.
class RawLayout
{
public:
    // False with a one-line reason when the text is no layout.
    bool parse(const std::string& text, std::string& error);
    // "X,Y,Z": three positive numbers.
    bool parseSpacing(const std::string& text, std::string& error);
    // A whole number of bytes, 0 or more.
    bool parseSkip(const std::string& text, std::string& error);

    bool isSet() const { return _header.type != ScalarType::Unknown; }
    const VolumeHeader& header() const { return _header; }
    std::uint64_t skip() const { return static_cast<std::uint64_t>(_header.byteSkip); }
    // The bytes of the voxels, without the skip.
    std::uint64_t dataBytes() const;
    // "512x512x256 float32 little endian", for the messages.
    std::string describe() const;

    // The volume in the file's type, with the spacing recorded on it (VolumeGeometry) when one
    // was given; `trailing` receives the bytes after the voxels, which are not read. Null with a
    // reason when the file is shorter than the layout.
    osg::ref_ptr<osg::Image> read(const std::string& path, std::uint64_t& trailing, std::string& error) const;

private:
    VolumeHeader _header;
};

} // namespace ozmIO
