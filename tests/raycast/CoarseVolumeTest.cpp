// The half-resolution copy of a volume drawn while the view moves.

#include "raycast/CoarseVolume.h"

#include "TestTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using RayCaster::CoarseVolume;

namespace {

float coarseAt(const osg::Image& image, int x, int y, int z)
{
    return reinterpret_cast<const float*>(image.data())[(z * image.t() + y) * image.s() + x];
}

} // namespace

// Each voxel is the mean of its 2^3 block; an odd last voxel is a block of its own size.
TEST(CoarseVolume, VoxelsAreTheMeansOfTheirBlocks)
{
    osg::ref_ptr<osg::Image> fine =
        velktest::makeFloatVolume(5, 4, 2, [](int x, int y, int z) { return float(x + 10 * y + 100 * z); });
    osg::ref_ptr<osg::Image> coarse = CoarseVolume::halve(*fine);
    ASSERT_TRUE(coarse.valid());
    EXPECT_EQ(coarse->s(), 3);
    EXPECT_EQ(coarse->t(), 2);
    EXPECT_EQ(coarse->r(), 1);
    EXPECT_EQ(coarse->getPixelFormat(), static_cast<GLenum>(GL_LUMINANCE));
    EXPECT_EQ(coarse->getDataType(), static_cast<GLenum>(GL_FLOAT));
    // Block (0, 0, 0): x 0..1, y 0..1, z 0..1: mean x 0.5, y 0.5, z 0.5.
    EXPECT_FLOAT_EQ(coarseAt(*coarse, 0, 0, 0), 0.5f + 5.f + 50.f);
    EXPECT_FLOAT_EQ(coarseAt(*coarse, 1, 1, 0), 2.5f + 25.f + 50.f);
    // The last column holds x = 4 alone.
    EXPECT_FLOAT_EQ(coarseAt(*coarse, 2, 0, 0), 4.f + 5.f + 50.f);
}

// Masked voxels do not count; a block masked whole stays masked, so the coarse picture keeps
// the mask's shape and a coast does not take on a value from beyond it.
TEST(CoarseVolume, MaskedVoxelsDoNotCount)
{
    osg::ref_ptr<osg::Image> fine = velktest::makeFloatVolume(4, 2, 2, [](int x, int y, int z) {
        if (x >= 2) return std::numeric_limits<float>::quiet_NaN();
        return x == 0 && y == 0 && z == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.7f;
    });
    osg::ref_ptr<osg::Image> coarse = CoarseVolume::halve(*fine);
    ASSERT_TRUE(coarse.valid());
    EXPECT_FLOAT_EQ(coarseAt(*coarse, 0, 0, 0), 0.7f);
    EXPECT_TRUE(std::isnan(coarseAt(*coarse, 1, 0, 0)));
}

// Integers as their textures read them: unsigned bytes normalised to 0..1.
TEST(CoarseVolume, IntegersAreReadAsTheirTexturesReadThem)
{
    osg::ref_ptr<osg::Image> bytes = new osg::Image;
    bytes->allocateImage(2, 2, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE);
    for (int i = 0; i < 8; ++i)
        bytes->data()[i] = i < 4 ? 255 : 0;
    osg::ref_ptr<osg::Image> coarse = CoarseVolume::halve(*bytes);
    ASSERT_TRUE(coarse.valid());
    EXPECT_FLOAT_EQ(coarseAt(*coarse, 0, 0, 0), 0.5f);
}

TEST(CoarseVolume, OnlyVolumesTooLargeForTheCachesGetOne)
{
    EXPECT_FALSE(CoarseVolume::worthwhile(32, 32, 32));
    EXPECT_TRUE(CoarseVolume::worthwhile(CoarseVolume::kFromSide, 8, 8));
    EXPECT_FALSE(CoarseVolume::worthwhile(CoarseVolume::kFromSide, 1, 8));
}
