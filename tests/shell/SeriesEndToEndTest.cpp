// A time series in the real program under an X server: the volume's picture changes as the
// steps play, the series starts again after its last step, and a bad file in the middle of it
// is named once and skipped, while the playback goes on and Escape still ends the run at once.
// The tests follow the steps the program says it shows (its step counter on the log at NOTICE),
// not the wall clock, so that a slow or loaded machine only makes them take longer.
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
#include <map>
#include <regex>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;
using velktest::changedPixels;
using velktest::colouredPixels;
using velktest::isGrey;
using velktest::rgb;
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

// Generous: on a loaded machine a frame of the software renderer can take a second.
const double kPatience = 120;

// The start of the one line that reports a step whose file failed to read: the reader's own.
std::string failedLine(const std::string& file)
{
    return "Error reading file " + file + ": ";
}

int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The steps the program has shown, in order, from its log lines "... step N shown".
std::vector<int> shownSteps(const std::string& log)
{
    static const std::regex line("RingTexture3DCallback::operator\\(\\): step (\\d+) shown");
    std::vector<int> steps;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        steps.push_back(std::stoi((*it)[1]));
    return steps;
}

// Whether the steps came round again: a step shown after a later one.
bool wrapped(const std::vector<int>& steps, std::size_t from = 0)
{
    for (std::size_t i = from + 1; i < steps.size(); ++i) {
        if (steps[i] < steps[i - 1]) return true;
    }
    return false;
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

    // A capture of the main window with the volume in the middle and the clear colour around.
    osg::ref_ptr<osg::Image> captureVolume(VelkRun& run, const std::string& label)
    {
        osg::ref_ptr<osg::Image> picture = run.capture(label);
        EXPECT_TRUE(picture.valid());
        if (!picture.valid()) return picture;
        EXPECT_GT(volumePixels(*picture), 50) << label << ": no volume";
        for (const auto& p : kOutside) {
            const osg::Vec3 c = rgb(*picture, p.first, p.second);
            EXPECT_TRUE(isGrey(c)) << label << " at " << p.first << "," << p.second << ": " << c.x() << " "
                                   << c.y() << " " << c.z();
        }
        return picture;
    }

    // Waits until the program has shown `more` further steps.
    bool waitForMoreSteps(VelkRun& run, std::size_t more)
    {
        const std::size_t now = shownSteps(run.log()).size();
        return waitFor(kPatience, [&] { return shownSteps(run.log()).size() >= now + more; });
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
    // The step counter is a NOTICE line.
    const std::map<std::string, std::string> notices{{"OSG_NOTIFY_LEVEL", "NOTICE"}};
};

TEST_F(SeriesEndToEndTest, PlaysAndStartsAgainAfterTheLastStep)
{
    VelkRun run(sampleRoot, tree.root(), "series", notices);
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTheVolume(run));

    // The picture follows the steps.
    osg::ref_ptr<osg::Image> before = captureVolume(run, "before");
    ASSERT_TRUE(waitForMoreSteps(run, 2)) << run.log();
    osg::ref_ptr<osg::Image> after = captureVolume(run, "after");
    ASSERT_TRUE(before.valid() && after.valid());
    EXPECT_GT(changedPixels(*before, *after), 100) << "the picture does not change while the steps play";

    // The series comes round to its first steps after the last one, and goes on playing.
    ASSERT_TRUE(waitFor(kPatience, [&] { return wrapped(shownSteps(run.log())); }))
        << "the series did not start again after its last step\n"
        << run.log();
    // Late steps of the pass were drawn (not necessarily the last one: a frame slower than a
    // step lets a step go by undrawn).
    const std::vector<int> steps = shownSteps(run.log());
    EXPECT_GE(*std::max_element(steps.begin(), steps.end()), kSteps / 2) << run.log();
    ASSERT_TRUE(waitForMoreSteps(run, 2)) << run.log();
    captureVolume(run, "again");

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

    VelkRun run(sampleRoot, tree.root(), std::string("series-") + GetParam().name, notices);
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTheVolume(run));

    const std::string line = failedLine(broken);
    ASSERT_TRUE(waitFor(kPatience, [&] { return run.log().find(line) != std::string::npos; }))
        << "no message names " << broken << "\n"
        << run.log();

    // The steps after it still play, and the series comes round past it again.
    const std::size_t named = shownSteps(run.log()).size();
    ASSERT_TRUE(waitFor(kPatience,
                        [&] {
                            const std::vector<int> steps = shownSteps(run.log());
                            if (!wrapped(steps, named)) return false;
                            // After the wrap, a step beyond the broken one.
                            std::size_t wrap = named + 1;
                            while (steps[wrap] >= steps[wrap - 1])
                                ++wrap;
                            return std::any_of(steps.begin() + static_cast<long>(wrap), steps.end(),
                                               [](int s) { return s > kBrokenStep; });
                        }))
        << "the series did not play on past the broken step\n"
        << run.log();
    captureVolume(run, "after");

    // Named once, in one line, never drawn, and no other step is skipped.
    const std::string log = run.log();
    EXPECT_EQ(occurrences(log, line), 1) << log;
    EXPECT_EQ(occurrences(log, "Error reading file "), 1) << log;
    EXPECT_EQ(occurrences(log, "its step is skipped"), 0) << log;
    const std::vector<int> steps = shownSteps(log);
    EXPECT_EQ(std::find(steps.begin(), steps.end(), kBrokenStep), steps.end()) << log;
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

// A series whose first file takes as long to read as the test likes (the test reader plug-in
// osgdb_velkstall holds it): the window is up and takes keys meanwhile, the volume is not drawn
// until its first step is there, and Escape or the window's close button ends the run at once
// with exit code 0, although the read cannot be interrupted.
class SlowFirstStep : public SeriesEndToEndTest
{
protected:
    void SetUp() override
    {
        SeriesEndToEndTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string plugin = pluginDir() + "/osgdb_velkstall.so";
        if (access(plugin.c_str(), R_OK) != 0)
            GTEST_SKIP() << "the test reader " << plugin << " is not built";

        // Every step is read through the plug-in, from a stand-in beside the real file.
        const std::string config = sampleRoot + "/osgVelk/config/velk.ozmConf";
        std::ifstream in(config);
        std::stringstream text;
        text << in.rdbuf();
        const std::string changed =
            std::regex_replace(text.str(), std::regex("\\nFLOWFIELD_DATA_FILE_TOKEN = [^\\n]*"),
                               "\nFLOWFIELD_DATA_FILE_TOKEN = \"####.osgb.velkstall\"");
        ASSERT_NE(changed, text.str()) << "no token in " << config;
        std::ofstream(config, std::ios::trunc) << changed;
        for (int step = 0; step < kSteps; ++step)
            std::ofstream(stand(step)) << "read " << stepFile(step) << "\n";
        std::ofstream(hold()) << "held by the test\n";
    }

    void TearDown() override { std::remove(hold().c_str()); }

    static std::string pluginDir() { return velktest::binaryDir() + "/tests/plugins"; }
    std::string stand(int step) const { return stepFile(step) + ".velkstall"; }
    // While this file exists the read of the first step waits.
    std::string hold() const { return stand(0) + ".hold"; }

    // Starts velk and waits for its window and for the read of the first step to have begun.
    void startStalled(VelkRun& run)
    {
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.findWindow(30)) << "no window while the first step is read\n" << run.log();
        ASSERT_TRUE(waitFor(kPatience, [&] { return access((stand(0) + ".reading").c_str(), F_OK) == 0; }))
            << "the first step's read did not begin\n"
            << run.log();
        // The view is drawn without the volume, which waits for its first step.
        ASSERT_TRUE(waitFor(60, [&] {
            osg::ref_ptr<osg::Image> waiting = run.capture("waiting");
            return waiting.valid() && isGrey(rgb(*waiting, 1420, 980));
        })) << run.log();
        osg::ref_ptr<osg::Image> waiting = run.capture("waiting");
        ASSERT_TRUE(waiting.valid());
        // The box's outline alone, no volume in it.
        EXPECT_LT(colouredPixels(*waiting), 10) << "the volume is drawn before its first step is there";
        EXPECT_EQ(shownSteps(run.log()).size(), 0u) << run.log();
    }

    std::map<std::string, std::string> environment() const
    {
        std::map<std::string, std::string> env = notices;
        env["OSG_LIBRARY_PATH"] = pluginDir();
        return env;
    }
};

TEST_F(SlowFirstStep, EscapeEndsTheRunWhileTheFirstStepIsRead)
{
    VelkRun run(sampleRoot, tree.root(), "series-slow-escape", environment());
    ASSERT_NO_FATAL_FAILURE(startStalled(run));
    endsOnEscape(run);
    // It ended while the read was still held.
    EXPECT_EQ(access(hold().c_str(), F_OK), 0);
}

TEST_F(SlowFirstStep, TheCloseButtonEndsTheRunWhileTheFirstStepIsRead)
{
    VelkRun run(sampleRoot, tree.root(), "series-slow-close", environment());
    ASSERT_NO_FATAL_FAILURE(startStalled(run));
    ASSERT_TRUE(run.closeWindow());
    int code = -1;
    ASSERT_TRUE(run.process().waitForExit(10, code)) << "the close button did not end the run\n" << run.log();
    EXPECT_EQ(code, 0) << run.log();
    EXPECT_FALSE(VelkRun::hasXError(run.log())) << run.log();
}

TEST_F(SlowFirstStep, TheVolumeAppearsOnceTheFirstStepIsThere)
{
    VelkRun run(sampleRoot, tree.root(), "series-slow-shown", environment());
    ASSERT_NO_FATAL_FAILURE(startStalled(run));
    ASSERT_EQ(std::remove(hold().c_str()), 0);
    ASSERT_TRUE(waitFor(kPatience, [&] { return !shownSteps(run.log()).empty(); })) << run.log();
    EXPECT_EQ(shownSteps(run.log()).front(), 0) << run.log();
    ASSERT_TRUE(waitFor(60,
                        [&] {
                            osg::ref_ptr<osg::Image> shown = run.capture("shown");
                            return shown.valid() && colouredPixels(*shown) > 50;
                        }))
        << "no volume after the first step arrived\n"
        << run.log();
    // A slow first step is waited for, not given up.
    EXPECT_EQ(occurrences(run.log(), "its step is skipped"), 0) << run.log();
    endsOnEscape(run);
}

} // namespace
