// The value under a pixel: the first voxel along the pixel's ray that the table shows.

#include "raycast/VolumeProbe.h"

#include <gtest/gtest.h>

#include <osg/Image>
#include <osg/Matrixd>

#include <vector>

namespace {

using RayCaster::ClipRegion;
using RayCaster::VolumeProbe;

// 4^3 voxels valued x + 4y + 16z, twice as long on x (spacing 2, 1, 1): the box is 1 x 0.5 x 0.5.
osg::ref_ptr<osg::Image> rampVolume()
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(4, 4, 4, GL_LUMINANCE, GL_FLOAT);
    auto* v = reinterpret_cast<float*>(image->data());
    for (int i = 0; i < 64; ++i)
        v[i] = float(i);
    return image;
}

const osg::Vec3f kExtents(1.f, 0.5f, 0.5f);
const osg::Vec3f kSpacing(2.f, 1.f, 1.f);
const int kWidth = 16;
const int kHeight = 8;

// Opaque from entry `first` on, clear below it.
std::vector<unsigned char> tableFrom(int first)
{
    std::vector<unsigned char> rgba(4 * 512, 0);
    for (int i = first; i < 512; ++i)
        rgba[4 * i + 3] = 255;
    return rgba;
}

// An orthographic view from below (looking along +z) of 2 x 1 box units over 16 x 8 pixels,
// centred on the box: the box covers pixel columns 4..11 and rows 2..5, mirrored on x.
osg::Matrixd viewFromBelow()
{
    const osg::Matrixd view = osg::Matrixd::lookAt(osg::Vec3d(0.5, 0.25, -5.0), osg::Vec3d(0.5, 0.25, 0.0),
                                                   osg::Vec3d(0.0, 1.0, 0.0));
    return view * osg::Matrixd::ortho(-1.0, 1.0, -0.5, 0.5, 1.0, 10.0);
}

struct PixelCase
{
    const char* name;
    int x, y;
    ClipRegion clip;
    bool hit;
    osg::Vec3i index;
};

ClipRegion boxFromZ(float lower)
{
    ClipRegion clip;
    clip.setBox(osg::Vec3f(0.f, 0.f, lower), osg::Vec3f(1.f, 1.f, 1.f));
    return clip;
}

ClipRegion planeOnZ(float offset, bool keepFront)
{
    ClipRegion clip;
    clip.setPlane(osg::Vec3f(0.f, 0.f, 1.f), offset, keepFront);
    clip.setPlaneEnabled(true);
    return clip;
}

class VolumeProbePixel : public ::testing::TestWithParam<PixelCase>
{
};

// The table shows values above 31.9 (entries 260 on, over 0..63): the rays pass the two
// layers of z below 2 and stop in the third, unless the clip cuts further.
TEST_P(VolumeProbePixel, FindsTheFirstShownVoxel)
{
    const PixelCase& c = GetParam();
    osg::ref_ptr<osg::Image> volume = rampVolume();
    VolumeProbe probe(*volume, kExtents, kSpacing);
    ASSERT_TRUE(probe.isValid());
    const std::vector<unsigned char> table = tableFrom(260);
    probe.setTable(table.data(), 512, 0.f, 63.f);
    probe.setClip(c.clip);
    double x = 0.0, y = 0.0;
    VolumeProbe::windowToNdc(c.x + 0.5, c.y + 0.5, kWidth, kHeight, x, y);
    osg::Vec3d origin, direction;
    ASSERT_TRUE(VolumeProbe::rayThrough(viewFromBelow(), x, y, origin, direction));
    VolumeProbe::Hit hit;
    ASSERT_EQ(probe.probe(origin, direction, hit), c.hit);
    if (!c.hit) return;
    EXPECT_EQ(hit.index, c.index);
    const osg::Vec3i& i = c.index;
    EXPECT_FLOAT_EQ(hit.value, float(i.x() + 4 * i.y() + 16 * i.z()));
    EXPECT_DOUBLE_EQ(hit.position.x(), 2.0 * i.x());
    EXPECT_DOUBLE_EQ(hit.position.y(), double(i.y()));
    EXPECT_DOUBLE_EQ(hit.position.z(), double(i.z()));
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, VolumeProbePixel,
    ::testing::Values(PixelCase{"corner", 4, 2, ClipRegion(), true, {3, 3, 2}},
                      PixelCase{"opposite", 11, 5, ClipRegion(), true, {0, 0, 2}},
                      PixelCase{"inner", 6, 3, ClipRegion(), true, {2, 2, 2}},
                      PixelCase{"background", 0, 0, ClipRegion(), false, {}},
                      PixelCase{"besideTheBox", 12, 3, ClipRegion(), false, {}},
                      // Box z from 0.75 of its side: only the last layer is left.
                      PixelCase{"clipBox", 6, 3, boxFromZ(0.75f), true, {2, 2, 3}},
                      // Kept z >= 0.25 + 0.15 box units: inside the last layer.
                      PixelCase{"clipPlaneFront", 6, 3, planeOnZ(0.15f, true), true, {2, 2, 3}},
                      // Kept z <= 0.25 - 0.1: the two clear layers only.
                      PixelCase{"clipPlaneBehind", 6, 3, planeOnZ(-0.1f, false), false, {}}),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// A table that shows everything stops at the first voxel; one that shows nothing finds none.
TEST(VolumeProbe, FollowsTheTable)
{
    osg::ref_ptr<osg::Image> volume = rampVolume();
    VolumeProbe probe(*volume, kExtents, kSpacing);
    double x = 0.0, y = 0.0;
    VolumeProbe::windowToNdc(6.5, 3.5, kWidth, kHeight, x, y);
    osg::Vec3d origin, direction;
    ASSERT_TRUE(VolumeProbe::rayThrough(viewFromBelow(), x, y, origin, direction));
    VolumeProbe::Hit hit;
    const std::vector<unsigned char> all = tableFrom(0);
    probe.setTable(all.data(), 512, 0.f, 63.f);
    ASSERT_TRUE(probe.probe(origin, direction, hit));
    EXPECT_EQ(hit.index, osg::Vec3i(2, 2, 0));
    const std::vector<unsigned char> none = tableFrom(512);
    probe.setTable(none.data(), 512, 0.f, 63.f);
    EXPECT_FALSE(probe.probe(origin, direction, hit));
    // Between two entries the filtered opacity is above zero as soon as the upper one is.
    const std::vector<unsigned char> upper = tableFrom(260);
    probe.setTable(upper.data(), 512, 0.f, 63.f);
    EXPECT_TRUE(probe.shows(32.f));
    EXPECT_FALSE(probe.shows(31.f));
    EXPECT_FALSE(probe.shows(259.f / 511.f * 63.f));
}

} // namespace
