// The clock waits for the data: a ring fed by a pager the test controls, which delivers files
// late, out of order or not at all. Whatever it does, no texture is drawn at a ring position
// while it holds another step than the position's.

#include "RingHarness.h"

#include "NotifyCapture.h"

#include "streaming/RingCullCallback.h"

#include <osg/Geometry>
#include <osg/ImageSequence>

#include <gtest/gtest.h>

#include <map>
#include <set>

using velktest::RingHarness;

namespace {

// Records the image sequence's requests; the test decides when (and whether) each file
// arrives, storing it into the sequence as the real pager's thread does.
class ScriptedPager : public osgDB::ImagePager
{
public:
    void requestImageFile(const std::string& fileName, osg::Object* attachmentPoint, int attachmentIndex,
                          double, const osg::FrameStamp*, osg::ref_ptr<osg::Referenced>&,
                          const osg::Referenced*) override
    {
        sequence = dynamic_cast<osg::ImageSequence*>(attachmentPoint);
        requested[attachmentIndex] = fileName;
        outstanding.insert(static_cast<unsigned int>(attachmentIndex));
    }

    bool wasRequested(unsigned int index) const { return requested.count(static_cast<int>(index)) > 0; }

    // Stores the file of `index` into the sequence, if it was asked for.
    bool deliver(unsigned int index)
    {
        if (sequence == nullptr || !wasRequested(index)) return false;
        const auto replaced = edges.find(index);
        const int edge = replaced != edges.end() ? replaced->second : RingHarness::kSize;
        sequence->setImage(static_cast<int>(index),
                           velktest::makeConstantVolume(edge, edge, edge, static_cast<float>(index)).get());
        delivered.insert(index);
        outstanding.erase(index);
        ++reads[index];
        return true;
    }

    // Stores every file asked for since it was last stored: a pager that reads at once.
    void deliverOutstanding()
    {
        const std::set<unsigned int> asked = outstanding;
        for (const unsigned int index : asked)
            deliver(index);
    }

    osg::ImageSequence* sequence = nullptr;
    std::map<int, std::string> requested;
    std::set<unsigned int> delivered;
    std::set<unsigned int> outstanding;         // asked for and not stored since
    std::map<unsigned int, unsigned int> reads; // times a file was stored
    // Edge of the volume stored for a file, when it is not the series' own (the file was replaced).
    std::map<unsigned int, int> edges;
};

class RingWait : public ::testing::Test
{
public:
    static constexpr unsigned int kFiles = 12;

protected:
    void SetUp() override
    {
        h.reset(new RingHarness(kFiles, RingHarness::VolumeMaker(), Looping()));
        // Full from the start, as the waits in the middle of a series find the ring.
        ASSERT_TRUE(h->setUp(GetRingSize(), 0.0, Start()));
        scripted = new ScriptedPager;
        h->pager = scripted;
        h->ring->setWallClock([this] { return wall; });
        h->ring->_fileWaitLimit = 2.0;
    }

    virtual unsigned int GetRingSize() const { return 2; }
    virtual bool Looping() const { return false; }
    virtual RingHarness::Start Start() const { return RingHarness::Start::Read; }

    // One frame, three tenths of a step of wall-clock time after the one before.
    void tick()
    {
        wall += kTick;
        h->tick(kTick);
    }

    // What is bound must be what the positions mean: unit 0 the step drawn as the current
    // one, unit 1 the next step there is, or the current one again while the fraction is 0.
    void expectNoStaleSlot(const std::set<unsigned int>& givenUp)
    {
        const RayCaster::StreamStatistics stats = h->ring->getStatistics();
        ASSERT_GE(stats.shownStep, 0);
        const unsigned int shown = static_cast<unsigned int>(stats.shownStep);
        EXPECT_EQ(h->unitValue(0), static_cast<float>(shown));
        unsigned int next = shown + 1;
        while (givenUp.count(next) > 0)
            ++next;
        next = std::min(next, kFiles - 1);
        const float fraction = h->fraction();
        EXPECT_GE(fraction, 0.f);
        EXPECT_LE(fraction, 1.f);
        if (h->unitValue(1) != static_cast<float>(next)) {
            EXPECT_EQ(h->unitValue(1), static_cast<float>(shown));
            EXPECT_EQ(fraction, 0.f) << "step " << h->stamp->getStep() << " shown " << shown;
        }
    }

    static constexpr double kTick = RingHarness::kStepDuration * 0.3;
    std::unique_ptr<RingHarness> h;
    osg::ref_ptr<ScriptedPager> scripted;
    double wall = 0.0;
};

TEST_F(RingWait, TheClockHoldsForLateFilesAndGoesPastOnlyAMissingOne)
{
    // Files come in pairs, the later one first, each a few frames after it was asked for;
    // file 7 never comes.
    const unsigned int never = 7;
    velktest::NotifyCapture log(osg::WARN);
    std::map<unsigned int, int> askedAt;
    std::set<unsigned int> shown;
    unsigned long held = 0;
    int frame = 0;
    for (; frame < 2000 && h->stamp->getStep() < kFiles - 1; ++frame) {
        tick();
        for (const auto& request : scripted->requested) {
            askedAt.emplace(static_cast<unsigned int>(request.first), frame);
        }
        for (const auto& asked : askedAt) {
            const unsigned int file = asked.first;
            if (file == never || scripted->delivered.count(file) > 0) continue;
            // Out of order: an even file waits for the odd one after it.
            const bool partnerFirst = file % 2 == 0 && file + 1 < kFiles && file + 1 != never &&
                                      scripted->delivered.count(file + 1) == 0;
            if (frame - asked.second >= 4 && !partnerFirst) scripted->deliver(file);
        }
        if (h->stamp->isHeld()) {
            ++held;
            // A held clock stands at the start of its step.
            EXPECT_EQ(h->stamp->getSimulationTime(), static_cast<double>(h->stamp->getStep()) *
                                                         static_cast<double>(h->stamp->getStepDuration()));
        }
        ASSERT_NO_FATAL_FAILURE(expectNoStaleSlot(h->ring->getSkippedSteps()));
        shown.insert(static_cast<unsigned int>(h->ring->getStatistics().shownStep));
        if (::testing::Test::HasFailure()) break;
    }
    ASSERT_LT(frame, 2000);
    EXPECT_GT(held, 0u);

    // Every step was drawn but the one that never came, which was reported once.
    for (unsigned int s = 0; s < kFiles - 1; ++s) {
        EXPECT_EQ(shown.count(s), s == never ? 0u : 1u) << "step " << s;
    }
    EXPECT_EQ(log.countContaining("RingTexture3DCallback"), 1) << log.dump();
    EXPECT_EQ(log.count("RingTexture3DCallback::operator(): image \"" + h->fileName(never) +
                            "\" did not load in time; its step is skipped.",
                        osg::WARN),
              1)
        << log.dump();
    const RayCaster::StreamStatistics stats = h->ring->getStatistics();
    EXPECT_GT(stats.stepsWaited, 0u);
    EXPECT_EQ(stats.stepsGivenUp, 1u);
    EXPECT_EQ(stats.stepsSkipped, 1u);
    EXPECT_EQ(stats.stepsShown, kFiles - 1); // the last one included
}

TEST_F(RingWait, AJumpKeepsTheLastPictureUntilTheNewOneIsComplete)
{
    // Every file comes at once, until the clock jumps ahead; then the new next step comes
    // before the new current one.
    for (int i = 0; i < 6; ++i) {
        tick();
        for (const auto& request : scripted->requested)
            scripted->deliver(static_cast<unsigned int>(request.first));
    }
    const float before0 = h->unitValue(0);
    const float before1 = h->unitValue(1);
    const float fractionBefore = h->fraction();
    ASSERT_FALSE(h->stamp->isHeld());

    h->stamp->seek(8.5 * RingHarness::kStepDuration);
    tick();
    EXPECT_TRUE(h->stamp->isHeld());
    ASSERT_TRUE(scripted->deliver(9));
    tick();
    // Step 8 is not there: the old pair is still drawn, as it was.
    EXPECT_EQ(h->unitValue(0), before0);
    EXPECT_EQ(h->unitValue(1), before1);
    EXPECT_EQ(h->fraction(), fractionBefore);
    EXPECT_TRUE(h->stamp->isHeld());

    ASSERT_TRUE(scripted->deliver(8));
    tick();
    EXPECT_EQ(h->unitValue(0), 8.f);
    EXPECT_EQ(h->unitValue(1), 9.f);
    EXPECT_EQ(h->stamp->getStep(), 8u);
}

TEST_F(RingWait, RealTimeModeSkipsLateStepsAndCountsThem)
{
    h->stamp->setRealTime(true);
    velktest::NotifyCapture log(osg::WARN);
    tick(); // the clock starts once the first picture has been drawn
    // Files 4 and 5 come only when the clock has gone past them; the others at once.
    std::set<unsigned int> shown;
    int frame = 0;
    for (; frame < 400 && h->stamp->getStep() < kFiles - 1; ++frame) {
        tick();
        EXPECT_FALSE(h->stamp->isHeld());
        for (const auto& request : scripted->requested) {
            const unsigned int file = static_cast<unsigned int>(request.first);
            if ((file != 4 && file != 5) || h->stamp->getStep() > 5) scripted->deliver(file);
        }
        const RayCaster::StreamStatistics stats = h->ring->getStatistics();
        shown.insert(static_cast<unsigned int>(stats.shownStep));
        EXPECT_EQ(h->unitValue(0), static_cast<float>(stats.shownStep));
        // The late steps are never drawn.
        EXPECT_NE(h->unitValue(0), 4.f);
        EXPECT_NE(h->unitValue(0), 5.f);
        EXPECT_NE(h->unitValue(1), 4.f) << "step " << h->stamp->getStep() << " fraction " << h->fraction();
        EXPECT_NE(h->unitValue(1), 5.f);
    }
    ASSERT_LT(frame, 400);
    EXPECT_EQ(shown.count(4), 0u);
    EXPECT_EQ(shown.count(5), 0u);
    EXPECT_EQ(shown.count(6), 1u);
    const RayCaster::StreamStatistics stats = h->ring->getStatistics();
    EXPECT_EQ(stats.stepsSkipped, 2u);
    EXPECT_EQ(stats.stepsWaited, 0u);
    EXPECT_TRUE(stats.realTime);
    // Late, not broken: nothing to report.
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

// Stepping by hand skips nothing: presses of Right faster than the files come, two of them
// between frames, are seeks, and the steps they pass over were never the playback's to show.
TEST_F(RingWait, SteppingByHandCountsNoSkippedSteps)
{
    tick();
    scripted->deliverOutstanding();
    tick();
    ASSERT_EQ(h->ring->getStatistics().shownStep, 0);
    h->stamp->pause();
    unsigned int step = 0;
    for (int press = 0; press < 6; ++press) {
        h->stamp->seekToStep(++step);
        // Every other press comes twice within a frame.
        if (press % 2 == 1) h->stamp->seekToStep(++step);
        tick();
        // The files come only after the second press since the last delivery.
        if (press % 3 == 2) scripted->deliverOutstanding();
    }
    for (int frame = 0; frame < 20 && h->ring->getStatistics().shownStep != static_cast<int>(step); ++frame) {
        scripted->deliverOutstanding();
        tick();
    }
    const RayCaster::StreamStatistics stats = h->ring->getStatistics();
    EXPECT_EQ(stats.shownStep, static_cast<int>(step));
    EXPECT_EQ(stats.stepsSkipped, 0u);
    EXPECT_EQ(stats.stepsGivenUp, 0u);
    EXPECT_EQ(h->stamp->getState(), ozmUtil::SimulationStamp::PAUSED);
}

// A step of a looping series whose file is replaced by a volume of another size while the series
// plays, and later restored: left out (and reported once, as of the wrong size) while it is
// wrong, tried again once a loop, and shown again on the loop after it has been restored, at
// either end of the series as in its middle.
struct ComeBackCase
{
    const char* name;
    unsigned int step;
};

class RingStepComesBack : public RingWait, public ::testing::WithParamInterface<ComeBackCase>
{
protected:
    bool Looping() const override { return true; }

    // Steps drawn during one round of the loop that ends when the clock has gone on past the
    // case's step (drawn or left out), with every file stored as soon as it is asked for.
    std::set<unsigned int> playRound()
    {
        const unsigned int step = GetParam().step;
        // How far a step is past the case's: the round ends when the clock comes past it.
        auto past = [step](unsigned int s) { return (s + kFiles - step - 1) % kFiles; };
        std::set<unsigned int> shown;
        unsigned int before = h->stamp->getStep();
        for (int frame = 0; frame < 1000; ++frame) {
            tick();
            scripted->deliverOutstanding();
            shown.insert(static_cast<unsigned int>(h->ring->getStatistics().shownStep));
            const unsigned int now = h->stamp->getStep();
            if (past(now) < past(before)) return shown;
            before = now;
        }
        ADD_FAILURE() << "the clock did not come round";
        return shown;
    }
};

TEST_P(RingStepComesBack, AfterItsFileIsRestored)
{
    const unsigned int step = GetParam().step;
    const std::string name = h->fileName(step);
    velktest::NotifyCapture log(osg::WARN);
    EXPECT_EQ(playRound().count(step), 1u);

    scripted->edges[step] = RingHarness::kSize / 2;
    const unsigned int readsBefore = scripted->reads[step];
    EXPECT_EQ(playRound().count(step), 0u);
    EXPECT_EQ(h->ring->getSkippedSteps().count(step), 1u);
    EXPECT_EQ(log.countContaining("RingTexture3DCallback::operator(): image \"" + name + "\" is 4x4x4"), 1)
        << log.dump();
    EXPECT_EQ(log.countContaining(" of the series."), 1) << log.dump();
    EXPECT_EQ(log.countContaining("did not load in time"), 0) << log.dump();
    EXPECT_EQ(scripted->reads[step], readsBefore + 1);

    // Still wrong: read again once on the way, given up without a wait and without a second line.
    const unsigned long waited = h->ring->getStatistics().stepsWaited;
    EXPECT_EQ(playRound().count(step), 0u);
    EXPECT_EQ(scripted->reads[step], readsBefore + 2);
    EXPECT_EQ(h->ring->getStatistics().stepsWaited, waited);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 1) << log.dump();

    scripted->edges.erase(step);
    EXPECT_EQ(playRound().count(step), 1u);
    EXPECT_EQ(h->ring->getSkippedSteps().count(step), 0u);
    EXPECT_EQ(playRound().count(step), 1u);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 1) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(Steps, RingStepComesBack,
                         ::testing::Values(ComeBackCase{"first", 0}, ComeBackCase{"middle", 5},
                                           ComeBackCase{"last", RingWait::kFiles - 1}),
                         [](const ::testing::TestParamInfo<ComeBackCase>& info) {
                             return std::string(info.param.name);
                         });

// The start of a series as the viewer makes it: the ring laid out, its first files read by the
// pager whenever they come.
class RingStartWait : public RingWait
{
protected:
    RingHarness::Start Start() const override { return RingHarness::Start::LaidOut; }

    // Whether the volume's cull callback lets the traversal on to the Geode's drawables.
    bool drawn()
    {
        struct Counter : public osg::NodeVisitor
        {
            Counter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            void apply(osg::Drawable&) override { ++drawables; }
            int drawables = 0;
        } counter;
        cull->run(h->geode.get(), &counter);
        return counter.drawables > 0;
    }

    void SetUp() override
    {
        RingWait::SetUp();
        h->geode->addDrawable(new osg::Geometry);
        cull = new RayCaster::RingCullCallback(h->ring.get());
    }

    osg::ref_ptr<RayCaster::RingCullCallback> cull;
};

TEST_F(RingStartWait, TheVolumeIsHiddenUntilTheFirstPictureCanBeDrawn)
{
    velktest::NotifyCapture log(osg::WARN);
    EXPECT_FALSE(drawn());
    tick();
    ASSERT_TRUE(scripted->wasRequested(0));
    ASSERT_TRUE(scripted->wasRequested(1));
    EXPECT_FALSE(drawn());
    EXPECT_TRUE(h->stamp->isHeld());

    // The next step's file comes first: it sizes the textures, yet there is no picture.
    ASSERT_TRUE(scripted->deliver(1));
    tick();
    EXPECT_TRUE(h->ring->isSized());
    EXPECT_EQ(h->ring->getTexture(0)->getTextureWidth(), RingHarness::kSize);
    EXPECT_FALSE(h->ring->hasPicture());
    EXPECT_FALSE(drawn());
    EXPECT_TRUE(h->stamp->isHeld());

    ASSERT_TRUE(scripted->deliver(0));
    tick();
    EXPECT_TRUE(h->ring->hasPicture());
    EXPECT_TRUE(drawn());
    EXPECT_EQ(h->unitValue(0), 0.f);
    EXPECT_EQ(h->unitValue(1), 1.f);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

TEST_F(RingStartWait, TheFirstFilesAreWaitedForBeyondTheTimeLimit)
{
    // Files of a large series, read one after the other: the first of them may take longer
    // than a late file may during playback, and are not given up for it.
    velktest::NotifyCapture log(osg::WARN);
    for (int i = 0; i < 10; ++i) {
        wall += 10 * h->ring->_fileWaitLimit;
        tick();
    }
    EXPECT_TRUE(h->ring->getSkippedSteps().empty());
    EXPECT_TRUE(h->stamp->isHeld());
    ASSERT_TRUE(scripted->deliver(0));
    ASSERT_TRUE(scripted->deliver(1));
    tick();
    tick();
    EXPECT_FALSE(h->stamp->isHeld());
    EXPECT_EQ(h->unitValue(0), 0.f);
    EXPECT_EQ(h->ring->getStatistics().stepsGivenUp, 0u);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();

    // Once the ring is full, a late file has its limit again.
    h->stamp->seek(6.5 * RingHarness::kStepDuration);
    tick();
    wall += 2 * h->ring->_fileWaitLimit;
    tick();
    EXPECT_EQ(h->ring->getStatistics().stepsGivenUp, 2u) << log.dump();
}

} // namespace
