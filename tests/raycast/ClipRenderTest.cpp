// The clip box and the clip plane, drawn offscreen: where they cut an analytic ball, that the
// cut face is lit by the data's gradient, and that what they leave uncut is drawn as before.

#include "NotifyCapture.h"
#include "RaycasterFixture.h"

#include "offscreen/OffscreenRenderer.h"
#include "raycast/ClipRegion.h"
#include "streaming/RingTexture3DCallback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using velktest::RaycasterFixture;

namespace {

const int kSize = 96; // viewport, pixels: one pixel is 1/96 of the box
const int kVoxels = 48;
// The ball's surface (value 0.5) lies this many voxels from the volume's centre.
const double kRadius = 12.0;

float ball(int x, int y, int z)
{
    const double c = kVoxels / 2.0;
    const double dx = x + 0.5 - c, dy = y + 0.5 - c, dz = z + 0.5 - c;
    return static_cast<float>(std::max(0.0, 1.0 - std::sqrt(dx * dx + dy * dy + dz * dz) / (2.0 * kRadius)));
}

// Opaque (a surface) from value 0.5 up, or a translucent band around it.
std::vector<unsigned char> band(bool opaque)
{
    std::vector<unsigned char> table(2048, 0);
    for (int i = opaque ? 256 : 200; i <= (opaque ? 511 : 330); ++i) {
        table[4 * i] = 250;
        table[4 * i + 1] = 120;
        table[4 * i + 2] = 40;
        table[4 * i + 3] = opaque ? 255 : 60;
    }
    return table;
}

void keep(const osg::Image& image, const std::string& name)
{
    const char* dir = std::getenv("VELK_TEST_IMAGES");
    const bool failed = ::testing::Test::HasFailure();
    if (dir == nullptr && !failed) return;
    const std::string folder = dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
    const std::string path = folder + "/" + name + ".png";
    if (OffscreenRenderer::savePng(image, path)) std::cout << "image kept: " << path << "\n";
}

bool background(const osg::Image& image, int x, int y)
{
    const unsigned char* p = image.data(x, y);
    return p[0] == 51 && p[1] == 51 && p[2] == 51;
}

// The first and last drawn pixel along the row (or column) through the viewport's centre.
std::pair<int, int> drawnRun(const osg::Image& image, bool row)
{
    int first = -1, last = -1;
    for (int i = 0; i < kSize; ++i) {
        const bool drawn = row ? !background(image, i, kSize / 2) : !background(image, kSize / 2, i);
        if (!drawn) continue;
        if (first < 0) first = i;
        last = i;
    }
    return {first, last};
}

class ClipRenderTest : public ::testing::Test, public RaycasterFixture
{
protected:
    void SetUp() override
    {
        renderer = std::make_unique<OffscreenRenderer>(kSize, kSize);
        if (!renderer->isValid()) GTEST_SKIP() << "no OpenGL pbuffer (run under an X server)";
        tree.writeImage("images/ball.osgb", *velktest::makeFloatVolume(kVoxels, kVoxels, kVoxels, ball));
        rc = build(staticConfig("ball.osgb"));
        ASSERT_TRUE(rc->isValid());
    }

    // Orthographic, from `from` (a direction) at the box's centre; the box spans the viewport.
    osg::ref_ptr<osg::Image> renderAlong(const osg::Vec3d& from)
    {
        renderer->setScene(rc->getRootNode());
        renderer->viewer()->getCamera()->setProjectionMatrixAsOrtho(-0.5, 0.5, -0.5, 0.5, 0.01, 10.0);
        const osg::Vec3d centre(0.5, 0.5, 0.5);
        osg::Vec3d dir = from;
        dir.normalize();
        const osg::Vec3d up = std::abs(dir.y()) > 0.9 ? osg::Vec3d(0.0, 0.0, 1.0) : osg::Vec3d(0.0, 1.0, 0.0);
        renderer->setViewMatrix(osg::Matrixd::lookAt(centre + dir * 3.0, centre, up));
        return new osg::Image(*renderer->renderFrame(), osg::CopyOp::DEEP_COPY_ALL);
    }

    std::unique_ptr<OffscreenRenderer> renderer;
    osg::ref_ptr<RayCaster::Raycaster> rc;
};

struct CutCase
{
    const char* name;
    bool box;          // a box side, or else the plane
    osg::Vec3d normal; // the plane's normal, or the box side's outward direction
    double distance;   // how far from the centre the cut lies, in voxels (towards `normal`)
};

class ClipCut : public ClipRenderTest, public ::testing::WithParamInterface<CutCase>
{
};

// Seen from the side the cut takes away, what remains of the ball (less than half of it) shows
// its cut face: a disc of the radius the cut leaves of the sphere, lit by the ball's gradient
// (brightest where that runs along the view, darker towards the rim), not a flat colour.
TEST_P(ClipCut, CutFaceLiesWhereTheGeometryPutsIt)
{
    const CutCase& c = GetParam();
    std::vector<unsigned char> table = band(true);
    rc->setTransferFunction(table.data());
    RayCaster::ClipRegion clip;
    osg::Vec3d n = c.normal;
    n.normalize();
    if (c.box) {
        // Keep the side of the ball away from `normal`: x <= 0.5 - distance.
        const float bound = static_cast<float>(0.5 - c.distance / kVoxels);
        osg::Vec3f lower(0.f, 0.f, 0.f), upper(1.f, 1.f, 1.f);
        for (int i = 0; i < 3; ++i) {
            if (n[i] > 0.5) upper[i] = bound;
            if (n[i] < -0.5) lower[i] = 1.f - bound;
        }
        clip.setBox(lower, upper);
    } else {
        // Keep what lies behind the plane at -distance: the far cap.
        clip.setPlane(osg::Vec3f(n), static_cast<float>(-c.distance / kVoxels), false);
        clip.setPlaneEnabled(true);
    }
    rc->setClip(clip);
    ASSERT_TRUE(rc->drawsClipped());
    osg::ref_ptr<osg::Image> image = renderAlong(n);
    keep(*image, std::string("clip-cut-") + c.name);

    const double expected = 2.0 * std::sqrt(kRadius * kRadius - c.distance * c.distance) * kSize / kVoxels;
    for (bool row : {true, false}) {
        const auto [first, last] = drawnRun(*image, row);
        ASSERT_GE(first, 0) << "nothing drawn";
        EXPECT_NEAR(last - first + 1, expected, 2.5) << (row ? "row" : "column");
        EXPECT_NEAR((first + last + 1) / 2.0, kSize / 2.0, 1.5) << (row ? "row" : "column");
    }
    // The face's centre: the gradient runs along the view; off the rim, at 80% of the disc's
    // radius, it is tilted away by the ball's curvature.
    const unsigned char* centre = image->data(kSize / 2, kSize / 2);
    const int off = static_cast<int>(0.4 * expected);
    const unsigned char* rim = image->data(kSize / 2 + off, kSize / 2);
    EXPECT_GT(int(centre[0]), int(rim[0]) + 20) << "the cut face should be lit by the gradient";
}

INSTANTIATE_TEST_SUITE_P(Cuts, ClipCut,
                         ::testing::Values(CutCase{"box-x", true, {1.0, 0.0, 0.0}, 6.0},
                                           CutCase{"box-minus-y", true, {0.0, -1.0, 0.0}, 3.0},
                                           CutCase{"box-z-far", true, {0.0, 0.0, 1.0}, 9.0},
                                           CutCase{"plane-xz", false, {1.0, 0.0, 1.0}, 5.0},
                                           CutCase{"plane-tilted", false, {-0.3, 0.8, 0.5}, 8.0}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// A box and a plane that cut only empty space leave the picture as the unclipped one; one
// that cuts the ball leaves the pixels whose rays it does not reach as they were.
TEST_F(ClipRenderTest, UncutPixelsStayAsUnclipped)
{
    for (bool opaque : {true, false}) {
        SCOPED_TRACE(opaque ? "surface" : "translucent");
        std::vector<unsigned char> table = band(opaque);
        rc->setTransferFunction(table.data());
        rc->setClip(RayCaster::ClipRegion());
        const osg::Vec3d along(0.0, 0.0, 1.0);
        osg::ref_ptr<osg::Image> whole = renderAlong(along);

        // Empty space only: the ball's band ends before 0.5 +- 0.35 of each side.
        RayCaster::ClipRegion empty;
        empty.setBox(osg::Vec3f(0.1f, 0.05f, 0.12f), osg::Vec3f(0.92f, 0.9f, 0.95f));
        empty.setPlane(osg::Vec3f(1.f, 1.f, 0.f), 0.4f, false);
        empty.setPlaneEnabled(true);
        rc->setClip(empty);
        ASSERT_TRUE(rc->drawsClipped());
        osg::ref_ptr<osg::Image> clipped = renderAlong(along);
        keep(*clipped, std::string("clip-empty-") + (opaque ? "surface" : "translucent"));
        int differ = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                differ += std::memcmp(whole->data(x, y), clipped->data(x, y), 3) != 0;
        EXPECT_EQ(differ, 0);

        // Half the ball cut away (x > 0.5): the columns left of the cut are as they were, and the
        // cut takes something away right of it.
        RayCaster::ClipRegion half;
        half.setBox(osg::Vec3f(0.f, 0.f, 0.f), osg::Vec3f(0.5f, 1.f, 1.f));
        rc->setClip(half);
        osg::ref_ptr<osg::Image> cut = renderAlong(along);
        keep(*cut, std::string("clip-half-") + (opaque ? "surface" : "translucent"));
        int left = 0, right = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const bool same = std::memcmp(whole->data(x, y), cut->data(x, y), 3) == 0;
                if (x < kSize / 2 - 1) left += !same;
                if (x > kSize / 2 && !background(*whole, x, y)) right += same ? 0 : 1;
            }
        }
        EXPECT_EQ(left, 0);
        EXPECT_GT(right, 300);
    }
}

// A series is cut as a single volume is: the same cut face, where the geometry puts it.
TEST_F(ClipRenderTest, SeriesIsCutAsASingleVolumeIs)
{
    for (const char* name : {"osgQuillOut/flow_0000.osgb", "osgQuillOut/flow_0001.osgb"})
        tree.writeImage(name, *velktest::makeFloatVolume(kVoxels, kVoxels, kVoxels, ball));
    rc = build("USE_SINGLE_VOLUME_TEXTURE = false\n"
               "FLOWFIELD_DATA_MIN = 0.0\nFLOWFIELD_DATA_MAX = 1.0\n"
               "FLOWFIELD_DATA_FILE_BASE_NAME = \"flow_\"\n"
               "FLOWFIELD_DATA_FILE_TOKEN = \"####.osgb\"\n"
               "FLOWFIELD_DATA_NUM_FILES = 2\n"
               "FLOWFIELD_DATA_DIM = [48.0, 48.0, 48.0]\n"
               "FLOWFIELD_RING_SIZE = 2\nFLOWFIELD_PRELOADTIME = 0.5\n");
    ASSERT_TRUE(rc->isValid());
    ASSERT_TRUE(rc->getRingCallback()->init());
    std::vector<unsigned char> table = band(true);
    rc->setTransferFunction(table.data());
    RayCaster::ClipRegion clip;
    clip.setBox(osg::Vec3f(0.f, 0.f, 0.f), osg::Vec3f(0.375f, 1.f, 1.f));
    rc->setClip(clip);
    ASSERT_TRUE(rc->drawsClipped());
    osg::ref_ptr<osg::Image> image = renderAlong(osg::Vec3d(1.0, 0.0, 0.0));
    keep(*image, "clip-cut-series");
    const double expected = 2.0 * std::sqrt(kRadius * kRadius - 36.0) * kSize / kVoxels;
    for (bool row : {true, false}) {
        const auto [first, last] = drawnRun(*image, row);
        ASSERT_GE(first, 0) << "nothing drawn";
        EXPECT_NEAR(last - first + 1, expected, 2.5) << (row ? "row" : "column");
    }
}

// The whole volume draws with the unclipped programs, lit or unlit; any cut with the clipping
// ones, and resetting the clip goes back.
TEST_F(ClipRenderTest, ProgramFollowsTheClip)
{
    const osg::Program* unclipped = rc->getProgram();
    EXPECT_FALSE(rc->drawsClipped());
    const unsigned int changes = rc->getChangeCount();
    RayCaster::ClipRegion clip;
    clip.setPlaneEnabled(true);
    rc->setClip(clip);
    EXPECT_TRUE(rc->drawsClipped());
    EXPECT_NE(rc->getChangeCount(), changes) << "a new clip is a new picture";
    rc->setLighting(false);
    EXPECT_TRUE(rc->drawsClipped());
    std::vector<unsigned char> table = band(false);
    rc->setTransferFunction(table.data());
    EXPECT_TRUE(rc->drawsSegments());
    EXPECT_TRUE(rc->drawsClipped());
    rc->setLighting(true);
    rc->setClip(RayCaster::ClipRegion());
    EXPECT_FALSE(rc->drawsClipped());
    EXPECT_EQ(rc->getProgram(), unclipped);
}

// A tree written before clipping has shaders that know nothing of it: its volume is drawn whole,
// the panel's switch is off (canClip) and the log says why, instead of a clip that cuts nothing.
TEST_F(ClipRenderTest, ShadersWithoutTheClipDrawTheWholeVolume)
{
    for (const char* name : {"shader/raycaster.fsh", "shader/raycasterAnimation.fsh"}) {
        std::ifstream in(tree.path(name));
        std::ostringstream kept;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("#define VELK_CLIP_", 0) != 0) kept << line << "\n";
        }
        in.close();
        std::ofstream(tree.path(name), std::ios::trunc) << kept.str();
    }
    std::vector<unsigned char> table = band(true);
    velktest::NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> old = build(staticConfig("ball.osgb"));
    ASSERT_TRUE(old->isValid());
    EXPECT_FALSE(old->canClip());
    EXPECT_TRUE(rc->canClip());
    rc = old;
    rc->setTransferFunction(table.data());
    osg::ref_ptr<osg::Image> whole = renderAlong(osg::Vec3d(1.0, 0.0, 0.0));
    // Such a tree opens as quietly as ever; asking for a clip is answered, once.
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
    RayCaster::ClipRegion clip;
    clip.setBox(osg::Vec3f(0.f, 0.f, 0.f), osg::Vec3f(0.375f, 1.f, 1.f));
    rc->setClip(clip);
    clip.setBox(osg::Vec3f(0.f, 0.f, 0.f), osg::Vec3f(0.5f, 1.f, 1.f));
    rc->setClip(clip);
    EXPECT_EQ(log.countContaining("shaders were written before clipping"), 1) << log.dump();
    EXPECT_FALSE(rc->drawsClipped());
    osg::ref_ptr<osg::Image> shown = renderAlong(osg::Vec3d(1.0, 0.0, 0.0));
    EXPECT_EQ(std::memcmp(whole->data(), shown->data(), whole->getTotalSizeInBytes()), 0);
}

} // namespace
