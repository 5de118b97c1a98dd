// The brick layout's arithmetic, also for volumes whose bytes exceed what 32 bits count.
#include "bricks/BrickLayout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using ozmBricks::BrickLayout;

namespace {

struct LayoutCase
{
    const char* name;
    BrickLayout::Size dims;
    int brick;
    int levels;
    BrickLayout::Size coarsest;
    BrickLayout::Size grid0;
    std::int64_t voxels0;
};

class LayoutTable : public ::testing::TestWithParam<LayoutCase>
{
};

} // namespace

TEST_P(LayoutTable, LevelsGridsAndCounts)
{
    const LayoutCase& c = GetParam();
    const BrickLayout layout(c.dims, c.brick);
    ASSERT_TRUE(layout.isValid());
    EXPECT_EQ(layout.levelCount(), c.levels);
    EXPECT_EQ(layout.levelDimensions(c.levels - 1), c.coarsest);
    EXPECT_EQ(layout.brickGrid(0), c.grid0);
    EXPECT_EQ(BrickLayout::voxelCount(layout.levelDimensions(0)), c.voxels0);

    // The last brick of level 0: its number, coordinates, origin and cut extent.
    const BrickLayout::Size last{{c.grid0[0] - 1, c.grid0[1] - 1, c.grid0[2] - 1}};
    const std::int64_t index = layout.brickIndex(0, last);
    EXPECT_EQ(index, layout.brickCount(0) - 1);
    EXPECT_EQ(layout.brickCoordinates(0, index), last);
    const BrickLayout::Size origin = layout.brickOrigin(last);
    const BrickLayout::Size extent = layout.brickExtent(0, last);
    const BrickLayout::Size stored = layout.storedExtent(0, last);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(origin[a] + extent[a], c.dims[a]) << "axis " << a;
        EXPECT_GE(extent[a], 1);
        EXPECT_LE(extent[a], c.brick);
        EXPECT_EQ(stored[a], extent[a] + 2 * BrickLayout::kApron);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, LayoutTable,
    ::testing::Values(
        // Fits the coarsest side: one level.
        LayoutCase{"Small", {{100, 80, 3}}, 64, 1, {{100, 80, 3}}, {{2, 2, 1}}, 24000},
        LayoutCase{"Cube1024", {{1024, 1024, 1024}}, 64, 3, {{256, 256, 256}}, {{16, 16, 16}}, 1073741824},
        // Odd sides round up at every level: 2049 -> 1025 -> 513 -> 257 -> 129.
        LayoutCase{"Odd", {{2049, 300, 7}}, 64, 5, {{129, 19, 1}}, {{33, 5, 1}}, 2049LL * 300 * 7},
        // 4.6e9 voxels: 18 GB of floats, 2^32 far behind.
        LayoutCase{"Beyond4GiB",
                   {{2048, 2048, 1100}},
                   64,
                   4,
                   {{256, 256, 138}},
                   {{32, 32, 18}},
                   2048LL * 2048 * 1100},
        // A row of bricks along x alone holds more voxels than an int counts.
        LayoutCase{
            "Long", {{3000000000LL, 2, 2}}, 128, 25, {{179, 1, 1}}, {{23437500, 1, 1}}, 12000000000LL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrickLayout, IndexArithmeticBeyond32Bits)
{
    const BrickLayout layout({{2048, 2048, 1100}}, 64);
    const std::int64_t voxels = BrickLayout::voxelCount(layout.dimensions());
    ASSERT_GT(voxels * 4, static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()));
    // A voxel of the last brick, found by the brick's origin plus its offset, lies past 2^32 bytes.
    const BrickLayout::Size last{{31, 31, 17}};
    const BrickLayout::Size o = layout.brickOrigin(last);
    EXPECT_EQ(o, (BrickLayout::Size{{1984, 1984, 1088}}));
    const std::int64_t offset = ((o[2] + 11) * 2048 + (o[1] + 63)) * 2048 + (o[0] + 63);
    EXPECT_EQ(offset, voxels - 1);
    EXPECT_EQ(layout.brickExtent(0, last), (BrickLayout::Size{{64, 64, 12}}));
}

TEST(BrickLayout, FinestLevelWithinLimits)
{
    const BrickLayout layout({{1024, 1024, 1024}}, 64);
    const std::uint64_t imageBytes = std::numeric_limits<unsigned int>::max();
    // 1024^3 floats are exactly one byte more than an image holds: the next level is shown.
    EXPECT_EQ(layout.finestLevelWithin(2048, imageBytes, 4), 1);
    EXPECT_EQ(layout.finestLevelWithin(2048, imageBytes, 1), 0);
    EXPECT_EQ(layout.finestLevelWithin(2048, 4ULL << 30, 4), 0);
    EXPECT_EQ(layout.finestLevelWithin(511, imageBytes, 4), 2);
    // Nothing fits: the coarsest level.
    EXPECT_EQ(layout.finestLevelWithin(16, imageBytes, 4), 2);
}

TEST(BrickLayout, EmptyVolumeIsInvalid)
{
    EXPECT_FALSE(BrickLayout({{0, 4, 4}}, 64).isValid());
    EXPECT_FALSE(BrickLayout({{4, 4, 4}}, 0).isValid());
}
