#pragma once

#include "readers/VolumeHeader.h"

#include <osg/Image>
#include <osg/ref_ptr>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ozmIO {

// Turns the data part of a volume file into an osg::Image, whatever the header format: checks
// the sizes, inflates zlib/gzip data, swaps the byte order and widens nothing. Works on byte
// buffers only, so it can be driven by a fuzzer; every failure returns false / null with a
// reason and nothing is read outside the buffers given.
class VolumeDecoder
{
public:
    // Largest decoded volume accepted (8 GiB), against headers that claim absurd sizes.
    static const std::uint64_t MaxBytes;

    // Bytes of element data the header calls for. False for zero or overflowing sizes, an
    // unknown type or a channel count outside 1..4.
    static bool expectedBytes(const VolumeHeader& header, std::uint64_t& bytes, std::string& error);

    // The data part inside a data file's bytes, after the header's line and byte skips.
    static bool locateData(const VolumeHeader& header, std::uint64_t expected, const unsigned char* file,
                           std::size_t fileSize, const unsigned char*& data, std::size_t& dataSize,
                           std::string& error);

    // Decodes the data part into an image: GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB or GL_RGBA
    // for 1 to 4 channels, of the file's own element type (double becomes float).
    static osg::ref_ptr<osg::Image> decode(const VolumeHeader& header, const unsigned char* data,
                                           std::size_t size, std::string& error);

    // Inflates a zlib or gzip stream into exactly outSize bytes.
    static bool inflate(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize,
                        std::string& error);
};

} // namespace ozmIO
