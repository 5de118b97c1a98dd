// The data set on screen: what an opening puts into the viewer, what it says when it fails, and
// that the configuration the manager answers with is always the one of the scene shown.
#include "ShellFixture.h"

#include "ozmConf/ConfigManager.h"
#include "ozmUtil/SimulationStamp.h"
#include "raycast/HistogramLoader.h"
#include "raycast/Raycaster.h"
#include "shell/Session.h"
#include "shell/Viewer.h"

#include "NotifyCapture.h"

#include <osg/Group>
#include <osg/Viewport>
#include <osgGA/TrackballManipulator>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using velktest::NotifyCapture;
using velktest::ShellFixture;

namespace {

bool says(const ozmGUI::Session::Status& status, const std::string& text)
{
    return std::find(status.messages.begin(), status.messages.end(), text) != status.messages.end();
}

class SessionTest : public ::testing::Test, public ShellFixture
{
protected:
    SessionTest() : viewer(new RayCaster::Viewer)
    {
        writeConfig(validConfig());
        pbuffer = createPbuffer();
        viewer->getCamera()->setGraphicsContext(pbuffer.get());
        viewer->getCamera()->setViewport(new osg::Viewport(0, 0, 64, 64));
        viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        viewer->setCameraManipulator(new osgGA::TrackballManipulator);
        session.setViewer(viewer.get());
    }

    // Another valid tree: `depth` slices of 8 x 8, its histogram all `bins`.
    static void writeTree(velktest::TestTree& other, int depth, float bins)
    {
        other.copyShaders();
        other.writeImage("images/volume.osgb", *velktest::makeConstantVolume(8, 8, depth, 0.5f));
        osg::ref_ptr<osg::Image> hist = new osg::Image;
        hist->allocateImage(512, 1, 1, GL_LUMINANCE, GL_FLOAT);
        float* values = reinterpret_cast<float*>(hist->data());
        std::fill(values, values + 512, bins);
        other.writeImage("images/hist.osgb", *hist);
        other.writeText("config/velk.ozmConf", validConfig());
    }

    osg::ref_ptr<osg::GraphicsContext> pbuffer;
    osg::ref_ptr<RayCaster::Viewer> viewer;
    ozmGUI::Session session;
};

TEST_F(SessionTest, ATreeOpensIntoTheViewerBeforeItsFirstFrame)
{
    ASSERT_TRUE(pbuffer.valid()) << "no pbuffer on this X server";
    NotifyCapture log(osg::WARN);
    const ozmGUI::Session::Status status = session.open(tree.root());
    EXPECT_TRUE(status.isOk());
    EXPECT_TRUE(status.messages.empty()) << log.dump();
    EXPECT_TRUE(session.isShown());
    EXPECT_EQ(session.getDataRoot(), tree.root());

    // The viewer shows the session's scene and refers to its loader; the clock runs.
    ASSERT_NE(session.getRaycaster(), nullptr);
    EXPECT_EQ(viewer->getRaycaster(), session.getRaycaster());
    EXPECT_EQ(viewer->getHistogramLoader(), session.getHistogramLoader());
    auto* group = dynamic_cast<osg::Group*>(viewer->getSceneData());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getChild(0), session.getRaycaster()->getRootNode());
    EXPECT_EQ(viewer->getFrameStamp(), session.getClock());
    EXPECT_EQ(session.getClock()->getState(), ozmUtil::SimulationStamp::RUNNING);
    EXPECT_EQ(ozmConf::ConfigManager::instance(false)->getConfig(), session.getConfig());
    float lo = -1.f, hi = -1.f;
    ASSERT_TRUE(session.getDataRange(lo, hi));
    EXPECT_FLOAT_EQ(lo, 0.f);
    EXPECT_FLOAT_EQ(hi, 1.f);

    // Its first frame realises the viewer on that scene; nothing is built a second time.
    viewer->frame();
    EXPECT_TRUE(viewer->isRealized());
    EXPECT_EQ(viewer->getRaycaster(), session.getRaycaster());
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

// A failure says why with the result, first cause first, and leaves an empty view.
struct FailureCase
{
    const char* name;
    bool config;
    const char* removed;
    RayCaster::SceneBuilder::Status stage;
    // What the first message names.
    const char* cause;
    const char* consequence;
    bool raycasterKept;
};

class SessionFailureTest : public SessionTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(SessionFailureTest, SaysWhyAtOnce)
{
    const FailureCase& c = GetParam();
    ASSERT_TRUE(session.open(tree.root()).isOk());
    if (!c.config) tree.remove("config/velk.ozmConf");
    if (c.removed != nullptr) tree.remove(c.removed);

    NotifyCapture quiet(osg::WARN);
    const ozmGUI::Session::Status status = session.open(tree.root());
    EXPECT_EQ(status.stage, c.stage);
    EXPECT_FALSE(status.isOk());
    ASSERT_FALSE(status.messages.empty());
    EXPECT_NE(status.messages.front().find(c.cause), std::string::npos) << status.messages.front();
    EXPECT_TRUE(says(status, c.consequence)) << quiet.dump();
    // The messages still reach whoever listened before (the terminal, the window's log).
    EXPECT_EQ(quiet.count(c.consequence, osg::FATAL), 1) << quiet.dump();

    EXPECT_FALSE(session.isShown());
    EXPECT_EQ(viewer->getSceneData(), nullptr);
    EXPECT_EQ(session.getHistogramLoader(), nullptr);
    EXPECT_EQ(viewer->getHistogramLoader(), nullptr);
    EXPECT_EQ(session.getRaycaster() != nullptr, c.raycasterKept);
    EXPECT_EQ(ozmConf::ConfigManager::instance(false)->getConfig(), session.getConfig());
    viewer->frame(); // and the view goes on drawing
}

INSTANTIATE_TEST_SUITE_P(
    Stages, SessionFailureTest,
    ::testing::Values(FailureCase{"NoConfig", false, nullptr, RayCaster::SceneBuilder::NO_CONFIG,
                                  "cannot find configuration file \"osgVelk/config/velk.ozmConf\"",
                                  " Viewer::realize(): No Config found.", false},
                      FailureCase{"NoVolume", true, "images/volume.osgb",
                                  RayCaster::SceneBuilder::SCENE_FAILED, "volume.osgb",
                                  "Viewer::realize(): Cannot initialize Raycaster", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(SessionTest, TheNextTreeTakesThePlaceOfTheLastOnlyOnceTheViewerLetGoOfIt)
{
    ASSERT_TRUE(session.open(tree.root()).isOk());
    osg::observer_ptr<RayCaster::Raycaster> first = session.getRaycaster();
    ozmUtil::SimulationStamp* firstClock = session.getClock();
    osg::ref_ptr<ozmUtil::SimulationStamp> heldClock = firstClock;

    velktest::TestTree other;
    writeTree(other, 2, 500.f);
    ASSERT_TRUE(session.open(other.root()).isOk());
    // The old ray caster went with the old scene; the viewer holds the new one only.
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(viewer->getRaycaster(), session.getRaycaster());
    EXPECT_EQ(*session.getRaycaster()->getExtents(), osg::Vec3f(1.f, 1.f, 0.25f));
    EXPECT_FLOAT_EQ(session.getHistogramLoader()->getHistogram()[0], 256.f);
    EXPECT_EQ(heldClock->getState(), ozmUtil::SimulationStamp::STOPPED);
    EXPECT_EQ(ozmConf::ConfigManager::instance(false)->getConfig(), session.getConfig());
    viewer->frame();

    // Closed: nothing on screen, no configuration left to read.
    session.close();
    EXPECT_EQ(viewer->getSceneData(), nullptr);
    EXPECT_EQ(viewer->getRaycaster(), nullptr);
    EXPECT_EQ(session.getConfig(), nullptr);
    EXPECT_EQ(ozmConf::ConfigManager::instance(false)->getConfig(), nullptr);
    viewer->frame();
}

TEST_F(SessionTest, AVolumeInTheSameBoxKeepsTheCamera)
{
    ASSERT_TRUE(session.open(tree.root()).isOk());
    osgGA::CameraManipulator* manipulator = viewer->getCameraManipulator();
    const osg::Matrixd turned = osg::Matrixd::translate(0.1, 0.2, 3.0);
    manipulator->setByMatrix(turned);

    // The same tree again: the same box.
    ASSERT_TRUE(session.open(tree.root()).isOk());
    EXPECT_EQ(manipulator->getMatrix(), turned);

    // A box of another shape goes home.
    velktest::TestTree other;
    writeTree(other, 2, 500.f);
    ASSERT_TRUE(session.open(other.root()).isOk());
    EXPECT_NE(manipulator->getMatrix(), turned);
}

TEST_F(SessionTest, TheViewerMayGoBeforeTheSession)
{
    ASSERT_TRUE(session.open(tree.root()).isOk());
    viewer = nullptr;
    // The scene lives on with its owner, which opens and closes without a viewer.
    EXPECT_NE(session.getRaycaster(), nullptr);
    NotifyCapture quiet(osg::WARN);
    const ozmGUI::Session::Status status = session.open(tree.root());
    EXPECT_EQ(status.stage, RayCaster::SceneBuilder::SCENE_FAILED);
    session.close();
    EXPECT_EQ(session.getRaycaster(), nullptr);
}

} // namespace
