// The clip region's box and plane as the panel and the tools set them and the shaders get them.

#include "raycast/ClipRegion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using RayCaster::ClipRegion;

struct BoxCase
{
    osg::Vec3f lower, upper;
    osg::Vec3f expectedMin, expectedMax;
};

class ClipRegionBox : public ::testing::TestWithParam<BoxCase>
{
};

// Bounds outside the volume are its sides; an upper bound below the lower one closes the box
// there instead of turning it inside out.
TEST_P(ClipRegionBox, IsKeptInsideTheVolume)
{
    const BoxCase& c = GetParam();
    ClipRegion clip;
    clip.setBox(c.lower, c.upper);
    EXPECT_EQ(clip.getBoxMin(), c.expectedMin);
    EXPECT_EQ(clip.getBoxMax(), c.expectedMax);
    EXPECT_EQ(clip.isActive(),
              !(c.expectedMin == osg::Vec3f(0, 0, 0) && c.expectedMax == osg::Vec3f(1, 1, 1)));
}

const float kNan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, ClipRegionBox,
    ::testing::Values(BoxCase{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}},
                      BoxCase{{0.2f, 0, 0.5f}, {0.8f, 1, 0.75f}, {0.2f, 0, 0.5f}, {0.8f, 1, 0.75f}},
                      BoxCase{{-1, -0.5f, 0}, {2, 1, 9}, {0, 0, 0}, {1, 1, 1}},
                      BoxCase{{0.6f, 0, 0}, {0.4f, 1, 1}, {0.6f, 0, 0}, {0.6f, 1, 1}},
                      BoxCase{{kNan, 0, 0}, {1, kNan, 1}, {0, 0, 0}, {1, 1, 1}}));

// The shaders keep dot(n, p - centre) >= offset: behind the plane is the same test turned round;
// a disabled plane keeps everything.
TEST(ClipRegion, PlaneReachesTheShadersWithItsSideFolded)
{
    ClipRegion clip;
    EXPECT_FALSE(clip.isActive());
    EXPECT_EQ(clip.getPlaneUniform(), osg::Vec4f(0, 0, 0, -1));
    clip.setPlane(osg::Vec3f(0, 3, 4), 0.1f, true);
    EXPECT_EQ(clip.getPlaneUniform(), osg::Vec4f(0, 0, 0, -1)) << "not enabled yet";
    clip.setPlaneEnabled(true);
    EXPECT_TRUE(clip.isActive());
    const osg::Vec4f front = clip.getPlaneUniform();
    EXPECT_NEAR(front.y(), 0.6f, 1e-6f);
    EXPECT_NEAR(front.z(), 0.8f, 1e-6f);
    EXPECT_FLOAT_EQ(front.w(), 0.1f);
    clip.setPlane(osg::Vec3f(0, 3, 4), 0.1f, false);
    const osg::Vec4f behind = clip.getPlaneUniform();
    EXPECT_NEAR(behind.y(), -0.6f, 1e-6f);
    EXPECT_NEAR(behind.z(), -0.8f, 1e-6f);
    EXPECT_FLOAT_EQ(behind.w(), -0.1f);
    // A normal that is no direction leaves the plane as it was.
    clip.setPlane(osg::Vec3f(0, 0, 0), 0.5f, true);
    clip.setPlane(osg::Vec3f(kNan, 1, 0), 0.5f, true);
    EXPECT_EQ(clip.getPlaneUniform(), behind);
    ClipRegion other = clip;
    EXPECT_EQ(other, clip);
    other.setPlaneEnabled(false);
    EXPECT_NE(other, clip);
}

} // namespace
