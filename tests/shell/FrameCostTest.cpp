// How the frame cost is learnt and how the bands of a full picture are sized from it.

#include "shell/FrameCost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using ozmGUI::FrameCost;

const int kRows = 1080;
const double kBudget = 60.0;

struct Machine
{
    const char* name;
    double fixedMs;  // what every frame pays
    double perRowMs; // what each row of the picture adds
    double time(int rows) const { return fixedMs + rows * perRowMs; }
};

class FrameCostBandsTest : public ::testing::TestWithParam<Machine>
{
};

// Bands drawn one after the other on a machine of known cost: the fit finds that cost, and the
// picture is finished in about as many frames as its rows' cost needs, each within the budget
// (or, when the fixed part alone takes the budget, within twice the fixed part).
TEST_P(FrameCostBandsTest, BandsGrowToTheBudgetAndFinishThePicture)
{
    const Machine m = GetParam();
    FrameCost cost;
    int remaining = kRows, previous = 0, frames = 0;
    double longest = 0.0;
    while (remaining > 0) {
        const int rows = cost.bandRows(kBudget, remaining, previous);
        ASSERT_GE(rows, std::min(remaining, FrameCost::kMinimumRows));
        ASSERT_LE(rows, remaining);
        // The first band is sized before anything was timed.
        if (frames > 0) longest = std::max(longest, m.time(rows));
        cost.note(rows, m.time(rows));
        remaining -= rows;
        previous = rows;
        ++frames;
    }
    EXPECT_NEAR(cost.fixedMs(), m.fixedMs, 1e-6);
    EXPECT_NEAR(cost.perRowMs(), m.perRowMs, 1e-9);
    const double room = std::max(kBudget - m.fixedMs, m.fixedMs);
    const int ideal = static_cast<int>(std::ceil(kRows * m.perRowMs / room));
    EXPECT_LE(frames, ideal + 4) << "bands too thin";
    EXPECT_LE(longest, 1.05 * std::max(kBudget, 2.0 * m.fixedMs));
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
        Machine{"CheapRows", 10.0, 0.2}),
    [](const ::testing::TestParamInfo<Machine>& info) { return std::string(info.param.name); });

TEST(FrameCostTest, UnknownUntilTimedAndForgottenOnClear)
{
    FrameCost cost;
    EXPECT_FALSE(cost.isKnown());
    EXPECT_EQ(cost.estimate(kRows), 0.0);
    // What is no time teaches nothing.
    cost.note(100, 0.0);
    cost.note(0, 10.0);
    cost.note(100, -1.0);
    EXPECT_FALSE(cost.isKnown());
    // A single full frame: taken as rows alone, which keeps the first bands small.
    cost.note(kRows, 216.0);
    EXPECT_TRUE(cost.isKnown());
    EXPECT_NEAR(cost.estimate(kRows), 216.0, 1e-9);
    EXPECT_EQ(cost.fixedMs(), 0.0);
    EXPECT_EQ(cost.bandRows(kBudget, kRows, 0), 300);
    cost.clear();
    EXPECT_FALSE(cost.isKnown());
}

TEST(FrameCostTest, AFrameFarFromTheEstimateReplacesTheOlderOnes)
{
    FrameCost cost;
    for (int rows : {100, 400, 100, 400})
        cost.note(rows, 10.0 + 0.1 * rows);
    EXPECT_NEAR(cost.estimate(kRows), 118.0, 1e-6);
    // Another table, three times the cost per row: the next estimates follow at once.
    cost.note(400, 10.0 + 0.3 * 400);
    cost.note(100, 10.0 + 0.3 * 100);
    EXPECT_NEAR(cost.estimate(kRows), 10.0 + 0.3 * kRows, 1e-6);
}

TEST(FrameCostTest, TheLastThinBandIsTakenWithTheOneBefore)
{
    FrameCost cost;
    cost.note(100, 0.1 * 100);
    cost.note(400, 0.1 * 400);
    // 600 rows fit; of 605 the 5 left over go with them.
    EXPECT_EQ(cost.bandRows(kBudget, 605, 600), 605);
    EXPECT_EQ(cost.bandRows(kBudget, 700, 600), 600);
    // Never more than four times the band before.
    EXPECT_EQ(cost.bandRows(kBudget, 700, 10), 40);
}

} // namespace
