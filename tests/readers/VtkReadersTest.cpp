// The VTK image readers: every form of an XML ImageData file (ascii, base64, appended raw or
// base64, zlib blocks, UInt32 and UInt64 headers, either byte order) and of a legacy
// STRUCTURED_POINTS file reads back the written values of the array asked for; lying or cut
// files are refused with one WARN line naming the file and the fault.
#include "VolumeFixture.h"
#include "VtkFixture.h"

#include "NotifyCapture.h"
#include "ToolProcess.h"
#include "readers/RegisterReaders.h"
#include "readers/VolumeFile.h"
#include "readers/VolumeGeometry.h"
#include "readers/VtkCollectionParser.h"
#include "readers/VtkImageFile.h"

#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

using ozmIO::ScalarType;
using velktest::NotifyCapture;
using velktest::TempDir;
using velktest::VolumeFixture;
using velktest::VtkFixture;

namespace {

const char* formName(VtkFixture::Form f)
{
    switch (f) {
    case VtkFixture::Form::Ascii: return "ascii";
    case VtkFixture::Form::Binary: return "base64";
    case VtkFixture::Form::Appended: return "appended";
    default: return "appended64";
    }
}

double element(const osg::Image& image, std::size_t i)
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

osg::ref_ptr<osg::Image> readArray(const std::string& path, const std::string& array)
{
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    if (!array.empty()) options->setPluginStringData(ozmIO::VtkImageFile::ArrayOption, array);
    return osgDB::readRefImageFile(path, options.get());
}

// Array k of the image as read: its size, type, channels and every value.
void expectArray(const osg::Image& image, const VtkFixture::Image& written, std::size_t k)
{
    const VtkFixture::Array& a = written.arrays[k];
    ASSERT_EQ(image.s(), written.dims[0]);
    ASSERT_EQ(image.t(), written.dims[1]);
    ASSERT_EQ(image.r(), written.dims[2]);
    const GLenum formats[] = {GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
    EXPECT_EQ(image.getPixelFormat(), formats[a.components - 1]);
    const std::size_t count =
        static_cast<std::size_t>(written.dims[0]) * written.dims[1] * written.dims[2] * a.components;
    ASSERT_EQ(image.getTotalSizeInBytes(), count * std::min(4u, ozmIO::scalarSize(a.type)));
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(element(image, i), VolumeFixture::value(a.type, i + k)) << "element " << i;
}

struct XmlCase
{
    VtkFixture::Form form;
    bool compressed;
    bool header64;
    bool bigEndian;
    ScalarType type;
};

std::string caseName(const XmlCase& c)
{
    std::ostringstream n;
    n << formName(c.form) << (c.compressed ? "_zlib" : "") << (c.header64 ? "_h64" : "")
      << (c.bigEndian ? "_big" : "") << "_" << VtkFixture::xmlTypeName(c.type);
    return n.str();
}

// Every type in ascii, and in each binary form with and without zlib, both header types and
// byte orders.
std::vector<XmlCase> xmlCases()
{
    const ScalarType types[] = {ScalarType::UInt8,   ScalarType::Int8,   ScalarType::UInt16,
                                ScalarType::Int16,   ScalarType::UInt32, ScalarType::Int32,
                                ScalarType::Float32, ScalarType::Float64};
    std::vector<XmlCase> cases;
    for (ScalarType type : types) {
        cases.push_back({VtkFixture::Form::Ascii, false, false, false, type});
        for (VtkFixture::Form form :
             {VtkFixture::Form::Binary, VtkFixture::Form::Appended, VtkFixture::Form::AppendedBase64}) {
            for (bool compressed : {false, true}) {
                for (bool header64 : {false, true}) {
                    for (bool bigEndian : {false, true})
                        cases.push_back({form, compressed, header64, bigEndian, type});
                }
            }
        }
    }
    return cases;
}

class VtiRoundTrip : public ::testing::TestWithParam<XmlCase>
{
protected:
    void SetUp() override { ozmIO::registerReaders(); }
};

} // namespace

TEST_P(VtiRoundTrip, ReadsEachArrayByName)
{
    const XmlCase& c = GetParam();
    VtkFixture::Image written;
    written.form = c.form;
    written.compressed = c.compressed;
    written.header64 = c.header64;
    written.bigEndian = c.bigEndian;
    // A scalar array of the case's type beside a 3-component one: each is found by its name,
    // whatever lies before it in the file.
    written.arrays = {{"scalar", c.type, 1}, {"velocity", c.type, 3}};
    TempDir dir;
    const std::string path = dir / "v.vti";
    VolumeFixture::writeFile(path, VtkFixture::vti(written));

    NotifyCapture log(osg::WARN);
    for (std::size_t k = 0; k < written.arrays.size(); ++k) {
        osg::ref_ptr<osg::Image> image = readArray(path, written.arrays[k].name);
        ASSERT_TRUE(image.valid()) << log.dump();
        expectArray(*image, written, k);
    }
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(AllForms, VtiRoundTrip, ::testing::ValuesIn(xmlCases()),
                         [](const ::testing::TestParamInfo<XmlCase>& info) { return caseName(info.param); });

namespace {

using LegacyCase = std::tuple<bool, bool, ScalarType>; // binary, field arrays, type

class VtkLegacyRoundTrip : public ::testing::TestWithParam<LegacyCase>
{
protected:
    void SetUp() override { ozmIO::registerReaders(); }
};

} // namespace

TEST_P(VtkLegacyRoundTrip, ReadsEachArrayByName)
{
    const auto [binary, field, type] = GetParam();
    VtkFixture::Image written;
    written.arrays = {{"scalar", type, 1}, {"velocity", type, 3}, {"pair", type, 2}};
    TempDir dir;
    const std::string path = dir / "v.vtk";
    VolumeFixture::writeFile(path, VtkFixture::legacy(written, binary, field));

    NotifyCapture log(osg::WARN);
    for (std::size_t k = 0; k < written.arrays.size(); ++k) {
        osg::ref_ptr<osg::Image> image = readArray(path, written.arrays[k].name);
        ASSERT_TRUE(image.valid()) << log.dump();
        expectArray(*image, written, k);
    }
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(AllTypes, VtkLegacyRoundTrip,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(),
                                            ::testing::Values(ScalarType::UInt8, ScalarType::Int8,
                                                              ScalarType::UInt16, ScalarType::Int16,
                                                              ScalarType::UInt32, ScalarType::Int32,
                                                              ScalarType::Float32, ScalarType::Float64)),
                         [](const auto& info) {
                             std::ostringstream n;
                             n << (std::get<0>(info.param) ? "binary" : "ascii")
                               << (std::get<1>(info.param) ? "_field" : "") << "_"
                               << VtkFixture::legacyTypeName(std::get<2>(info.param));
                             return n.str();
                         });

TEST(VtkReaders, LegacyDataSetFieldsAndWideArraysAreSteppedOver)
{
    // A FIELD of the data set before the grid, and a point data FIELD with an array of 64-bit
    // ids before the one asked for.
    ozmIO::registerReaders();
    for (bool binary : {false, true}) {
        VtkFixture::Image written;
        written.arrays = {{"f"}};
        std::string text = VtkFixture::legacy(written, binary, true);
        const std::string time = binary ? std::string("TIME 1 1 double\n") + std::string(8, '\x40') + "\n"
                                        : std::string("TIME 1 1 double\n2.5\n");
        text.insert(text.find("DIMENSIONS"), "FIELD FieldData 1\n" + time);
        std::string ids = "ids 1 60 vtkIdType\n";
        for (int i = 0; i < 60; ++i)
            ids += binary ? std::string(8, static_cast<char>(i)) : std::to_string(i) + " ";
        ids += "\n";
        const std::size_t field = text.find("FIELD FieldData 1\nf ");
        ASSERT_NE(field, std::string::npos);
        text.replace(field, std::strlen("FIELD FieldData 1\n"), "FIELD FieldData 2\n" + ids);
        TempDir dir;
        VolumeFixture::writeFile(dir / "v.vtk", text);
        NotifyCapture log(osg::WARN);
        osg::ref_ptr<osg::Image> image = readArray(dir / "v.vtk", "f");
        ASSERT_TRUE(image.valid()) << (binary ? "binary: " : "ascii: ") << log.dump();
        expectArray(*image, written, 0);
        EXPECT_FALSE(readArray(dir / "v.vtk", "ids").valid());
        EXPECT_EQ(log.countContaining("::readImage(): " + dir / "v.vtk" +
                                      ": array ids: type vtkIdType is not read"),
                  1)
            << log.dump();
    }
}

TEST(VtkReaders, AppendedValuesOfALargeFileAreReadByRange)
{
    // Past the size read whole: the head holds the XML, the values are read behind it.
    ozmIO::registerReaders();
    VtkFixture::Image written;
    written.dims[0] = 128;
    written.dims[1] = 128;
    written.dims[2] = 260;
    const std::string text = VtkFixture::vti(written);
    ASSERT_GT(text.size(), ozmIO::VolumeFile::WholeFileBytes);
    TempDir dir;
    VolumeFixture::writeFile(dir / "large.vti", text);
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(dir / "large.vti");
    ASSERT_TRUE(image.valid());
    expectArray(*image, written, 0);

    // Cut short, it is refused for what its own header says.
    VolumeFixture::writeFile(dir / "cut.vti", text.substr(0, text.size() - 4096));
    NotifyCapture log(osg::WARN);
    EXPECT_FALSE(osgDB::readRefImageFile(dir / "cut.vti").valid());
    EXPECT_EQ(log.countContaining("::readImage(): " + dir / "cut.vti" +
                                  ": array f: truncated data: 17039360 bytes expected"),
              1)
        << log.dump();
}

TEST(VtkReaders, OneArrayIsReadWithoutAName)
{
    ozmIO::registerReaders();
    TempDir dir;
    VtkFixture::Image written;
    written.compressed = true;
    VolumeFixture::writeFile(dir / "one.vti", VtkFixture::vti(written));
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(dir / "one.vti");
    ASSERT_TRUE(image.valid());
    expectArray(*image, written, 0);
}

TEST(VtkReaders, CollectionStepsComeInTheOrderOfTheirTimes)
{
    TempDir dir;
    const std::string path = dir / "run.pvd";
    VolumeFixture::writeFile(path, VtkFixture::pvd({{2.5, "b.vti"}, {0.25, "sub/a.vti"}, {1.0, "c.vti"}}));
    std::vector<ozmIO::VtkCollectionParser::Step> steps;
    std::string error;
    ASSERT_TRUE(ozmIO::VtkCollectionParser::read(path, steps, error)) << error;
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].time, 0.25);
    EXPECT_EQ(steps[0].file, dir / "sub/a.vti");
    EXPECT_EQ(steps[1].time, 1.0);
    EXPECT_EQ(steps[1].file, dir / "c.vti");
    EXPECT_EQ(steps[2].time, 2.5);

    // Two parts of one step are not a series.
    VolumeFixture::writeFile(path, VtkFixture::pvd({{1.0, "a.vti"}, {1.0, "b.vti"}}));
    EXPECT_FALSE(ozmIO::VtkCollectionParser::read(path, steps, error));
    EXPECT_NE(error.find("several data sets at timestep 1"), std::string::npos) << error;
}

namespace {

// A file that must be refused, with what the one WARN line must say.
struct BadCase
{
    const char* name;
    const char* suffix;
    std::string (*content)();
    const char* array;
    const char* reason;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

VtkFixture::Image appendedZlib()
{
    VtkFixture::Image image;
    image.compressed = true;
    return image;
}

// Replaces the first `from` in the text.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The file's appended raw bytes after the '_' mark.
std::size_t appendedStart(const std::string& text)
{
    return text.find('_', text.find("<AppendedData")) + 1;
}

void putWord32(std::string& text, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        text[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

const BadCase kBadCases[] = {
    {"CutAppendedBlocks", "vti",
     [] {
         const std::string full = VtkFixture::vti(appendedZlib());
         return full.substr(0, appendedStart(full) + 60);
     },
     "", "truncated compressed data"},
    {"BlockHeaderClaimsMoreBlocks", "vti",
     [] {
         std::string text = VtkFixture::vti(appendedZlib());
         putWord32(text, appendedStart(text), 1000000);
         return text;
     },
     "", "does not fit the file"},
    {"BlockHeaderClaimsMoreValues", "vti",
     [] {
         std::string text = VtkFixture::vti(appendedZlib());
         putWord32(text, appendedStart(text) + 4, 1 << 20);
         return text;
     },
     "", "the extent and type call for 240"},
    {"CompressedSizeBeyondTheFile", "vti",
     [] {
         std::string text = VtkFixture::vti(appendedZlib());
         putWord32(text, appendedStart(text) + 12, 0x7fffffff);
         return text;
     },
     "", "truncated compressed data: 2147483647 bytes expected"},
    {"CorruptBlock", "vti",
     [] {
         std::string text = VtkFixture::vti(appendedZlib());
         // Four blocks of header words (3 + 4), then the first block's zlib header and data.
         text[appendedStart(text) + 7 * 4 + 4] ^= 0x55;
         return text;
     },
     "", "block 0: corrupt compressed data"},
    {"RawCountBeyondTheFile", "vti",
     [] {
         VtkFixture::Image image;
         std::string text = VtkFixture::vti(image);
         putWord32(text, appendedStart(text), 241);
         return text;
     },
     "", "its header says 241 bytes, the extent and type call for 240"},
    {"CutRawValues", "vti",
     [] {
         const std::string full = VtkFixture::vti(VtkFixture::Image());
         return full.substr(0, appendedStart(full) + 100);
     },
     "", "truncated data: 240 bytes expected"},
    {"ExtentLargerThanTheValues", "vti",
     [] {
         VtkFixture::Image image;
         image.form = VtkFixture::Form::Ascii;
         return replaced(VtkFixture::vti(image), "WholeExtent=\"0 2", "WholeExtent=\"0 3");
     },
     "", "pieces that cover part of the WholeExtent are not read"},
    {"TooFewAsciiValues", "vti",
     [] {
         VtkFixture::Image image;
         image.form = VtkFixture::Form::Ascii;
         return replaced(VtkFixture::vti(image), "-12 -11.75", "");
     },
     "", "ascii data: 60 values expected, 58 present"},
    {"CorruptBase64", "vti",
     [] {
         VtkFixture::Image image;
         image.form = VtkFixture::Form::Binary;
         const std::string text = VtkFixture::vti(image);
         const std::size_t at = text.find("format=\"binary\">") + 30;
         return text.substr(0, at) + "!!!!" + text.substr(at + 4);
     },
     "", "corrupt base64 data"},
    {"UnknownCompressor", "vti",
     [] {
         return replaced(VtkFixture::vti(appendedZlib()), "vtkZLibDataCompressor", "vtkLZ4DataCompressor");
     },
     "", "compressor vtkLZ4DataCompressor is not read (zlib is)"},
    {"Int64Values", "vti", [] { return replaced(VtkFixture::vti(VtkFixture::Image()), "Float32", "Int64"); },
     "", "array f: type Int64 is not read"},
    {"SeveralArraysWithoutAName", "vti",
     [] {
         VtkFixture::Image image;
         image.arrays = {{"p"}, {"q"}};
         return VtkFixture::vti(image);
     },
     "", "several point data arrays (p, q): choose one with --var NAME"},
    {"AnArrayTheFileHasNot", "vti", [] { return VtkFixture::vti(VtkFixture::Image()); }, "q",
     "no point data array \"q\" (the file has f)"},
    {"NotXml", "vti", [] { return std::string("<VTKFile type=\"ImageData\"><ImageData"); }, "",
     "not well-formed XML"},
    {"PolyData", "vti",
     [] { return replaced(VtkFixture::vti(VtkFixture::Image()), "\"ImageData\"", "\"PolyData\""); }, "",
     "a VTK file of type PolyData; only ImageData is read here"},
    {"LegacyCutBinary", "vtk",
     [] {
         const std::string full = VtkFixture::legacy(VtkFixture::Image(), true);
         return full.substr(0, full.size() - 50);
     },
     "", "truncated data: 240 bytes expected, 191 present"},
    {"LegacyPointCountIsNotTheGrid", "vtk",
     [] {
         return replaced(VtkFixture::legacy(VtkFixture::Image(), false), "POINT_DATA 60", "POINT_DATA 61");
     },
     "", "POINT_DATA 61 is not the number of points of DIMENSIONS"},
    {"LegacyPolyData", "vtk",
     [] { return replaced(VtkFixture::legacy(VtkFixture::Image(), false), "STRUCTURED_POINTS", "POLYDATA"); },
     "", "only DATASET STRUCTURED_POINTS is read"},
    {"LegacyTooFewValues", "vtk",
     [] {
         const std::string full = VtkFixture::legacy(VtkFixture::Image(), false);
         return full.substr(0, full.size() - 40);
     },
     "", "the file ends before its 60 values"},
};

class VtkBadFiles : public ::testing::TestWithParam<BadCase>
{
protected:
    void SetUp() override { ozmIO::registerReaders(); }
};

} // namespace

TEST_P(VtkBadFiles, AreRefusedWithOneLineNamingTheFault)
{
    const BadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / (std::string("bad.") + c.suffix);
    VolumeFixture::writeFile(path, c.content());
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<osg::Image> image = readArray(path, c.array);
    EXPECT_FALSE(image.valid());
    // The reader's own line (the library adds one of its own, "Error reading file").
    int ours = 0;
    for (const auto& line : log.lines()) {
        if (line.severity != osg::WARN || line.text.find("::readImage(): ") == std::string::npos) continue;
        ++ours;
        EXPECT_EQ(line.text.find('\n'), std::string::npos) << line.text;
        EXPECT_NE(line.text.find(path + ": "), std::string::npos) << line.text;
        EXPECT_NE(line.text.find(c.reason), std::string::npos) << line.text;
    }
    EXPECT_EQ(ours, 1) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, VtkBadFiles, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(VtkReaders, EveryCutOfAFileIsRefusedOrComplete)
{
    // Each prefix of a file of every form is refused with a reason, or (only when the values
    // are all there) read; none reads past the buffer (run under ASan to be sure).
    for (VtkFixture::Form form : {VtkFixture::Form::Ascii, VtkFixture::Form::Binary,
                                  VtkFixture::Form::Appended, VtkFixture::Form::AppendedBase64}) {
        VtkFixture::Image written;
        written.form = form;
        written.compressed = form != VtkFixture::Form::Ascii;
        written.dims[2] = 2;
        for (bool legacy : {false, true}) {
            if (legacy && form != VtkFixture::Form::Ascii && form != VtkFixture::Form::Binary) continue;
            const std::string text = legacy ? VtkFixture::legacy(written, form == VtkFixture::Form::Binary)
                                            : VtkFixture::vti(written);
            std::size_t complete = 0; // the shortest prefix that reads
            for (std::size_t n = 0; n <= text.size(); ++n) {
                std::unique_ptr<unsigned char[]> cut(new unsigned char[std::max<std::size_t>(n, 1)]);
                std::memcpy(cut.get(), text.data(), n);
                std::string error;
                osg::ref_ptr<osg::Image> image =
                    legacy ? ozmIO::VtkImageFile::readLegacy(cut.get(), n, "", error)
                           : ozmIO::VtkImageFile::readXml(cut.get(), n, n, "", "", error);
                // A cut through the last number of a legacy ASCII file leaves a shorter number.
                const bool lastNumberCut = legacy && form == VtkFixture::Form::Ascii && n + 8 > text.size();
                if (image.valid()) {
                    if (complete == 0) complete = n;
                    if (!lastNumberCut) expectArray(*image, written, 0);
                } else {
                    EXPECT_FALSE(error.empty()) << formName(form) << " cut at " << n;
                    EXPECT_EQ(complete, 0u) << formName(form) << ": read at " << complete << ", not at " << n;
                }
            }
            EXPECT_GT(complete, 0u) << formName(form);
        }
    }
}
