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
    EXPECT_LE(frames, ideal + 4) << "bands too thin";
    const double bound = std::max(kBudget, 2.0 * m.fixedMs);
    if (m.middle == 1.0) {
        EXPECT_LE(longest, 1.25 * bound);
        // Rows of one cost: the first picture is as good as the next.
        EXPECT_LE(firstFrames, ideal + 4);
        EXPECT_LE(firstLongest, 1.05 * bound);
        EXPECT_NEAR(cost.fixedMs(), m.fixedMs, 1e-6);
        EXPECT_NEAR(cost.perRowMs(), m.perRowMs, 1e-9);
    } else {
        // The bands through the costly rows are learnt, not known: the first picture overshoots
        // there, the later ones come close to the budget.
        EXPECT_LE(longest, 2.5 * bound);
        EXPECT_LT(longest, 0.5 * firstLongest);
        EXPECT_LE(secondLongest, firstLongest);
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
        Machine{"VolumeInTheMiddle", 10.0, 0.1, 20.0}, Machine{"VolumeUnderLoad", 40.0, 0.2, 10.0}),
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

} // namespace
