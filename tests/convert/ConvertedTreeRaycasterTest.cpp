// Trees written by the converter build a valid ray-casting scene, static and series; and a
// NRRD volume named directly in a configuration opens through the registered readers.
#include "ToolProcess.h"
#include "VolumeFixture.h"

#include "convert/VolumeConverter.h"
#include "raycast/SceneBuilder.h"
#include "readers/RegisterReaders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using ozmIO::ScalarType;
using velktest::TempDir;
using velktest::VolumeFixture;

namespace {

void writeNrrd(const std::string& path, bool bigEndian)
{
    VolumeFixture::writeFile(
        path,
        std::string("NRRD0004\ntype: short\ndimension: 3\nsizes: 8 4 2\nendian: ") +
            (bigEndian ? "big" : "little") + "\nencoding: gzip\n\n",
        VolumeFixture::compress(VolumeFixture::elements(ScalarType::Int16, 64, bigEndian), true));
}

enum class Tree { ConvertedSeries, ConvertedStatic, NrrdNamedInConfig };

class ConvertedTree : public ::testing::TestWithParam<Tree>
{
protected:
    void SetUp() override { ozmIO::registerReaders(); }
};

} // namespace

TEST_P(ConvertedTree, BuildsAValidScene)
{
    TempDir dir;
    writeNrrd(dir / "a.nrrd", false);
    writeNrrd(dir / "b.nrrd", true);
    const std::string root = dir / "tree";
    std::vector<std::string> inputs{dir / "a.nrrd"};
    if (GetParam() == Tree::ConvertedSeries) inputs.push_back(dir / "b.nrrd");

    ozmTools::VolumeConverter converter(root);
    std::string error;
    ASSERT_TRUE(converter.convert(inputs, error)) << error;

    if (GetParam() == Tree::NrrdNamedInConfig) {
        // The user's file itself as the static volume: no conversion of the voxels.
        fs::copy_file(dir / "a.nrrd", root + "/osgVelk/images/a.nrrd");
        const std::string config = root + "/osgVelk/config/velk.ozmConf";
        std::ifstream in(config);
        std::stringstream text;
        text << in.rdbuf();
        in.close();
        const std::string edited =
            std::regex_replace(text.str(), std::regex("SINGLE_VOLUME_TEXTURE = \"flow.osgb\""),
                               "SINGLE_VOLUME_TEXTURE = \"a.nrrd\"");
        ASSERT_NE(edited, text.str());
        std::ofstream(config) << edited;
        fs::remove(root + "/osgVelk/images/flow.osgb");
    }

    // As the viewer builds it at realisation.
    RayCaster::SceneBuilder::Scene built = RayCaster::SceneBuilder::build(root);
    ASSERT_NE(built.config, nullptr);
    EXPECT_TRUE(built.isValid());
    ASSERT_TRUE(built.raycaster.valid());
    RayCaster::Raycaster* scene = built.raycaster.get();
    EXPECT_TRUE(scene->isValid());
    EXPECT_NE(scene->getRootNode(), nullptr);
    EXPECT_EQ(scene->isSingleVolume(), GetParam() != Tree::ConvertedSeries);
    ASSERT_NE(scene->getExtents(), nullptr);
    EXPECT_EQ(*scene->getExtents(), osg::Vec3f(1.f, 0.5f, 0.25f));
    ASSERT_NE(built.histogram, nullptr);
    EXPECT_NE(built.histogram->getHistogram(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Trees, ConvertedTree,
                         ::testing::Values(Tree::ConvertedSeries, Tree::ConvertedStatic,
                                           Tree::NrrdNamedInConfig),
                         [](const auto& info) {
                             switch (info.param) {
                             case Tree::ConvertedSeries: return std::string("ConvertedSeries");
                             case Tree::ConvertedStatic: return std::string("ConvertedStatic");
                             default: return std::string("NrrdNamedInConfig");
                             }
                         });
