// The MetaImage and NRRD readers: every element type, byte order, encoding and channel count
// reads back to the written values; every kind of bad file is refused with a WARN naming the
// file and the fault, without reading past a buffer.
#include "VolumeFixture.h"
#include "VtkFixture.h"

#include "NotifyCapture.h"
#include "ToolProcess.h"
#include "readers/ReaderWriterMetaImage.h"
#include "readers/ReaderWriterNifti.h"
#include "readers/ReaderWriterNrrd.h"
#include "readers/RegisterReaders.h"
#include "readers/VolumeFile.h"
#include "readers/VolumeGeometry.h"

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
using velktest::VtkFixture;

namespace {

// Writes volumes with known element values, reads them back and compares them element by element,
// for MetaImage, NRRD and NIfTI. Nearly all volumes are 3 x 4 x 5 voxels: the three sizes differ,
// so exchanged axes show up in the size checks. Tests that read through osgDB register the readers
// first, in a fixture or in their opening line, while the test of cut files passes buffers
// straight to the reader functions. The last part covers geometry: it writes spacing and axis
// directions in each format's own notation and checks the reported spacing, the reversed axes and
// the resulting place of every voxel.
enum class Format { Mha, Mhd, Nrrd, Nhdr };

// The result serves both as the file extension in writeVolume and as part of the test names, so
// changing a string here also changes which reader is asked.
const char* formatName(Format f)
{
    switch (f) {
    case Format::Mha: return "mha";
    case Format::Mhd: return "mhd";
    case Format::Nrrd: return "nrrd";
    default: return "nhdr";
    }
}

// Used only for test names, which is why the strings contain nothing but letters and digits.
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

// Float64 has no case of its own and falls to the default, GL_FLOAT: doubles are expected to
// arrive narrowed to 4-byte floats.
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

// The index counts components, not voxels: with 3 channels, the second component of voxel 2 is
// index 7. Values are taken as tightly packed, with no padding at the end of rows.
double imageValue(const osg::Image& image, std::size_t i)
{
    const unsigned char* d = image.data();
    // An unexpected data type yields NaN, which compares unequal to everything, so the caller's
    // equality check fails instead of passing by chance.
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
    // Gives 60 elements for one channel and 240 for four.
    const std::size_t count = 3 * 4 * 5 * channels;
    std::vector<unsigned char> data = VolumeFixture::elements(type, count, bigEndian);
    const bool meta = format == Format::Mha || format == Format::Mhd;
    // The second argument picks the container: gzip for NRRD, zlib for MetaImage. Only the data
    // are compressed; the header stays plain text.
    if (compressed) data = VolumeFixture::compress(data, !meta);
    // Applied after compression, so override bytes reach the file exactly as given, even when the
    // header calls them compressed.
    if (dataOverride) data = *dataOverride;
    const std::string path = dir / (std::string("volume.") + formatName(format));
    const std::string dataName = compressed ? "volume.zraw" : "volume.raw";
    std::ostringstream h;
    if (meta) {
        h << "ObjectType = Image\nNDims = 3\nDimSize = 3 4 5\n";
        // A single channel is left unstated, so those cases also check that the reader takes one
        // channel as the default.
        if (channels != 1) h << "ElementNumberOfChannels = " << channels << "\n";
        // ElementDataFile has to be the last line written, because with LOCAL the data begin right
        // after it. Extra header lines therefore go in before it.
        h << "ElementSpacing = 1 1 2\nBinaryData = True\n"
          << "BinaryDataByteOrderMSB = " << (bigEndian ? "True" : "False") << "\n"
          << "CompressedData = " << (compressed ? "True" : "False") << "\n"
          << "ElementType = " << VolumeFixture::metaTypeName(type) << "\n"
          << extraHeader << "ElementDataFile = " << (format == Format::Mha ? "LOCAL" : dataName) << "\n";
    } else {
        h << "NRRD0004\n# written by the reader tests\ntype: " << VolumeFixture::nrrdTypeName(type) << "\n";
        // Channels form the first and fastest axis, so the components of a voxel lie next to each
        // other, as imageValue and the packed GL formats expect.
        if (channels != 1)
            h << "dimension: 4\nsizes: " << channels << " 3 4 5\n";
        else
            h << "dimension: 3\nsizes: 3 4 5\n";
        // The origin line and the key/value pair have no bearing on the values compared; they
        // check that a reader accepts a header with more in it than the sizes and types.
        h << "endian: " << (bigEndian ? "big" : "little") << "\n"
          << "encoding: " << (compressed ? "gzip" : "raw") << "\n"
          << "space origin: (0,0,0)\nvalue:=a key/value pair\n"
          << extraHeader;
        // With attached data the empty line ends the header and the data start behind it. A
        // detached header names its data file instead and needs no such line.
        if (format == Format::Nhdr)
            h << "data file: " << dataName << "\n";
        else
            h << "\n";
    }
    const bool detached = format == Format::Mhd || format == Format::Nhdr;
    // The header names the data file without a directory, so both files must be written side by
    // side.
    if (detached) {
        VolumeFixture::writeFile(path, h.str());
        VolumeFixture::writeFile(dir / dataName, "", data);
    } else {
        VolumeFixture::writeFile(path, h.str(), data);
    }
    return path;
}

using RoundTripCase = std::tuple<Format, ScalarType, bool, bool, unsigned int>;

// Holds no state of its own; each case gets its directory and log inside the test body.
class VolumeRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
protected:
    void SetUp() override { ozmIO::registerReaders(); }
};

} // namespace

// Covers the whole path through osgDB: choosing the reader by extension, parsing, inflating, byte
// swapping and filling the image.
TEST_P(VolumeRoundTrip, ReadsTheWrittenValues)
{
    const auto [format, type, bigEndian, compressed, channels] = GetParam();
    TempDir dir;
    const std::string path = writeVolume(dir, format, type, bigEndian, compressed, channels);

    NotifyCapture log(osg::WARN);
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
    // An assertion that ends the test, since everything after it dereferences the image.
    ASSERT_TRUE(image.valid()) << log.dump();
    // A good file must be read without any warning, so a reader that recovers with a complaint
    // fails here.
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
    EXPECT_EQ(image->s(), 3);
    EXPECT_EQ(image->t(), 4);
    EXPECT_EQ(image->r(), 5);
    // Indexed by channels minus one: 3 channels select GL_RGB. More than four channels would run
    // past the table.
    const GLenum formats[] = {GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
    EXPECT_EQ(image->getPixelFormat(), formats[channels - 1]);
    EXPECT_EQ(image->getDataType(), expectedGLType(type));
    // Element sizes are capped at 4 bytes to allow for narrowed doubles. Three channels of Float64
    // make 60 * 3 * 4 = 720 bytes, not 1440. This check must come before the loop, which relies on
    // the buffer having that size.
    ASSERT_EQ(image->getTotalSizeInBytes(), 3u * 4 * 5 * channels * std::min(4u, ozmIO::scalarSize(type)));
    for (std::size_t i = 0; i < 3u * 4 * 5 * channels; ++i) {
        // The comparison is exact, and the expected value does not depend on byte order, so a
        // missed or doubled swap shows as a wrong number.
        ASSERT_EQ(imageValue(*image, i), VolumeFixture::value(type, i)) << "element " << i;
    }
}

// The full product is 4 formats * 8 types * 2 byte orders * 2 encodings * 4 channel counts, or 512
// cases.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, VolumeRoundTrip,
    ::testing::Combine(::testing::Values(Format::Mha, Format::Mhd, Format::Nrrd, Format::Nhdr),
                       ::testing::Values(ScalarType::UInt8, ScalarType::Int8, ScalarType::UInt16,
                                         ScalarType::Int16, ScalarType::UInt32, ScalarType::Int32,
                                         ScalarType::Float32, ScalarType::Float64),
                       ::testing::Bool(), ::testing::Bool(), ::testing::Values(1u, 2u, 3u, 4u)),
    [](const auto& info) {
        // Every part of the tuple goes into the name, as in mha_uint8_big_zip_3ch, because names
        // within a suite must be unique.
        std::ostringstream n;
        n << formatName(std::get<0>(info.param)) << "_" << typeName(std::get<1>(info.param)) << "_"
          << (std::get<2>(info.param) ? "big" : "little") << "_" << (std::get<3>(info.param) ? "zip" : "raw")
          << "_" << std::get<4>(info.param) << "ch";
        return n.str();
    });

// Four headers point into two padded data files. Any error in the offset shifts the values, so
// comparing elements is enough to prove the skip.
TEST(VolumeReaders, HonourSkipsBeforeDetachedData)
{
    ozmIO::registerReaders();
    TempDir dir;
    const std::vector<unsigned char> data = VolumeFixture::elements(ScalarType::Int16, 60, false);
    std::vector<unsigned char> padded(data);
    const std::string junk = "two lines\nof text\n";
    padded.insert(padded.begin(), junk.begin(), junk.end());
    // Goes in behind the 18 bytes of text, giving 18 + 5 + 120 = 143 bytes with the data last.
    // Skipping two lines and then five bytes ends at offset 23; counting back 120 bytes from the
    // end gives the same place.
    padded.insert(padded.begin() + static_cast<long>(junk.size()), 5, 0xEE);

    // line skip 2, then byte skip 5
    VolumeFixture::writeFile(dir / "skip.raw", "", padded);
    // The order of the two skips matters: lines are passed first, and the byte skip counts from
    // where they end.
    VolumeFixture::writeFile(dir / "a.nhdr",
                             "NRRD0005\ntype: short\ndimension: 3\nsizes: 3 4 5\nendian: little\n"
                             "encoding: raw\nline skip: 2\nbyte skip: 5\ndata file: skip.raw\n");
    // byte skip -1: the data are the file's last bytes
    VolumeFixture::writeFile(dir / "b.nhdr",
                             "NRRD0005\ntype: short\ndimension: 3\nsizes: 3 4 5\nendian: little\n"
                             "encoding: raw\nbyte skip: -1\ndata file: skip.raw\n");
    // MetaImage HeaderSize: bytes before the data
    std::vector<unsigned char> headed(data);
    // Seven bytes in front of 120 make 127, so HeaderSize 7 and HeaderSize -1, which takes the
    // data from the end, must both arrive at offset 7.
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

// The registry is shared by the whole process, so earlier tests may have registered the readers
// already. The counts must be one whatever ran before.
TEST(VolumeReaders, RegisteringTwiceAddsEachReaderOnce)
{
    ozmIO::registerReaders();
    ozmIO::registerReaders();
    int meta = 0, nrrd = 0;
    for (const auto& rw : osgDB::Registry::instance()->getReaderWriterList()) {
        // The comparison adds 0 or 1 for each entry, so the sum is the number of registered
        // readers of this type.
        meta += dynamic_cast<ozmIO::ReaderWriterMetaImage*>(rw.get()) != nullptr;
        nrrd += dynamic_cast<ozmIO::ReaderWriterNrrd*>(rw.get()) != nullptr;
    }
    EXPECT_EQ(meta, 1);
    EXPECT_EQ(nrrd, 1);
}

TEST(VolumeReaders, EachExtensionGoesToItsReaderWithItsDescription)
{
    ozmIO::registerReaders();
    struct Case
    {
        const char* extension;
        const char* className;
        const char* description;
    };
    const Case cases[] = {
        {"mhd", "MetaImage volume reader", "MetaImage header with a detached data file"},
        {"mha", "MetaImage volume reader", "MetaImage with inline data"},
        {"nrrd", "NRRD volume reader", "NRRD volume with attached data"},
        {"nhdr", "NRRD volume reader", "NRRD header with a detached data file"},
        {"nii", "NIfTI volume reader", "NIfTI-1 or NIfTI-2 volume"},
    };
    for (const Case& c : cases) {
        osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension(c.extension);
        ASSERT_NE(rw, nullptr) << c.extension;
        EXPECT_STREQ(rw->className(), c.className) << c.extension;
        const osgDB::ReaderWriter::FormatDescriptionMap& extensions = rw->supportedExtensions();
        const auto found = extensions.find(c.extension);
        ASSERT_NE(found, extensions.end()) << c.extension;
        EXPECT_EQ(found->second, c.description) << c.extension;
    }
    // Each reader takes its own extensions only.
    const auto* nifti = dynamic_cast<ozmIO::ReaderWriterNifti*>(
        osgDB::Registry::instance()->getReaderWriterForExtension("nii"));
    ASSERT_NE(nifti, nullptr);
    EXPECT_EQ(nifti->supportedExtensions().size(), 1U);
    EXPECT_FALSE(nifti->acceptsExtension("nrrd"));
}

TEST(VolumeReaders, EveryCutOfAFileIsRefusedOrComplete)
{
    // The buffer functions see every prefix of a valid file: each is refused with a reason or
    // (only the whole file) read; none may read past the buffer (run under ASan to be sure).
    TempDir dir;
    // Only the formats with attached data are used, since there a single buffer holds both the
    // header and the data.
    for (Format format : {Format::Mha, Format::Nrrd}) {
        for (bool compressed : {false, true}) {
            // The plain and compressed versions share a file name, so the second overwrites the
            // first. The bytes are loaded anew in each round.
            const std::string path = writeVolume(dir, format, ScalarType::Float32, false, compressed, 1);
            std::vector<unsigned char> bytes;
            std::string error;
            ASSERT_TRUE(ozmIO::VolumeFile::readFile(path, bytes, error));
            // Runs from the empty buffer up to and including the full length, so cuts fall inside
            // the header, at its end and at every byte of the data.
            for (std::size_t n = 0; n <= bytes.size(); ++n) {
                // A copy of exactly n bytes, so a read past it is a heap overflow.
                std::unique_ptr<unsigned char[]> cut(new unsigned char[std::max<std::size_t>(n, 1)]);
                std::memcpy(cut.get(), bytes.data(), n);
                // Without this, a message left by the previous cut could satisfy the check that
                // this one gave a reason.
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

namespace {

// NIfTI: every element type in either byte order, plain and gzipped, reads back its values.
using NiftiCase = std::tuple<ScalarType, bool, bool>;

// Separate from VolumeRoundTrip because its cases have other parameters: one channel only, and
// gzip around the whole file.
class NiftiRoundTrip : public ::testing::TestWithParam<NiftiCase>
{
protected:
    void SetUp() override { ozmIO::registerReaders(); }
};

// Header and data are built from the same settings, so they agree in type, byte order and element
// count. Sizes must not be negative here, since they are converted to an unsigned type before
// being multiplied.
std::vector<unsigned char> niftiFile(const VolumeFixture::Nifti& n)
{
    std::vector<unsigned char> bytes = VolumeFixture::niftiHeader(n);
    const std::vector<unsigned char> data = VolumeFixture::elements(
        n.type, static_cast<std::size_t>(n.dims[0]) * n.dims[1] * n.dims[2], n.bigEndian);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

} // namespace

TEST_P(NiftiRoundTrip, ReadsTheWrittenValues)
{
    const auto [type, bigEndian, gzipped] = GetParam();
    TempDir dir;
    VolumeFixture::Nifti n;
    n.type = type;
    n.bigEndian = bigEndian;
    std::vector<unsigned char> bytes = niftiFile(n);
    // Compresses header and data together, unlike writeVolume, which compresses only the data. The
    // reader must inflate before it can look at the header.
    if (gzipped) bytes = VolumeFixture::compress(bytes, true);
    // The double extension matters: .gz leads to inflating, and the inner .nii then tells which
    // format is inside.
    const std::string path = dir / (gzipped ? "volume.nii.gz" : "volume.nii");
    VolumeFixture::writeFile(path, "", bytes);

    NotifyCapture log(osg::WARN);
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
    ASSERT_TRUE(image.valid()) << log.dump();
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
    EXPECT_EQ(image->s(), 3);
    EXPECT_EQ(image->t(), 4);
    EXPECT_EQ(image->r(), 5);
    // These files hold one value per voxel, so the image must be plain luminance.
    EXPECT_EQ(image->getPixelFormat(), static_cast<GLenum>(GL_LUMINANCE));
    EXPECT_EQ(image->getDataType(), expectedGLType(type));
    for (std::size_t i = 0; i < 60; ++i)
        ASSERT_EQ(imageValue(*image, i), VolumeFixture::value(type, i)) << "element " << i;
}

// Makes 8 types * 2 byte orders * 2 packings, or 32 cases.
INSTANTIATE_TEST_SUITE_P(AllTypes, NiftiRoundTrip,
                         ::testing::Combine(::testing::Values(ScalarType::UInt8, ScalarType::Int8,
                                                              ScalarType::UInt16, ScalarType::Int16,
                                                              ScalarType::UInt32, ScalarType::Int32,
                                                              ScalarType::Float32, ScalarType::Float64),
                                            ::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             // The parts are joined into names such as uint8_big_gz; all three are
                             // needed to keep them unique.
                             return std::string(typeName(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_big" : "_little") +
                                    (std::get<2>(info.param) ? "_gz" : "_raw");
                         });

// A stored value v must be read as v * 0.5 - 100, so a stored 10 becomes -95. Fractions and
// negative results both occur in data units, which is why the integer type cannot be kept.
TEST(NiftiReader, AppliesSclSlopeAndIntercept)
{
    ozmIO::registerReaders();
    TempDir dir;
    VolumeFixture::Nifti n;
    n.type = ScalarType::Int16;
    n.slope = 0.5f;
    n.intercept = -100.f;
    VolumeFixture::writeFile(dir / "scaled.nii", "", niftiFile(n));
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(dir / "scaled.nii");
    ASSERT_TRUE(image.valid());
    // Scaled values are floats in data units.
    EXPECT_EQ(image->getDataType(), static_cast<GLenum>(GL_FLOAT));
    for (std::size_t i = 0; i < 60; ++i) {
        // The expected value is computed in double and then narrowed. The comparison allows a few
        // units in the last place, so the reader may do its arithmetic in another precision.
        ASSERT_FLOAT_EQ(reinterpret_cast<const float*>(image->data())[i],
                        static_cast<float>(VolumeFixture::value(ScalarType::Int16, i) * 0.5 - 100.0))
            << "element " << i;
    }
}

TEST(NiftiReader, VectorIntentInterleavesItsComponents)
{
    // The components follow each other as whole volumes along dim[5]; the image holds them per
    // voxel, as a file of three channels would.
    ozmIO::registerReaders();
    TempDir dir;
    for (bool nifti2 : {false, true}) {
        for (ScalarType type : {ScalarType::Int16, ScalarType::Float32, ScalarType::Float64}) {
            VolumeFixture::Nifti n;
            n.type = type;
            n.nifti2 = nifti2;
            n.vector = 3;
            std::vector<unsigned char> bytes = VolumeFixture::niftiHeader(n);
            const std::vector<unsigned char> data = VolumeFixture::elements(type, 180, false);
            bytes.insert(bytes.end(), data.begin(), data.end());
            const std::string path = dir / "vector.nii";
            VolumeFixture::writeFile(path, "", bytes);
            const std::string what = std::string(typeName(type)) + (nifti2 ? " NIfTI-2" : " NIfTI-1");
            osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
            ASSERT_TRUE(image.valid()) << what;
            EXPECT_EQ(image->getPixelFormat(), static_cast<GLenum>(GL_RGB)) << what;
            ASSERT_EQ(image->s() * image->t() * image->r(), 60) << what;
            for (std::size_t v = 0; v < 60; ++v) {
                for (std::size_t c = 0; c < 3; ++c)
                    ASSERT_EQ(imageValue(*image, 3 * v + c), VolumeFixture::value(type, c * 60 + v))
                        << what << " voxel " << v << " component " << c;
            }

            // Without the intent, a fifth dimension is no vector.
            std::vector<unsigned char> plain = bytes;
            if (nifti2) {
                std::fill(plain.begin() + 504, plain.begin() + 508, 0);
            } else {
                std::fill(plain.begin() + 68, plain.begin() + 70, 0);
            }
            VolumeFixture::writeFile(path, "", plain);
            EXPECT_FALSE(osgDB::readRefImageFile(path).valid()) << what;
        }
    }
}

namespace {

// The geometry columns: how a file gives spacing and directions, and what the reader makes of
// them. Directions are the signs of the three axes in the left-posterior-superior frame.
enum class Geometry {
    MhaMatrix,
    NrrdLps,
    NrrdRas,
    NrrdSpacings,
    NrrdSagittal,
    NiftiSform,
    NiftiSformGz,
    NiftiQform,
    VtiDirection, // signs on the Direction matrix's diagonal
    VtiSpacing,   // signs on the spacing, no Direction
    VtiSagittal,
    VtkSpacing // legacy, signs on the spacing
};

// Describes the file and the expected result together. Spacing and signs are given per file axis,
// while flipped refers to the axes of the image after any reordering.
struct GeometryCase
{
    const char* name;
    Geometry geometry;
    double spacing[3];
    // Each is 1 or -1. The sagittal file does not use them, and the qform file uses only the
    // third.
    int signs[3];
    bool hasSpacing;          // the reader reports a spacing
    // A bit mask: 5 is 1 + 4, meaning x and z are reversed.
    unsigned int flipped;     // axes it reverses (bit 0 x, 1 y, 2 z of the result)
    // The default keeps the axes in place. With {1, 2, 0} the file's first axis becomes the
    // image's y, its second z and its third x.
    int order[3] = {0, 1, 2}; // the axes of the result the file's axes become
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GeometryCase. Failures then show the case's name instead of a dump of its bytes.
void PrintTo(const GeometryCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string writeGeometryVolume(const TempDir& dir, const GeometryCase& c)
{
    const std::vector<unsigned char> data = VolumeFixture::elements(ScalarType::Float32, 60, false);
    const double* s = c.spacing;
    const int* d = c.signs;
    std::ostringstream h;
    switch (c.geometry) {
    case Geometry::MhaMatrix:
        h << "ObjectType = Image\nNDims = 3\nDimSize = 3 4 5\nElementType = MET_FLOAT\nElementSpacing = "
          << s[0] << " " << s[1] << " " << s[2] << "\nTransformMatrix = " << d[0] << " 0 0 0 " << d[1]
          << " 0 0 0 " << d[2] << "\nElementDataFile = LOCAL\n";
        VolumeFixture::writeFile(dir / "v.mha", h.str(), data);
        return dir / "v.mha";
    case Geometry::NrrdLps:
    case Geometry::NrrdRas: {
        const bool ras = c.geometry == Geometry::NrrdRas;
        h << "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\n"
          << "space: " << (ras ? "right-anterior-superior" : "left-posterior-superior") << "\n"
          << "space directions: (" << (ras ? -1 : 1) * d[0] * s[0] << ",0,0) (0,"
          << (ras ? -1 : 1) * d[1] * s[1] << ",0) (0,0," << d[2] * s[2] << ")\n\n";
        VolumeFixture::writeFile(dir / "v.nrrd", h.str(), data);
        return dir / "v.nrrd";
    }
    case Geometry::NrrdSagittal:
        // Slices stored along x, their rows along y and columns along z, x running right.
        h << "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\n"
          << "space: LPS\nspace directions: (0," << s[0] << ",0) (0,0," << s[1] << ") (" << -s[2]
          << ",0,0)\n\n";
        VolumeFixture::writeFile(dir / "v.nrrd", h.str(), data);
        return dir / "v.nrrd";
    case Geometry::NrrdSpacings:
        h << "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\nspacings: "
          << d[0] * s[0] << " " << d[1] * s[1] << " " << d[2] * s[2] << "\n\n";
        VolumeFixture::writeFile(dir / "v.nrrd", h.str(), data);
        return dir / "v.nrrd";
    case Geometry::VtiDirection:
    case Geometry::VtiSpacing:
    case Geometry::VtiSagittal:
    case Geometry::VtkSpacing: {
        VtkFixture::Image image;
        image.compressed = true;
        const bool signedSpacing = c.geometry == Geometry::VtiSpacing || c.geometry == Geometry::VtkSpacing;
        std::ostringstream spacing;
        for (int i = 0; i < 3; ++i)
            spacing << (i ? " " : "") << (signedSpacing ? d[i] : 1) * s[i];
        image.spacing = spacing.str();
        if (c.geometry == Geometry::VtiDirection) {
            std::ostringstream m;
            m << d[0] << " 0 0 0 " << d[1] << " 0 0 0 " << d[2];
            image.direction = m.str();
        } else if (c.geometry == Geometry::VtiSagittal) {
            // Columns: slices along y, rows along z, columns along x running right, as NrrdSagittal.
            image.direction = "0 0 -1 1 0 0 0 1 0";
        }
        const bool legacy = c.geometry == Geometry::VtkSpacing;
        const std::string path = dir / (legacy ? "v.vtk" : "v.vti");
        VolumeFixture::writeFile(path, legacy ? VtkFixture::legacy(image, true) : VtkFixture::vti(image));
        return path;
    }
    default: {
        VolumeFixture::Nifti n;
        for (int i = 0; i < 3; ++i)
            n.pixdim[i] = static_cast<float>(s[i]);
        if (c.geometry == Geometry::NiftiQform) {
            // A half turn about z takes right-anterior to left-posterior; qfac reverses z.
            n.qform = true;
            n.quatern[2] = 1.f;
            n.qfac = static_cast<float>(d[2]);
        } else {
            // Rows of the index-to-RAS matrix: x and y of the frame negated.
            n.srow = {static_cast<float>(-d[0] * s[0]), 0, 0, 0, 0,
                      static_cast<float>(-d[1] * s[1]), 0, 0, 0, 0,
                      static_cast<float>(d[2] * s[2]),  0};
        }
        std::vector<unsigned char> bytes = VolumeFixture::niftiHeader(n);
        bytes.insert(bytes.end(), data.begin(), data.end());
        const bool gz = c.geometry == Geometry::NiftiSformGz;
        if (gz) bytes = VolumeFixture::compress(bytes, true);
        const std::string path = dir / (gz ? "v.nii.gz" : "v.nii");
        VolumeFixture::writeFile(path, "", bytes);
        return path;
    }
    }
}

class VolumeGeometryRoundTrip : public ::testing::TestWithParam<GeometryCase>
{
protected:
    void SetUp() override { ozmIO::registerReaders(); }
};

} // namespace

// Compares what the reader reports about the geometry with what it did to the voxels, so a flip
// that is reported but not made, or made but not reported, fails.
TEST_P(VolumeGeometryRoundTrip, ReportsSpacingAndFlipsTheAxesThatRunBackwards)
{
    const GeometryCase& c = GetParam();
    TempDir dir;
    const std::string path = writeGeometryVolume(dir, c);
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
    ASSERT_TRUE(image.valid()) << log.dump();

    const int n[3] = {3, 4, 5};
    int size[3];
    // Carries the file's sizes over to the image's axes. Order {1, 2, 0} turns 3 x 4 x 5 into 5 x
    // 3 x 4.
    for (int i = 0; i < 3; ++i)
        size[c.order[i]] = n[i];
    ASSERT_EQ(image->s(), size[0]);
    ASSERT_EQ(image->t(), size[1]);
    ASSERT_EQ(image->r(), size[2]);
    // Starts from values that no case expects, so a call that reports success without filling them
    // in is caught below.
    osg::Vec3d spacing(-1, -1, -1);
    EXPECT_EQ(ozmIO::VolumeGeometry::spacing(*image, spacing), c.hasSpacing);
    if (c.hasSpacing) {
        // The spacing moves with its axis: {2, 3, 1} in the file is expected as (1, 2, 3) in the
        // image. Distances stay positive even where the file marks direction by a minus sign.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(spacing[c.order[i]], c.spacing[i], 1e-6) << "axis " << i;
    }
    EXPECT_EQ(ozmIO::VolumeGeometry::flippedAxes(*image), c.flipped);
    // Two entries are enough to test, because order is a permutation and the third follows from
    // them.
    const bool reordered = c.order[0] != 0 || c.order[1] != 1;
    // An image whose axes kept their places reports an empty order, not the identity.
    EXPECT_EQ(ozmIO::VolumeGeometry::axisOrder(*image).size(), reordered ? 3u : 0u);

    // Voxel (x, y, z) of the image is the stored voxel whose axis i is the image's axis
    // order[i], counted backwards where that one was flipped.
    for (int z = 0; z < size[2]; ++z) {
        for (int y = 0; y < size[1]; ++y) {
            for (int x = 0; x < size[0]; ++x) {
                const int o[3] = {x, y, z};
                int at[3];
                for (int i = 0; i < 3; ++i) {
                    // Goes from image to file. In the sagittal case image voxel (1, 2, 3) gives 2
                    // and 3 on the first two file axes, and on the third 1 counted backwards, 5 -
                    // 1 - 1 = 3.
                    at[i] = o[c.order[i]];
                    if (c.flipped & (1u << c.order[i])) at[i] = n[i] - 1 - at[i];
                }
                // The strides 3 and 12 are the file's row length and slice size, 3 * 4. File voxel
                // (2, 3, 3) is element 2 + 9 + 36 = 47.
                const std::size_t stored = static_cast<std::size_t>(at[0] + 3 * at[1] + 12 * at[2]);
                // Uses the image's own sizes, which differ from the file's after reordering: voxel
                // (1, 2, 3) of 5 x 3 x 4 is element 1 + 5 * (2 + 3 * 3) = 56.
                const std::size_t index = static_cast<std::size_t>(x + size[0] * (y + size[1] * z));
                ASSERT_EQ(imageValue(*image, index), VolumeFixture::value(ScalarType::Float32, stored))
                    << "voxel " << x << "," << y << "," << z;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VolumeGeometryRoundTrip,
    ::testing::Values(
        GeometryCase{"MhaSpacing", Geometry::MhaMatrix, {1, 1, 3}, {1, 1, 1}, true, 0u},
        GeometryCase{"MhaFlipsXZ", Geometry::MhaMatrix, {0.5, 2, 3}, {-1, 1, -1}, true, 5u},
        GeometryCase{"NrrdSpacing", Geometry::NrrdLps, {1, 1, 3}, {1, 1, 1}, true, 0u},
        GeometryCase{"NrrdFlipsXZ", Geometry::NrrdLps, {0.5, 2, 3}, {-1, 1, -1}, true, 5u},
        GeometryCase{"NrrdRasFlipsY", Geometry::NrrdRas, {0.5, 2, 3}, {1, -1, 1}, true, 2u},
        GeometryCase{
            "NrrdSagittalIsPutUpright", Geometry::NrrdSagittal, {2, 3, 1}, {1, 1, 1}, true, 1u, {1, 2, 0}},
        GeometryCase{"NrrdSpacingsNegativeZ", Geometry::NrrdSpacings, {1, 1, 2.5}, {1, 1, -1}, true, 4u},
        GeometryCase{"NiftiSpacing", Geometry::NiftiSform, {1, 1, 3}, {1, 1, 1}, true, 0u},
        GeometryCase{"NiftiFlipsXZ", Geometry::NiftiSform, {0.5, 2, 3}, {-1, 1, -1}, true, 5u},
        GeometryCase{"NiftiGzFlipsY", Geometry::NiftiSformGz, {1, 1, 2}, {1, -1, 1}, true, 2u},
        GeometryCase{"NiftiQformFlipsZ", Geometry::NiftiQform, {1, 1, 2}, {1, 1, -1}, true, 4u},
        GeometryCase{"VtiSpacing", Geometry::VtiSpacing, {1, 1, 3}, {1, 1, 1}, true, 0u},
        GeometryCase{"VtiNegativeSpacingFlipsXZ", Geometry::VtiSpacing, {0.5, 2, 3}, {-1, 1, -1}, true, 5u},
        GeometryCase{"VtiDirectionFlipsY", Geometry::VtiDirection, {0.5, 2, 3}, {1, -1, 1}, true, 2u},
        GeometryCase{
            "VtiSagittalIsPutUpright", Geometry::VtiSagittal, {2, 3, 1}, {1, 1, 1}, true, 1u, {1, 2, 0}},
        GeometryCase{"VtkSpacing", Geometry::VtkSpacing, {0.5, 2, 3}, {1, 1, 1}, true, 0u},
        GeometryCase{"VtkNegativeSpacingFlipsZ", Geometry::VtkSpacing, {1, 1, 2}, {1, 1, -1}, true, 4u}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });
