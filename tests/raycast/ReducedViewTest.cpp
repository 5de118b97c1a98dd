// How the moving view's resolution follows the measured frame times.

#include "raycast/ReducedView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using RayCaster::ReducedView;

struct AdaptCase
{
    const char* name;
    std::vector<double> frameMs; // measured one after the other
    float expectedScale;
};

class ReducedViewAdaptTest : public ::testing::TestWithParam<AdaptCase>
{
};

TEST_P(ReducedViewAdaptTest, ScaleFollowsTheFrameTimes)
{
    osg::ref_ptr<ReducedView> view = new ReducedView;
    ASSERT_FLOAT_EQ(view->getInteractiveScale(), ReducedView::kInteractiveScale);
    for (double ms : GetParam().frameMs)
        view->noteInteractiveFrame(ms);
    EXPECT_NEAR(view->getInteractiveScale(), GetParam().expectedScale, 1e-4f);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kTarget = ReducedView::kTargetFrameMs;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReducedViewAdaptTest,
    ::testing::Values(
        // Near the target: no change (no redraws for a scale that hardly differs).
        AdaptCase{"NearTheTarget", {kTarget * 1.2, kTarget * 0.85}, 0.5f},
        // Four times too slow: each side halved, a quarter of the pixels.
        AdaptCase{"FourTimesTooSlow", {kTarget * 4.0}, 0.25f},
        // Far too slow: at most halved per frame, and never below the smallest scale.
        AdaptCase{"AtMostHalvedPerFrame", {kTarget * 100.0}, 0.25f},
        AdaptCase{"NeverBelowTheSmallest", {1e6, 1e6, 1e6, 1e6}, ReducedView::kMinimumScale},
        // Fast frames grow it by a quarter per frame, up to the full resolution.
        AdaptCase{"GrowsByAQuarter", {1.0}, 0.625f},
        AdaptCase{"NeverAboveFull", {1.0, 1.0, 1.0, 1.0, 1.0}, 1.f},
        // A time that is no time changes nothing.
        AdaptCase{"NoTime", {0.0, -5.0, kNaN, std::numeric_limits<double>::infinity()}, 0.5f}),
    [](const ::testing::TestParamInfo<AdaptCase>& info) { return std::string(info.param.name); });

TEST(ReducedViewTest, ScaleIsClampedAndFullMeansNotReduced)
{
    osg::ref_ptr<ReducedView> view = new ReducedView;
    EXPECT_FALSE(view->isReduced());
    view->setScale(0.5f);
    EXPECT_TRUE(view->isReduced());
    view->setScale(0.f);
    EXPECT_FLOAT_EQ(view->getScale(), ReducedView::kMinimumScale);
    view->setScale(3.f);
    EXPECT_FLOAT_EQ(view->getScale(), 1.f);
    EXPECT_FALSE(view->isReduced());
    view->setScale(std::nanf(""));
    EXPECT_FLOAT_EQ(view->getScale(), 1.f);
}

} // namespace

namespace {

struct StepCase
{
    float scale;
    float expectedStep; // in multiples of the full-quality step
};

class ReducedViewStepTest : public ::testing::TestWithParam<StepCase>
{
};

TEST_P(ReducedViewStepTest, CoarserStepOnlyAtTheSmallestScales)
{
    EXPECT_FLOAT_EQ(ReducedView::stepScaleFor(GetParam().scale), GetParam().expectedStep);
}

INSTANTIATE_TEST_SUITE_P(Scales, ReducedViewStepTest,
                         ::testing::Values(StepCase{1.f, 2.f}, StepCase{0.5f, 2.f}, StepCase{0.25f, 2.f},
                                           StepCase{0.1875f, 2.f * 0.25f / 0.1875f},
                                           StepCase{ReducedView::kMinimumScale, 4.f},
                                           // below the smallest scale: no coarser than four times
                                           StepCase{0.01f, 4.f}));

TEST(ReducedViewTest, TheFirstMovingFrameIsSeededFromTheFullFrameTime)
{
    osg::ref_ptr<ReducedView> view = new ReducedView;
    // A full frame of 16 times the target: a quarter of each side, a sixteenth of the pixels.
    view->seedInteractiveScale(16.0 * ReducedView::kTargetFrameMs);
    EXPECT_NEAR(view->getInteractiveScale(), 0.25f, 1e-5f);
    // A cheap full frame does not raise a scale the moving frames found.
    view->seedInteractiveScale(1.0);
    EXPECT_NEAR(view->getInteractiveScale(), 0.25f, 1e-5f);
    // Never below the smallest scale, and no time changes nothing.
    view->seedInteractiveScale(1e9);
    EXPECT_FLOAT_EQ(view->getInteractiveScale(), ReducedView::kMinimumScale);
    view->seedInteractiveScale(0.0);
    view->seedInteractiveScale(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FLOAT_EQ(view->getInteractiveScale(), ReducedView::kMinimumScale);
}

} // namespace
