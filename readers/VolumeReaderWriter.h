#pragma once

#include "readers/VolumeFile.h"
#include "readers/VolumeHeader.h"

#include <osg/Image>
#include <osg/ref_ptr>
#include <osgDB/ReaderWriter>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ozmIO {

// The registry's reader of one volume format. The formats differ only in their header; the
// reader of a format derives from VolumeReaderWriter<itself> and gives
// - ReaderName: what className() returns;
// - ReadCaller: the "<reader>::readImage()" that begins its WARN lines;
// - Extensions: its {extension, description} pairs;
// - parseHeader(bytes, size, header, error): its header parser, false with a reason.
template <class Format>
class VolumeReaderWriter : public osgDB::ReaderWriter
{
public:
    VolumeReaderWriter()
    {
        for (const auto& [extension, description] : Format::Extensions)
            supportsExtension(extension, description);
    }
    const char* className() const override { return Format::ReaderName; }

    ReadResult readImage(const std::string& fileName, const Options* options) const override
    {
        return VolumeFile::readImage(*this, Format::ReadCaller, fileName, options, readHead);
    }
    ReadResult readImage(std::istream& in, const Options* options) const override
    {
        return VolumeFile::readStream(Format::ReadCaller, in, options, readFromBuffer);
    }

    // The volume in a file's bytes; a detached data file is looked up next to `fileName`.
    // Null with a reason for every fault.
    static osg::ref_ptr<osg::Image> readFromBuffer(const unsigned char* bytes, std::size_t size,
                                                   const std::string& fileName, std::string& error)
    {
        return readHead(bytes, size, size, fileName, error);
    }
    // The same for the first `size` bytes of a file of `fileSize` bytes (data beyond the
    // buffer are read from `fileName` by range).
    static osg::ref_ptr<osg::Image> readHead(const unsigned char* bytes, std::size_t size,
                                             std::uint64_t fileSize, const std::string& fileName,
                                             std::string& error)
    {
        VolumeHeader header;
        if (!Format::parseHeader(bytes, size, header, error)) return nullptr;
        return VolumeFile::load(header, bytes, size, fileSize, fileName, error);
    }
};

} // namespace ozmIO
