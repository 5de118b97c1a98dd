// velk-convert: files of the supported formats become complete trees (static or series) with
// the data range and histogram over all steps; mismatched series, bad files and bad arguments
// fail with a message naming the cause; netCDF time steps and fill values.
#include "NetCdfFixture.h"
#include "ToolProcess.h"
#include "VolumeFixture.h"
#include "VtkFixture.h"

#include "convert/VolumeConverter.h"
#include "ozmConf/ConfigManager.h"

#include <osgDB/ReadFile>

#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

namespace fs = std::filesystem;
using ozmIO::ScalarType;
using velktest::NetCdfFixture;
using velktest::TempDir;
using velktest::ToolProcess;
using velktest::VolumeFixture;
using velktest::VtkFixture;

namespace {

// A 3 x 4 x 5 uint16 NRRD whose element i is base + 10 i.
void writeNrrdU16(const std::string& path, int base)
{
    // Two bytes for each of the 3 * 4 * 5 = 60 elements, the same count as in the sizes line of
    // the header.
    std::vector<unsigned char> data(60 * 2);
    for (int i = 0; i < 60; ++i) {
        // The largest element is base + 590, so base may be at most 64945 before the cast wraps
        // around. With base 3000 the last element is 3590.
        const std::uint16_t v = static_cast<std::uint16_t>(base + 10 * i);
        std::memcpy(data.data() + 2 * i, &v, 2);
    }
    VolumeFixture::writeFile(
        path, "NRRD0004\ntype: ushort\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\n\n", data);
}

// Gives an empty vector when the file is missing or does not hold floats, so callers check the
// size before they index. Voxels come in storage order, with x fastest.
std::vector<float> readVolume(const std::string& path)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
    if (!image || image->getDataType() != GL_FLOAT) return {};
    const float* v = reinterpret_cast<const float*>(image->data());
    // The cast on the first factor makes the whole product size_t, so it is not computed in int.
    return std::vector<float>(v, v + static_cast<std::size_t>(image->s()) * image->t() * image->r());
}

// Null means that the configuration did not load, and callers assert on that before they use
// get().
ozmConf::Configuration* loadTree(const std::string& root)
{
    ozmConf::ConfigManager* manager = ozmConf::ConfigManager::instance(true);
    if (!manager->loadConfig(root + "/osgVelk/config/velk.ozmConf")) return nullptr;
    return manager->getConfig();
}

// T must match the type the uniform was stored with, or its get() returns false. A missing or
// mismatched key marks the test as failed under the key's name but returns a zero value, so the
// remaining checks still run.
template <typename T>
T get(ozmConf::Configuration* c, const char* key)
{
    T v{};
    osg::Uniform* u = c->getUniform(key);
    EXPECT_TRUE(u && u->get(v)) << key;
    return v;
}

std::string text(ozmConf::Configuration* c, const std::string& key)
{
    std::string v;
    EXPECT_TRUE(c->getString(key, v)) << key;
    return v;
}

// Sums the first 512 floats, the bin counts. As masked points are left out of the histogram, the
// sum should equal the number of valid voxels over all steps.
double histogramTotal(const std::string& root)
{
    osg::ref_ptr<osg::Image> hist = osgDB::readRefImageFile(root + "/osgVelk/images/histogram.osgb");
    // 512 floats take 2048 bytes; anything smaller would be read past its end. The result of -1
    // cannot be a real total, so a caller's comparison fails.
    if (!hist || hist->getTotalSizeInBytes() < 2048) return -1;
    const float* b = reinterpret_cast<const float*>(hist->data());
    // The start value 0.0 makes the sum run in double, so large counts do not lose small ones.
    return std::accumulate(b, b + 512, 0.0);
}

} // namespace

TEST(ConvertTool, TwoFilesMakeACompleteSeriesInDataUnits)
{
    TempDir dir;
    // This file holds 100 to 690 and the next 3000 to 3590, so neither step alone has the range
    // [100, 3590] that is expected below.
    writeNrrdU16(dir / "a.nrrd", 100);
    writeNrrdU16(dir / "b.nrrd", 3000);
    const std::string out = dir / "tree";
    const auto run = ToolProcess::run("velk-convert", {out, dir / "a.nrrd", dir / "b.nrrd"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("2 steps of 3x4x5 voxels, data range [100, 3590]"), std::string::npos)
        << run.output;
    // A progress line redraws itself with carriage returns. The output is captured here rather
    // than shown on a terminal, so it must hold none.
    EXPECT_EQ(run.output.find('\r'), std::string::npos) << "progress line written to a file";

    ozmConf::Configuration* c = loadTree(out);
    ASSERT_NE(c, nullptr);
    // Checks just that these keys exist, so that one missing key is reported by name. The values
    // that depend on the input are compared further down.
    for (const char* key :
         {"USE_SINGLE_VOLUME_TEXTURE", "FLOWFIELD_DATA_MIN", "FLOWFIELD_DATA_MAX", "FLOWFIELD_DATA_NUM_FILES",
          "FLOWFIELD_DATA_DIM", "FLOWFIELD_RING_SIZE", "FLOWFIELD_PRELOADTIME", "FLOWFIELD_STEP_DURATION",
          "FLOWFIELD_LOOP", "FLOWFIELD_HIST_MIN", "FLOWFIELD_HIST_MAX"}) {
        EXPECT_NE(c->getUniform(key), nullptr) << key;
    }
    std::string s;
    // These keys hold text, which the configuration hands out through getString rather than as
    // uniforms.
    for (const char* key : {"SINGLE_VOLUME_TEXTURE", "FLOWFIELD_DATA_FILE_BASE_NAME",
                            "FLOWFIELD_DATA_FILE_TOKEN", "FLOWFIELD_HIST_DATA_FILE_NAME"}) {
        EXPECT_TRUE(c->getString(key, s)) << key;
    }
    EXPECT_FALSE(get<bool>(c, "USE_SINGLE_VOLUME_TEXTURE"));
    EXPECT_EQ(get<unsigned int>(c, "FLOWFIELD_DATA_NUM_FILES"), 2u);
    EXPECT_EQ(get<osg::Vec3f>(c, "FLOWFIELD_DATA_DIM"), osg::Vec3f(3.f, 4.f, 5.f));
    // Integer data keep their values: the range is in data units, over both steps.
    EXPECT_EQ(get<float>(c, "FLOWFIELD_DATA_MIN"), 100.f);
    EXPECT_EQ(get<float>(c, "FLOWFIELD_DATA_MAX"), 3590.f);

    const std::vector<float> first = readVolume(out + "/osgVelk/osgQuillOut/flow_0000.osgb");
    const std::vector<float> second = readVolume(out + "/osgVelk/osgQuillOut/flow_0001.osgb");
    ASSERT_EQ(first.size(), 60u);
    ASSERT_EQ(second.size(), 60u);
    // Exact comparison is right here: whole numbers of this size have exact float values, so any
    // scaling or normalising would show.
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(first[i], 100.f + 10 * i);
        EXPECT_EQ(second[i], 3000.f + 10 * i);
    }
    // Two steps of 60 voxels each. The total also shows that the voxels at the ends of the range,
    // 100 and 3590, landed in a bin.
    EXPECT_EQ(histogramTotal(out), 120.0);
    // The tree has to carry its own shaders, for both the static and the animated display,
    // whichever kind it is.
    for (const char* shader :
         {"raycaster.vsh", "raycaster.fsh", "raycasterAnimation.vsh", "raycasterAnimation.fsh"}) {
        EXPECT_TRUE(fs::is_regular_file(out + "/osgVelk/shader/" + shader)) << shader;
    }
}

TEST(ConvertTool, OneFileMakesAStaticTree)
{
    TempDir dir;
    // The last argument asks for big-endian bytes, which must agree with BinaryDataByteOrderMSB in
    // the header below. LOCAL means that the data follow the header in the same file.
    const std::vector<unsigned char> data = VolumeFixture::elements(ScalarType::Float64, 60, true);
    VolumeFixture::writeFile(
        dir / "v.mha",
        "NDims = 3\nDimSize = 3 4 5\nElementType = MET_DOUBLE\nBinaryDataByteOrderMSB = True\n"
        "ElementDataFile = LOCAL\n",
        data);
    const std::string out = dir / "tree";
    const auto run = ToolProcess::run("velk-convert", {out, dir / "v.mha"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ozmConf::Configuration* c = loadTree(out);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(get<bool>(c, "USE_SINGLE_VOLUME_TEXTURE"));
    // The image name is taken from the configuration, not assumed, so the test follows the same
    // path as a program that loads the tree.
    std::string name;
    ASSERT_TRUE(c->getString("SINGLE_VOLUME_TEXTURE", name));
    const std::vector<float> v = readVolume(out + "/osgVelk/images/" + name);
    ASSERT_EQ(v.size(), 60u);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(v[i], static_cast<float>(VolumeFixture::value(ScalarType::Float64, i)));
    // One step of 60 voxels, none of them masked.
    EXPECT_EQ(histogramTotal(out), 60.0);
}

struct Mismatch
{
    const char* name;
    const char* differing; // the file the message must name
    const char* message;
};

class ConvertMismatch : public ::testing::TestWithParam<Mismatch>
{
};

TEST_P(ConvertMismatch, NamesTheFirstFileThatDiffers)
{
    const Mismatch& m = GetParam();
    TempDir dir;
    // Two files that agree come first, so the converter has accepted a second step before it meets
    // the odd one.
    writeNrrdU16(dir / "a.nrrd", 0);
    writeNrrdU16(dir / "b.nrrd", 5);
    // Same size, other type; and other size, same type.
    VolumeFixture::writeFile(
        dir / "float.nrrd",
        "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\n\n",
        VolumeFixture::elements(ScalarType::Float32, 60, false));
    VolumeFixture::writeFile(
        dir / "small.nrrd",
        "NRRD0004\ntype: ushort\ndimension: 3\nsizes: 3 4 4\nendian: little\nencoding: raw\n\n",
        VolumeFixture::elements(ScalarType::UInt16, 48, false));
    // The header asks for 60 * 2 = 120 bytes, but 50 elements supply 100.
    VolumeFixture::writeFile(
        dir / "cut.nrrd",
        "NRRD0004\ntype: ushort\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\n\n",
        VolumeFixture::elements(ScalarType::UInt16, 50, false));
    // small.nrrd always comes last and differs too. If the converter named the last odd file, or
    // any but the first, the cases with another third file would fail.
    const auto run = ToolProcess::run("velk-convert", {dir / "tree", dir / "a.nrrd", dir / "b.nrrd",
                                                       dir / m.differing, dir / "small.nrrd"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The program name, the path and the colon are matched as one string, so the path must open
    // the message rather than turn up somewhere in it.
    EXPECT_NE(run.output.find("velk-convert: " + (dir / m.differing) + ": "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(m.message), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertMismatch,
    ::testing::Values(
        Mismatch{"OtherType", "float.nrrd", "3x4x5 float differs from the first file's 3x4x5 uint16"},
        Mismatch{"OtherSize", "small.nrrd", "3x4x4 uint16 differs from the first file's 3x4x5 uint16"},
        Mismatch{"BadFile", "cut.nrrd", "truncated data: 120 bytes expected, 100 present"},
        Mismatch{"MissingFile", "absent.nrrd", "no such file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertTool, NetCdfTimeStepsWithFillValuesAreMasked)
{
    TempDir dir;
    const int steps = 3, nz = 2, ny = 3, nx = 4, n = nz * ny * nx;
    NetCdfFixture::Variable temp{"temp", true, NC_FLOAT, {}};
    temp.hasFillValue = true;
    temp.fillValue = -999.0;
    temp.missingValues = {-888.0};
    for (int s = 0; s < steps; ++s) {
        for (int i = 0; i < n; ++i) {
            double v = 10.0 * s + 0.5 * i;
            if (i == 5) v = -999.0;           // fill value
            if (i == 7 && s == 1) v = -888.0; // missing value
            temp.values.push_back(v);
        }
    }
    NetCdfFixture::Variable other{"other", false, NC_FLOAT, std::vector<double>(n, 1.0)};
    NetCdfFixture::write(dir / "flow.nc", steps, nz, ny, nx, {temp, other});

    // Two volumes in the file: the converter asks which.
    const auto ambiguous = ToolProcess::run("velk-convert", {dir / "t0", dir / "flow.nc"});
    EXPECT_EQ(ambiguous.exitCode, 1);
    EXPECT_NE(ambiguous.output.find("several volume variables (temp, other): choose one with --var NAME"),
              std::string::npos)
        << ambiguous.output;
    const auto wrong = ToolProcess::run("velk-convert", {dir / "t1", dir / "flow.nc", "--var", "pressure"});
    EXPECT_EQ(wrong.exitCode, 1);
    // A name the file does not hold is answered with those it does.
    EXPECT_NE(wrong.output.find("flow.nc: no variable \"pressure\"; its volumes are: temp, other\n"),
              std::string::npos)
        << wrong.output;

    const std::string out = dir / "tree";
    const auto run = ToolProcess::run("velk-convert", {out, "--var", "temp", dir / "flow.nc"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("3 steps of 4x3x2 voxels"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("4 masked points"), std::string::npos) << run.output;

    ozmConf::Configuration* c = loadTree(out);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get<unsigned int>(c, "FLOWFIELD_DATA_NUM_FILES"), 3u);
    EXPECT_EQ(get<osg::Vec3f>(c, "FLOWFIELD_DATA_DIM"), osg::Vec3f(4.f, 3.f, 2.f));
    // The range is the valid data's, not the fill values'.
    EXPECT_EQ(get<float>(c, "FLOWFIELD_DATA_MIN"), 0.f);
    EXPECT_EQ(get<float>(c, "FLOWFIELD_DATA_MAX"), 20.f + 0.5f * (n - 1));
    for (int s = 0; s < steps; ++s) {
        char name[64];
        std::snprintf(name, sizeof name, "/osgVelk/osgQuillOut/flow_%04d.osgb", s);
        const std::vector<float> v = readVolume(out + name);
        ASSERT_EQ(v.size(), static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            if (i == 5 || (i == 7 && s == 1)) {
                EXPECT_TRUE(std::isnan(v[i])) << "step " << s << " point " << i;
            } else {
                EXPECT_EQ(v[i], static_cast<float>(10.0 * s + 0.5 * i)) << "step " << s << " point " << i;
            }
        }
    }
    EXPECT_EQ(histogramTotal(out), steps * n - 4.0);
}

TEST(ConvertTool, NetCdfPackedIntegersAreUnpacked)
{
    TempDir dir;
    NetCdfFixture::Variable packed{"speed", false, NC_SHORT, {}};
    // The missing value is given in packed units, as stored. It has to be compared before scaling:
    // after it, the -1 would have become -0.5 and no longer match.
    packed.missingValues = {-1.0};
    packed.scaleFactor = 0.5;
    for (int i = 0; i < 8; ++i)
        packed.values.push_back(i == 3 ? -1 : 100 + i);
    NetCdfFixture::write(dir / "packed.nc", 1, 2, 2, 2, {packed});
    const std::string out = dir / "tree";
    const auto run = ToolProcess::run("velk-convert", {out, dir / "packed.nc"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ozmConf::Configuration* c = loadTree(out);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(get<bool>(c, "USE_SINGLE_VOLUME_TEXTURE"));
    // The smallest stored value is 100 and 100 * 0.5 = 50. Had the missing point been counted, the
    // minimum would be -0.5. The largest is 107 * 0.5 = 53.5.
    EXPECT_EQ(get<float>(c, "FLOWFIELD_DATA_MIN"), 50.f);
    EXPECT_EQ(get<float>(c, "FLOWFIELD_DATA_MAX"), 53.5f);
    const std::vector<float> v = readVolume(out + "/osgVelk/images/flow.osgb");
    ASSERT_EQ(v.size(), 8u);
    EXPECT_TRUE(std::isnan(v[3]));
    EXPECT_EQ(v[7], 53.5f);
}

// Several CF files along time are one series whose steps keep the files' times, in one unit and
// in order; out of order, or in other units, the series is made without them, with a warning.
TEST(ConvertTool, NetCdfFilesAlongTimeKeepTheirTimes)
{
    TempDir dir;
    NetCdfFixture::Variable v{"speed", true, NC_FLOAT, std::vector<double>(2 * 60, 1.0)};
    const std::string hours = "hours since 2020-01-01 00:00";
    NetCdfFixture::write(dir / "run_1.nc", 2, 5, 4, 3, {v}, {{"time", {0.0, 6.0}, hours}});
    NetCdfFixture::write(dir / "run_2.nc", 2, 5, 4, 3, {v}, {{"time", {12.0, 18.0}, hours}});
    NetCdfFixture::write(dir / "days.nc", 2, 5, 4, 3, {v}, {{"time", {1.0, 2.0}, "days since 2020-01-01"}});

    auto run = ToolProcess::run("velk-convert", {dir / "tree", dir / "run_1.nc", dir / "run_2.nc"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(": 4 steps of 3x4x5 voxels"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("velk-convert: times of the steps (" + hours + "): 0 6 12 18 ("),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
    std::ifstream config(dir / "tree/osgVelk/config/velk.ozmConf");
    const std::string text((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
    EXPECT_NE(
        text.find("\nFLOWFIELD_STEP_TIMES = \"0 6 12 18\"\nFLOWFIELD_STEP_TIME_UNITS = \"" + hours + "\"\n"),
        std::string::npos)
        << text;

    run = ToolProcess::run("velk-convert", {dir / "tree", dir / "run_2.nc", dir / "run_1.nc"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(
        run.output.find("velk-convert: warning: the time of step 3 (0) does not follow the one before (18); "
                        "the steps' times are left out (give the files in time order)\n"),
        std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("times of the steps"), std::string::npos) << run.output;

    run = ToolProcess::run("velk-convert", {dir / "tree", dir / "run_1.nc", dir / "days.nc"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("velk-convert: warning: " + (dir / "days.nc") +
                              ": its times are in \"days since 2020-01-01\", the first file's in \"" + hours +
                              "\"; the steps' times are left out\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("times of the steps:"), std::string::npos) << run.output;
}

// FILE:/NAME names a netCDF file's variable as it names an HDF5 dataset, read by the netCDF
// rules (here its fill value masks).
TEST(ConvertTool, ANetCdfVariableNamedWithTheFile)
{
    TempDir dir;
    NetCdfFixture::Variable a{"a", false, NC_FLOAT, std::vector<double>(60, 1.0)};
    NetCdfFixture::Variable b{"b", false, NC_FLOAT, std::vector<double>(60, 2.0)};
    b.values[0] = -5.0;
    b.hasFillValue = true;
    b.fillValue = -5.0;
    NetCdfFixture::write(dir / "two.nc", 1, 5, 4, 3, {a, b});
    const auto run = ToolProcess::run("velk-convert", {dir / "tree", dir / "two.nc:/b"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("data range [2, 3], 1 masked points"), std::string::npos) << run.output;
}

TEST(ConvertTool, NetCdfAndNrrdStepsOfOneSizeMakeOneSeries)
{
    // netCDF's last dimension is x, NRRD's first: both files hold the same voxels in the same order.
    TempDir dir;
    NetCdfFixture::Variable v{"density", false, NC_FLOAT, {}};
    for (int i = 0; i < 60; ++i)
        v.values.push_back(VolumeFixture::value(ScalarType::Float32, i));
    // The sizes are given as 5, 4, 3 for z, y, x, which is the 3 4 5 of the NRRD header below read
    // backwards.
    NetCdfFixture::write(dir / "a.nc", 1, 5, 4, 3, {v});
    // Written big endian, so the comparison also shows that the byte order is undone on reading.
    VolumeFixture::writeFile(
        dir / "b.nrrd", "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\nendian: big\nencoding: raw\n\n",
        VolumeFixture::elements(ScalarType::Float32, 60, true));
    const std::string out = dir / "tree";
    const auto run = ToolProcess::run("velk-convert", {out, dir / "a.nc", dir / "b.nrrd"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(readVolume(out + "/osgVelk/osgQuillOut/flow_0000.osgb"),
              readVolume(out + "/osgVelk/osgQuillOut/flow_0001.osgb"));
    // Two unreadable volumes would both be empty and compare equal above, so the size is checked
    // as well.
    EXPECT_EQ(readVolume(out + "/osgVelk/osgQuillOut/flow_0000.osgb").size(), 60u);
}

TEST(VolumeConverter, ChannelsBecomeTheirMagnitude)
{
    osg::ref_ptr<osg::Image> rgb = new osg::Image;
    rgb->allocateImage(2, 1, 1, GL_RGB, GL_FLOAT);
    // Two voxels of three channels. (3, 4, 0) has length 5, and (-1, 2, 2) has length sqrt(1 + 4 +
    // 4) = 3, which shows that the sign of a channel does not matter.
    const float values[] = {3.f, 4.f, 0.f, -1.f, 2.f, 2.f};
    std::memcpy(rgb->data(), values, sizeof values);
    std::string error;
    osg::ref_ptr<osg::Image> scalar = ozmTools::VolumeConverter::toScalarFloat(*rgb, error);
    ASSERT_TRUE(scalar.valid()) << error;
    EXPECT_EQ(scalar->getPixelFormat(), static_cast<GLenum>(GL_LUMINANCE));
    const float* v = reinterpret_cast<const float*>(scalar->data());
    EXPECT_EQ(v[0], 5.f);
    EXPECT_EQ(v[1], 3.f);

    osg::ref_ptr<osg::Image> depth = new osg::Image;
    // One channel of floats, like a usable volume, so the refusal can only come from the pixel
    // format.
    depth->allocateImage(2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT);
    EXPECT_FALSE(ozmTools::VolumeConverter::toScalarFloat(*depth, error).valid());
    EXPECT_NE(error.find("unsuitable pixel format"), std::string::npos) << error;
}

struct ConvertArgs
{
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class ConvertBadArguments : public ::testing::TestWithParam<ConvertArgs>
{
};

// Wrong arguments end with exit code 2 and the usage text, while a conversion that fails ends with
// 1. Scripts can tell the two apart.
TEST_P(ConvertBadArguments, ShowUsage)
{
    const auto run = ToolProcess::run("velk-convert", GetParam().args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("usage: velk-convert"), std::string::npos) << run.output;
}

// The names out and a.nc are not created here. The arguments must be refused before any file is
// opened, or the message would be about the missing input.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertBadArguments,
    ::testing::Values(ConvertArgs{"Nothing", {}, "no output tree given"},
                      ConvertArgs{"NoInput", {"out"}, "no input file given"},
                      ConvertArgs{"VarWithoutName", {"out", "a.nc", "--var"}, "--var needs"},
                      ConvertArgs{"UnknownOption", {"out", "a.nc", "--fast"}, "unknown option"}),
    [](const auto& info) { return std::string(info.param.name); });

class ConvertNifti : public ::testing::TestWithParam<bool>
{
};

// A NIfTI written here, plain and gzipped: spacing from pixdim, the y axis (running
// posterior to anterior in the file, against the viewer's frame) flipped, values scaled.
TEST_P(ConvertNifti, KeepsSpacingOrientationAndScaling)
{
    const bool gz = GetParam();
    TempDir dir;
    VolumeFixture::Nifti n;
    n.type = ScalarType::Int16;
    n.pixdim[0] = 1.f;
    n.pixdim[1] = 1.f;
    n.pixdim[2] = 3.f;
    // Index to RAS: x towards the left (radiological), y towards the front, z up.
    n.srow = {-1.f, 0, 0, 0, 0, 1.f, 0, 0, 0, 0, 3.f, 0};
    // A stored value q becomes 2q + 1. The check at the end applies the same formula.
    n.slope = 2.f;
    n.intercept = 1.f;
    std::vector<unsigned char> bytes = VolumeFixture::niftiHeader(n);
    const std::vector<unsigned char> data = VolumeFixture::elements(ScalarType::Int16, 60, false);
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The whole file, header included, is compressed, so the reader has to unpack it before it can
    // read anything.
    if (gz) bytes = VolumeFixture::compress(bytes, true);
    const std::string file = dir / (gz ? "head.nii.gz" : "head.nii");
    VolumeFixture::writeFile(file, "", bytes);

    const std::string out = dir / "tree";
    const auto run = ToolProcess::run("velk-convert", {out, file});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("1 step of 3x4x5 voxels of 1 x 1 x 3"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("velk-convert: voxel spacing 1 x 1 x 3 from the file"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("velk-convert: flipped y to follow the file's axis directions"),
              std::string::npos)
        << run.output;

    ozmConf::Configuration* c = loadTree(out);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get<osg::Vec3f>(c, "FLOWFIELD_DATA_SPACING"), osg::Vec3f(1.f, 1.f, 3.f));
    // The axes are in one unit here, so nothing is stretched, unlike the longitude/latitude/depth
    // grid of the ocean tests.
    EXPECT_EQ(get<float>(c, "FLOWFIELD_VERTICAL_EXAGGERATION"), 1.f);
    const std::vector<float> v = readVolume(out + "/osgVelk/images/flow.osgb");
    ASSERT_EQ(v.size(), 60u);
    for (int z = 0; z < 5; ++z) {
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 3; ++x) {
                // Index in the file of the voxel that lands at (x, y, z). With four rows, row y
                // comes from row 3 - y, so voxel (0, 0, 0) is element 9 of the file. A slice is 3
                // * 4 = 12 elements.
                const std::size_t stored = static_cast<std::size_t>(x + 3 * (3 - y) + 12 * z);
                EXPECT_EQ(v[static_cast<std::size_t>(x + 3 * y + 12 * z)],
                          static_cast<float>(VolumeFixture::value(ScalarType::Int16, stored) * 2.0 + 1.0))
                    << x << "," << y << "," << z;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndGzipped, ConvertNifti, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Gzipped" : "Plain"); });

// An ocean section: depth levels 0, 10, 30 and 60 m (positive down, uneven), latitude and
// longitude in degrees. The value is 100 - depth + x, so linear resampling is exact.
class ConvertOcean : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NetCdfFixture::Variable temp{"temp", false, NC_FLOAT, {}};
        temp.hasFillValue = true;
        temp.fillValue = -999.0;
        temp.units = "degC";
        for (double depth : kDepths) {
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 3; ++x) {
                    // One masked point at 30 m.
                    temp.values.push_back(depth == 30.0 && x == 0 && y == 0 ? -999.0 : 100.0 - depth + x);
                }
            }
        }
        NetCdfFixture::write(dir / "ocean.nc", 1, 4, 2, 3, {temp},
                             {{"z", std::vector<double>(kDepths, kDepths + 4), "m", "down"},
                              {"y", {10.0, 20.0}, "degrees_north"},
                              {"x", {0.0, 1.0, 2.0}, "degrees_east"}});
    }

    static constexpr double kDepths[4] = {0.0, 10.0, 30.0, 60.0};
    TempDir dir;
};

constexpr double ConvertOcean::kDepths[4];

TEST_F(ConvertOcean, SurfaceAtTheTopLevelsEvenValuesInterpolated)
{
    const std::string out = dir / "tree";
    const auto run = ToolProcess::run("velk-convert", {out, dir / "ocean.nc"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Finest step 10 m over 60 m: 7 even levels.
    EXPECT_NE(run.output.find("1 step of 3x2x7 voxels"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("flipped z (\"z\" is positive down), so that up is up"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("resampled z (\"z\") from 4 uneven points onto 7 even ones 10 m apart"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("vertical exaggeration 5000 for a longitude/latitude/depth grid"),
              std::string::npos)
        << run.output;

    ozmConf::Configuration* c = loadTree(out);
    ASSERT_NE(c, nullptr);
    const osg::Vec3f spacing = get<osg::Vec3f>(c, "FLOWFIELD_DATA_SPACING");
    // Degrees on the sphere: 1 degree of longitude at 15 degrees north, 10 of latitude.
    EXPECT_NEAR(spacing.x(), 111194.9 * std::cos(15.0 * M_PI / 180.0), 1.0);
    EXPECT_NEAR(spacing.y(), 1111949.3, 1.0);
    EXPECT_FLOAT_EQ(spacing.z(), 10.f);
    EXPECT_EQ(get<float>(c, "FLOWFIELD_VERTICAL_EXAGGERATION"), 5000.f);
    // The tree keeps what the source was and what was done to it, for the viewer's Data panel.
    EXPECT_EQ(text(c, "FLOWFIELD_SOURCE_TYPE"), "3x2x4 float");
    EXPECT_EQ(text(c, "FLOWFIELD_DATA_VARIABLE"), "temp");
    EXPECT_EQ(text(c, "FLOWFIELD_DATA_UNITS"), "degC");
    // The masked point covers the levels at 30 and 40 m.
    EXPECT_EQ(get<unsigned int>(c, "FLOWFIELD_DATA_MASKED"), 2u);
    std::vector<std::string> notes;
    for (int i = 1; c->hasKey("FLOWFIELD_SOURCE_NOTE_" + std::to_string(i)); ++i)
        notes.push_back(text(c, "FLOWFIELD_SOURCE_NOTE_" + std::to_string(i)));
    for (const char* done : {"flipped z (\"z\" is positive down), so that up is up",
                             "resampled z (\"z\") from 4 uneven points onto 7 even ones 10 m apart",
                             "vertical exaggeration 5000 for a longitude/latitude/depth grid"}) {
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [done](const std::string& note) {
            return note.find(done) == 0;
        })) << done;
    }

    const std::vector<float> v = readVolume(out + "/osgVelk/images/flow.osgb");
    ASSERT_EQ(v.size(), 3u * 2 * 7);
    for (int z = 0; z < 7; ++z) {
        const double depth = 60.0 - 10.0 * z; // z = 6, the top of the box, is the surface
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                const float value = v[static_cast<std::size_t>(x + 3 * y + 6 * z)];
                // Next to the masked point at 30 m a level takes its nearest point's value: NaN
                // at 30 and 40 m, the 60 m value at 50 m, the 10 m value at 20 m.
                if (x == 0 && y == 0 && (depth == 30.0 || depth == 40.0)) {
                    EXPECT_TRUE(std::isnan(value)) << "depth " << depth;
                } else if (x == 0 && y == 0 && (depth == 50.0 || depth == 20.0)) {
                    EXPECT_EQ(value, depth == 50.0 ? 40.f : 90.f) << "depth " << depth;
                } else {
                    EXPECT_NEAR(value, 100.0 - depth + x, 1e-4)
                        << "depth " << depth << " x " << x << " y " << y;
                }
            }
        }
    }
}

TEST_F(ConvertOcean, ExaggerationAndResolutionFromTheOptions)
{
    const std::string out = dir / "tree";
    // With at most 4 points along an axis, the 60 m are divided into three intervals of 20 m. The
    // exaggeration given replaces the 5000 the converter would choose.
    const auto run = ToolProcess::run(
        "velk-convert", {out, dir / "ocean.nc", "--vertical-exaggeration", "20", "--max-size", "4"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("3x2x4 voxels"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("onto 4 even ones 20 m apart"), std::string::npos) << run.output;
    ozmConf::Configuration* c = loadTree(out);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get<float>(c, "FLOWFIELD_VERTICAL_EXAGGERATION"), 20.f);
    EXPECT_FLOAT_EQ(get<osg::Vec3f>(c, "FLOWFIELD_DATA_SPACING").z(), 20.f);

    // Zero, a negative number and text that is no number are all treated as wrong arguments, with
    // exit code 2, not as failed conversions.
    for (const char* bad : {"0", "-2", "x"}) {
        const auto refused =
            ToolProcess::run("velk-convert", {out, dir / "ocean.nc", "--vertical-exaggeration", bad});
        EXPECT_EQ(refused.exitCode, 2) << bad << refused.output;
    }
    // A single level could not span the depth from 0 to 60 m, so a limit of 1 is refused with the
    // arguments too.
    const auto refused = ToolProcess::run("velk-convert", {out, dir / "ocean.nc", "--max-size", "1"});
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
}

TEST(ConvertTool, CompressedFileNoReaderTakesIsRefused)
{
    TempDir dir;
    const std::string text = "a note, not a volume\n";
    // The content is valid gzip, so the refusal is not about damaged data. The reader is chosen by
    // the ending in front of .gz, and the message must name that ending.
    VolumeFixture::writeFile(
        dir / "notes.txt.gz", "",
        VolumeFixture::compress(std::vector<unsigned char>(text.begin(), text.end()), true));
    const auto run = ToolProcess::run("velk-convert", {dir / "tree", dir / "notes.txt.gz"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("velk-convert: " + (dir / "notes.txt.gz") +
                              ": no reader for .txt files (inside the .gz)"),
              std::string::npos)
        << run.output;
}

TEST(ConvertTool, SeriesOfDifferentSpacingIsRefused)
{
    TempDir dir;
    // Stops short of the blank line that ends an NRRD header, so that each file can add its own
    // spacings line before it.
    const std::string head =
        "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\n";
    // Both files share size, type and voxels, which leaves the z spacing as the one thing that can
    // set them apart.
    const auto data = VolumeFixture::elements(ScalarType::Float32, 60, false);
    VolumeFixture::writeFile(dir / "a.nrrd", head + "spacings: 1 1 2\n\n", data);
    VolumeFixture::writeFile(dir / "b.nrrd", head + "spacings: 1 1 3\n\n", data);
    const auto run = ToolProcess::run("velk-convert", {dir / "tree", dir / "a.nrrd", dir / "b.nrrd"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // Names the second file, since each later step is measured against the first one.
    EXPECT_NE(run.output.find((dir / "b.nrrd") +
                              ": voxel spacing (1, 1, 3) differs from the first file's (1, 1, 2)"),
              std::string::npos)
        << run.output;
}

// The netCDF time axis becomes the tree's step times, with its units and calendar, when every
// file has one of the same units; a file without one leaves the times out.
struct StepTimesCase
{
    const char* name;
    std::vector<std::vector<double>> files; // times of each netCDF file's steps
    std::vector<std::string> units;         // of each file
    bool nrrdAfter;                         // a NRRD file follows
    const char* times;                      // FLOWFIELD_STEP_TIMES, "" for none
};

class ConvertStepTimes : public ::testing::TestWithParam<StepTimesCase>
{
};

TEST_P(ConvertStepTimes, FollowTheTimeAxis)
{
    const StepTimesCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> inputs;
    for (std::size_t f = 0; f < c.files.size(); ++f) {
        const int steps = static_cast<int>(c.files[f].size());
        NetCdfFixture::Variable v{"w", true, NC_FLOAT,
                                  std::vector<double>(static_cast<std::size_t>(steps) * 60, 1.0)};
        const std::string file = dir / ("step" + std::to_string(f) + ".nc");
        NetCdfFixture::write(file, steps, 5, 4, 3, {v}, {}, {c.files[f], c.units[f], "noleap"});
        inputs.push_back(file);
    }
    if (c.nrrdAfter) {
        VolumeFixture::writeFile(
            dir / "b.nrrd",
            "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\nendian: big\nencoding: raw\n\n",
            VolumeFixture::elements(ScalarType::Float32, 60, true));
        inputs.push_back(dir / "b.nrrd");
    }
    ozmTools::VolumeConverter converter(dir / "tree");
    std::string error;
    ASSERT_TRUE(converter.convert(inputs, error)) << error;
    ozmConf::Configuration* config = loadTree(dir / "tree");
    ASSERT_NE(config, nullptr);
    std::string times, units, calendar;
    if (std::string(c.times).empty()) {
        EXPECT_FALSE(config->hasKey("FLOWFIELD_STEP_TIMES"));
        EXPECT_FALSE(config->hasKey("FLOWFIELD_STEP_TIME_UNITS"));
        return;
    }
    EXPECT_TRUE(config->getString("FLOWFIELD_STEP_TIMES", times));
    EXPECT_EQ(times, c.times);
    EXPECT_TRUE(config->getString("FLOWFIELD_STEP_TIME_UNITS", units));
    EXPECT_EQ(units, c.units.front());
    EXPECT_TRUE(config->getString("FLOWFIELD_STEP_TIME_CALENDAR", calendar));
    EXPECT_EQ(calendar, "noleap");
}

INSTANTIATE_TEST_SUITE_P(
    ConvertTool, ConvertStepTimes,
    ::testing::Values(
        StepTimesCase{"oneFile", {{0.0, 0.25, 59.5}}, {"days since 2000-01-01"}, false, "0 0.25 59.5"},
        // All the digits a distant reference needs.
        StepTimesCase{"oneStep", {{1234567890.125}}, {"seconds since 1970-01-01"}, false, "1234567890.125"},
        StepTimesCase{"twoFiles",
                      {{0.0, 6.0}, {12.0, 18.0}},
                      {"hours since 2000-01-01", "hours since 2000-01-01"},
                      false,
                      "0 6 12 18"},
        StepTimesCase{
            "otherUnits", {{0.0}, {1.0}}, {"days since 2000-01-01", "days since 2001-01-01"}, false, ""},
        StepTimesCase{"aFileWithoutTime", {{0.0}}, {"days since 2000-01-01"}, true, ""}),
    [](const ::testing::TestParamInfo<StepTimesCase>& info) { return info.param.name; });

TEST(ConvertTool, VtkCollectionBecomesASeriesWithItsTimes)
{
    // Three steps of two arrays, listed out of the order of their times.
    TempDir dir;
    const double times[] = {2.0, 0.5, 1.25};
    const std::size_t shifts[] = {20, 0, 10};
    std::vector<std::pair<double, std::string>> entries;
    for (int i = 0; i < 3; ++i) {
        VtkFixture::Image step;
        step.compressed = true;
        step.spacing = "0.5 0.5 2";
        step.arrays = {{"id", ScalarType::Int16}, {"p", ScalarType::Float32}};
        step.shift = shifts[i];
        const std::string name = "step" + std::to_string(i) + ".vti";
        VolumeFixture::writeFile(dir / name, VtkFixture::vti(step));
        entries.emplace_back(times[i], name);
    }
    VolumeFixture::writeFile(dir / "run.pvd", VtkFixture::pvd(entries));
    const std::string out = dir / "tree";

    const auto ambiguous = ToolProcess::run("velk-convert", {out, dir / "run.pvd"});
    EXPECT_NE(ambiguous.exitCode, 0);
    EXPECT_NE(ambiguous.output.find("several point data arrays (id, p): choose one with --var NAME"),
              std::string::npos)
        << ambiguous.output;

    const auto run = ToolProcess::run("velk-convert", {out, dir / "run.pvd", "--var", "p"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("series tree in " + out + ": 3 steps of 3x4x5 voxels of 0.5 x 0.5 x 2"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("step times 0.5 to 2 from the collection"), std::string::npos) << run.output;

    ozmConf::Configuration* c = loadTree(out);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(get<unsigned int>(c, "FLOWFIELD_DATA_NUM_FILES"), 3u);
    EXPECT_EQ(get<osg::Vec3f>(c, "FLOWFIELD_DATA_SPACING"), osg::Vec3f(0.5f, 0.5f, 2.f));
    std::string stepTimes;
    EXPECT_TRUE(c->getString("FLOWFIELD_STEP_TIMES", stepTimes));
    EXPECT_EQ(stepTimes, "0.5 1.25 2");
    // The steps in the order of their times: the array p of each file, shifted by its step.
    for (unsigned int step = 0; step < 3; ++step) {
        const std::vector<float> values =
            readVolume(out + "/osgVelk/osgQuillOut/flow_000" + std::to_string(step) + ".osgb");
        ASSERT_EQ(values.size(), 60u);
        for (std::size_t i = 0; i < 60; ++i) {
            ASSERT_EQ(values[i], VolumeFixture::value(ScalarType::Float32, i + 1 + 10 * step))
                << "step " << step << " element " << i;
        }
    }
}

TEST(ConvertTool, LegacyVtkArrayChosenByName)
{
    TempDir dir;
    VtkFixture::Image image;
    image.arrays = {{"id", ScalarType::Int16}, {"velocity", ScalarType::Float32, 3}};
    VolumeFixture::writeFile(dir / "v.vtk", VtkFixture::legacy(image, true));
    const std::string out = dir / "tree";
    const auto run = ToolProcess::run("velk-convert", {out, dir / "v.vtk", "--var", "id"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Int16 values (k - 48) * 611 for k = i % 97 of 60 points: -48 * 611 to 11 * 611.
    EXPECT_NE(run.output.find("1 step of 3x4x5 voxels, data range [-29328, 6721]"), std::string::npos)
        << run.output;
    const auto vectors = ToolProcess::run("velk-convert", {out, dir / "v.vtk", "--var", "velocity"});
    ASSERT_EQ(vectors.exitCode, 0) << vectors.output;
    EXPECT_NE(vectors.output.find("3-channel data were converted to their magnitude"), std::string::npos)
        << vectors.output;
}
