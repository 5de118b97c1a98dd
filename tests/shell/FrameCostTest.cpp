// How the frame cost is learnt and how the bands of a full picture are sized from it.

#include "shell/FrameCost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace {

using ozmGUI::FrameCost;

const int kRows = 1080;
const double kBudget = 60.0;

struct Machine
{
    const char* name;
    double fixedMs;  // what every frame pays
    double perRowMs; // what each row of the picture adds
    // Rows through the middle half of the picture (the volume) cost this many times more.
    double middle = 1.0;
    // The bands are told where the volume lies.
    bool told = false;
    double time(int first, int rows) const
    {
        const int lo = std::max(first, kRows / 4), hi = std::min(first + rows, 3 * kRows / 4);
        const int inside = std::max(0, hi - lo);
        return fixedMs + perRowMs * ((rows - inside) + middle * inside);
    }
};

class FrameCostBandsTest : public ::testing::TestWithParam<Machine>
{
};

// Draws a picture in bands on the machine, noting each; the number of frames and the longest
// one after the first.
std::pair<int, double> drawInBands(FrameCost& cost, const Machine& m)
{
    int first = 0, previous = 0, frames = 0;
    double longest = 0.0;
    while (first < kRows) {
        if (m.told) cost.expectCostlyRows(kRows / 4, kRows / 2, kRows, 0.0);
        const int rows = cost.bandRows(kBudget, first, kRows, previous);
        EXPECT_GE(rows, std::min(kRows - first, FrameCost::kMinimumRows));
        EXPECT_LE(rows, kRows - first);
        if (rows <= 0) break;
        // The first band is sized before anything was timed.
        if (frames > 0) longest = std::max(longest, m.time(first, rows));
        cost.note(first, rows, kRows, m.time(first, rows));
        first += rows;
        previous = rows;
        ++frames;
    }
    return {frames, longest};
}

// Bands drawn one after the other on a machine of known cost: the picture is finished in about
// as many frames as its rows' cost needs, each within the budget (or, when the fixed part takes
// most of it, within twice the fixed part). Rows that cost more than others are learnt
// by the first pictures: the later ones keep closer to the budget through them.
TEST_P(FrameCostBandsTest, BandsGrowToTheBudgetAndFinishThePicture)
{
    const Machine m = GetParam();
    FrameCost cost;
    const auto [firstFrames, firstLongest] = drawInBands(cost, m);
    const double secondLongest = drawInBands(cost, m).second;
    const auto [frames, longest] = drawInBands(cost, m);
    const double room = std::max(kBudget - m.fixedMs, std::min(m.fixedMs, kBudget));
    const int ideal = static_cast<int>(std::ceil((m.time(0, kRows) - m.fixedMs) / room));
    // The thin bands that time the volume's rows first take a few frames more.
    EXPECT_LE(frames, m.told ? ideal + ideal / 4 + 4 : ideal + 4) << "bands too thin";
    const double bound = std::max(kBudget, 2.0 * m.fixedMs);
    if (m.middle == 1.0) {
        EXPECT_LE(longest, 1.25 * bound);
        // Rows of one cost: the first picture is as good as the next.
        EXPECT_LE(firstFrames, ideal + 4);
        EXPECT_LE(firstLongest, 1.05 * bound);
        EXPECT_NEAR(cost.fixedMs(), m.fixedMs, 1e-6);
        EXPECT_NEAR(cost.perRowMs(), m.perRowMs, 1e-9);
    } else if (!m.told) {
        // The bands through the costly rows are learnt, not known: the first picture overshoots
        // there, the later ones come close to the budget.
        EXPECT_LE(longest, 2.5 * bound);
        EXPECT_LT(longest, 0.5 * firstLongest);
        EXPECT_LE(secondLongest, firstLongest);
    } else {
        // Told where the costly rows are, the first picture times them with a thin band before
        // it goes through them.
        EXPECT_LE(firstLongest, 2.5 * bound);
        EXPECT_LE(longest, 2.5 * bound);
        EXPECT_LE(secondLongest, 2.5 * bound);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Machines, FrameCostBandsTest,
    ::testing::Values(
        // A heavy view on an idle machine: many bands of about the budget.
        Machine{"HeavyView", 5.0, 2.0},
        // A loaded machine: the fixed part takes most of the budget; the rows still get as much.
        Machine{"LoadedMachine", 50.0, 0.5},
        // The fixed part alone over the budget.
        Machine{"FixedOverBudget", 80.0, 1.0},
        // Cheap rows: a few large bands.
        Machine{"CheapRows", 10.0, 0.2},
        // The volume in the middle rows, the background around it.
        Machine{"VolumeInTheMiddle", 10.0, 0.1, 20.0}, Machine{"VolumeUnderLoad", 40.0, 0.2, 10.0},
        // The same, with the volume's rows known.
        Machine{"VolumeInTheMiddleTold", 10.0, 0.1, 20.0, true},
        Machine{"VolumeUnderLoadTold", 40.0, 0.2, 10.0, true}),
    [](const ::testing::TestParamInfo<Machine>& info) { return std::string(info.param.name); });

TEST(FrameCostTest, UnknownUntilTimedAndForgottenOnClear)
{
    FrameCost cost;
    EXPECT_FALSE(cost.isKnown());
    EXPECT_EQ(cost.estimate(kRows), 0.0);
    // What is no time teaches nothing.
    cost.note(0, 100, kRows, 0.0);
    cost.note(0, 0, kRows, 10.0);
    cost.note(0, 100, kRows, -1.0);
    EXPECT_FALSE(cost.isKnown());
    // A single full frame: taken as rows alone, which keeps the first bands small.
    cost.note(0, kRows, kRows, 216.0);
    EXPECT_TRUE(cost.isKnown());
    EXPECT_NEAR(cost.estimate(kRows), 216.0, 1e-9);
    EXPECT_EQ(cost.fixedMs(), 0.0);
    EXPECT_EQ(cost.bandRows(kBudget, 0, kRows, 0), 300);
    cost.clear();
    EXPECT_FALSE(cost.isKnown());
}

TEST(FrameCostTest, AFullFrameFarFromTheEstimateReplacesTheOlderOnes)
{
    FrameCost cost;
    for (int rows : {100, 400, 100, 400})
        cost.note(0, rows, kRows, 10.0 + 0.1 * rows);
    EXPECT_NEAR(cost.estimate(kRows), 118.0, 1e-6);
    // Another table, three times the cost: the next estimates follow at once.
    cost.note(0, kRows, kRows, 10.0 + 0.3 * kRows);
    EXPECT_NEAR(cost.estimate(kRows), 10.0 + 0.3 * kRows, 0.1 * (10.0 + 0.3 * kRows));
}

TEST(FrameCostTest, TheLastThinBandIsTakenWithTheOneBefore)
{
    FrameCost cost;
    cost.note(0, 100, kRows, 0.1 * 100);
    cost.note(0, 400, kRows, 0.1 * 400);
    // 600 rows fit; of 605 the 5 left over go with them.
    EXPECT_EQ(cost.bandRows(kBudget, kRows - 605, kRows, 600), 605);
    EXPECT_EQ(cost.bandRows(kBudget, kRows - 700, kRows, 600), 600);
    // Never more than four times the band before.
    EXPECT_EQ(cost.bandRows(kBudget, kRows - 700, kRows, 10), 40);
}

// Below the volume a background band is timed; the volume's rows are not yet known.
class FrameCostCostlyRowsTest : public ::testing::Test
{
protected:
    static constexpr int kVolumeFirst = 300;
    static constexpr int kVolumeRows = 400;
    void SetUp() override
    {
        cost.expectCostlyRows(kVolumeFirst, kVolumeRows, kRows, 0.0);
        cost.note(0, 100, kRows, 5.0 + 0.05 * 100);
        cost.note(100, 60, kRows, 5.0 + 0.05 * 60);
    }
    FrameCost cost;
};

TEST_F(FrameCostCostlyRowsTest, TheBandStopsBeforeTheVolumeAndTimesItsFirstRowsAlone)
{
    EXPECT_TRUE(std::isinf(cost.pictureMs(kRows)));
    // Four times the last band would reach far into the volume; it ends where the part of the
    // height with the volume's first row begins.
    const int rows = cost.bandRows(kBudget, 160, kRows, 60);
    EXPECT_LE(160 + rows, kVolumeFirst);
    EXPECT_GT(160 + rows, kVolumeFirst - kRows / 64 - 1);
    const int probe = cost.bandRows(kBudget, 160 + rows, kRows, rows);
    EXPECT_GE(probe, 1);
    EXPECT_LE(probe, FrameCost::kMinimumRows);
}

TEST_F(FrameCostCostlyRowsTest, OnceARowThereIsTimedTheOthersCostAsMuch)
{
    const int start = 160 + cost.bandRows(kBudget, 160, kRows, 60);
    const int probe = cost.bandRows(kBudget, start, kRows, 60);
    // Rows of the volume cost 4 ms each.
    cost.note(start, probe, kRows, 5.0 + 4.0 * probe);
    EXPECT_GE(cost.pictureMs(kRows), 4.0 * (kVolumeRows - 2 * kRows / 64));
    const int next = start + probe;
    const int rows = cost.bandRows(kBudget, next, kRows, 4 * probe);
    EXPECT_LE(5.0 + 4.0 * rows, 1.05 * kBudget);
    EXPECT_GE(rows, 1);
}

TEST_F(FrameCostCostlyRowsTest, AQuickPictureGuessSizesTheFirstBandThrough)
{
    cost.expectCostlyRows(kVolumeFirst, kVolumeRows, kRows, 2.5);
    EXPECT_FALSE(std::isinf(cost.pictureMs(kRows)));
    EXPECT_GE(cost.pictureMs(kRows), 2.5 * kVolumeRows);
    const int rows = cost.bandRows(kBudget, kVolumeFirst, kRows, 200);
    EXPECT_LE(2.5 * rows, kBudget);
    EXPECT_GE(2.5 * rows, 0.5 * kBudget);
}

TEST(FrameCostTest, RowsCostlierThanAThinBandAllowsMakeAThinnerOne)
{
    FrameCost cost;
    cost.note(0, 20, kRows, 5.0 + 20.0 * 20);
    cost.note(20, 10, kRows, 5.0 + 20.0 * 10);
    // 20 ms a row: two or three rows fill the budget, not kMinimumRows.
    const int rows = cost.bandRows(kBudget, 30, kRows, 10);
    EXPECT_GE(rows, 1);
    EXPECT_LT(rows, FrameCost::kMinimumRows);
    EXPECT_LE(cost.fixedMs() + 20.0 * rows, 1.05 * kBudget);
}

TEST(FrameCostTest, RowsThatCostANewPictureFarMoreMakeItsOtherRowsCostMore)
{
    FrameCost cost;
    // A picture of 0.2 ms a row, then the next one's rows cost three times as much.
    for (int first = 0; first < kRows; first += 120)
        cost.note(first, 120, kRows, 5.0 + 0.2 * 120);
    const int before = cost.bandRows(kBudget, 240, kRows, 240);
    cost.note(0, 240, kRows, 5.0 + 0.6 * 240);
    const int after = cost.bandRows(kBudget, 240, kRows, 240);
    EXPECT_LT(after, before / 2);
    EXPECT_LE(5.0 + 0.6 * after, 1.1 * kBudget);
}

} // namespace
