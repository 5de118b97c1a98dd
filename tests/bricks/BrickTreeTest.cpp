// A tree whose static volume is a brick store: it opens as one image at the finest level
// within the limits, says which, and the scene the viewer builds on it is complete.
#include "NotifyCapture.h"
#include "ToolProcess.h"

#include "bricks/BrickStore.h"
#include "convert/BrickTreeWriter.h"
#include "convert/DataTreeWriter.h"
#include "raycast/SceneBuilder.h"
#include "readers/RegisterReaders.h"
#include "readers/VolumeGeometry.h"

#include <osg/Texture3D>
#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

using velktest::NotifyCapture;
using velktest::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr int kSide = 40;

float field(std::int64_t x, std::int64_t y, std::int64_t z)
{
    return static_cast<float>(x + 2 * y) * 0.01f + static_cast<float>(z % 7);
}

// A static tree of a 40^3 store in bricks of 16 with levels down to 10 a side: 40, 20, 10.
std::string writeTree(const TempDir& dir, const std::string& extraConfig = "")
{
    const std::string root = dir / "tree";
    ozmTools::DataTreeWriter tree(root, false);
    std::string error;
    EXPECT_TRUE(tree.prepare(error)) << error;
    ozmTools::BrickTreeWriter::Settings settings;
    settings.codec = ozmBricks::BrickCodec(ozmBricks::BrickCodec::Kind::Zstd);
    settings.brickSize = 16;
    settings.threads = 2;
    settings.coarsestSide = 10;
    const auto source = [](std::int64_t z0, std::int64_t count, float* out, std::string&) {
        for (std::int64_t z = z0; z < z0 + count; ++z)
            for (std::int64_t y = 0; y < kSide; ++y)
                for (std::int64_t x = 0; x < kSide; ++x)
                    *out++ = field(x, y, z);
        return true;
    };
    EXPECT_TRUE(ozmTools::BrickTreeWriter::write(tree, {{kSide, kSide, kSide}}, source, settings, error))
        << error;
    EXPECT_TRUE(tree.finish(error)) << error;
    if (!extraConfig.empty()) std::ofstream(tree.configPath(), std::ios::app) << extraConfig;
    return root;
}

struct LevelCase
{
    const char* name;
    const char* options;
    int side;
    bool warned;
};

class StoreLevel : public ::testing::TestWithParam<LevelCase>
{
protected:
    void SetUp() override { ozmIO::registerReaders(); }
};

} // namespace

TEST_P(StoreLevel, OpensTheFinestLevelWithinTheLimits)
{
    TempDir dir;
    const std::string root = writeTree(dir);
    const std::string store = root + "/osgVelk/images/flow.bricks";
    ASSERT_TRUE(ozmBricks::BrickStore::isStore(store));
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options(GetParam().options);
    NotifyCapture log;
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(store, options.get());
    ASSERT_TRUE(image.valid()) << log.dump();
    const int side = GetParam().side;
    EXPECT_EQ(image->s(), side);
    EXPECT_EQ(image->t(), side);
    EXPECT_EQ(image->r(), side);
    EXPECT_EQ(image->getDataType(), static_cast<GLenum>(GL_FLOAT));
    const int level = side == 40 ? 0 : side == 20 ? 1 : 2;
    const std::string line =
        "ReaderWriterBricks::readImage(): " + store + ": showing level " + std::to_string(level) + " of 3, " +
        std::to_string(side) + "x" + std::to_string(side) + "x" + std::to_string(side) +
        " voxels of the data's 40x40x40" + (level > 0 ? " (the finer levels exceed the limits)" : "");
    EXPECT_EQ(log.count(line, GetParam().warned ? osg::WARN : osg::NOTICE), 1) << log.dump();

    // A coarser level keeps the data's box; its voxels are the means of the data's.
    osg::Vec3d spacing;
    EXPECT_EQ(ozmIO::VolumeGeometry::spacing(*image, spacing), level > 0);
    if (level > 0) {
        EXPECT_EQ(spacing, osg::Vec3d(40.0 / side, 40.0 / side, 40.0 / side));
    }
    const float* v = reinterpret_cast<const float*>(image->data());
    const int f = 40 / side;
    float sum = 0.f;
    for (int k = 0; k < f; ++k)
        for (int j = 0; j < f; ++j)
            for (int i = 0; i < f; ++i)
                sum += field(f * 3 + i, f * 2 + j, f + k);
    EXPECT_NEAR(v[(1 * side + 2) * side + 3], sum / static_cast<float>(f * f * f), 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Limits, StoreLevel,
                         ::testing::Values(LevelCase{"Defaults", "", 40, false},
                                           LevelCase{"SideFits", "bricksMaxSide=40", 40, false},
                                           LevelCase{"SideOneLess", "bricksMaxSide=39", 20, true},
                                           LevelCase{"Bytes", "bricksMaxBytes=32000", 20, true},
                                           LevelCase{"NothingFits", "bricksMaxSide=4", 10, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BrickTree, TheViewersSceneOpensAtTheConfiguredLevel)
{
    ozmIO::registerReaders();
    for (const auto& [config, side] : {std::pair<std::string, int>{"", 40},
                                       std::pair<std::string, int>{"FLOWFIELD_BRICKS_MAX_SIDE = 32\n", 20}}) {
        TempDir dir;
        const std::string root = writeTree(dir, config);
        RayCaster::SceneBuilder::Scene built = RayCaster::SceneBuilder::build(root);
        ASSERT_TRUE(built.isValid()) << config;
        ASSERT_TRUE(built.raycaster.valid());
        const osg::Texture3D* texture = built.raycaster->getVolumeTexture();
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(texture->getImage(), nullptr);
        EXPECT_EQ(texture->getImage()->s(), side) << config;
        EXPECT_EQ(texture->getImage()->r(), side) << config;
        ASSERT_NE(built.raycaster->getExtents(), nullptr);
        EXPECT_EQ(*built.raycaster->getExtents(), osg::Vec3f(1.f, 1.f, 1.f));
        ASSERT_NE(built.histogram, nullptr);
    }
}

TEST(BrickTree, TreeHistogramAndRangeAreTheStores)
{
    TempDir dir;
    const std::string root = writeTree(dir);
    ozmBricks::BrickStore store;
    std::string error;
    ASSERT_TRUE(store.open(root + "/osgVelk/images/flow.bricks", error)) << error;
    EXPECT_EQ(store.dataMin(), 0.f);
    EXPECT_EQ(store.dataMax(), field(39, 39, 6));
    double total = 0.0;
    for (double h : store.histogram())
        total += h;
    EXPECT_EQ(total, 40.0 * 40.0 * 40.0);
    std::ifstream config(root + "/osgVelk/config/velk.ozmConf");
    const std::string text((std::istreambuf_iterator<char>(config)), {});
    EXPECT_NE(text.find("SINGLE_VOLUME_TEXTURE = \"flow.bricks\""), std::string::npos) << text;
}

TEST(BrickTree, AFolderThatIsNoStoreIsRefused)
{
    ozmIO::registerReaders();
    TempDir dir;
    fs::create_directories(dir / "empty.bricks");
    std::ofstream(dir / "damaged.bricks") << "not a folder";
    fs::create_directories(dir / "bad.bricks");
    std::ofstream(dir / "bad.bricks/index.toml") << "format = \"velk-bricks\"\nversion = 7\n";
    NotifyCapture log;
    for (const char* name : {"empty.bricks", "damaged.bricks", "bad.bricks"})
        EXPECT_FALSE(osgDB::readRefImageFile(dir / name).valid()) << name;
    EXPECT_EQ(log.countContaining("ReaderWriterBricks::readImage(): " + (dir / "bad.bricks/index.toml") +
                                  ": unknown version"),
              1)
        << log.dump();
}
