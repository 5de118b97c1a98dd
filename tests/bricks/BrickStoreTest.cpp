// A brick store written plane by plane and read back: its levels are the NaN-aware means of
// the ray caster's coarse copy, its aprons hold the neighbours' voxels, both codecs return the
// data (zstd exactly, ZFP within its tolerance), and the files do not depend on the threads.
#include "ToolProcess.h"

#include "bricks/BrickStore.h"
#include "bricks/BrickStoreWriter.h"
#include "raycast/CoarseVolume.h"

#include <osg/Image>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

namespace fs = std::filesystem;
using ozmBricks::BrickCodec;
using ozmBricks::BrickLayout;
using ozmBricks::BrickStore;
using ozmBricks::BrickStoreWriter;
using velktest::TempDir;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Volume
{
    BrickLayout::Size dims;
    std::vector<float> values;
    float at(std::int64_t x, std::int64_t y, std::int64_t z) const
    {
        return values[static_cast<std::size_t>((z * dims[1] + y) * dims[0] + x)];
    }
};

// Odd sides, scattered masked voxels and a masked corner block (whose coarse voxels are masked
// too).
Volume testVolume()
{
    Volume v{{{37, 29, 23}}, {}};
    for (std::int64_t z = 0; z < v.dims[2]; ++z) {
        for (std::int64_t y = 0; y < v.dims[1]; ++y) {
            for (std::int64_t x = 0; x < v.dims[0]; ++x) {
                const bool masked = (x * 7 + y * 3 + z * 5) % 11 == 0 || (x < 4 && y < 4 && z < 4);
                v.values.push_back(masked ? kNaN
                                          : std::sin(0.3f * static_cast<float>(x)) *
                                                    std::cos(0.2f * static_cast<float>(y)) +
                                                0.05f * static_cast<float>(z));
            }
        }
    }
    return v;
}

// The mean of the valid voxels of each 2^3 block, cut at the end; written out here as a plain
// triple loop.
Volume halve(const Volume& v)
{
    Volume c{{{(v.dims[0] + 1) / 2, (v.dims[1] + 1) / 2, (v.dims[2] + 1) / 2}}, {}};
    for (std::int64_t z = 0; z < c.dims[2]; ++z) {
        for (std::int64_t y = 0; y < c.dims[1]; ++y) {
            for (std::int64_t x = 0; x < c.dims[0]; ++x) {
                float sum = 0.f;
                int n = 0;
                for (std::int64_t k = 2 * z; k < std::min(2 * z + 2, v.dims[2]); ++k) {
                    for (std::int64_t j = 2 * y; j < std::min(2 * y + 2, v.dims[1]); ++j) {
                        for (std::int64_t i = 2 * x; i < std::min(2 * x + 2, v.dims[0]); ++i) {
                            const float s = v.at(i, j, k);
                            if (std::isnan(s)) continue;
                            sum += s;
                            ++n;
                        }
                    }
                }
                c.values.push_back(n > 0 ? sum / static_cast<float>(n) : kNaN);
            }
        }
    }
    return c;
}

bool sameValue(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Bricks of 8, levels down to 4 voxels a side: 37 -> 19 -> 10 -> 5 -> 3, five levels.
bool writeStore(const std::string& dir, const Volume& v, BrickCodec::Kind codec, int threads,
                std::string& error)
{
    BrickStoreWriter writer(dir, v.dims, 8, BrickCodec(codec), threads, 4);
    if (!writer.open(error)) return false;
    // In uneven slabs, as a reader of a file would hand them over.
    const std::int64_t plane = v.dims[0] * v.dims[1];
    for (std::int64_t z = 0; z < v.dims[2];) {
        const std::int64_t count = std::min<std::int64_t>(z % 2 == 0 ? 3 : 5, v.dims[2] - z);
        if (!writer.addPlanes(v.values.data() + z * plane, count, error)) return false;
        z += count;
    }
    return writer.finish(error);
}

std::vector<float> readLevel(const BrickStore& store, int level)
{
    std::vector<float> out(
        static_cast<std::size_t>(BrickLayout::voxelCount(store.layout().levelDimensions(level))));
    std::string error;
    EXPECT_TRUE(store.readLevel(level, out.data(), 2, error)) << error;
    return out;
}

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(BrickStore, LevelsAreNanAwareMeans)
{
    TempDir dir;
    const Volume data = testVolume();
    std::string error;
    ASSERT_TRUE(writeStore(dir / "s.bricks", data, BrickCodec::Kind::Zstd, 3, error)) << error;
    BrickStore store;
    ASSERT_TRUE(store.open(dir / "s.bricks", error)) << error;
    ASSERT_EQ(store.layout().levelCount(), 5);

    Volume expected = data;
    for (int level = 0; level < store.layout().levelCount(); ++level) {
        ASSERT_EQ(store.layout().levelDimensions(level), expected.dims) << "level " << level;
        const std::vector<float> got = readLevel(store, level);
        ASSERT_EQ(got.size(), expected.values.size());
        std::size_t masked = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(sameValue(got[i], expected.values[i])) << "level " << level << " voxel " << i;
            masked += std::isnan(got[i]) ? 1 : 0;
        }
        // The masked corner stays masked down to the level whose voxels reach past it.
        if (level <= 2) {
            EXPECT_GT(masked, 0u) << "level " << level;
        }
        expected = halve(expected);
    }

    // The first level is the ray caster's coarse copy, voxel for voxel.
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(37, 29, 23, GL_LUMINANCE, GL_FLOAT);
    std::memcpy(image->data(), data.values.data(), data.values.size() * sizeof(float));
    osg::ref_ptr<osg::Image> coarse = RayCaster::CoarseVolume::halve(*image);
    ASSERT_TRUE(coarse.valid());
    const std::vector<float> level1 = readLevel(store, 1);
    const float* c = reinterpret_cast<const float*>(coarse->data());
    for (std::size_t i = 0; i < level1.size(); ++i)
        ASSERT_TRUE(sameValue(level1[i], c[i])) << "voxel " << i;
}

TEST(BrickStore, ApronsHoldTheNeighboursVoxels)
{
    TempDir dir;
    const Volume data = testVolume();
    std::string error;
    ASSERT_TRUE(writeStore(dir / "s.bricks", data, BrickCodec::Kind::Zstd, 2, error)) << error;
    BrickStore store;
    ASSERT_TRUE(store.open(dir / "s.bricks", error)) << error;
    const BrickLayout& layout = store.layout();
    for (int level = 0; level < layout.levelCount(); ++level) {
        const Volume v{layout.levelDimensions(level), readLevel(store, level)};
        for (std::int64_t b = 0; b < layout.brickCount(level); ++b) {
            std::vector<float> brick;
            ASSERT_TRUE(store.readBrick(level, b, brick, error)) << error;
            const BrickLayout::Size at = layout.brickCoordinates(level, b);
            const BrickLayout::Size o = layout.brickOrigin(at);
            const BrickLayout::Size s = layout.storedExtent(level, at);
            ASSERT_EQ(brick.size(), static_cast<std::size_t>(BrickLayout::voxelCount(s)));
            float lo = std::numeric_limits<float>::infinity(), hi = -lo;
            std::size_t i = 0;
            for (std::int64_t k = 0; k < s[2]; ++k) {
                for (std::int64_t j = 0; j < s[1]; ++j) {
                    for (std::int64_t x = 0; x < s[0]; ++x, ++i) {
                        // Beyond the volume the edge voxel repeats, as texture clamping does.
                        const float want = v.at(std::clamp<std::int64_t>(o[0] - 1 + x, 0, v.dims[0] - 1),
                                                std::clamp<std::int64_t>(o[1] - 1 + j, 0, v.dims[1] - 1),
                                                std::clamp<std::int64_t>(o[2] - 1 + k, 0, v.dims[2] - 1));
                        ASSERT_TRUE(sameValue(brick[i], want))
                            << "level " << level << " brick " << b << " at " << x << "," << j << "," << k;
                        if (!std::isnan(want)) {
                            lo = std::min(lo, want);
                            hi = std::max(hi, want);
                        }
                    }
                }
            }
            // The empty-space range covers what sampling the brick can reach, its apron too.
            const BrickStore::Brick& entry = store.brick(level, b);
            if (lo <= hi) {
                EXPECT_EQ(entry.min, lo);
                EXPECT_EQ(entry.max, hi);
            } else {
                EXPECT_TRUE(std::isnan(entry.min) && std::isnan(entry.max));
            }
        }
    }
}

class CodecRoundTrip : public ::testing::TestWithParam<BrickCodec::Kind>
{
};

TEST_P(CodecRoundTrip, ReturnsTheData)
{
    TempDir dir;
    const Volume data = testVolume();
    std::string error;
    ASSERT_TRUE(writeStore(dir / "s.bricks", data, GetParam(), 2, error)) << error;
    BrickStore store;
    ASSERT_TRUE(store.open(dir / "s.bricks", error)) << error;
    EXPECT_EQ(store.codec().kind(), GetParam());
    const std::vector<float> got = readLevel(store, 0);
    ASSERT_EQ(got.size(), data.values.size());

    float lo = std::numeric_limits<float>::infinity(), hi = -lo;
    std::uint64_t masked = 0;
    for (float v : data.values) {
        if (std::isnan(v)) {
            ++masked;
            continue;
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    ASSERT_TRUE(store.hasRange());
    EXPECT_EQ(store.dataMin(), lo);
    EXPECT_EQ(store.dataMax(), hi);
    EXPECT_EQ(store.maskedCount(), masked);

    // No brick spans more than the data, so no error exceeds the tolerance of the whole span.
    const double tolerance = BrickCodec(BrickCodec::Kind::Zfp).zfpTolerance(lo, hi);
    double worst = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const float want = data.values[i];
        ASSERT_EQ(std::isnan(got[i]), std::isnan(want)) << "voxel " << i;
        if (std::isnan(want)) continue;
        if (GetParam() == BrickCodec::Kind::Zstd) {
            ASSERT_EQ(got[i], want) << "voxel " << i;
        }
        worst = std::max(worst, std::fabs(static_cast<double>(got[i]) - want));
    }
    EXPECT_LE(worst, tolerance);

    // The histogram counts every valid voxel of level 0 once.
    ASSERT_EQ(store.histogram().size(), static_cast<std::size_t>(BrickStoreWriter::kHistogramBins));
    double counted = 0.0;
    for (double h : store.histogram())
        counted += h;
    EXPECT_EQ(counted, static_cast<double>(data.values.size() - masked));
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecRoundTrip,
                         ::testing::Values(BrickCodec::Kind::Zstd, BrickCodec::Kind::Zfp),
                         [](const auto& info) { return std::string(BrickCodec::name(info.param)); });

TEST(BrickStore, FilesDoNotDependOnTheThreads)
{
    TempDir dir;
    const Volume data = testVolume();
    std::string error;
    ASSERT_TRUE(writeStore(dir / "one.bricks", data, BrickCodec::Kind::Zfp, 1, error)) << error;
    ASSERT_TRUE(writeStore(dir / "four.bricks", data, BrickCodec::Kind::Zfp, 4, error)) << error;
    for (const auto& entry : fs::directory_iterator(dir / "one.bricks")) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(fileBytes(entry.path().string()), fileBytes(dir / ("four.bricks/" + name))) << name;
    }
}

TEST(BrickStore, RefusesMissingPlanesAndDamagedFiles)
{
    TempDir dir;
    const Volume data = testVolume();
    std::string error;
    {
        BrickStoreWriter writer(dir / "short.bricks", data.dims, 8, BrickCodec(BrickCodec::Kind::Zstd), 1, 4);
        ASSERT_TRUE(writer.open(error)) << error;
        ASSERT_TRUE(writer.addPlanes(data.values.data(), 22, error)) << error;
        EXPECT_FALSE(writer.finish(error));
        EXPECT_NE(error.find("22 were given"), std::string::npos) << error;
    }
    ASSERT_TRUE(writeStore(dir / "s.bricks", data, BrickCodec::Kind::Zfp, 1, error)) << error;
    // A level file cut short: the bricks past the cut are reported, not made up.
    const std::string level0 = dir / "s.bricks/level0.bin";
    fs::resize_file(level0, fs::file_size(level0) / 2);
    BrickStore store;
    ASSERT_TRUE(store.open(dir / "s.bricks", error)) << error;
    std::vector<float> values;
    EXPECT_FALSE(store.readBrick(0, store.layout().brickCount(0) - 1, values, error));
    EXPECT_NE(error.find("cut short"), std::string::npos) << error;
    std::vector<float> level(static_cast<std::size_t>(BrickLayout::voxelCount(data.dims)));
    EXPECT_FALSE(store.readLevel(0, level.data(), 2, error));

    std::ofstream(dir / "s.bricks/index.toml") << "format = \"something else\"\n";
    BrickStore other;
    EXPECT_FALSE(other.open(dir / "s.bricks", error));
    EXPECT_NE(error.find("not a brick store index"), std::string::npos) << error;
}
