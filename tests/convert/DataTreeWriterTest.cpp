// The tree writer's range and histogram rules on volumes made to show them: masked (NaN)
// voxels, a constant volume, mismatched sizes, bin edges.
#include "convert/DataTreeWriter.h"

#include "ToolProcess.h"
#include "ozmConf/ConfigManager.h"

#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using ozmTools::DataTreeWriter;
using velktest::TempDir;

namespace {

osg::ref_ptr<osg::Image> floatVolume(int s, int t, int r, const std::vector<float>& v)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(s, t, r, GL_LUMINANCE, GL_FLOAT);
    std::copy(v.begin(), v.end(), reinterpret_cast<float*>(image->data()));
    return image;
}

} // namespace

TEST(DataTreeWriter, MaskedVoxelsStayOutOfRangeAndHistogram)
{
    TempDir dir;
    DataTreeWriter writer(dir.path(), true);
    std::string error;
    ASSERT_TRUE(writer.prepare(error)) << error;
    ASSERT_TRUE(writer.addVolume(*floatVolume(2, 2, 1, {NAN, 1.f, 2.f, 3.f}), error)) << error;
    ASSERT_TRUE(writer.addVolume(*floatVolume(2, 2, 1, {-1.f, NAN, NAN, 5.f}), error)) << error;
    ASSERT_TRUE(writer.finish(error)) << error;

    EXPECT_EQ(writer.dataMin(), -1.f);
    EXPECT_EQ(writer.dataMax(), 5.f);
    EXPECT_EQ(writer.maskedCount(), 3u);
    const auto& h = writer.histogram();
    EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0.0), 5.0);
    EXPECT_EQ(h.front(), 1.f); // -1, the minimum
    EXPECT_EQ(h.back(), 1.f);  // 5, the maximum, in the last bin

    // The written histogram file holds the same counts.
    osg::ref_ptr<osg::Image> hist = osgDB::readRefImageFile(writer.dataRoot() + "/images/histogram.osgb");
    ASSERT_TRUE(hist.valid());
    const float* bins = reinterpret_cast<const float*>(hist->data());
    EXPECT_TRUE(std::equal(h.begin(), h.end(), bins));
}

TEST(DataTreeWriter, ConstantVolumeGetsARangeTheShaderCanDivideBy)
{
    TempDir dir;
    DataTreeWriter writer(dir.path(), false);
    std::string error;
    ASSERT_TRUE(writer.prepare(error));
    ASSERT_TRUE(writer.addVolume(*floatVolume(2, 1, 1, {7.f, 7.f}), error));
    ASSERT_TRUE(writer.finish(error)) << error;
    EXPECT_EQ(writer.dataMin(), 7.f);
    EXPECT_GT(writer.dataMax(), 7.f);
    EXPECT_EQ(writer.histogram().front(), 2.f);

    ozmConf::ConfigManager* manager = ozmConf::ConfigManager::instance(true);
    ASSERT_TRUE(manager->loadConfig(writer.configPath()));
    float lo = 0.f, hi = 0.f;
    ASSERT_TRUE(manager->getConfig()->getUniform("FLOWFIELD_DATA_MIN")->get(lo));
    ASSERT_TRUE(manager->getConfig()->getUniform("FLOWFIELD_DATA_MAX")->get(hi));
    EXPECT_EQ(lo, 7.f);
    EXPECT_EQ(hi, writer.dataMax());
}

TEST(DataTreeWriter, RefusesVolumesThatDoNotFit)
{
    TempDir dir;
    DataTreeWriter writer(dir.path(), true);
    std::string error;
    ASSERT_TRUE(writer.prepare(error));
    ASSERT_TRUE(writer.addVolume(*floatVolume(2, 2, 1, {0.f, 1.f, 2.f, 3.f}), error));
    EXPECT_FALSE(writer.addVolume(*floatVolume(4, 1, 1, {0.f, 1.f, 2.f, 3.f}), error));
    EXPECT_NE(error.find("size differs"), std::string::npos) << error;

    osg::ref_ptr<osg::Image> bytes = new osg::Image;
    bytes->allocateImage(2, 2, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE);
    EXPECT_FALSE(writer.addVolume(*bytes, error));
    EXPECT_EQ(writer.stepCount(), 1u);
}

struct BinCase
{
    float value, lo, hi;
    int bin;
};

class HistogramBin : public ::testing::TestWithParam<BinCase>
{
};

TEST_P(HistogramBin, FollowsTheBinWidth)
{
    const BinCase c = GetParam();
    EXPECT_EQ(DataTreeWriter::binOf(c.value, c.lo, c.hi), c.bin);
}

INSTANTIATE_TEST_SUITE_P(Edges, HistogramBin,
                         ::testing::Values(BinCase{0.f, 0.f, 512.f, 0}, BinCase{0.999f, 0.f, 512.f, 0},
                                           BinCase{1.f, 0.f, 512.f, 1}, BinCase{511.5f, 0.f, 512.f, 511},
                                           BinCase{512.f, 0.f, 512.f, 511}, BinCase{-0.1f, 0.f, 512.f, -1},
                                           BinCase{513.f, 0.f, 512.f, -1}, BinCase{NAN, 0.f, 512.f, -1},
                                           BinCase{-1.f, -2.f, 0.f, 256}));

TEST(DataTreeWriter, InformativeMaxSkipsTheTallestBin)
{
    std::vector<float> h(512, 0.f);
    h[0] = 1000.f;
    h[10] = 30.f;
    h[20] = 50.f;
    EXPECT_EQ(DataTreeWriter::informativeMax(h), 50.f);
    std::vector<float> one(512, 0.f);
    one[3] = 8.f;
    EXPECT_EQ(DataTreeWriter::informativeMax(one), 8.f);
}
