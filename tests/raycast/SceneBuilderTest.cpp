// The scene builder: what it makes of a data tree named explicitly, how far a failing build
// gets, and building one tree after another as a running viewer does when it opens new data.
#include "NotifyCapture.h"
#include "TestTree.h"

#include "ozmConf/ConfigManager.h"
#include "ozmConf/Configuration.h"
#include "ozmUtil/SimulationStamp.h"
#include "raycast/SceneBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using RayCaster::SceneBuilder;
using velktest::NotifyCapture;
using velktest::ScopedEnv;
using velktest::TestTree;

namespace {

// A static tree: a volume of the given size, a histogram of one value, shaders, and the
// configuration (when one is given).
struct StaticTree
{
    // Holds the keys of a single-volume scene. Every line, the last included, ends in a newline,
    // so `extra` is appended as whole lines and should bring its own. The step duration is left
    // out, which lets a test add one or see the default.
    static std::string config(const std::string& extra = "")
    {
        return "USE_SINGLE_VOLUME_TEXTURE = true\n"
               "SINGLE_VOLUME_TEXTURE = \"volume.osgb\"\n"
               "FLOWFIELD_DATA_MIN = 0.0\n"
               "FLOWFIELD_DATA_MAX = 1.0\n"
               "FLOWFIELD_HIST_MIN = 0.0\n"
               "FLOWFIELD_HIST_MAX = 1000.0\n"
               "FLOWFIELD_HIST_DATA_FILE_NAME = \"hist.osgb\"\n" +
               extra;
    }

    // The volume measures 8 x 8 x depth and the longest side of the box becomes 1, so the depth
    // tells two trees apart: 4 gives a box 0.5 deep, 2 gives 0.25. All 512 histogram values are
    // equal, which makes each entry read back predictable.
    StaticTree(int depth, float histogramValue, const std::string& configText)
    {
        tree.copyShaders();
        tree.writeImage("images/volume.osgb", *velktest::makeConstantVolume(8, 8, depth, 0.5f));
        osg::ref_ptr<osg::Image> hist = new osg::Image;
        hist->allocateImage(512, 1, 1, GL_LUMINANCE, GL_FLOAT);
        float* values = reinterpret_cast<float*>(hist->data());
        std::fill(values, values + 512, histogramValue);
        tree.writeImage("images/hist.osgb", *hist);
        // An empty text writes no file at all, which is how the NoConfig case gets a tree without
        // a configuration.
        if (!configText.empty()) tree.writeText("config/velk.ozmConf", configText);
    }

    TestTree tree;
};

class SceneBuilderTest : public ::testing::Test
{
protected:
    // The manager is reached through a static accessor and so shared by the tests of one process.
    // Renewing it before and after each test keeps a configuration loaded by one from reaching the
    // next.
    void SetUp() override { ozmConf::ConfigManager::instance(true); }
    void TearDown() override { ozmConf::ConfigManager::instance(true); }
};

TEST_F(SceneBuilderTest, BuildsTheTreeItIsGivenNotTheEnvironments)
{
    StaticTree named(4, 250.f, StaticTree::config());
    // A valid tree of another shape on FARROW_FILE_PATH must not be the one read.
    StaticTree decoy(8, 500.f, StaticTree::config());
    ScopedEnv env("FARROW_FILE_PATH", decoy.tree.root().c_str());

    NotifyCapture log(osg::WARN);
    SceneBuilder::Scene scene = SceneBuilder::build(named.tree.root());
    ASSERT_TRUE(scene.isValid()) << log.dump();
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
    // The scene owns its configuration; the manager keeps none that a later load could replace
    // under the ray caster.
    ASSERT_NE(scene.config, nullptr);
    EXPECT_EQ(ozmConf::ConfigManager::instance(false)->getConfig(), nullptr);

    ASSERT_TRUE(scene.raycaster.valid());
    EXPECT_EQ(scene.raycaster->getBasePath(), named.tree.root() + "/osgVelk/");
    EXPECT_EQ(*scene.raycaster->getExtents(), osg::Vec3f(1.f, 1.f, 0.5f));
    ASSERT_NE(scene.histogram, nullptr);
    ASSERT_NE(scene.histogram->getHistogram(), nullptr);
    EXPECT_FLOAT_EQ(scene.histogram->getHistogram()[0], 128.f);
    // Initialised from the configuration, not started: the caller starts it.
    ASSERT_TRUE(scene.clock.valid());
    EXPECT_EQ(scene.clock->getState(), ozmUtil::SimulationStamp::STOPPED);
    EXPECT_FLOAT_EQ(scene.clock->getStepDuration(), 0.1f);
}

TEST_F(SceneBuilderTest, AConfigurationChangedByTheCallerIsTheOneBuiltOn)
{
    StaticTree tree(8, 250.f, StaticTree::config("FLOWFIELD_STEP_DURATION = 0.5\n"));
    std::unique_ptr<ozmConf::Configuration> config = SceneBuilder::loadConfiguration(tree.tree.root());
    ASSERT_NE(config, nullptr);
    const ozmConf::Configuration* given = config.get();
    // The tree names no series: asked for one, the build fails on the series' keys.
    config->setUniform("USE_SINGLE_VOLUME_TEXTURE", new osg::Uniform("USE_SINGLE_VOLUME_TEXTURE", false));
    config->setUniform("FLOWFIELD_STEP_DURATION", new osg::Uniform("FLOWFIELD_STEP_DURATION", 0.25f));

    NotifyCapture log(osg::WARN);
    SceneBuilder::Scene scene = SceneBuilder::build(tree.tree.root(), std::move(config));
    EXPECT_EQ(scene.status, SceneBuilder::SCENE_FAILED);
    EXPECT_EQ(scene.config.get(), given);
    EXPECT_EQ(log.count("Raycaster::createRingTexture3D(): Param \"FLOWFIELD_DATA_FILE_BASE_NAME\" cannot "
                        "be found within Config.",
                        osg::FATAL),
              1)
        << log.dump();
    ASSERT_TRUE(scene.clock.valid());
    EXPECT_FLOAT_EQ(scene.clock->getStepDuration(), 0.25f);
}

// How far a build gets, and what it leaves for the caller.
struct FailureCase
{
    const char* name;
    // When false, no file is written and `config` is ignored.
    bool writeConfig;
    std::string config;
    SceneBuilder::Status status;
    // This flag and the two after it say whether the matching pointer in the returned Scene is
    // expected to be set.
    bool clock;
    bool histogram;
    bool raycaster;
};

class SceneBuilderFailureTest : public SceneBuilderTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(SceneBuilderFailureTest, StopsWhereTheBuildFails)
{
    const FailureCase& c = GetParam();
    StaticTree tree(8, 250.f, c.writeConfig ? c.config : "");
    NotifyCapture quiet(osg::FATAL);
    SceneBuilder::Scene scene = SceneBuilder::build(tree.tree.root());
    EXPECT_EQ(scene.status, c.status);
    EXPECT_FALSE(scene.isValid());
    // Once a file has been read, its configuration is returned even if a later stage fails.
    EXPECT_EQ(scene.config != nullptr, c.writeConfig);
    EXPECT_EQ(scene.clock.valid(), c.clock);
    EXPECT_EQ(scene.histogram != nullptr, c.histogram);
    EXPECT_EQ(scene.raycaster.valid(), c.raycaster);
    // A raycaster that failed is still returned, so a caller must test isValid() before using the
    // root node, which is null here.
    if (scene.raycaster.valid()) {
        EXPECT_FALSE(scene.raycaster->isValid());
        EXPECT_EQ(scene.raycaster->getRootNode(), nullptr);
    }
}

// One case for each stage, in build order. A negative step duration stops the build at the clock,
// before histogram and raycaster exist. The last case has the histogram's keys but none for the
// volume, so clock and histogram succeed and only the raycaster is left invalid.
INSTANTIATE_TEST_SUITE_P(
    Stages, SceneBuilderFailureTest,
    ::testing::Values(FailureCase{"NoConfig", false, "", SceneBuilder::NO_CONFIG, false, false, false},
                      FailureCase{"ClockFails", true, StaticTree::config("FLOWFIELD_STEP_DURATION = -1.0\n"),
                                  SceneBuilder::CLOCK_FAILED, false, false, false},
                      FailureCase{"SceneFails", true,
                                  "FLOWFIELD_HIST_MIN = 0.0\nFLOWFIELD_HIST_MAX = 1.0\n"
                                  "FLOWFIELD_HIST_DATA_FILE_NAME = \"hist.osgb\"\n",
                                  SceneBuilder::SCENE_FAILED, true, true, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Keeps the first scene alive while the second is built, then drops the first histogram loader.
// Neither step may alter the values already shared out.
TEST_F(SceneBuilderTest, OneTreeAfterAnotherAndTheFirstHistogramOutlivesItsLoader)
{
    StaticTree first(8, 250.f, StaticTree::config());
    StaticTree second(2, 500.f, StaticTree::config());

    SceneBuilder::Scene a = SceneBuilder::build(first.tree.root());
    ASSERT_TRUE(a.isValid());
    std::shared_ptr<std::vector<float>> held = a.histogram->shareHistogram();
    ASSERT_NE(held, nullptr);
    // The shared vector is the loader's own storage, not a copy, so its lifetime has to be held
    // jointly.
    EXPECT_EQ(held->data(), a.histogram->getHistogram());

    SceneBuilder::Scene b = SceneBuilder::build(second.tree.root());
    ASSERT_TRUE(b.isValid());
    EXPECT_EQ(*b.raycaster->getExtents(), osg::Vec3f(1.f, 1.f, 0.25f));
    EXPECT_FLOAT_EQ(b.histogram->getHistogram()[0], 256.f);

    // The first loader goes, as on the viewer's reset(); what the editor was given stays.
    a.histogram.reset();
    // The size is asserted first because the last entry is indexed below.
    ASSERT_EQ(held->size(), 512u);
    EXPECT_FLOAT_EQ((*held)[0], 128.f);
    EXPECT_FLOAT_EQ((*held)[511], 128.f);
}

} // namespace
