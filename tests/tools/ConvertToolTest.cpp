// velk-convert: files of the supported formats become complete trees (static or series) with
// the data range and histogram over all steps; mismatched series, bad files and bad arguments
// fail with a message naming the cause; netCDF time steps and fill values.
#include "NetCdfFixture.h"
#include "ToolProcess.h"
#include "VolumeFixture.h"

#include "ozmConf/ConfigManager.h"
#include "tools/VolumeConverter.h"

#include <osgDB/ReadFile>

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>

namespace fs = std::filesystem;
using ozmIO::ScalarType;
using velktest::NetCdfFixture;
using velktest::TempDir;
using velktest::ToolProcess;
using velktest::VolumeFixture;

namespace {

// A 3 x 4 x 5 uint16 NRRD whose element i is base + 10 i.
void writeNrrdU16(const std::string& path, int base)
{
    std::vector<unsigned char> data(60 * 2);
    for (int i = 0; i < 60; ++i) {
        const std::uint16_t v = static_cast<std::uint16_t>(base + 10 * i);
        std::memcpy(data.data() + 2 * i, &v, 2);
    }
    VolumeFixture::writeFile(
        path, "NRRD0004\ntype: ushort\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\n\n", data);
}

std::vector<float> readVolume(const std::string& path)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
    if (!image || image->getDataType() != GL_FLOAT) return {};
    const float* v = reinterpret_cast<const float*>(image->data());
    return std::vector<float>(v, v + static_cast<std::size_t>(image->s()) * image->t() * image->r());
}

ozmConf::Configuration* loadTree(const std::string& root)
{
    ozmConf::ConfigManager* manager = ozmConf::ConfigManager::instance(true);
    if (!manager->loadConfig(root + "/osgVelk/config/velk.ozmConf")) return nullptr;
    return manager->getConfig();
}

template <typename T>
T get(ozmConf::Configuration* c, const char* key)
{
    T v{};
    osg::Uniform* u = c->getUniform(key);
    EXPECT_TRUE(u && u->get(v)) << key;
    return v;
}

double histogramTotal(const std::string& root)
{
    osg::ref_ptr<osg::Image> hist = osgDB::readRefImageFile(root + "/osgVelk/images/histogram.osgb");
    if (!hist || hist->getTotalSizeInBytes() < 2048) return -1;
    const float* b = reinterpret_cast<const float*>(hist->data());
    return std::accumulate(b, b + 512, 0.0);
}

} // namespace

TEST(ConvertTool, TwoFilesMakeACompleteSeriesInDataUnits)
{
    TempDir dir;
    writeNrrdU16(dir / "a.nrrd", 100);
    writeNrrdU16(dir / "b.nrrd", 3000);
    const std::string out = dir / "tree";
    const auto run = ToolProcess::run("velk-convert", {out, dir / "a.nrrd", dir / "b.nrrd"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("2 steps of 3x4x5 voxels, data range [100, 3590]"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find('\r'), std::string::npos) << "progress line written to a file";

    ozmConf::Configuration* c = loadTree(out);
    ASSERT_NE(c, nullptr);
    for (const char* key :
         {"USE_SINGLE_VOLUME_TEXTURE", "FLOWFIELD_DATA_MIN", "FLOWFIELD_DATA_MAX", "FLOWFIELD_DATA_NUM_FILES",
          "FLOWFIELD_DATA_DIM", "FLOWFIELD_RING_SIZE", "FLOWFIELD_PRELOADTIME", "FLOWFIELD_STEP_DURATION",
          "FLOWFIELD_LOOP", "FLOWFIELD_HIST_MIN", "FLOWFIELD_HIST_MAX"}) {
        EXPECT_NE(c->getUniform(key), nullptr) << key;
    }
    std::string s;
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
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(first[i], 100.f + 10 * i);
        EXPECT_EQ(second[i], 3000.f + 10 * i);
    }
    EXPECT_EQ(histogramTotal(out), 120.0);
    for (const char* shader :
         {"raycaster.vsh", "raycaster.fsh", "raycasterAnimation.vsh", "raycasterAnimation.fsh"}) {
        EXPECT_TRUE(fs::is_regular_file(out + "/osgVelk/shader/" + shader)) << shader;
    }
}

TEST(ConvertTool, OneFileMakesAStaticTree)
{
    TempDir dir;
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
    std::string name;
    ASSERT_TRUE(c->getString("SINGLE_VOLUME_TEXTURE", name));
    const std::vector<float> v = readVolume(out + "/osgVelk/images/" + name);
    ASSERT_EQ(v.size(), 60u);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(v[i], static_cast<float>(VolumeFixture::value(ScalarType::Float64, i)));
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
    VolumeFixture::writeFile(
        dir / "cut.nrrd",
        "NRRD0004\ntype: ushort\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\n\n",
        VolumeFixture::elements(ScalarType::UInt16, 50, false));
    const auto run = ToolProcess::run("velk-convert", {dir / "tree", dir / "a.nrrd", dir / "b.nrrd",
                                                       dir / m.differing, dir / "small.nrrd"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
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
    EXPECT_NE(wrong.output.find("no variable \"pressure\""), std::string::npos) << wrong.output;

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
    EXPECT_EQ(get<float>(c, "FLOWFIELD_DATA_MIN"), 50.f);
    EXPECT_EQ(get<float>(c, "FLOWFIELD_DATA_MAX"), 53.5f);
    const std::vector<float> v = readVolume(out + "/osgVelk/images/flow.osgb");
    ASSERT_EQ(v.size(), 8u);
    EXPECT_TRUE(std::isnan(v[3]));
    EXPECT_EQ(v[7], 53.5f);
}

TEST(ConvertTool, NetCdfAndNrrdStepsOfOneSizeMakeOneSeries)
{
    // netCDF's last dimension is x, NRRD's first: both files hold the same voxels in the same order.
    TempDir dir;
    NetCdfFixture::Variable v{"density", false, NC_FLOAT, {}};
    for (int i = 0; i < 60; ++i)
        v.values.push_back(VolumeFixture::value(ScalarType::Float32, i));
    NetCdfFixture::write(dir / "a.nc", 1, 5, 4, 3, {v});
    VolumeFixture::writeFile(
        dir / "b.nrrd", "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\nendian: big\nencoding: raw\n\n",
        VolumeFixture::elements(ScalarType::Float32, 60, true));
    const std::string out = dir / "tree";
    const auto run = ToolProcess::run("velk-convert", {out, dir / "a.nc", dir / "b.nrrd"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(readVolume(out + "/osgVelk/osgQuillOut/flow_0000.osgb"),
              readVolume(out + "/osgVelk/osgQuillOut/flow_0001.osgb"));
    EXPECT_EQ(readVolume(out + "/osgVelk/osgQuillOut/flow_0000.osgb").size(), 60u);
}

TEST(VolumeConverter, ChannelsBecomeTheirMagnitude)
{
    osg::ref_ptr<osg::Image> rgb = new osg::Image;
    rgb->allocateImage(2, 1, 1, GL_RGB, GL_FLOAT);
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

TEST_P(ConvertBadArguments, ShowUsage)
{
    const auto run = ToolProcess::run("velk-convert", GetParam().args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("usage: velk-convert"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertBadArguments,
    ::testing::Values(ConvertArgs{"Nothing", {}, "no output tree given"},
                      ConvertArgs{"NoInput", {"out"}, "no input file given"},
                      ConvertArgs{"VarWithoutName", {"out", "a.nc", "--var"}, "--var needs"},
                      ConvertArgs{"UnknownOption", {"out", "a.nc", "--fast"}, "unknown option"}),
    [](const auto& info) { return std::string(info.param.name); });
