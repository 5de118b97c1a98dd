// Raw NRRD and MetaImage volumes read a slab at a time give the values the readers give for the
// whole volume; files that need the whole volume are refused; velk-convert --bricks turns one
// into a tree with a brick store.
#include "ToolProcess.h"
#include "VolumeFixture.h"

#include "bricks/BrickStore.h"
#include "convert/VolumeConverter.h"
#include "readers/RawVolumeSlabs.h"
#include "readers/RegisterReaders.h"

#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using ozmIO::ScalarType;
using velktest::TempDir;
using velktest::ToolProcess;
using velktest::VolumeFixture;

namespace {

constexpr int kX = 5, kY = 4, kZ = 7;
constexpr std::size_t kCount = kX * kY * kZ;

struct SlabCase
{
    const char* name;
    const char* file;
    ScalarType type;
    bool bigEndian;
};

// The header for a volume of kX x kY x kZ; detached files put their data into data.raw.
void writeVolume(const TempDir& dir, const SlabCase& c)
{
    const std::vector<unsigned char> data = VolumeFixture::elements(c.type, kCount, c.bigEndian);
    const std::string file = c.file;
    const std::string sizes = std::to_string(kX) + " " + std::to_string(kY) + " " + std::to_string(kZ);
    if (file == "v.nrrd" || file == "v.nhdr") {
        const bool detached = file == "v.nhdr";
        VolumeFixture::writeFile(
            dir / file,
            std::string("NRRD0004\ntype: ") + VolumeFixture::nrrdTypeName(c.type) +
                "\ndimension: 3\nsizes: " + sizes + "\nendian: " + (c.bigEndian ? "big" : "little") +
                "\nencoding: raw\nspacings: 1 2 3\n" + (detached ? "data file: data.raw\n" : "") + "\n",
            detached ? std::vector<unsigned char>{} : data);
        if (detached) VolumeFixture::writeFile(dir / "data.raw", "", data);
    } else {
        const bool detached = file == "v.mhd";
        VolumeFixture::writeFile(dir / file,
                                 std::string("ObjectType = Image\nNDims = 3\nDimSize = ") + sizes +
                                     "\nElementType = " + VolumeFixture::metaTypeName(c.type) +
                                     "\nBinaryDataByteOrderMSB = " + (c.bigEndian ? "True" : "False") +
                                     (detached ? "\nHeaderSize = -1\nElementDataFile = data.raw\n"
                                               : "\nElementDataFile = LOCAL\n"),
                                 detached ? std::vector<unsigned char>{} : data);
        // A detached file with a head of its own that HeaderSize = -1 skips.
        if (detached) VolumeFixture::writeFile(dir / "data.raw", "junk before the data", data);
    }
}

class RawSlabs : public ::testing::TestWithParam<SlabCase>
{
protected:
    void SetUp() override { ozmIO::registerReaders(); }
};

} // namespace

TEST_P(RawSlabs, GiveTheReadersValues)
{
    TempDir dir;
    writeVolume(dir, GetParam());
    const std::string path = dir / GetParam().file;
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
    ASSERT_TRUE(image.valid());
    std::string error;
    osg::ref_ptr<osg::Image> whole = ozmTools::VolumeConverter::toScalarFloat(*image, error);
    ASSERT_TRUE(whole.valid()) << error;

    ozmIO::RawVolumeSlabs slabs;
    ASSERT_TRUE(slabs.open(path, error)) << error;
    EXPECT_EQ(slabs.header().dims, (std::array<std::uint64_t, 3>{{kX, kY, kZ}}));
    std::vector<float> values(kCount);
    // Two slabs of uneven size.
    ASSERT_TRUE(slabs.read(0, 3, values.data(), error)) << error;
    ASSERT_TRUE(slabs.read(3, kZ - 3, values.data() + 3 * kX * kY, error)) << error;
    const float* want = reinterpret_cast<const float*>(whole->data());
    for (std::size_t i = 0; i < kCount; ++i)
        ASSERT_EQ(values[i], want[i]) << "voxel " << i;
    EXPECT_FALSE(slabs.read(kZ, 1, values.data(), error));
}

INSTANTIATE_TEST_SUITE_P(Files, RawSlabs,
                         ::testing::Values(SlabCase{"NrrdFloat", "v.nrrd", ScalarType::Float32, false},
                                           SlabCase{"NhdrUShortBig", "v.nhdr", ScalarType::UInt16, true},
                                           SlabCase{"MhaInt8", "v.mha", ScalarType::Int8, false},
                                           SlabCase{"MhdDoubleBigSkip", "v.mhd", ScalarType::Float64, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RawSlabsRefuse, WhatNeedsTheWholeVolume)
{
    TempDir dir;
    const std::vector<unsigned char> data = VolumeFixture::elements(ScalarType::Int16, kCount * 3, false);
    const std::string head = "NRRD0004\ntype: short\ndimension: ";
    VolumeFixture::writeFile(dir / "gz.nrrd", head + "3\nsizes: 5 4 7\nendian: little\nencoding: gzip\n\n",
                             VolumeFixture::compress(data, true));
    VolumeFixture::writeFile(dir / "rgb.nrrd", head + "4\nsizes: 3 5 4 7\nendian: little\nencoding: raw\n\n",
                             data);
    VolumeFixture::writeFile(dir / "short.nrrd", head + "3\nsizes: 50 4 7\nendian: little\nencoding: raw\n\n",
                             data);
    for (const auto& [file, reason] : {std::pair<std::string, std::string>{"gz.nrrd", "compressed data"},
                                       {"rgb.nrrd", "3 channels"},
                                       {"short.nrrd", "truncated data: 2800 bytes expected, 840 present"},
                                       {"x.nii", "only NRRD and MetaImage"}}) {
        ozmIO::RawVolumeSlabs slabs;
        std::string error;
        EXPECT_FALSE(slabs.open(dir / file, error)) << file;
        EXPECT_NE(error.find(reason), std::string::npos) << file << ": " << error;
    }
}

TEST(ConvertBricks, WritesATreeWithAStore)
{
    TempDir dir;
    writeVolume(dir, SlabCase{"", "v.nhdr", ScalarType::UInt16, true});
    const ToolProcess::Result r =
        ToolProcess::run("velk-convert", {dir / "tree", dir / "v.nhdr", "--bricks", "--codec", "zstd"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("a brick store of 5x4x7 voxels"), std::string::npos) << r.output;
    ozmBricks::BrickStore store;
    std::string error;
    ASSERT_TRUE(store.open(dir / "tree/osgVelk/images/flow.bricks", error)) << error;
    EXPECT_EQ(store.layout().dimensions(), (ozmBricks::BrickLayout::Size{{kX, kY, kZ}}));
    EXPECT_EQ(store.codec().kind(), ozmBricks::BrickCodec::Kind::Zstd);
    std::vector<float> level(kCount);
    ASSERT_TRUE(store.readLevel(0, level.data(), 1, error)) << error;
    for (std::size_t i = 0; i < kCount; ++i)
        ASSERT_EQ(level[i], static_cast<float>(VolumeFixture::value(ScalarType::UInt16, i))) << i;

    const ToolProcess::Result several =
        ToolProcess::run("velk-convert", {dir / "t2", dir / "v.nhdr", dir / "v.nhdr", "--bricks"});
    EXPECT_EQ(several.exitCode, 2) << several.output;
    const ToolProcess::Result badCodec =
        ToolProcess::run("velk-convert", {dir / "t2", dir / "v.nhdr", "--bricks", "--codec", "lz4"});
    EXPECT_EQ(badCodec.exitCode, 2) << badCodec.output;
}
