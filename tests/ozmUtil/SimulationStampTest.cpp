#include "ozmUtil/SimulationStamp.h"

#include "ozmConf/ConfigManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A stamp on a clock the test sets.
struct Fixture
{
    explicit Fixture(const std::string& config)
    {
        ozmConf::ConfigManager::instance(true)->loadConfigFromString(config, "test");
        stamp = new ozmUtil::SimulationStamp;
        // The lambda keeps a pointer to this fixture, so the fixture must not be copied or moved,
        // and the stamp must not use its clock after the fixture is gone.
        stamp->setClock([this] { return now; });
    }
    // Starts away from zero, so that code taking the clock's reading for elapsed time would fail
    // the tests.
    double now = 100.0;
    osg::ref_ptr<ozmUtil::SimulationStamp> stamp;
};

TEST(SimulationStamp, InitFailsWithoutConfiguration)
{
    ozmConf::ConfigManager::instance(true);
    osg::ref_ptr<ozmUtil::SimulationStamp> stamp = new ozmUtil::SimulationStamp;
    EXPECT_FALSE(stamp->init());
}

TEST(SimulationStamp, DefaultsWhenKeysAreAbsent)
{
    Fixture f("");
    ASSERT_TRUE(f.stamp->init());
    EXPECT_FLOAT_EQ(f.stamp->getStepDuration(), 0.1f);
    EXPECT_FLOAT_EQ(f.stamp->getSequenceLength(), 0.1f);
    // Without the key a series holds its last step.
    EXPECT_FALSE(f.stamp->isLooping());
    EXPECT_FALSE(f.stamp->isRealTime());
    EXPECT_EQ(f.stamp->getState(), ozmUtil::SimulationStamp::STOPPED);
}

class BadDuration : public ::testing::TestWithParam<const char*>
{
};

TEST_P(BadDuration, InitFails)
{
    Fixture f(std::string("FLOWFIELD_STEP_DURATION = ") + GetParam());
    EXPECT_FALSE(f.stamp->init());
}

// TOML accepts nan and inf as floats, so the text parses and init() itself has to refuse them.
INSTANTIATE_TEST_SUITE_P(Clock, BadDuration, ::testing::Values("0.0", "-1.0", "nan", "inf"));

TEST(SimulationStamp, RunsInWholeStepsAndLoops)
{
    Fixture f("FLOWFIELD_STEP_DURATION = 0.5\nFLOWFIELD_DATA_NUM_FILES = 4\nFLOWFIELD_LOOP = true\n");
    ASSERT_TRUE(f.stamp->init());
    EXPECT_TRUE(f.stamp->isLooping());
    EXPECT_FLOAT_EQ(f.stamp->getSequenceLength(), 2.0f);
    f.stamp->start();
    EXPECT_EQ(f.stamp->getState(), ozmUtil::SimulationStamp::RUNNING);
    struct
    {
        double after;
        double time;
        unsigned int step;
    } cases[] = {{0.0, 0.0, 0},   {0.49, 0.49, 0}, {0.5, 0.5, 1},
                 {1.75, 1.75, 3}, {2.25, 0.25, 0}, {7.0, 1.0, 2}};
    for (const auto& c : cases) {
        f.now = 100.0 + c.after;
        f.stamp->advance();
        EXPECT_NEAR(f.stamp->getSimulationTime(), c.time, 1e-9) << "after " << c.after;
        EXPECT_EQ(f.stamp->getStep(), c.step) << "after " << c.after;
        const double fraction =
            (f.stamp->getSimulationTime() - f.stamp->getStep() * f.stamp->getStepDuration()) /
            f.stamp->getStepDuration();
        EXPECT_GE(fraction, 0.0);
        EXPECT_LT(fraction, 1.0);
    }
}

TEST(SimulationStamp, WithoutLoopingRunsOn)
{
    Fixture f("FLOWFIELD_STEP_DURATION = 0.5\nFLOWFIELD_DATA_NUM_FILES = 4\nFLOWFIELD_LOOP = false\n");
    ASSERT_TRUE(f.stamp->init());
    f.stamp->start();
    f.now += 3.2;
    f.stamp->advance();
    EXPECT_NEAR(f.stamp->getSimulationTime(), 3.2, 1e-9);
    EXPECT_EQ(f.stamp->getStep(), 6u);
}

// What the picture shows: past the end of a sequence that does not loop, the last step at the
// time of its start, however long the clock runs on; a looping one wraps.
TEST(SimulationStamp, TheShownTimeStopsAtTheLastStepWithoutLooping)
{
    struct Case
    {
        bool loop;
        double elapsed;
        unsigned int step;
        double time;
    };
    // 32 steps of 0.2 s: the last one begins at 6.2 s.
    const Case cases[] = {{false, 3.05, 15u, 3.05},
                          {false, 6.3, 31u, 6.2},
                          {false, 19.49, 31u, 6.2},
                          {true, 6.3, 31u, 6.3},
                          {true, 19.5, 1u, 0.3}};
    for (const Case& c : cases) {
        Fixture f(
            std::string("FLOWFIELD_STEP_DURATION = 0.2\nFLOWFIELD_DATA_NUM_FILES = 32\nFLOWFIELD_LOOP = ") +
            (c.loop ? "true" : "false") + "\n");
        ASSERT_TRUE(f.stamp->init());
        f.stamp->start();
        f.now += c.elapsed;
        f.stamp->advance();
        EXPECT_EQ(f.stamp->getShownStep(), c.step) << c.loop << " " << c.elapsed;
        EXPECT_NEAR(f.stamp->getShownTime(), c.time, 1e-4) << c.loop << " " << c.elapsed;
    }
}

// Every move by hand is counted, so that whoever follows the clock can tell a seek from play.
TEST(SimulationStamp, SeeksAreCounted)
{
    Fixture f("FLOWFIELD_STEP_DURATION = 0.5\nFLOWFIELD_DATA_NUM_FILES = 4\n");
    ASSERT_TRUE(f.stamp->init());
    f.stamp->start();
    const unsigned long before = f.stamp->getSeekCount();
    f.now += 1.2;
    f.stamp->advance();
    f.stamp->hold();
    f.stamp->release();
    f.stamp->skipToStep(3);
    EXPECT_EQ(f.stamp->getSeekCount(), before);
    f.stamp->seekToStep(1);
    f.stamp->seek(0.25);
    EXPECT_EQ(f.stamp->getSeekCount(), before + 2);
}

TEST(SimulationStamp, PausedTimeIsExcluded)
{
    Fixture f("FLOWFIELD_STEP_DURATION = 1.0\nFLOWFIELD_DATA_NUM_FILES = 100\n");
    ASSERT_TRUE(f.stamp->init());
    f.stamp->start();
    f.now += 2.0;
    f.stamp->pause();
    EXPECT_EQ(f.stamp->getState(), ozmUtil::SimulationStamp::PAUSED);
    f.now += 10.0;
    f.stamp->advance();
    EXPECT_NEAR(f.stamp->getSimulationTime(), 2.0, 1e-9);
    f.stamp->start();
    f.now += 1.5;
    f.stamp->advance();
    EXPECT_NEAR(f.stamp->getSimulationTime(), 3.5, 1e-9);
    EXPECT_EQ(f.stamp->getStep(), 3u);
}

TEST(SimulationStamp, StoppedClockDoesNotMove)
{
    Fixture f("");
    ASSERT_TRUE(f.stamp->init());
    f.now += 5.0;
    f.stamp->advance();
    EXPECT_EQ(f.stamp->getSimulationTime(), 0.0);
    f.stamp->start();
    f.stamp->stop();
    EXPECT_EQ(f.stamp->getState(), ozmUtil::SimulationStamp::STOPPED);
}

TEST(SimulationStamp, AHeldClockStandsAtTheStartOfItsStepAndGoesOnFromThere)
{
    Fixture f("FLOWFIELD_STEP_DURATION = 0.5\nFLOWFIELD_DATA_NUM_FILES = 10\n");
    ASSERT_TRUE(f.stamp->init());
    f.stamp->start();
    f.now += 1.2; // step 2, 0.2 s in
    f.stamp->advance();
    f.stamp->hold();
    EXPECT_TRUE(f.stamp->isHeld());
    EXPECT_EQ(f.stamp->getStep(), 2u);
    EXPECT_EQ(f.stamp->getSimulationTime(), 1.0);
    EXPECT_EQ(f.stamp->getState(), ozmUtil::SimulationStamp::RUNNING);

    f.now += 7.0;
    f.stamp->advance();
    EXPECT_EQ(f.stamp->getSimulationTime(), 1.0);
    f.stamp->hold(); // again: nothing moves
    EXPECT_EQ(f.stamp->getSimulationTime(), 1.0);

    f.stamp->release();
    f.now += 0.3;
    f.stamp->advance();
    EXPECT_NEAR(f.stamp->getSimulationTime(), 1.3, 1e-9);
    EXPECT_EQ(f.stamp->getStep(), 2u);
}

TEST(SimulationStamp, SkipMovesOnToAStepStartAndSeekReleases)
{
    Fixture f("FLOWFIELD_STEP_DURATION = 0.5\nFLOWFIELD_DATA_NUM_FILES = 4\nFLOWFIELD_LOOP = true\n");
    ASSERT_TRUE(f.stamp->init());
    f.stamp->start();
    f.now += 0.6; // step 1
    f.stamp->advance();
    f.stamp->skipToStep(3);
    EXPECT_EQ(f.stamp->getStep(), 3u);
    EXPECT_EQ(f.stamp->getSimulationTime(), 1.5);
    f.now += 0.1;
    f.stamp->advance();
    EXPECT_NEAR(f.stamp->getSimulationTime(), 1.6, 1e-9);
    // Round the loop: step 1 of the next pass.
    f.stamp->skipToStep(1);
    EXPECT_EQ(f.stamp->getStep(), 1u);
    f.now += 0.1;
    f.stamp->advance();
    EXPECT_NEAR(f.stamp->getSimulationTime(), 0.6, 1e-9);

    // A held clock skips to the new step's start and stays held there.
    f.stamp->hold();
    f.stamp->skipToStep(2);
    f.now += 1.0;
    f.stamp->advance();
    EXPECT_TRUE(f.stamp->isHeld());
    EXPECT_EQ(f.stamp->getSimulationTime(), 1.0);

    f.stamp->seek(0.25);
    EXPECT_FALSE(f.stamp->isHeld());
    EXPECT_EQ(f.stamp->getStep(), 0u);
    f.now += 0.5;
    f.stamp->advance();
    EXPECT_NEAR(f.stamp->getSimulationTime(), 0.75, 1e-9);
}

} // namespace

// A seek moves the time and keeps the state: a paused clock holds the new time, a running one
// runs on from it; looping wraps the target.
TEST(SimulationStamp, SeekKeepsTheState)
{
    Fixture f("FLOWFIELD_STEP_DURATION = 0.5\nFLOWFIELD_DATA_NUM_FILES = 12\nFLOWFIELD_LOOP = true\n");
    ASSERT_TRUE(f.stamp->init());
    EXPECT_EQ(f.stamp->stepCount(), 12u);
    f.stamp->start();
    f.now += 1.0;
    f.stamp->pause();
    f.stamp->seek(3.0);
    f.now += 5.0;
    f.stamp->advance();
    EXPECT_NEAR(f.stamp->getSimulationTime(), 3.0, 1e-9);
    EXPECT_EQ(f.stamp->getStep(), 6u);

    f.stamp->start();
    f.now += 0.25;
    f.stamp->advance();
    EXPECT_NEAR(f.stamp->getSimulationTime(), 3.25, 1e-9);
    f.stamp->seek(7.0); // past the end of 6 s: wraps
    f.now += 0.5;
    f.stamp->advance();
    EXPECT_NEAR(f.stamp->getSimulationTime(), 1.5, 1e-9);
    EXPECT_EQ(f.stamp->getStep(), 3u);

    f.stamp->setLooping(false);
    for (const double t : {-1.0, 100.0}) {
        f.stamp->seek(t);
        // Before the start: the first step; past the end: the clock stands there, as a running
        // one that does not loop comes to (the ring then shows the last step).
        EXPECT_EQ(f.stamp->getStep(), t < 0.0 ? 0u : 200u) << t;
        EXPECT_NEAR(f.stamp->getSimulationTime(), t < 0.0 ? 0.0 : 100.0, 1e-9) << t;
    }
}

// A new speed keeps the clock on its step and the fraction of it; the sequence length follows.
TEST(SimulationStamp, SpeedChangeKeepsThePlace)
{
    Fixture f("FLOWFIELD_STEP_DURATION = 0.5\nFLOWFIELD_DATA_NUM_FILES = 12\n");
    ASSERT_TRUE(f.stamp->init());
    f.stamp->start();
    f.now += 1.25; // step 2, half way
    f.stamp->advance();
    f.stamp->setStepDuration(0.1f);
    EXPECT_EQ(f.stamp->getStep(), 2u);
    EXPECT_NEAR(f.stamp->getSimulationTime(), 0.25, 1e-6);
    EXPECT_NEAR(f.stamp->getSequenceLength(), 1.2f, 1e-6f);
    EXPECT_EQ(f.stamp->stepCount(), 12u);
    f.now += 0.1;
    f.stamp->advance();
    EXPECT_EQ(f.stamp->getStep(), 3u);
    for (const float bad : {0.f, -1.f, std::nanf("")}) {
        f.stamp->setStepDuration(bad);
        EXPECT_FLOAT_EQ(f.stamp->getStepDuration(), 0.1f);
    }
}

// A seek to a step lands on its start, keeps the state and releases a hold; a step past the
// end is the last one, looping or not (a seek to its time would wrap round a looping clock).
class SeekToStep : public ::testing::TestWithParam<bool>
{
};

TEST_P(SeekToStep, LandsOnTheStartOfTheStepWithinTheSequence)
{
    const bool loop = GetParam();
    Fixture f(std::string("FLOWFIELD_STEP_DURATION = 0.3\nFLOWFIELD_DATA_NUM_FILES = 4\nFLOWFIELD_LOOP = ") +
              (loop ? "true" : "false") + "\n");
    ASSERT_TRUE(f.stamp->init());
    f.stamp->start();
    f.now += 0.4;
    f.stamp->pause();
    f.stamp->hold();
    struct
    {
        unsigned int asked;
        unsigned int step;
    } cases[] = {{2, 2}, {0, 0}, {3, 3}, {5, 3}, {100, 3}};
    for (const auto& c : cases) {
        f.stamp->seekToStep(c.asked);
        EXPECT_FALSE(f.stamp->isHeld()) << c.asked;
        EXPECT_EQ(f.stamp->getState(), ozmUtil::SimulationStamp::PAUSED) << c.asked;
        EXPECT_EQ(f.stamp->getStep(), c.step) << c.asked;
        // Exactly the start: the fraction of the step is 0.
        EXPECT_EQ(f.stamp->getSimulationTime(), double(c.step) * double(f.stamp->getStepDuration()))
            << c.asked;
        f.now += 1.0;
        f.stamp->advance();
        EXPECT_EQ(f.stamp->getStep(), c.step) << c.asked;
        f.stamp->hold();
    }
}

INSTANTIATE_TEST_SUITE_P(Clock, SeekToStep, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Looping" : "Once";
                         });
namespace {

// Step durations with no exact binary form: at every step start the clock is in that step,
// however it came there, never in the one before.
struct BoundaryCase
{
    const char* name;
    const char* duration;
    float other; // a second speed
};

class StepStarts : public ::testing::TestWithParam<BoundaryCase>
{
};

TEST_P(StepStarts, AreTheirOwnStep)
{
    const unsigned int steps = 24;
    Fixture f(std::string("FLOWFIELD_STEP_DURATION = ") + GetParam().duration +
              "\nFLOWFIELD_DATA_NUM_FILES = " + std::to_string(steps) + "\nFLOWFIELD_LOOP = true\n");
    ASSERT_TRUE(f.stamp->init());
    f.stamp->start();
    const double d = double(f.stamp->getStepDuration());
    for (unsigned int k = 0; k < steps; ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        // Played into the step, then held there.
        f.stamp->seek((double(k) + 0.5) * d);
        f.stamp->hold();
        EXPECT_EQ(f.stamp->getStep(), k);
        f.now += 1.0;
        f.stamp->advance();
        EXPECT_EQ(f.stamp->getStep(), k);
        f.stamp->release();
        // Moved there.
        f.stamp->seekToStep(k);
        EXPECT_EQ(f.stamp->getStep(), k);
        // Another speed, and back: the same step, still at its start.
        f.stamp->setStepDuration(GetParam().other);
        EXPECT_EQ(f.stamp->getStep(), k);
        f.stamp->setStepDuration(float(d));
        EXPECT_EQ(f.stamp->getStep(), k);
        EXPECT_EQ(f.stamp->getSimulationTime(), double(k) * d);
        // Skipped to.
        if (k > 0) {
            f.stamp->seekToStep(k - 1);
            f.stamp->skipToStep(k);
            EXPECT_EQ(f.stamp->getStep(), k);
        }
    }
    // Played across the step starts, one step per frame.
    f.stamp->seekToStep(0);
    for (unsigned int k = 1; k < steps; ++k) {
        f.now += d;
        f.stamp->advance();
        EXPECT_EQ(f.stamp->getStep(), k) << "step " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Clock, StepStarts,
                         ::testing::Values(BoundaryCase{"tenth", "0.1", 0.3f},
                                           BoundaryCase{"fifth", "0.2", 0.1f},
                                           BoundaryCase{"three_tenths", "0.3", 1.f / 3.f},
                                           BoundaryCase{"third", "0.333333333333", 0.2f}),
                         [](const ::testing::TestParamInfo<BoundaryCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
