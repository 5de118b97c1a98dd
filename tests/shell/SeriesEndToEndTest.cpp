// A time series in the real program under an X server: the volume's picture changes as the
// steps play, the series starts again after its last step, and a bad file in the middle of it
// is named once and skipped, while the playback goes on and Escape still ends the run at once.
#include "CapturePixels.h"
#include "TestTree.h"
#include "VelkRun.h"

#include <osg/Image>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;
using velktest::changedPixels;
using velktest::isGrey;
using velktest::rgb;
using velktest::sleepFor;
using velktest::VelkRun;
using velktest::volumePixels;
using velktest::waitFor;

namespace {

const int kSteps = 6;
// The ring's first slots are filled before the first frame; this step is the first one that
// is streamed while the series plays.
const int kBrokenStep = 2;
// Points of the view away from the volume, which sits in the middle.
const std::pair<int, int> kOutside[] = {{420, 900}, {1420, 980}, {700, 120}};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string skippedLine(const std::string& file)
{
    return "RingTexture3DCallback::operator(): image \"" + file +
           "\" did not load in time; its step is skipped.";
}

int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

class SeriesEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string skip = VelkRun::skipReason();
        if (!skip.empty()) GTEST_SKIP() << skip;
        sampleRoot = tree.root() + "/series";
        const std::string missing =
            VelkRun::prepare(sampleRoot, "series --size 24 --steps " + std::to_string(kSteps));
        ASSERT_TRUE(missing.empty()) << missing;

        // The generator chooses the playback speed; the waits below are measured in passes.
        std::ifstream in(sampleRoot + "/osgVelk/config/velk.ozmConf");
        std::stringstream config;
        config << in.rdbuf();
        std::smatch m;
        const std::string text = config.str();
        ASSERT_TRUE(std::regex_search(text, m, std::regex("FLOWFIELD_STEP_DURATION\\s*=\\s*([0-9.eE+-]+)")))
            << text;
        seriesLength = kSteps * std::stod(m[1]);
        ASSERT_GT(seriesLength, 0.0);
        ASSERT_LT(seriesLength, 5.0) << "too slow a series for this test";
    }

    std::string stepFile(int step) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "flow_%04d.osgb", step);
        return sampleRoot + "/osgVelk/osgQuillOut/" + name;
    }

    // Starts velk on the tree and waits for its first picture of the volume.
    void startAndWaitForTheVolume(VelkRun& run)
    {
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.findWindow(30)) << run.log();
        ASSERT_TRUE(waitFor(60,
                            [&] {
                                osg::ref_ptr<osg::Image> first = run.capture("first");
                                return first.valid() && isGrey(rgb(*first, 1420, 980)) &&
                                       volumePixels(*first) > 50;
                            }))
            << "no volume over the clear colour\n"
            << run.log();
    }

    // Captures the main window until `wanted` captures have differed from the one before, or
    // the time is up, and returns how many did. Each picture is checked for the volume in the
    // middle and the clear colour around it. (On a slow machine a frame can take longer than a
    // step, so a still picture between two captures says nothing; only one that stays still.)
    int changesWhilePlaying(VelkRun& run, const std::string& label, int wanted, double seconds = 20)
    {
        osg::ref_ptr<osg::Image> previous;
        int changes = 0;
        const Clock::time_point start = Clock::now();
        for (int i = 0; changes < wanted && secondsSince(start) < seconds; ++i) {
            osg::ref_ptr<osg::Image> picture = run.capture(label + "-" + std::to_string(i));
            EXPECT_TRUE(picture.valid());
            if (!picture.valid()) break;
            EXPECT_GT(volumePixels(*picture), 50) << "capture " << i << ": no volume";
            for (const auto& p : kOutside) {
                const osg::Vec3 c = rgb(*picture, p.first, p.second);
                EXPECT_TRUE(isGrey(c)) << "capture " << i << " at " << p.first << "," << p.second << ": "
                                       << c.x() << " " << c.y() << " " << c.z();
            }
            if (previous.valid() && changedPixels(*previous, *picture) > 100) ++changes;
            previous = picture;
            sleepFor(seriesLength / kSteps / 2);
        }
        return changes;
    }

    // Escape ends the run at once, normally and without an X error.
    void endsOnEscape(VelkRun& run)
    {
        ASSERT_TRUE(run.process().running()) << run.log();
        run.pressInView("Escape");
        int code = -1;
        ASSERT_TRUE(run.process().waitForExit(10, code)) << "Escape did not end the run\n" << run.log();
        EXPECT_EQ(code, 0) << run.log();
        EXPECT_FALSE(VelkRun::hasXError(run.log())) << run.log();
    }

    velktest::TestTree tree;
    std::string sampleRoot;
    double seriesLength = 0.0;
};

TEST_F(SeriesEndToEndTest, PlaysAndStartsAgainAfterTheLastStep)
{
    VelkRun run(sampleRoot, tree.root(), "series");
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTheVolume(run));
    // The clock started before the first picture, so from here on the time is known to be at
    // least the time since then.
    const Clock::time_point shown = Clock::now();

    EXPECT_EQ(changesWhilePlaying(run, "pass1", 3), 3) << "the picture does not change while the steps play";

    // Two whole passes later the last step has gone by at least once: a series that stopped
    // there would show one still picture from then on.
    sleepFor(std::max(0.0, 2 * seriesLength - secondsSince(shown)));
    EXPECT_EQ(changesWhilePlaying(run, "pass3", 3), 3) << "the picture no longer changes after the last step";

    EXPECT_EQ(occurrences(run.log(), "its step is skipped"), 0) << run.log();
    endsOnEscape(run);
}

enum class Damage { Missing, Truncated, NotAVolume, Fifo };

struct BrokenStepCase
{
    const char* name;
    Damage damage;
};

void PrintTo(const BrokenStepCase& c, std::ostream* os)
{
    *os << c.name;
}

class SeriesWithABrokenStep : public SeriesEndToEndTest, public ::testing::WithParamInterface<BrokenStepCase>
{
protected:
    void breakStep(const std::string& file) const
    {
        switch (GetParam().damage) {
        case Damage::Missing: fs::remove(file); break;
        case Damage::Truncated:
            // Half a file: the library's own binary reader can run on past the end of such a
            // file for minutes; the program refuses it before that reader sees it.
            fs::resize_file(file, fs::file_size(file) / 2);
            break;
        case Damage::NotAVolume: std::ofstream(file, std::ios::trunc) << "this is not a volume\n"; break;
        case Damage::Fifo:
            // A reader opening it would wait for a writer that never comes.
            fs::remove(file);
            ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
            break;
        }
    }
};

TEST_P(SeriesWithABrokenStep, IsNamedOnceAndSkippedWhileTheSeriesPlaysOn)
{
    const std::string broken = stepFile(kBrokenStep);
    ASSERT_NO_FATAL_FAILURE(breakStep(broken));

    VelkRun run(sampleRoot, tree.root(), std::string("series-") + GetParam().name);
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTheVolume(run));

    const std::string line = skippedLine(broken);
    ASSERT_TRUE(waitFor(10 + 3 * seriesLength, [&] { return run.log().find(line) != std::string::npos; }))
        << "no message names " << broken << "\n"
        << run.log();
    const Clock::time_point named = Clock::now();

    // The steps after it still play.
    EXPECT_EQ(changesWhilePlaying(run, "after", 3), 3)
        << "the picture stopped changing after the broken step";

    // Named once, although the series has come back to it since, and no other step is skipped.
    sleepFor(std::max(0.0, 1.5 * seriesLength - secondsSince(named)));
    const std::string log = run.log();
    EXPECT_EQ(occurrences(log, line), 1) << log;
    EXPECT_EQ(occurrences(log, "its step is skipped"), 1) << log;
    endsOnEscape(run);
}

INSTANTIATE_TEST_SUITE_P(Damages, SeriesWithABrokenStep,
                         ::testing::Values(BrokenStepCase{"missing", Damage::Missing},
                                           BrokenStepCase{"truncated", Damage::Truncated},
                                           BrokenStepCase{"not_a_volume", Damage::NotAVolume},
                                           BrokenStepCase{"fifo", Damage::Fifo}),
                         [](const ::testing::TestParamInfo<BrokenStepCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
