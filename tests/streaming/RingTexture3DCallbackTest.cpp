// The ring of 3D textures over a real image sequence, image pager and simulation clock.

#include "RingHarness.h"

#include "NotifyCapture.h"

#include <osg/Texture1D>
#include <osg/observer_ptr>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

using velktest::RingHarness;

namespace {

// One update: the step the clock is in, and what the ring must look like afterwards.
struct Frame
{
    unsigned int step;
    unsigned int ringStart;
    std::vector<unsigned int> reloaded; // slots handed a new image by this update
};

struct RingCase
{
    const char* name;
    unsigned int ringSize;
    unsigned int files;
    std::vector<Frame> frames; // after a first frame at step 0
};

std::ostream& operator<<(std::ostream& out, const RingCase& c)
{
    return out << c.name;
}

class RingRotation : public ::testing::TestWithParam<RingCase>
{
};

TEST_P(RingRotation, SlotsFollowTheClock)
{
    const RingCase& c = GetParam();
    RingHarness h(c.files);
    ASSERT_TRUE(h.setUp(c.ringSize));
    velktest::NotifyCapture log(osg::WARN);
    h.frameAtStep(0);
    ASSERT_EQ(h.ring->_ringStart, 0u);

    for (const Frame& f : c.frames) {
        SCOPED_TRACE("step " + std::to_string(f.step));
        h.markUploaded();
        h.frameAtStep(f.step);
        EXPECT_EQ(h.ring->_ringStart, f.ringStart);
        EXPECT_EQ(h.slotsToUpload(), f.reloaded);
        // Position k of the ring shows step + k, limited to the last file.
        for (unsigned int k = 0; k < c.ringSize; ++k) {
            const float want = static_cast<float>(std::min(f.step + k, c.files - 1));
            EXPECT_EQ(h.unitValue(RayCaster::RingTexture3DCallback::textureUnit(k)), want) << "k " << k;
            EXPECT_EQ(h.ring->_slots[(f.ringStart + k) % c.ringSize].fileIndex,
                      static_cast<unsigned int>(want));
        }
        EXPECT_NEAR(h.fraction(), 0.5f, 1e-4f);
    }
    // Let the pager finish what it was asked for: every request must have named a real file.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RingRotation,
    ::testing::Values(
        // One step at a time: only the slot of the old current step takes a new file.
        RingCase{"two_slots_rising", 2, 6, {{1, 1, {0}}, {2, 0, {1}}, {3, 1, {0}}}},
        RingCase{"three_slots_rising", 3, 10, {{1, 1, {0}}, {2, 2, {1}}, {3, 0, {2}}}},
        RingCase{"step_unchanged", 2, 6, {{0, 0, {}}, {1, 1, {0}}, {1, 1, {}}}},
        // A jump of N or more steps reassigns every slot.
        RingCase{"jump_by_ring_size", 3, 10, {{3, 0, {0, 1, 2}}}},
        RingCase{"jump_past_ring_size", 2, 10, {{5, 1, {0, 1}}}},
        // Back by one: the ring turns back and only the slot of the new current step reloads.
        RingCase{"three_slots_back", 3, 10, {{1, 1, {0}}, {2, 2, {1}}, {1, 1, {1}}}},
        RingCase{"two_slots_back", 2, 6, {{1, 1, {0}}, {2, 0, {1}}, {1, 1, {1}}}},
        RingCase{"three_slots_back_across_zero", 3, 10, {{1, 1, {0}}, {2, 2, {1}}, {3, 0, {2}}, {2, 2, {2}}}},
        RingCase{"back_to_start", 3, 10, {{4, 1, {0, 1, 2}}, {0, 0, {0, 1, 2}}}},
        // Past the last file every position holds the last file and nothing reloads.
        RingCase{"past_the_end", 3, 4, {{1, 1, {0}}, {2, 2, {1}}, {3, 0, {2}}, {5, 2, {}}, {9, 0, {}}}}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

// The end of the series: a looping clock goes on from the last step to the first as from any
// step to the next; a clock that does not loop stays on the last file.
struct EndCase
{
    const char* name;
    bool loop;
    unsigned int ringSize;
    unsigned int files;
};

std::ostream& operator<<(std::ostream& out, const EndCase& c)
{
    return out << c.name;
}

class SeriesEnd : public ::testing::TestWithParam<EndCase>
{
};

TEST_P(SeriesEnd, LastStepLeadsToTheFirstOnlyWhenLooping)
{
    const EndCase& c = GetParam();
    RingHarness h(c.files, RingHarness::VolumeMaker(), c.loop);
    ASSERT_TRUE(h.setUp(c.ringSize));
    velktest::NotifyCapture log(osg::WARN);
    const unsigned int last = c.files - 1;
    h.frameAtStep(0);

    // Two passes and a bit; the clock that does not loop runs on past the end.
    for (unsigned int p = 1; p <= 2 * c.files + 1; ++p) {
        const unsigned int step = c.loop ? p % c.files : p;
        SCOPED_TRACE("pass step " + std::to_string(p) + ", clock step " + std::to_string(step));
        h.markUploaded();
        const unsigned int before = h.ring->_ringStart;
        h.frame((p + 0.25) * RingHarness::kStepDuration);
        ASSERT_EQ(h.stamp->getStep(), step);

        for (unsigned int k = 0; k < c.ringSize; ++k) {
            const unsigned int want = c.loop ? (step + k) % c.files : std::min(step + k, last);
            EXPECT_EQ(h.unitValue(RayCaster::RingTexture3DCallback::textureUnit(k)), static_cast<float>(want))
                << "k " << k;
        }
        if (step == last) {
            // The next-step unit and the fraction the shader mixes the two with.
            EXPECT_EQ(h.unitValue(1), c.loop ? 0.f : static_cast<float>(last));
            EXPECT_NEAR(h.fraction(), 0.25f, 1e-4f);
        }

        // One new file a step, the wrap included, in the slot of the step just left; none
        // when the ring holds the whole loop, or once a series that does not loop has ended.
        const bool newFile = c.loop ? c.ringSize < c.files : p <= last;
        EXPECT_EQ(h.slotsToUpload(),
                  newFile ? std::vector<unsigned int>{before} : std::vector<unsigned int>{});
        if (c.loop) {
            EXPECT_EQ(h.ring->_ringStart, (before + 1) % c.ringSize);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(h.ring->getSkippedSteps().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(Series, SeriesEnd,
                         ::testing::Values(EndCase{"looping_two_slots", true, 2, 6},
                                           // The ring size does not divide the series.
                                           EndCase{"looping_three_slots", true, 3, 7},
                                           EndCase{"looping_ring_holds_the_series", true, 3, 3},
                                           EndCase{"not_looping_two_slots", false, 2, 6},
                                           EndCase{"not_looping_three_slots", false, 3, 7}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.name);
                         });

// With the pre-load time of the configuration: none, or longer than the whole loop.
class LoopReadAhead : public ::testing::TestWithParam<double>
{
};

TEST_P(LoopReadAhead, TheFirstFilesAreReadBeforeTheWrap)
{
    // Update never waits: each new file must be read ahead, the first ones before the wrap,
    // and still be there when the clock has come round (the image sequence, stepping back at
    // the wrap, drops what it read ahead).
    RingHarness h(6, RingHarness::VolumeMaker(), true);
    ASSERT_TRUE(h.setUp(2, GetParam()));
    velktest::NotifyCapture log(osg::WARN);
    h.frameAtStep(0);
    for (unsigned int p = 1; p <= 9; ++p) {
        const unsigned int step = p % 6;
        SCOPED_TRACE("step " + std::to_string(step));
        // A step's time for the pager: the file this step brings must have been asked for.
        const unsigned int next = (step + 1) % 6;
        // Generous: the pager thread may be slow on a loaded machine. Frames go on meanwhile at
        // the same time, as the viewer's do: a request the pager let go is made again.
        for (int i = 0; i < 10000 && h.ring->_imageSequence->getImage(next) == nullptr; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (i % 50 == 49) h.tick(0.0);
        }
        ASSERT_NE(h.ring->_imageSequence->getImage(next), nullptr)
            << "file " << next << " was not read ahead";
        h.frameAtStep(p);
        EXPECT_EQ(h.unitValue(0), static_cast<float>(step));
        EXPECT_EQ(h.unitValue(1), static_cast<float>(next));
    }
    EXPECT_TRUE(h.ring->getSkippedSteps().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(PreLoadTime, LoopReadAhead, ::testing::Values(0.0, 10.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return info.param > 0.0 ? std::string("longer_than_the_loop")
                                                     : std::string("none");
                         });

TEST(RingTexture3DCallback, InitBuildsOneTexturePerSlotFromTheFirstFiles)
{
    RingHarness h(5);
    ASSERT_TRUE(h.setUp(3, 0.0, RingHarness::Start::Read));
    ASSERT_EQ(h.ring->_slots.size(), 3u);
    for (unsigned int s = 0; s < 3; ++s) {
        osg::ref_ptr<osg::Texture3D> t = h.ring->getTexture(s);
        ASSERT_TRUE(t.valid());
        EXPECT_EQ(t->getTextureWidth(), RingHarness::kSize);
        EXPECT_EQ(t->getTextureHeight(), RingHarness::kSize);
        EXPECT_EQ(t->getTextureDepth(), RingHarness::kSize);
        EXPECT_EQ(t->getInternalFormat(), GL_LUMINANCE);
        EXPECT_EQ(t->getImage(), nullptr);
        EXPECT_EQ(t->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR);
        EXPECT_EQ(t->getWrap(osg::Texture::WRAP_R), osg::Texture::CLAMP_TO_EDGE);
        EXPECT_EQ(h.slotValue(s), static_cast<float>(s));
    }
    EXPECT_THROW(h.ring->getTexture(3), std::out_of_range);
}

TEST(RingTexture3DCallback, FewerFilesThanSlotsFailsAndStaysInert)
{
    RingHarness h(2);
    EXPECT_FALSE(h.setUp(3));
    EXPECT_THROW(h.ring->getTexture(0), std::out_of_range);
    EXPECT_TRUE(h.ring->_initPending);
    EXPECT_TRUE(h.ring->_fileNames.empty());
    // Later updates try init() again, which fails, and do nothing else.
    h.frameAtStep(1);
    EXPECT_EQ(h.geode->getStateSet(), nullptr);
}

TEST(RingTexture3DCallback, FractionOfTheCurrentStep)
{
    RingHarness h(6);
    ASSERT_TRUE(h.setUp(2));
    const struct
    {
        double t;
        float fraction;
    } rows[] = {{0.0, 0.f}, {0.025, 0.25f}, {0.12, 0.2f}, {0.199, 0.99f}, {0.35, 0.5f}, {0.9001, 0.001f}};
    for (const auto& row : rows) {
        h.frame(row.t);
        EXPECT_NEAR(h.fraction(), row.fraction, 1e-4f) << "t " << row.t;
    }
}

TEST(RingTexture3DCallback, WaitsWhileTheClockIsNotRunning)
{
    RingHarness h(6);
    ASSERT_TRUE(h.setUp(2));
    h.frame(0.125); // step 1, a quarter in
    ASSERT_NEAR(h.fraction(), 0.25f, 1e-4f);
    const unsigned int start = h.ring->_ringStart;

    for (bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "paused" : "stopped");
        if (pause)
            h.stamp->pause();
        else
            h.stamp->stop();
        h.markUploaded();
        h.frame(0.45);
        EXPECT_EQ(h.ring->_ringStart, start);
        EXPECT_TRUE(h.slotsToUpload().empty());
        EXPECT_EQ(h.unitValue(0), 1.f);
        EXPECT_NEAR(h.fraction(), 0.25f, 1e-4f);
    }
}

// A paused clock that is moved to another step (the playback's seek) gets that step and the
// next in the ring, at the start of the step, and the ring holds them while the clock stays.
TEST(RingTexture3DCallback, FollowsASeekWhilePaused)
{
    RingHarness h(6);
    ASSERT_TRUE(h.setUp(2));
    h.frame(0.125);
    h.stamp->pause();
    for (const unsigned int step : {4u, 1u, 3u}) {
        SCOPED_TRACE(step);
        h.stamp->seek(step * double(h.stamp->getStepDuration()));
        h.frame(h.now + 1.0);
        EXPECT_EQ(h.unitValue(0), static_cast<float>(step));
        EXPECT_EQ(h.unitValue(1), static_cast<float>(step + 1));
        EXPECT_NEAR(h.fraction(), 0.f, 1e-4f);
        h.markUploaded();
        h.frame(h.now + 1.0);
        EXPECT_TRUE(h.slotsToUpload().empty());
        EXPECT_EQ(h.unitValue(0), static_cast<float>(step));
    }
}

// The same on a looping series, where the last step leads to the first.
TEST(RingTexture3DCallback, FollowsASeekWhilePausedOnALoop)
{
    RingHarness h(6, RingHarness::VolumeMaker(), true);
    ASSERT_TRUE(h.setUp(2));
    h.frame(0.125);
    h.stamp->pause();
    for (const unsigned int step : {1u, 5u, 0u, 5u, 4u}) {
        SCOPED_TRACE(step);
        h.stamp->seek(step * double(h.stamp->getStepDuration()));
        h.frame(h.now + 1.0);
        EXPECT_EQ(h.unitValue(0), static_cast<float>(step));
        EXPECT_EQ(h.unitValue(1), static_cast<float>((step + 1) % 6));
        EXPECT_NEAR(h.fraction(), 0.f, 1e-4f);
        h.markUploaded();
    }
}

// The steps the ring's textures hold (for the playback slider's band): the first files once
// they have come, then the ring's steps wherever the clock goes, and always the steps of the images the
// slots' textures hold.
struct ResidentCase
{
    const char* name;
    bool loop;
    unsigned int files;
    unsigned int ringSize;
    std::vector<std::pair<unsigned int, std::set<unsigned int>>> frames; // step, steps held after it
};

std::ostream& operator<<(std::ostream& out, const ResidentCase& c)
{
    return out << c.name;
}

class ResidentSteps : public ::testing::TestWithParam<ResidentCase>
{
};

TEST_P(ResidentSteps, AreTheStepsOfTheSlotsImages)
{
    const ResidentCase& c = GetParam();
    RingHarness h(c.files, RingHarness::VolumeMaker(), c.loop);
    ASSERT_TRUE(h.setUp(c.ringSize));
    // Laid out, the ring holds nothing; its first files come with the first frames.
    EXPECT_TRUE(h.ring->getResidentSteps().empty());
    h.frameAtStep(0);
    std::set<unsigned int> first;
    for (unsigned int i = 0; i < c.ringSize; ++i)
        first.insert(i);
    EXPECT_EQ(h.ring->getResidentSteps(), first);
    for (const auto& [step, held] : c.frames) {
        SCOPED_TRACE("step " + std::to_string(step));
        h.frameAtStep(step);
        EXPECT_EQ(h.ring->getResidentSteps(), held);
        std::set<unsigned int> inTextures;
        for (unsigned int s = 0; s < c.ringSize; ++s)
            inTextures.insert(static_cast<unsigned int>(h.slotValue(s)));
        EXPECT_EQ(h.ring->getResidentSteps(), inTextures);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ring, ResidentSteps,
    ::testing::Values(ResidentCase{"rising", false, 10, 3, {{1, {1, 2, 3}}, {2, {2, 3, 4}}}},
                      ResidentCase{"jump_and_back", false, 10, 3, {{6, {6, 7, 8}}, {4, {4, 5, 6}}}},
                      // Past the end every slot holds the last file.
                      ResidentCase{"end_of_series", false, 4, 3, {{2, {2, 3}}, {3, {3}}}},
                      ResidentCase{
                          "loop_wraps", true, 6, 3, {{4, {4, 5, 0}}, {5, {5, 0, 1}}, {0, {0, 1, 2}}}}),
    [](const ::testing::TestParamInfo<ResidentCase>& info) { return std::string(info.param.name); });

TEST(RingTexture3DCallback, WaitsWithoutAnImagePager)
{
    RingHarness h(6);
    ASSERT_TRUE(h.setUp(2));
    h.frame(0.125);
    h.markUploaded();
    h.frame(0.35, false);
    EXPECT_EQ(h.ring->_ringStart, 1u);
    EXPECT_TRUE(h.slotsToUpload().empty());
    EXPECT_NEAR(h.fraction(), 0.25f, 1e-4f);
    // With the pager back the ring catches up.
    h.frame(0.35);
    EXPECT_EQ(h.unitValue(0), 3.f);
    EXPECT_EQ(h.unitValue(1), 4.f);
}

// The ring follows and holds its own clock, and only in the traversals that clock drives: a
// traversal with another frame stamp leaves the ring and both clocks as they are.
TEST(RingTexture3DCallback, FollowsOnlyItsOwnClock)
{
    RingHarness h(6);
    ASSERT_TRUE(h.setUp(2));
    osg::ref_ptr<ozmUtil::SimulationStamp> own = new ozmUtil::SimulationStamp;
    own->setClock([&h] { return h.now; });
    ASSERT_TRUE(own->init());
    own->start();
    h.ring->setClock(own.get());
    for (int i = 0; i < 20; ++i)
        h.tick(0.01);
    EXPECT_FALSE(own->isHeld());
    EXPECT_FALSE(h.stamp->isHeld());
    EXPECT_FALSE(h.ring->hasPicture());
    EXPECT_TRUE(std::isnan(h.fraction()));

    h.ring->setClock(h.stamp.get());
    h.frame(0.125);
    EXPECT_TRUE(h.ring->hasPicture());
    EXPECT_EQ(h.unitValue(0), 1.f);
}

// A step shows once the slot of the current position holds its image: what the export of an
// animation waits for before it takes the step's picture.
TEST(RingTexture3DCallback, ShowsAStepOnceTheCurrentSlotHoldsIt)
{
    RingHarness h(6);
    ASSERT_TRUE(h.setUp(3));
    EXPECT_FALSE(h.ring->showsStep(0)); // laid out, nothing read yet
    h.frameAtStep(0);
    EXPECT_TRUE(h.ring->showsStep(0));
    EXPECT_FALSE(h.ring->showsStep(1)); // held, but by the next position
    h.frameAtStep(4);
    EXPECT_TRUE(h.ring->showsStep(4));
    EXPECT_FALSE(h.ring->showsStep(0));
    h.ring->clear();
    EXPECT_FALSE(h.ring->showsStep(4));
}

TEST(RingTexture3DCallback, ShortLookAheadStillFillsTheWholeRing)
{
    // A pre-load time shorter than the ring: the last slot's file must still be asked for.
    RingHarness h(12);
    ASSERT_TRUE(h.setUp(4, 0.0));
    velktest::NotifyCapture log(osg::WARN);
    for (unsigned int s = 1; s < 8; ++s) {
        h.frameAtStep(s);
        for (unsigned int k = 0; k < 4; ++k) {
            EXPECT_EQ(h.unitValue(RayCaster::RingTexture3DCallback::textureUnit(k)),
                      static_cast<float>(s + k))
                << "step " << s << " k " << k;
        }
    }
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

TEST(RingTexture3DCallback, UnitTwoKeepsTheTransferFunction)
{
    RingHarness h(8);
    ASSERT_TRUE(h.setUp(4));
    osg::ref_ptr<osg::Texture1D> tf = new osg::Texture1D;
    h.geode->getOrCreateStateSet()->setTextureAttributeAndModes(2, tf.get(), osg::StateAttribute::ON);
    h.frameAtStep(2);
    osg::StateSet* ss = h.geode->getStateSet();
    EXPECT_EQ(ss->getTextureAttribute(2, osg::StateAttribute::TEXTURE), tf.get());
    EXPECT_EQ(h.unitValue(0), 2.f);
    EXPECT_EQ(h.unitValue(1), 3.f);
    EXPECT_EQ(h.unitValue(3), 4.f);
    EXPECT_EQ(h.unitValue(4), 5.f);
}

TEST(RingTexture3DCallback, EveryLoadPollNamesItsFile)
{
    // A look-ahead over the whole series, read before the log is captured: the pager thread
    // shares the notify stream, and its own lines written meanwhile would garble these.
    RingHarness h(6);
    ASSERT_TRUE(h.setUp(2, 1.0));
    h.frameAtStep(0);
    for (int i = 0; i < 1000; ++i) {
        unsigned int present = 0;
        for (unsigned int f = 1; f < 6; ++f)
            present += h.ring->_imageSequence->getImage(f) ? 1 : 0;
        if (present == 5) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    velktest::NotifyCapture log(osg::INFO);
    h.frameAtStep(1);
    const std::string poll = " RingTexture3DCallback::operator(): load image ";
    EXPECT_GE(log.count(poll + h.fileName(2), osg::INFO), 1) << log.dump();
    EXPECT_EQ(log.countContaining(poll), log.count(poll + h.fileName(2))) << log.dump();
}

// Counts the image reads made through the registry, per file, and the threads that made them,
// for as long as it is installed (in front of whatever callback was there).
class ReadCounter
{
public:
    ReadCounter() : _callback(new Callback), _before(osgDB::Registry::instance()->getReadFileCallback())
    {
        _callback->next = _before;
        osgDB::Registry::instance()->setReadFileCallback(_callback.get());
    }
    ~ReadCounter()
    {
        osgDB::Registry::instance()->setReadFileCallback(_before.get());
        // A pager thread may still be inside a read it began through it.
        static std::vector<osg::ref_ptr<Callback>> kept;
        kept.push_back(_callback);
    }
    ReadCounter(const ReadCounter&) = delete;
    ReadCounter& operator=(const ReadCounter&) = delete;

    int reads() const { return _callback->reads.load(); }
    int reads(const std::string& fileName) const
    {
        std::lock_guard<std::mutex> lock(_callback->mutex);
        const auto found = _callback->perFile.find(fileName);
        return found != _callback->perFile.end() ? found->second : 0;
    }
    // The files read more than once, with their counts, one a line; "" when there is none.
    std::string readAgain() const
    {
        std::lock_guard<std::mutex> lock(_callback->mutex);
        std::string again;
        for (const auto& [name, count] : _callback->perFile) {
            if (count > 1) again += name + " read " + std::to_string(count) + " times\n";
        }
        return again;
    }
    // Reads made on the thread that calls this.
    int readsOnThisThread() const
    {
        std::lock_guard<std::mutex> lock(_callback->mutex);
        int n = 0;
        for (const std::thread::id& id : _callback->threads)
            n += id == std::this_thread::get_id() ? 1 : 0;
        return n;
    }

private:
    struct Callback : public osgDB::ReadFileCallback
    {
        osgDB::ReaderWriter::ReadResult readImage(const std::string& fileName,
                                                  const osgDB::Options* options) override
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                threads.push_back(std::this_thread::get_id());
                ++perFile[fileName];
            }
            ++reads;
            return next.valid() ? next->readImage(fileName, options)
                                : osgDB::ReadFileCallback::readImage(fileName, options);
        }
        osg::ref_ptr<osgDB::ReadFileCallback> next;
        std::atomic<int> reads{0};
        std::mutex mutex;
        std::vector<std::thread::id> threads;
        std::map<std::string, int> perFile;
    };

    osg::ref_ptr<Callback> _callback;
    osg::ref_ptr<osgDB::ReadFileCallback> _before;
};

// Starting a series reads nothing on the thread that starts it: the slots are laid out, their
// textures have no size yet, and the first files come through the pager's thread.
TEST(RingStart, LayingOutReadsNothingAndTheFirstFilesComeThroughThePager)
{
    RingHarness h(6);
    ReadCounter counter;
    ASSERT_TRUE(h.setUp(3));
    EXPECT_EQ(counter.reads(), 0);
    ASSERT_EQ(h.ring->_slots.size(), 3u);
    ASSERT_TRUE(h.ring->_imageSequence.valid());
    EXPECT_EQ(h.ring->_imageSequence->getNumImageData(), 6u);
    for (unsigned int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(h.ring->_slots[s].fileIndex, s);
        EXPECT_FALSE(h.ring->_slots[s].loaded);
        EXPECT_EQ(h.ring->_imageSequence->getImage(s), nullptr);
        EXPECT_EQ(h.ring->getTexture(s)->getTextureWidth(), 0);
        EXPECT_EQ(h.slotValue(s), -1.f);
    }
    EXPECT_FALSE(h.ring->isSized());
    EXPECT_FALSE(h.ring->hasPicture());

    h.frameAtStep(0);
    EXPECT_TRUE(h.ring->hasPicture());
    for (unsigned int k = 0; k < 3; ++k)
        EXPECT_EQ(h.unitValue(RayCaster::RingTexture3DCallback::textureUnit(k)), static_cast<float>(k));
    EXPECT_GE(counter.reads(), 3);
    EXPECT_EQ(counter.readsOnThisThread(), 0);
    EXPECT_EQ(h.ring->getStatistics().shownStep, 0);
}

struct FirstImageCase
{
    const char* name;
    int s, t, r;
};

class FirstImage : public ::testing::TestWithParam<FirstImageCase>
{
};

// The first image that arrives gives every slot's texture its size and format, and the check
// of the series against its first file runs then, once.
TEST_P(FirstImage, SizesTheTexturesAndIsCheckedOnArrival)
{
    const FirstImageCase& c = GetParam();
    RingHarness h(5, [&c](unsigned int step) {
        return velktest::makeConstantVolume(c.s, c.t, c.r, static_cast<float>(step));
    });
    ASSERT_TRUE(h.setUp(3));
    std::vector<std::string> checked;
    h.ring->setFirstImageCheck([&](const osg::Image& first) {
        EXPECT_TRUE(h.ring->isSized());
        checked.push_back(first.getFileName());
    });
    // Nothing has arrived without a frame.
    h.tick(0.0, false);
    EXPECT_TRUE(checked.empty());

    h.frameAtStep(0);
    // One of the ring's first files: the pager reads them in an order of its own.
    ASSERT_EQ(checked.size(), 1u);
    EXPECT_TRUE(checked.front() == h.fileName(0) || checked.front() == h.fileName(1) ||
                checked.front() == h.fileName(2))
        << checked.front();
    const osg::ref_ptr<osg::Image> expected = velktest::makeConstantVolume(c.s, c.t, c.r, 0.f);
    for (unsigned int s = 0; s < 3; ++s) {
        osg::ref_ptr<osg::Texture3D> texture = h.ring->getTexture(s);
        EXPECT_EQ(texture->getTextureWidth(), c.s);
        EXPECT_EQ(texture->getTextureHeight(), c.t);
        EXPECT_EQ(texture->getTextureDepth(), c.r);
        EXPECT_EQ(texture->getInternalFormat(), expected->getInternalTextureFormat());
    }
    // Later files are not checked again.
    for (unsigned int step = 1; step < 5; ++step)
        h.frameAtStep(step);
    EXPECT_EQ(checked.size(), 1u);
    EXPECT_EQ(h.unitValue(0), 4.f);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FirstImage,
                         ::testing::Values(FirstImageCase{"cube", 8, 8, 8}, FirstImageCase{"flat", 12, 6, 2},
                                           FirstImageCase{"odd_rows", 7, 5, 3}),
                         [](const ::testing::TestParamInfo<FirstImageCase>& info) {
                             return std::string(info.param.name);
                         });

// A file that fails to read is reported once, in one line with the reader's reason (not also as
// late), from the update thread, however many frames it stays within the look-ahead; it is not
// read again until it changes.
TEST(RingStart, AFailedFileIsReportedOnceAndReadAgainOnlyWhenItChanges)
{
    RingHarness h(6);
    h.tree.writeText("osgQuillOut/step001.osgb", "this is not a volume\n");
    ASSERT_TRUE(h.setUp(2, 1.0));
    velktest::NotifyCapture log(osg::WARN);
    const std::string skipped = "RingTexture3DCallback::operator(): image \"" + h.fileName(1) +
                                "\" did not load in time; its step is skipped.";
    h.frameAtStep(0);
    EXPECT_EQ(h.ring->getSkippedSteps().count(1), 1u);
    for (int i = 0; i < 50; ++i) {
        h.frameAtStep(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(log.count(skipped, osg::WARN), 0) << log.dump();
    EXPECT_EQ(log.countContaining("Error reading file " + h.fileName(1) + ": "), 1) << log.dump();
    EXPECT_EQ(log.countContaining(h.fileName(1)), 1) << log.dump();
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 1) << log.dump();
    const osg::ref_ptr<RayCaster::RingReadCallback> reader = dynamic_cast<RayCaster::RingReadCallback*>(
        dynamic_cast<osgDB::Options*>(h.ring->_imageSequence->getReadOptions())->getReadFileCallback());
    ASSERT_TRUE(reader.valid());
    EXPECT_EQ(reader->failures(h.fileName(1)), 1u);

    // Broken anew: read again, still not reported again.
    h.tree.writeText("osgQuillOut/step001.osgb", "still not a volume, and longer\n");
    for (int i = 0; i < 20000 && reader->failures(h.fileName(1)) < 2; ++i) {
        h.frameAtStep(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(reader->failures(h.fileName(1)), 2u);
    h.frameAtStep(0);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 1) << log.dump();
}

// Files that never arrive: the ring must not hang on them and must go on with the next steps.
class BrokenFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.reset(new RingHarness(9));
        h->tree.remove("osgQuillOut/step003.osgb");
        // Not a volume at all. (A .osgb cut short after its header can keep the scene-graph
        // library's reader, and with it a pager thread, busy for minutes; no caller can stop
        // that, so it has no place in a test.)
        h->tree.writeText("osgQuillOut/step005.osgb", "this is not a volume\n");
        ASSERT_TRUE(h->setUp(2));
        h->ring->_fileWaitLimit = 0.2;
    }

    // The start of the reader's line for a failed read of the file of `step`.
    std::string failed(unsigned int step) const { return "Error reading file " + h->fileName(step) + ": "; }

    // Frames at one step until the file of `step` has been given up (a bounded number).
    int framesUntilSkipped(unsigned int clockStep, unsigned int step)
    {
        int frames = 0;
        while (h->ring->getSkippedSteps().count(step) == 0 && frames < 200) {
            h->frameAtStep(clockStep);
            ++frames;
        }
        return frames;
    }

    std::unique_ptr<RingHarness> h;
};

TEST_F(BrokenFiles, AreReportedOnceAndLeftOutOfTheSeries)
{
    velktest::NotifyCapture log(osg::WARN);
    h->frameAtStep(0);
    h->frameAtStep(1);
    // At step 2 the next step's file fails to read: it is given up at once, without waiting
    // for the time limit, and the current step blends into the step after it.
    h->frameAtStep(2);
    EXPECT_EQ(log.countContaining(failed(3)), 1) << log.dump();
    EXPECT_EQ(log.countContaining(h->fileName(3)), 1) << log.dump();
    EXPECT_EQ(h->unitValue(0), 2.f);
    EXPECT_EQ(h->unitValue(1), 4.f);

    // The clock goes past the step it left out: never drawn as step 3, it shows step 4.
    h->frameAtStep(3);
    EXPECT_EQ(h->stamp->getStep(), 4u);
    EXPECT_NEAR(h->fraction(), 0.f, 1e-6f);
    EXPECT_EQ(h->unitValue(0), 4.f);
    EXPECT_EQ(h->unitValue(1), 6.f);
    EXPECT_EQ(log.countContaining(failed(5)), 1) << log.dump();
    EXPECT_EQ(log.countContaining(h->fileName(5)), 1) << log.dump();

    for (unsigned int s = 6; s <= 7; ++s)
        h->frameAtStep(s);
    EXPECT_EQ(h->unitValue(0), 7.f);
    EXPECT_EQ(h->unitValue(1), 8.f);
    // Going back over them costs no second report: one line for each broken file.
    for (unsigned int s : {2u, 3u, 4u, 5u, 6u})
        h->frameAtStep(s);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 2) << log.dump();
    EXPECT_EQ(h->ring->getStatistics().stepsGivenUp, 2u);
}

TEST_F(BrokenFiles, AFileThatArrivesLateIsStillTaken)
{
    h->frameAtStep(2);
    ASSERT_LT(framesUntilSkipped(2, 3), 200);
    // The file turns up after all (the simulation was still writing it).
    h->tree.writeImage("osgQuillOut/step003.osgb", *velktest::makeConstantVolume(8, 8, 8, 3.f));
    // Frames come at a display's pace; the pager is asked again at each of them.
    for (int i = 0; i < 200 && h->unitValue(1) != 3.f; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        h->frameAtStep(2);
    }
    EXPECT_EQ(h->unitValue(1), 3.f);
    EXPECT_EQ(h->ring->getSkippedSteps().count(3), 0u);
}

// Holds every image read made through the registry until the test lets it go, so that the
// pager's thread is inside a read for as long as the test likes, and counts the reads under way.
class ReadGate
{
public:
    ReadGate() : _callback(new Callback), _before(osgDB::Registry::instance()->getReadFileCallback())
    {
        _callback->next = _before;
        osgDB::Registry::instance()->setReadFileCallback(_callback.get());
    }
    ~ReadGate()
    {
        open();
        osgDB::Registry::instance()->setReadFileCallback(_before.get());
        // The harness's pager thread lives on and may still be inside a read it began here.
        static std::vector<osg::ref_ptr<Callback>> kept;
        kept.push_back(_callback);
    }
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;

    void open() { _callback->setOpen(true); }
    void close() { _callback->setOpen(false); }
    // Waits (a short, bounded while) for a read to be held at the gate.
    bool readHeld(std::chrono::milliseconds wait)
    {
        return _callback->waitFor(wait, [](int n) { return n > 0; });
    }
    // Waits until no read is under way.
    bool idle()
    {
        return _callback->waitFor(std::chrono::seconds(60), [](int n) { return n == 0; });
    }

private:
    struct Callback : public osgDB::ReadFileCallback
    {
        osgDB::ReaderWriter::ReadResult readImage(const std::string& fileName,
                                                  const osgDB::Options* options) override
        {
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++inFlight;
                changed.notify_all();
                // Bounded, so that a failing test leaves no thread waiting for ever.
                changed.wait_for(lock, std::chrono::seconds(60), [this] { return isOpen; });
            }
            osgDB::ReaderWriter::ReadResult result =
                next.valid() ? next->readImage(fileName, options)
                             : osgDB::ReadFileCallback::readImage(fileName, options);
            std::lock_guard<std::mutex> lock(mutex);
            --inFlight;
            changed.notify_all();
            return result;
        }
        void setOpen(bool open)
        {
            std::lock_guard<std::mutex> lock(mutex);
            isOpen = open;
            changed.notify_all();
        }
        template <typename Test>
        bool waitFor(std::chrono::steady_clock::duration wait, Test test)
        {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, wait, [&] { return test(inFlight); });
        }
        osg::ref_ptr<osgDB::ReadFileCallback> next;
        std::mutex mutex;
        std::condition_variable changed;
        int inFlight = 0;
        bool isOpen = true;
    };

    osg::ref_ptr<Callback> _callback;
    osg::ref_ptr<osgDB::ReadFileCallback> _before;
};

// Opening other data or closing the program clears (or drops) a ring whose files the pager's
// thread is still reading into its image sequence. The read ends after the ring has let go of
// the sequence, or while it does; neither may touch what the ring freed (the sanitizer build
// sees it), and a ring cleared and filled again streams its new series.
TEST(RingStart, ClearedOrDroppedWhileThePagerReads)
{
    // Removed from the registry only after the harness has gone.
    ReadGate gate;
    RingHarness h(6);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        // Dropped in rounds 0 and 1 of four, cleared in 2 and 3 (and filled again in the next).
        const bool drop = i % 4 < 2;
        // Let the read go just before the ring lets go of the sequence, or only afterwards.
        const bool openFirst = i % 2 == 1;
        if (!h.ring.valid() || drop) {
            ASSERT_TRUE(h.setUp(3));
        } else {
            // The viewer's reset: the cleared ring is filled again and laid out by its next update.
            h.ring->addFiles(h.tree.path("osgQuillOut/step"), "###.osgb", 6);
        }
        gate.close();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool held = false;
        while (!held && std::chrono::steady_clock::now() < end) {
            h.tick(0.0);
            held = gate.readHeld(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(held) << "the pager's thread never began a read";

        const osg::observer_ptr<osg::ImageSequence> sequence = h.ring->_imageSequence.get();
        if (openFirst) gate.open();
        if (drop) {
            h.geode->setUpdateCallback(nullptr);
            h.ring = nullptr;
        } else {
            h.ring->clear();
            EXPECT_FALSE(h.ring->_imageSequence.valid());
            EXPECT_TRUE(h.ring->_slots.empty());
        }
        // The pager's thread stores what it reads into the sequence without holding it.
        if (!openFirst) {
            EXPECT_TRUE(sequence.valid()) << "the sequence was freed under a read";
        }
        gate.open();
        ASSERT_TRUE(gate.idle());
        // Let go of once the pager is done with it.
        while (sequence.valid() && std::chrono::steady_clock::now() < end) {
            ozmUtil::RingCallback::releaseRetired();
            h.tick(0.0);
            std::this_thread::yield();
        }
        ASSERT_FALSE(sequence.valid()) << "the sequence was kept after the pager had done with it";
        if (!drop) {
            // Still inert: nothing to lay out until it is filled again.
            h.tick(0.0);
            EXPECT_TRUE(h.ring->_slots.empty());
        }
    }
    // The last round cleared the ring; filled again, it shows its series from the start.
    h.ring->addFiles(h.tree.path("osgQuillOut/step"), "###.osgb", 6);
    h.frameAtStep(1);
    for (unsigned int k = 0; k < 3; ++k)
        EXPECT_EQ(h.unitValue(RayCaster::RingTexture3DCallback::textureUnit(k)), static_cast<float>(1 + k));
}

} // namespace

namespace {

// Step durations that have no exact binary form, over series whose length makes a time at the
// start of step k, k times the duration, divided by the length over the steps come out just
// under k (for every k > 0 of these series).
struct StepDurationCase
{
    const char* name;
    double seconds;
    unsigned int files;
};

std::ostream& operator<<(std::ostream& out, const StepDurationCase& c)
{
    return out << c.name;
}

class StepBoundaries : public ::testing::TestWithParam<StepDurationCase>
{
protected:
    // Frames without moving the clock until the ring no longer holds it (bounded).
    static void settle(RingHarness& h)
    {
        for (int i = 0; i < 20000; ++i) {
            h.tick(0.0);
            if (!h.stamp->isHeld() && h.ring->hasPicture()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the ring did not settle at step " << h.stamp->getStep();
    }

    static unsigned int shown(const RingHarness& h)
    {
        return static_cast<unsigned int>(h.ring->getStatistics().shownStep);
    }
};

// Held at the start of each step k, as the ring holds the clock that has just come into a step
// whose next file is not there yet, or moved there, the ring shows step k and asks for no file
// a second time: not the one of step k - 1, which it has let go of.
TEST_P(StepBoundaries, AHoldOrASeekAtAStepStartIsThatStep)
{
    const unsigned int files = GetParam().files;
    ReadCounter counter;
    RingHarness h(files, RingHarness::VolumeMaker(), false, GetParam().seconds);
    ASSERT_TRUE(h.setUp(2));
    settle(h);
    for (unsigned int k = 0; k < files; ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        h.frameAtStep(k);
        h.stamp->hold();
        EXPECT_EQ(h.stamp->getStep(), k);
        for (int i = 0; i < 5; ++i) {
            h.tick(0.0);
            EXPECT_EQ(h.stamp->getStep(), k);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        h.stamp->release();
        h.stamp->seekToStep(k);
        EXPECT_EQ(h.stamp->getStep(), k);
        settle(h);
        EXPECT_EQ(h.stamp->getStep(), k);
        EXPECT_EQ(shown(h), k);
        EXPECT_EQ(h.unitValue(0), static_cast<float>(k));
        EXPECT_NEAR(h.fraction(), 0.f, 1e-6f);
    }
    EXPECT_EQ(counter.readAgain(), "");
    for (unsigned int k = 0; k < files; ++k)
        EXPECT_EQ(counter.reads(h.fileName(k)), 1) << "step " << k;
}

// Played in half steps, each frame on a step start is that step. (Whether each file is read
// once here depends on when the pager's threads deliver: a second read of one file was seen
// under the sanitizer's timing, so reads are counted where the ring alone decides them, in the
// hold and seek above.)
TEST_P(StepBoundaries, PlayingAcrossStepStartsReachesEachStep)
{
    const unsigned int files = GetParam().files;
    RingHarness h(files, RingHarness::VolumeMaker(), false, GetParam().seconds);
    ASSERT_TRUE(h.setUp(2));
    settle(h);
    ASSERT_EQ(h.stamp->getStep(), 0u);
    const double d = static_cast<double>(h.stamp->getStepDuration());
    for (unsigned int k = 1; k < files; ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        h.tick(d / 2.0);
        settle(h);
        EXPECT_EQ(h.stamp->getStep(), k - 1);
        h.tick(d / 2.0);
        EXPECT_EQ(h.stamp->getStep(), k);
        settle(h);
        EXPECT_EQ(h.stamp->getStep(), k);
        EXPECT_EQ(shown(h), k);
        EXPECT_EQ(h.unitValue(0), static_cast<float>(k));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Durations, StepBoundaries,
    ::testing::Values(StepDurationCase{"tenth", 0.1, 24}, StepDurationCase{"fifth", 0.2, 24},
                      StepDurationCase{"three_tenths", 0.3, 50}, StepDurationCase{"third", 1.0 / 3.0, 50}),
    [](const ::testing::TestParamInfo<StepDurationCase>& info) { return std::string(info.param.name); });

} // namespace
