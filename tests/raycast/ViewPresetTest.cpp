// The standard views and the camera's projection.

#include "raycast/ViewPreset.h"
#include "raycast/ViewProjection.h"

#include <osg/Camera>
#include <osg/Geode>
#include <osg/ShapeDrawable>
#include <osgGA/TrackballManipulator>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using RayCaster::ViewPreset;
using RayCaster::ViewProjection;

struct PresetCase
{
    ViewPreset::Preset preset;
    const char* name;
    osg::Vec3d direction; // where the camera looks
    osg::Vec3d up;        // the picture's up
};

const double kThird = 1.0 / std::sqrt(3.0);
const double kSixth = 1.0 / std::sqrt(6.0);

class Presets : public ::testing::TestWithParam<PresetCase>
{
};

void expectNear(const osg::Vec3d& actual, const osg::Vec3d& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.z(), expected.z(), 1e-9);
}

// The view matrix of a preset looks along its direction with its up, from the distance given.
TEST_P(Presets, ViewLooksAlongTheDirectionWithTheUp)
{
    const PresetCase& c = GetParam();
    EXPECT_EQ(ViewPreset::name(c.preset), c.name);
    ViewPreset::Preset parsed = ViewPreset::Isometric;
    ASSERT_TRUE(ViewPreset::fromName(c.name, parsed));
    EXPECT_EQ(parsed, c.preset);

    const osg::Vec3d centre(0.5, 0.25, 0.125);
    const osg::Matrixd view = ViewPreset::viewMatrix(c.preset, centre, 3.0);
    osg::Vec3d eye, look, up;
    view.getLookAt(eye, look, up, 3.0);
    osg::Vec3d direction = look - eye;
    direction.normalize();
    expectNear(direction, c.direction);
    expectNear(up, c.up);
    EXPECT_NEAR((eye - centre).length(), 3.0, 1e-9);
    // The centre is in the middle of the picture.
    const osg::Vec3d inEye = centre * view;
    EXPECT_NEAR(inEye.x(), 0.0, 1e-9);
    EXPECT_NEAR(inEye.y(), 0.0, 1e-9);
    EXPECT_NEAR(inEye.z(), -3.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(All, Presets,
                         ::testing::Values(PresetCase{ViewPreset::PlusX, "+x", {1, 0, 0}, {0, 0, 1}},
                                           PresetCase{ViewPreset::MinusX, "-x", {-1, 0, 0}, {0, 0, 1}},
                                           PresetCase{ViewPreset::PlusY, "+y", {0, 1, 0}, {0, 0, 1}},
                                           PresetCase{ViewPreset::MinusY, "-y", {0, -1, 0}, {0, 0, 1}},
                                           PresetCase{ViewPreset::PlusZ, "+z", {0, 0, 1}, {0, 1, 0}},
                                           PresetCase{ViewPreset::MinusZ, "-z", {0, 0, -1}, {0, 1, 0}},
                                           PresetCase{ViewPreset::Isometric,
                                                      "iso",
                                                      {-kThird, kThird, -kThird},
                                                      {-kSixth, kSixth, 2.0 * kSixth}}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             if (name[0] == '+') name = "Plus" + name.substr(1);
                             if (name[0] == '-') name = "Minus" + name.substr(1);
                             return name;
                         });

TEST(ViewPreset, AllPresetsHaveDistinctNamesAndUnknownNamesAreRefused)
{
    EXPECT_EQ(ViewPreset::all().size(), 7u);
    for (const ViewPreset::Preset a : ViewPreset::all())
        for (const ViewPreset::Preset b : ViewPreset::all())
            if (a != b) EXPECT_NE(ViewPreset::name(a), ViewPreset::name(b));
    ViewPreset::Preset preset = ViewPreset::PlusX;
    for (const char* bad : {"", "x", "+X", "isometric", "+x "})
        EXPECT_FALSE(ViewPreset::fromName(bad, preset)) << bad;
}

// The reset view (the library's home position) is the +y preset, and a preset's distance is
// the one the reset keeps, for a wide and a tall view.
TEST(ViewPreset, FramesAsTheResetDoes)
{
    osg::ref_ptr<osg::Geode> node = new osg::Geode;
    node->addDrawable(new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(0.5f, 0.5f, 0.25f), 0.7f)));
    const double radius = node->getBound().radius();
    for (const double aspect : {4.0 / 3.0, 0.5}) {
        SCOPED_TRACE(aspect);
        osg::ref_ptr<osg::Camera> camera = new osg::Camera;
        camera->setProjectionMatrixAsPerspective(30.0, aspect, 0.001, 1000.0);
        osg::ref_ptr<osgGA::TrackballManipulator> trackball = new osgGA::TrackballManipulator;
        trackball->setNode(node.get());
        trackball->computeHomePosition(camera.get(), false);
        osg::Vec3d eye, centre, up;
        trackball->getHomePosition(eye, centre, up);
        EXPECT_NEAR((eye - centre).length(), ViewPreset::framingDistance(radius, 30.0, aspect), 1e-6);
        osg::Vec3d direction = centre - eye;
        direction.normalize();
        expectNear(direction, ViewPreset::direction(ViewPreset::PlusY));
        expectNear(up, ViewPreset::up(ViewPreset::PlusY));
    }
}

// The orthographic view is as large as the perspective one at the distance given, whatever the
// depth; the perspective one is the library's.
TEST(ViewProjection, OrthographicMatchesThePerspectiveViewAtTheDistance)
{
    ViewProjection projection;
    EXPECT_FALSE(projection.isOrthographic());
    EXPECT_DOUBLE_EQ(projection.getFieldOfView(), ViewProjection::kDefaultFieldOfView);
    EXPECT_EQ(projection.matrix(1.5, 4.0, 0.01, 100.0), osg::Matrixd::perspective(30.0, 1.5, 0.01, 100.0));

    projection.setFieldOfView(40.0);
    const osg::Matrixd perspective = projection.matrix(1.5, 4.0, 0.01, 100.0);
    projection.setOrthographic(true);
    const osg::Matrixd ortho = projection.matrix(1.5, 4.0, 0.01, 100.0);
    EXPECT_EQ(ortho(3, 3), 1.0);
    // The corner of the picture at the distance, seen by both.
    const double top = 4.0 * std::tan(osg::DegreesToRadians(20.0));
    const osg::Vec3d corner(1.5 * top, top, -4.0);
    const osg::Vec3d a = corner * perspective;
    EXPECT_NEAR(a.x(), 1.0, 1e-9);
    EXPECT_NEAR(a.y(), 1.0, 1e-9);
    for (const double depth : {-4.0, -0.5, 2.0, -90.0}) {
        const osg::Vec3d b = osg::Vec3d(corner.x(), corner.y(), depth) * ortho;
        EXPECT_NEAR(b.x(), 1.0, 1e-9);
        EXPECT_NEAR(b.y(), 1.0, 1e-9);
        // Behind the eye too: an orthographic view has none that could cut the volume.
        EXPECT_GT(b.z(), -1.0);
        EXPECT_LT(b.z(), 1.0);
    }
    // Halving the distance (a zoom) halves the picture's extent.
    const osg::Vec3d zoomed = corner * projection.matrix(1.5, 2.0, 0.01, 100.0);
    EXPECT_NEAR(zoomed.x(), 2.0, 1e-9);
}

TEST(ViewProjection, FieldOfViewIsClampedToTheOfferedRange)
{
    ViewProjection projection;
    projection.setFieldOfView(1.0);
    EXPECT_DOUBLE_EQ(projection.getFieldOfView(), ViewProjection::kMinFieldOfView);
    projection.setFieldOfView(170.0);
    EXPECT_DOUBLE_EQ(projection.getFieldOfView(), ViewProjection::kMaxFieldOfView);
}

} // namespace
