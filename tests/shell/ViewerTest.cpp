#include "ShellFixture.h"

#include "ozmUtil/SimulationStamp.h"
#include "raycast/HistogramLoader.h"
#include "raycast/Raycaster.h"
#include "raycast/SceneBuilder.h"
#include "shell/Viewer.h"

#include "NotifyCapture.h"

#include <osg/Group>
#include <osg/Viewport>
#include <osgGA/TerrainManipulator>
#include <osgGA/TrackballManipulator>

#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>
#include <string>

using velktest::NotifyCapture;
using velktest::ShellFixture;

namespace {

// Null as long as the viewer still has a plain osg::FrameStamp, which is how the tests see that no
// simulation clock was installed.
ozmUtil::SimulationStamp* clockOf(osgViewer::Viewer& viewer)
{
    return dynamic_cast<ozmUtil::SimulationStamp*>(viewer.getFrameStamp());
}

class ViewerTest : public ::testing::Test, public ShellFixture
{
protected:
    // Gives the viewer's camera a small off-screen context so that the base viewer can be
    // realised.
    void attachPbuffer(osgViewer::Viewer& viewer)
    {
        pbuffer = createPbuffer();
        ASSERT_TRUE(pbuffer.valid()) << "no pbuffer on this X server";
        // This must come before realisation: a base viewer that finds no graphics context on its
        // cameras sets up windows of its own.
        viewer.getCamera()->setGraphicsContext(pbuffer.get());
        viewer.getCamera()->setViewport(new osg::Viewport(0, 0, 64, 64));
        // Single-threaded, so that frame() draws in the test's own thread and has finished drawing
        // when it returns.
        viewer.setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    }

    // Kept in the fixture, so the context outlives the viewer, which is a local of the test body.
    osg::ref_ptr<osg::GraphicsContext> pbuffer;
};

// The failures of realisation: each message, and what exists afterwards.
struct FailureCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters that googletest accepts there.
    const char* name;
    // False leaves the tree without a configuration from this test; `config` is then ignored.
    bool writeConfig;
    std::string config;
    const char* message;
    // Whether the frame stamp is a simulation clock after the failure; if so, it must be stopped.
    bool clockInstalled;
    // Whether getRaycaster() still returns an object after the failure; if so, it must be an
    // invalid one.
    bool raycasterKept;
};

class ViewerFailureTest : public ViewerTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(ViewerFailureTest, ReportsAndLeavesTheStateOfTheTable)
{
    const FailureCase& c = GetParam();
    if (c.writeConfig) writeConfig(c.config);

    osg::ref_ptr<RayCaster::Viewer> viewer = new RayCaster::Viewer;
    NotifyCapture log(osg::WARN);
    viewer->realize();

    EXPECT_EQ(log.count(c.message, osg::FATAL), 1) << log.dump();
    EXPECT_EQ(log.countContaining("Viewer::realize()"), 1) << log.dump();
    // The manipulator of the first step exists in every case.
    EXPECT_NE(dynamic_cast<osgGA::TrackballManipulator*>(viewer->getCameraManipulator()), nullptr);
    EXPECT_EQ(viewer->getHistogramLoader(), nullptr);
    EXPECT_EQ(viewer->getSceneData(), nullptr);
    EXPECT_FALSE(viewer->isRealized());

    ozmUtil::SimulationStamp* clock = clockOf(*viewer);
    EXPECT_EQ(clock != nullptr, c.clockInstalled);
    if (clock != nullptr) {
        EXPECT_EQ(clock->getState(), ozmUtil::SimulationStamp::STOPPED);
    }

    EXPECT_EQ(viewer->getRaycaster() != nullptr, c.raycasterKept);
    if (viewer->getRaycaster() != nullptr) {
        EXPECT_FALSE(viewer->getRaycaster()->isValid());
    }
}

// The rows follow the order of realisation: configuration, clock, scene. A missing file and one
// that does not parse (the doubled "=") give the same message. A negative step duration stops at
// the clock, before a ray caster exists. The last row has only histogram settings, which is enough
// for the clock but not for the ray caster, so both objects remain.
INSTANTIATE_TEST_SUITE_P(
    States, ViewerFailureTest,
    ::testing::Values(
        FailureCase{"NoConfig", false, "", " Viewer::realize(): No Config found.", false, false},
        FailureCase{"UnreadableConfig", true, "USE_SINGLE_VOLUME_TEXTURE = = true\n",
                    " Viewer::realize(): No Config found.", false, false},
        FailureCase{"ClockFails", true, ShellFixture::validConfig("FLOWFIELD_STEP_DURATION = -1.0\n"),
                    "Viewer::realize(): Cannot initialize SimulationStamp", false, false},
        FailureCase{"SceneFails", true,
                    "FLOWFIELD_HIST_MIN = 0.0\nFLOWFIELD_HIST_MAX = 1.0\n"
                    "FLOWFIELD_HIST_DATA_FILE_NAME = \"hist.osgb\"\n",
                    "Viewer::realize(): Cannot initialize Raycaster", true, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(ViewerTest, SuccessfulRealisationBuildsTheSceneAndStartsTheClock)
{
    writeConfig(validConfig());
    osg::ref_ptr<RayCaster::Viewer> viewer = new RayCaster::Viewer;
    attachPbuffer(*viewer);
    NotifyCapture log(osg::WARN);
    viewer->realize();
    EXPECT_EQ(log.countAtOrAbove(osg::FATAL), 0) << log.dump();

    ASSERT_NE(viewer->getRaycaster(), nullptr);
    EXPECT_TRUE(viewer->getRaycaster()->isValid());
    ASSERT_NE(viewer->getHistogramLoader(), nullptr);
    ASSERT_NE(viewer->getHistogramLoader()->getHistogram(), nullptr);
    EXPECT_FLOAT_EQ(viewer->getHistogramLoader()->getHistogram()[0], 128.f);

    osg::Group* group = dynamic_cast<osg::Group*>(viewer->getSceneData());
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getNumChildren(), 1u);
    osg::Node* root = viewer->getRaycaster()->getRootNode();
    EXPECT_EQ(group->getChild(0), root);
    EXPECT_FALSE(root->getCullingActive());

    osg::Camera* camera = viewer->getCamera();
    EXPECT_EQ(camera->getClearColor(), osg::Vec4(0.2f, 0.2f, 0.2f, 1.0f));
    EXPECT_EQ(camera->getComputeNearFarMode(), osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    // The near plane lets the eye come right up to (and into) the unit-sized volume.
    double fovy = 0.0, aspect = 0.0, zNear = 0.0, zFar = 0.0;
    ASSERT_TRUE(camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar));
    EXPECT_LE(zNear, 0.001 + 1e-9);
    EXPECT_GE(zFar, 100.0);
    EXPECT_TRUE(viewer->isRealized());

    ozmUtil::SimulationStamp* clock = clockOf(*viewer);
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->getState(), ozmUtil::SimulationStamp::RUNNING);

    // reset() drops the loader only; scene, ray caster and clock (stopped) stay.
    viewer->reset();
    EXPECT_EQ(viewer->getHistogramLoader(), nullptr);
    EXPECT_NE(viewer->getRaycaster(), nullptr);
    EXPECT_EQ(viewer->getSceneData(), group);
    EXPECT_EQ(clockOf(*viewer), clock);
    EXPECT_EQ(clock->getState(), ozmUtil::SimulationStamp::STOPPED);
}

// The library would tie the thread that sets up its threading (the GUI thread) to the first
// CPU; every thread started from it later would then share that one CPU.
TEST_F(ViewerTest, RealisationLeavesTheCallingThreadOnItsCpus)
{
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    writeConfig(validConfig());
    osg::ref_ptr<RayCaster::Viewer> viewer = new RayCaster::Viewer;
    attachPbuffer(*viewer);
    NotifyCapture log(osg::WARN);
    viewer->realize();
    // A frame is drawn too, so that a change of affinity made only while drawing would also show.
    viewer->frame();
    cpu_set_t after;
    ASSERT_EQ(::sched_getaffinity(0, sizeof after, &after), 0);
    // The count comes first because it gives a readable number on failure; the comparison below
    // also catches a move to other CPUs of the same number.
    EXPECT_EQ(CPU_COUNT(&after), CPU_COUNT(&before));
    EXPECT_TRUE(CPU_EQUAL(&after, &before));
}

TEST_F(ViewerTest, EachFrameRunsOnTheClocksTime)
{
    writeConfig(validConfig("FLOWFIELD_STEP_DURATION = 0.25\nFLOWFIELD_DATA_NUM_FILES = 100\n"));
    osg::ref_ptr<RayCaster::Viewer> viewer = new RayCaster::Viewer;
    attachPbuffer(*viewer);
    viewer->frame(1.0); // the first frame realises
    ozmUtil::SimulationStamp* clock = clockOf(*viewer);
    ASSERT_NE(clock, nullptr);

    // Drive the clock by hand: restarted at t = 100, read at t = 100.75.
    double now = 100.0;
    clock->setClock([&now] { return now; });
    clock->stop();
    clock->start();
    now = 100.75;
    const unsigned int frameNumber = viewer->getFrameStamp()->getFrameNumber();
    viewer->frame(12345.0);
    EXPECT_DOUBLE_EQ(viewer->getFrameStamp()->getSimulationTime(), 0.75);
    EXPECT_EQ(clock->getStep(), 3u);
    EXPECT_EQ(viewer->getFrameStamp()->getFrameNumber(), frameNumber + 1);

    now = 101.0;
    viewer->frame(USE_REFERENCE_TIME);
    EXPECT_DOUBLE_EQ(viewer->getFrameStamp()->getSimulationTime(), 1.0);
    EXPECT_EQ(clock->getStep(), 4u);
}

TEST_F(ViewerTest, WithoutAClockTheBaseAdvanceRuns)
{
    osg::ref_ptr<RayCaster::Viewer> viewer = new RayCaster::Viewer;
    {
        // The inner scope ends the capture as soon as the expected failure has been reported.
        NotifyCapture quiet(osg::FATAL);
        viewer->realize(); // no configuration
    }
    ASSERT_EQ(clockOf(*viewer), nullptr);
    const unsigned int frameNumber = viewer->getFrameStamp()->getFrameNumber();
    // With a plain frame stamp the time passed in is used as it is, the opposite of what a frame
    // with a clock does.
    viewer->advance(3.5);
    EXPECT_DOUBLE_EQ(viewer->getFrameStamp()->getSimulationTime(), 3.5);
    EXPECT_EQ(viewer->getFrameStamp()->getFrameNumber(), frameNumber + 1);

    // Once done, nothing moves.
    viewer->setDone(true);
    viewer->advance(7.0);
    EXPECT_DOUBLE_EQ(viewer->getFrameStamp()->getSimulationTime(), 3.5);
}

TEST_F(ViewerTest, AManipulatorSetEarlierStays)
{
    osg::ref_ptr<RayCaster::Viewer> viewer = new RayCaster::Viewer;
    osg::ref_ptr<osgGA::TerrainManipulator> own = new osgGA::TerrainManipulator;
    viewer->setCameraManipulator(own.get());
    NotifyCapture quiet(osg::FATAL);
    // There is no configuration, so this realisation fails; the manipulator is dealt with before
    // that, which is enough for this test.
    viewer->realize();
    EXPECT_EQ(viewer->getCameraManipulator(), own.get());
}

TEST_F(ViewerTest, ACameraWithoutEventFocusGetsNoManipulator)
{
    osg::ref_ptr<RayCaster::Viewer> viewer = new RayCaster::Viewer;
    viewer->getCamera()->setAllowEventFocus(false);
    NotifyCapture quiet(osg::FATAL);
    viewer->realize();
    EXPECT_EQ(viewer->getCameraManipulator(), nullptr);
}

// A second valid tree, of another shape (8 x 8 x 2 voxels) and histogram (all 500, shown as 256).
struct OtherTree
{
    OtherTree()
    {
        tree.copyShaders();
        // The extents are relative to the longest side: 8 x 8 x 2 voxels give 1 x 1 x 0.25, which
        // tells this tree from the fixture's.
        tree.writeImage("images/volume.osgb", *velktest::makeConstantVolume(8, 8, 2, 0.5f));
        osg::ref_ptr<osg::Image> hist = new osg::Image;
        hist->allocateImage(512, 1, 1, GL_LUMINANCE, GL_FLOAT);
        float* values = reinterpret_cast<float*>(hist->data());
        std::fill(values, values + 512, 500.f);
        tree.writeImage("images/hist.osgb", *hist);
        // The same settings as in the fixture's tree, so only the image files make the difference.
        tree.writeText("config/velk.ozmConf", ShellFixture::validConfig());
    }
    velktest::TestTree tree;
};

TEST_F(ViewerTest, ANamedDataRootWinsOverTheEnvironment)
{
    writeConfig(validConfig());
    OtherTree other;
    osg::ref_ptr<RayCaster::Viewer> viewer = new RayCaster::Viewer;
    // Before a root is named, the viewer answers with the fixture's tree, taken from the
    // environment.
    EXPECT_EQ(viewer->getDataRoot(), tree.root());
    viewer->setDataRoot(other.tree.root());
    EXPECT_EQ(viewer->getDataRoot(), other.tree.root());
    attachPbuffer(*viewer);
    viewer->realize();
    ASSERT_NE(viewer->getRaycaster(), nullptr);
    ASSERT_TRUE(viewer->getRaycaster()->isValid());
    EXPECT_EQ(*viewer->getRaycaster()->getExtents(), osg::Vec3f(1.f, 1.f, 0.25f));
    EXPECT_FLOAT_EQ(viewer->getHistogramLoader()->getHistogram()[0], 256.f);
}

TEST_F(ViewerTest, ARealisedViewerShowsAnotherTreeAfterReset)
{
    writeConfig(validConfig());
    osg::ref_ptr<RayCaster::Viewer> viewer = new RayCaster::Viewer;
    attachPbuffer(*viewer);
    viewer->frame(); // realises on the tree of FARROW_FILE_PATH
    ASSERT_TRUE(viewer->isRealized());
    osg::ref_ptr<ozmUtil::SimulationStamp> firstClock = clockOf(*viewer);
    ASSERT_TRUE(firstClock.valid());

    OtherTree other;
    NotifyCapture log(osg::WARN);
    viewer->reset();
    EXPECT_EQ(firstClock->getState(), ozmUtil::SimulationStamp::STOPPED);
    viewer->setDataRoot(other.tree.root());
    RayCaster::SceneBuilder::Scene scene = RayCaster::SceneBuilder::build(viewer->getDataRoot());
    osg::ref_ptr<ozmUtil::SimulationStamp> clock = scene.clock;
    // The viewer refers to what the caller keeps.
    ASSERT_TRUE(viewer->installScene(scene));
    EXPECT_EQ(viewer->getHistogramLoader(), scene.histogram.get());
    clock->start();
    viewer->frame();
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();

    ASSERT_NE(viewer->getRaycaster(), nullptr);
    EXPECT_EQ(*viewer->getRaycaster()->getExtents(), osg::Vec3f(1.f, 1.f, 0.25f));
    ASSERT_NE(viewer->getHistogramLoader(), nullptr);
    EXPECT_FLOAT_EQ(viewer->getHistogramLoader()->getHistogram()[0], 256.f);
    osg::Group* group = dynamic_cast<osg::Group*>(viewer->getSceneData());
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getNumChildren(), 1u);
    EXPECT_EQ(group->getChild(0), viewer->getRaycaster()->getRootNode());
    EXPECT_EQ(clockOf(*viewer), clock.get());
    EXPECT_EQ(clock->getState(), ozmUtil::SimulationStamp::RUNNING);

    // A tree that cannot be shown leaves an empty view, with realisation's message.
    OtherTree broken;
    broken.tree.writeText("config/velk.ozmConf", "USE_SINGLE_VOLUME_TEXTURE = true\n");
    viewer->reset();
    log.clear();
    const RayCaster::SceneBuilder::Scene failed = RayCaster::SceneBuilder::build(broken.tree.root());
    EXPECT_FALSE(viewer->installScene(failed));
    EXPECT_EQ(log.count("Viewer::realize(): Cannot initialize Raycaster", osg::FATAL), 1) << log.dump();
    EXPECT_EQ(viewer->getSceneData(), nullptr);
    EXPECT_EQ(viewer->getHistogramLoader(), nullptr);
    viewer->frame(); // and goes on drawing it
    viewer->clearScene();
}

// Destroying a realised viewer stops its clock, unless stopping is inhibited.
class ViewerDestructionTest : public ViewerTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ViewerDestructionTest, StopsTheClockUnlessInhibited)
{
    const bool inhibited = GetParam();
    writeConfig(validConfig());
    osg::ref_ptr<RayCaster::Viewer> viewer = new RayCaster::Viewer;
    attachPbuffer(*viewer);
    viewer->realize();
    osg::ref_ptr<ozmUtil::SimulationStamp> clock = clockOf(*viewer);
    ASSERT_TRUE(clock.valid());
    ASSERT_EQ(clock->getState(), ozmUtil::SimulationStamp::RUNNING);
    clock->setStopInhibited(inhibited);

    viewer = nullptr;
    EXPECT_EQ(clock->getState(),
              inhibited ? ozmUtil::SimulationStamp::RUNNING : ozmUtil::SimulationStamp::STOPPED);
}

INSTANTIATE_TEST_SUITE_P(Inhibit, ViewerDestructionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Inhibited" : "Free";
                         });

} // namespace
