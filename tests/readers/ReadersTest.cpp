// The MetaImage and NRRD readers: every element type, byte order, encoding and channel count
// reads back to the written values; every kind of bad file is refused with a WARN naming the
// file and the fault, without reading past a buffer.
#include "VolumeFixture.h"

#include "NotifyCapture.h"
#include "ToolProcess.h"
#include "readers/ReaderWriterMetaImage.h"
#include "readers/ReaderWriterNrrd.h"
#include "readers/RegisterReaders.h"
#include "readers/VolumeFile.h"

#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <tuple>

using ozmIO::ScalarType;
using velktest::NotifyCapture;
using velktest::TempDir;
using velktest::VolumeFixture;

namespace {

enum class Format { Mha, Mhd, Nrrd, Nhdr };

const char* formatName(Format f)
{
    switch (f) {
    case Format::Mha: return "mha";
    case Format::Mhd: return "mhd";
    case Format::Nrrd: return "nrrd";
    default: return "nhdr";
    }
}

const char* typeName(ScalarType t)
{
    switch (t) {
    case ScalarType::UInt8: return "uint8";
    case ScalarType::Int8: return "int8";
    case ScalarType::UInt16: return "uint16";
    case ScalarType::Int16: return "int16";
    case ScalarType::UInt32: return "uint32";
    case ScalarType::Int32: return "int32";
    case ScalarType::Float32: return "float";
    default: return "double";
    }
}

GLenum expectedGLType(ScalarType t)
{
    switch (t) {
    case ScalarType::UInt8: return GL_UNSIGNED_BYTE;
    case ScalarType::Int8: return GL_BYTE;
    case ScalarType::UInt16: return GL_UNSIGNED_SHORT;
    case ScalarType::Int16: return GL_SHORT;
    case ScalarType::UInt32: return GL_UNSIGNED_INT;
    case ScalarType::Int32: return GL_INT;
    default: return GL_FLOAT;
    }
}

double imageValue(const osg::Image& image, std::size_t i)
{
    const unsigned char* d = image.data();
    switch (image.getDataType()) {
    case GL_UNSIGNED_BYTE: return d[i];
    case GL_BYTE: return reinterpret_cast<const std::int8_t*>(d)[i];
    case GL_UNSIGNED_SHORT: return reinterpret_cast<const std::uint16_t*>(d)[i];
    case GL_SHORT: return reinterpret_cast<const std::int16_t*>(d)[i];
    case GL_UNSIGNED_INT: return reinterpret_cast<const std::uint32_t*>(d)[i];
    case GL_INT: return reinterpret_cast<const std::int32_t*>(d)[i];
    case GL_FLOAT: return reinterpret_cast<const float*>(d)[i];
    default: return NAN;
    }
}

// A volume file of the given kind holding elements(type, 3*4*5*channels); returns its path.
// `tweak` edits the header text before writing (for the bad-file cases).
std::string writeVolume(const TempDir& dir, Format format, ScalarType type, bool bigEndian, bool compressed,
                        unsigned int channels, const std::vector<unsigned char>* dataOverride = nullptr,
                        const std::string& extraHeader = "")
{
    const std::size_t count = 3 * 4 * 5 * channels;
    std::vector<unsigned char> data = VolumeFixture::elements(type, count, bigEndian);
    const bool meta = format == Format::Mha || format == Format::Mhd;
    if (compressed) data = VolumeFixture::compress(data, !meta);
    if (dataOverride) data = *dataOverride;
    const std::string path = dir / (std::string("volume.") + formatName(format));
    const std::string dataName = compressed ? "volume.zraw" : "volume.raw";
    std::ostringstream h;
    if (meta) {
        h << "ObjectType = Image\nNDims = 3\nDimSize = 3 4 5\n";
        if (channels != 1) h << "ElementNumberOfChannels = " << channels << "\n";
        h << "ElementSpacing = 1 1 2\nBinaryData = True\n"
          << "BinaryDataByteOrderMSB = " << (bigEndian ? "True" : "False") << "\n"
          << "CompressedData = " << (compressed ? "True" : "False") << "\n"
          << "ElementType = " << VolumeFixture::metaTypeName(type) << "\n"
          << extraHeader << "ElementDataFile = " << (format == Format::Mha ? "LOCAL" : dataName) << "\n";
    } else {
        h << "NRRD0004\n# written by the reader tests\ntype: " << VolumeFixture::nrrdTypeName(type) << "\n";
        if (channels != 1)
            h << "dimension: 4\nsizes: " << channels << " 3 4 5\n";
        else
            h << "dimension: 3\nsizes: 3 4 5\n";
        h << "endian: " << (bigEndian ? "big" : "little") << "\n"
          << "encoding: " << (compressed ? "gzip" : "raw") << "\n"
          << "space origin: (0,0,0)\nvalue:=a key/value pair\n"
          << extraHeader;
        if (format == Format::Nhdr)
            h << "data file: " << dataName << "\n";
        else
            h << "\n";
    }
    const bool detached = format == Format::Mhd || format == Format::Nhdr;
    if (detached) {
        VolumeFixture::writeFile(path, h.str());
        VolumeFixture::writeFile(dir / dataName, "", data);
    } else {
        VolumeFixture::writeFile(path, h.str(), data);
    }
    return path;
}

using RoundTripCase = std::tuple<Format, ScalarType, bool, bool, unsigned int>;

class VolumeRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
protected:
    void SetUp() override { ozmIO::registerReaders(); }
};

} // namespace

TEST_P(VolumeRoundTrip, ReadsTheWrittenValues)
{
    const auto [format, type, bigEndian, compressed, channels] = GetParam();
    TempDir dir;
    const std::string path = writeVolume(dir, format, type, bigEndian, compressed, channels);

    NotifyCapture log(osg::WARN);
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
    ASSERT_TRUE(image.valid()) << log.dump();
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
    EXPECT_EQ(image->s(), 3);
    EXPECT_EQ(image->t(), 4);
    EXPECT_EQ(image->r(), 5);
    const GLenum formats[] = {GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
    EXPECT_EQ(image->getPixelFormat(), formats[channels - 1]);
    EXPECT_EQ(image->getDataType(), expectedGLType(type));
    ASSERT_EQ(image->getTotalSizeInBytes(), 3u * 4 * 5 * channels * std::min(4u, ozmIO::scalarSize(type)));
    for (std::size_t i = 0; i < 3u * 4 * 5 * channels; ++i) {
        ASSERT_EQ(imageValue(*image, i), VolumeFixture::value(type, i)) << "element " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, VolumeRoundTrip,
    ::testing::Combine(::testing::Values(Format::Mha, Format::Mhd, Format::Nrrd, Format::Nhdr),
                       ::testing::Values(ScalarType::UInt8, ScalarType::Int8, ScalarType::UInt16,
                                         ScalarType::Int16, ScalarType::UInt32, ScalarType::Int32,
                                         ScalarType::Float32, ScalarType::Float64),
                       ::testing::Bool(), ::testing::Bool(), ::testing::Values(1u, 2u, 3u, 4u)),
    [](const auto& info) {
        std::ostringstream n;
        n << formatName(std::get<0>(info.param)) << "_" << typeName(std::get<1>(info.param)) << "_"
          << (std::get<2>(info.param) ? "big" : "little") << "_" << (std::get<3>(info.param) ? "zip" : "raw")
          << "_" << std::get<4>(info.param) << "ch";
        return n.str();
    });

TEST(VolumeReaders, HonourSkipsBeforeDetachedData)
{
    ozmIO::registerReaders();
    TempDir dir;
    const std::vector<unsigned char> data = VolumeFixture::elements(ScalarType::Int16, 60, false);
    std::vector<unsigned char> padded(data);
    const std::string junk = "two lines\nof text\n";
    padded.insert(padded.begin(), junk.begin(), junk.end());
    padded.insert(padded.begin() + static_cast<long>(junk.size()), 5, 0xEE);

    // line skip 2, then byte skip 5
    VolumeFixture::writeFile(dir / "skip.raw", "", padded);
    VolumeFixture::writeFile(dir / "a.nhdr",
                             "NRRD0005\ntype: short\ndimension: 3\nsizes: 3 4 5\nendian: little\n"
                             "encoding: raw\nline skip: 2\nbyte skip: 5\ndata file: skip.raw\n");
    // byte skip -1: the data are the file's last bytes
    VolumeFixture::writeFile(dir / "b.nhdr",
                             "NRRD0005\ntype: short\ndimension: 3\nsizes: 3 4 5\nendian: little\n"
                             "encoding: raw\nbyte skip: -1\ndata file: skip.raw\n");
    // MetaImage HeaderSize: bytes before the data
    std::vector<unsigned char> headed(data);
    headed.insert(headed.begin(), 7, 0x11);
    VolumeFixture::writeFile(dir / "head.raw", "", headed);
    VolumeFixture::writeFile(dir / "c.mhd",
                             "NDims = 3\nDimSize = 3 4 5\nElementType = MET_SHORT\nHeaderSize = 7\n"
                             "ElementDataFile = head.raw\n");
    VolumeFixture::writeFile(dir / "d.mhd",
                             "NDims = 3\nDimSize = 3 4 5\nElementType = MET_SHORT\nHeaderSize = -1\n"
                             "ElementDataFile = head.raw\n");
    for (const char* name : {"a.nhdr", "b.nhdr", "c.mhd", "d.mhd"}) {
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(dir / name);
        ASSERT_TRUE(image.valid()) << name;
        for (std::size_t i = 0; i < 60; ++i) {
            ASSERT_EQ(imageValue(*image, i), VolumeFixture::value(ScalarType::Int16, i))
                << name << " element " << i;
        }
    }
}

TEST(VolumeReaders, RegisteringTwiceAddsEachReaderOnce)
{
    ozmIO::registerReaders();
    ozmIO::registerReaders();
    int meta = 0, nrrd = 0;
    for (const auto& rw : osgDB::Registry::instance()->getReaderWriterList()) {
        meta += dynamic_cast<ozmIO::ReaderWriterMetaImage*>(rw.get()) != nullptr;
        nrrd += dynamic_cast<ozmIO::ReaderWriterNrrd*>(rw.get()) != nullptr;
    }
    EXPECT_EQ(meta, 1);
    EXPECT_EQ(nrrd, 1);
}

TEST(VolumeReaders, EveryCutOfAFileIsRefusedOrComplete)
{
    // The buffer functions see every prefix of a valid file: each is refused with a reason or
    // (only the whole file) read; none may read past the buffer (run under ASan to be sure).
    TempDir dir;
    for (Format format : {Format::Mha, Format::Nrrd}) {
        for (bool compressed : {false, true}) {
            const std::string path = writeVolume(dir, format, ScalarType::Float32, false, compressed, 1);
            std::vector<unsigned char> bytes;
            std::string error;
            ASSERT_TRUE(ozmIO::VolumeFile::readFile(path, bytes, error));
            for (std::size_t n = 0; n <= bytes.size(); ++n) {
                // A copy of exactly n bytes, so a read past it is a heap overflow.
                std::unique_ptr<unsigned char[]> cut(new unsigned char[std::max<std::size_t>(n, 1)]);
                std::memcpy(cut.get(), bytes.data(), n);
                error.clear();
                osg::ref_ptr<osg::Image> image =
                    format == Format::Mha
                        ? ozmIO::ReaderWriterMetaImage::readFromBuffer(cut.get(), n, path, error)
                        : ozmIO::ReaderWriterNrrd::readFromBuffer(cut.get(), n, path, error);
                if (n == bytes.size()) {
                    EXPECT_TRUE(image.valid()) << error;
                } else {
                    EXPECT_FALSE(image.valid()) << formatName(format) << " cut at " << n;
                    EXPECT_FALSE(error.empty()) << formatName(format) << " cut at " << n;
                }
            }
        }
    }
}
