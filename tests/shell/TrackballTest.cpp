// The view's trackball: the mouse alone drives it; no key moves the camera, none is listed.
#include "shell/Trackball.h"

#include <osg/ApplicationUsage>
#include <osgGA/EventQueue>
#include <osgGA/GUIActionAdapter>

#include <gtest/gtest.h>

namespace {

using GEA = osgGA::GUIEventAdapter;

// Stands in for the view that handle() takes by reference. Its requests go nowhere, so the tests
// judge a trackball by the return value and its own state alone.
class NoAction : public osgGA::GUIActionAdapter
{
public:
    void requestRedraw() override {}
    void requestContinuousUpdate(bool) override {}
    void requestWarpPointer(float, float) override {}
};

// A trackball looking at a unit box from a distance, off its home position.
osg::ref_ptr<ozmGUI::Trackball> placedTrackball()
{
    osg::ref_ptr<ozmGUI::Trackball> trackball = new ozmGUI::Trackball;
    trackball->setHomePosition(osg::Vec3d(0, -4, 0), osg::Vec3d(), osg::Vec3d(0, 0, 1));
    // The eye is about 3.74 from the centre (the root of 9 + 4 + 1), while home is 4 away in
    // another direction, so a jump home would show in the matrix.
    trackball->setTransformation(osg::Vec3d(3, -2, 1), osg::Vec3d(), osg::Vec3d(0, 0, 1));
    return trackball;
}

// Sets just the type and a fixed time; the caller adds the key or the scrolling motion.
osg::ref_ptr<GEA> event(GEA::EventType type)
{
    osg::ref_ptr<GEA> ea = new GEA;
    ea->setEventType(type);
    ea->setTime(1.0);
    return ea;
}

class TrackballKeys : public ::testing::TestWithParam<int>
{
};

TEST_P(TrackballKeys, AreNotTakenAndLeaveTheCamera)
{
    osg::ref_ptr<ozmGUI::Trackball> trackball = placedTrackball();
    const osg::Matrixd before = trackball->getMatrix();
    NoAction aa;
    // A key could act on its press or on its release, so both are sent and the camera is compared
    // after each.
    for (GEA::EventType type : {GEA::KEYDOWN, GEA::KEYUP}) {
        osg::ref_ptr<GEA> key = event(type);
        key->setKey(GetParam());
        EXPECT_FALSE(trackball->handle(*key, aa));
        EXPECT_EQ(trackball->getMatrix(), before);
    }
}

// Space sent the library's trackball home.
INSTANTIATE_TEST_SUITE_P(Keys, TrackballKeys,
                         ::testing::Values(int(GEA::KEY_Space), int('r'), int(GEA::KEY_Left),
                                           int(GEA::KEY_Home), int('s'), int('h')));

TEST(Trackball, ListsNoKeys)
{
    osg::ref_ptr<ozmGUI::Trackball> trackball = new ozmGUI::Trackball;
    osg::ref_ptr<osg::ApplicationUsage> usage = new osg::ApplicationUsage;
    trackball->getUsage(*usage);
    EXPECT_TRUE(usage->getKeyboardMouseBindings().empty());
}

TEST(Trackball, WheelForwardBringsTheVolumeCloser)
{
    osg::ref_ptr<ozmGUI::Trackball> trackball = placedTrackball();
    const double before = trackball->getDistance();
    NoAction aa;
    osg::ref_ptr<GEA> wheel = event(GEA::SCROLL);
    wheel->setScrollingMotion(GEA::SCROLL_UP);
    EXPECT_TRUE(trackball->handle(*wheel, aa));
    EXPECT_LT(trackball->getDistance(), before);
    wheel->setScrollingMotion(GEA::SCROLL_DOWN);
    trackball->handle(*wheel, aa);
    // The second notch down matters: the first may do no more than undo the notch up, leaving the
    // distance near its start instead of beyond it.
    trackball->handle(*wheel, aa);
    EXPECT_GT(trackball->getDistance(), before);
}

TEST(Trackball, CloneIsATrackballOfItsOwn)
{
    osg::ref_ptr<ozmGUI::Trackball> trackball = new ozmGUI::Trackball;
    osg::ref_ptr<osg::Object> copy = trackball->clone(osg::CopyOp::SHALLOW_COPY);
    // clone() returns a plain osg::Object; the cast gives null if the copy is another type of
    // manipulator. This pointer owns nothing, so copy has to stay alive.
    const auto* other = dynamic_cast<ozmGUI::Trackball*>(copy.get());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->getWheelZoomFactor(), trackball->getWheelZoomFactor());
}

} // namespace
