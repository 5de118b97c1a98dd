// Opening data in the real program under an X server: a volume file given on the command line,
// then another through File > Open, the title following; a series' playback keys, each step
// its own picture and a pause that holds it; a broken file named in a message box while the
// window stays.
#include "CapturePixels.h"
#include "TestTree.h"
#include "VelkRun.h"

#include <osg/Image>
#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using velktest::rgb;
using velktest::sleepFor;
using velktest::VelkRun;
using velktest::waitFor;

namespace {

const int kSize = 16;
const int kSteps = 6;

// A float NRRD of kSize^3 voxels: a ball of `radius` (in voxels) around the middle, shifted
// along x by `shift`, or, with `cube`, a cube of that half size.
void writeNrrd(const std::string& path, float radius, float shift = 0.f, bool cube = false)
{
    std::ofstream out(path, std::ios::binary);
    out << "NRRD0004\ntype: float\ndimension: 3\nsizes: " << kSize << " " << kSize << " " << kSize
        << "\nendian: little\nencoding: raw\n\n";
    const float c = (kSize - 1) / 2.f;
    for (int z = 0; z < kSize; ++z) {
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const float dx = x - c - shift, dy = y - c, dz = z - c;
                const float d = cube ? std::max(std::abs(dx), std::max(std::abs(dy), std::abs(dz)))
                                     : std::sqrt(dx * dx + dy * dy + dz * dz);
                const float v = d < radius ? 1.f : 0.f;
                out.write(reinterpret_cast<const char*>(&v), sizeof v);
            }
        }
    }
}

// Pixels of the view's middle (sampled) that differ between two captures; the bars around
// the view (frame rate, step) are left out.
int viewChanges(const osg::Image& a, const osg::Image& b)
{
    if (a.s() != b.s() || a.t() != b.t()) return a.s() * a.t();
    int count = 0;
    for (int y = a.t() / 4; y < a.t() / 2 + a.t() / 8; y += 2) {
        for (int x = a.s() / 4; x < 3 * a.s() / 4; x += 2) {
            if ((rgb(a, x, y) - rgb(b, x, y)).length() > 6.f) ++count;
        }
    }
    return count;
}

class OpenEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string skip = VelkRun::skipReason();
        if (!skip.empty()) GTEST_SKIP() << skip;
        dir = scratch.root() + "/data";
        fs::create_directories(dir);
        fs::create_directories(scratch.root() + "/cache");
        fs::create_directories(scratch.root() + "/config");
    }

    // The cache and the recent files of the run stay in the scratch folder.
    std::vector<std::pair<std::string, std::string>> env() const
    {
        return {{"XDG_CACHE_HOME", scratch.root() + "/cache"},
                {"XDG_CONFIG_HOME", scratch.root() + "/config"},
                {"FARROW_FILE_PATH", ""}};
    }

    std::vector<std::string> args(const std::vector<std::string>& paths) const
    {
        // Wide enough for the playback controls, so the window keeps its size when they appear.
        std::vector<std::string> a{"--size", "640x400"};
        a.insert(a.end(), paths.begin(), paths.end());
        return a;
    }

    // Waits for the main window to carry `title`.
    bool waitForTitle(VelkRun& run, const std::string& title, double seconds = 60)
    {
        return waitFor(seconds, [&] { return !run.windowTitled(title).empty(); });
    }

    // A capture whose view has settled: three captures half a second apart that agree, with
    // the volume in it (a frame can take long on a loaded machine, and a step's files come in
    // over a few frames).
    osg::ref_ptr<osg::Image> steadyPicture(VelkRun& run, const std::string& label, double seconds = 60)
    {
        osg::ref_ptr<osg::Image> last, picture;
        int agreeing = 0;
        waitFor(seconds, [&] {
            sleepFor(0.3);
            picture = run.capture(label);
            // The view's clear colour at its top left, the volume in its middle.
            const bool good = picture.valid() && velktest::isGrey(rgb(*picture, 10, 40)) &&
                              velktest::volumePixels(*picture) > 20;
            agreeing = good && last.valid() && viewChanges(*last, *picture) == 0 ? agreeing + 1 : 0;
            last = good ? picture : nullptr;
            return agreeing >= 2;
        });
        return picture;
    }

    void endsOnEscape(VelkRun& run)
    {
        run.pressInView("Escape", 200, 150);
        int code = -100;
        EXPECT_TRUE(run.process().waitForExit(20, code)) << run.log();
        EXPECT_EQ(code, 0) << run.log();
    }

    velktest::TestTree scratch;
    std::string dir;
};

TEST_F(OpenEndToEndTest, OpensAFileThenAnotherThroughFileOpen)
{
    writeNrrd(dir + "/ball.nrrd", 6.f);
    writeNrrd(dir + "/cube.nrrd", 4.f, 0.f, true);
    VelkRun run(args({dir + "/ball.nrrd"}), env(), scratch.root(), "open-file");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.findWindow(60)) << run.log();
    ASSERT_TRUE(waitForTitle(run, "ball.nrrd - velk")) << run.log();
    osg::ref_ptr<osg::Image> ball = steadyPicture(run, "ball");
    ASSERT_TRUE(ball.valid());
    ASSERT_GT(velktest::volumePixels(*ball), 20) << run.log();

    // File > Open (Ctrl+O), the file's path typed into the dialog.
    run.pressInView("ctrl+o", 200, 150);
    ASSERT_TRUE(waitFor(20, [&] { return !run.windowTitled("Open Volume Files").empty(); })) << run.log();
    const std::string openDialog = run.windowTitled("Open Volume Files");
    // Typed once the dialog has the keys. On a loaded machine the name's completion list may
    // take the first Return: the dialog then stays, and Return is pressed again.
    VelkRun::xdotool("windowfocus --sync " + openDialog);
    sleepFor(0.5);
    VelkRun::xdotool("key ctrl+a");
    VelkRun::xdotool("type --delay 20 '" + dir + "/cube.nrrd'");
    bool accepted = false;
    for (int attempt = 0; attempt < 4 && !accepted; ++attempt) {
        VelkRun::xdotool("key Return");
        accepted = waitFor(8, [&] { return run.windowTitled("Open Volume Files").empty(); });
    }
    ASSERT_TRUE(accepted) << "the file dialog did not take the name\n" << run.log();
    ASSERT_TRUE(waitForTitle(run, "cube.nrrd - velk")) << run.log();
    osg::ref_ptr<osg::Image> cube;
    ASSERT_TRUE(waitFor(60,
                        [&] {
                            cube = steadyPicture(run, "cube", 20);
                            return cube.valid() && viewChanges(*ball, *cube) > 50;
                        }))
        << "the view still shows the first volume\n"
        << run.log();
    EXPECT_EQ(run.log().find("Cannot"), std::string::npos) << run.log();
    endsOnEscape(run);
}

TEST_F(OpenEndToEndTest, PlaybackKeysShowEachStepAndPauseHoldsIt)
{
    // A ball moving along x, so each step has its own picture.
    for (int i = 0; i < kSteps; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/step_%d.nrrd", i + 1);
        writeNrrd(dir + name, 4.f, -5.f + 2.f * float(i));
    }
    VelkRun run(args({dir + "/step_*.nrrd"}), env(), scratch.root(), "playback");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.findWindow(60)) << run.log();
    ASSERT_TRUE(waitForTitle(run, "step_1.nrrd … step_6.nrrd (6 files) - velk")) << run.log();

    // The playback controls come under the view once the series is on screen (the view then
    // changes its size): wait for them, light where the view was grey.
    ASSERT_TRUE(waitFor(60, [&] {
        osg::ref_ptr<osg::Image> picture = run.capture("controls");
        return picture.valid() && rgb(*picture, 10, picture->t() - 40).x() > 150.f;
    })) << run.log();

    // Home pauses on the first step: the picture holds. On a loaded machine a frame can take
    // seconds and a playing series can look steady between two of them; then the picture moves
    // on after all, and Home is pressed again.
    osg::ref_ptr<osg::Image> first, still;
    for (int attempt = 0; attempt < 3; ++attempt) {
        run.pressInView("Home", 200, 150);
        first = steadyPicture(run, "step1");
        ASSERT_TRUE(first.valid()) << run.log();
        sleepFor(1.5);
        still = run.capture("step1-still");
        ASSERT_TRUE(still.valid());
        if (viewChanges(*first, *still) == 0) break;
    }
    EXPECT_EQ(viewChanges(*first, *still), 0) << "a paused series moved on";

    // Right shows the next step, End the last, Left the one before it: each its own picture.
    std::vector<osg::ref_ptr<osg::Image>> shown{first};
    for (const char* key : {"Right", "End", "Left"}) {
        SCOPED_TRACE(key);
        VelkRun::xdotool(std::string("key ") + key);
        osg::ref_ptr<osg::Image> picture;
        ASSERT_TRUE(waitFor(60, [&] {
            picture = steadyPicture(run, std::string("key-") + key, 20);
            return picture.valid() && viewChanges(*shown.back(), *picture) > 20;
        })) << run.log();
        for (const auto& before : shown)
            EXPECT_GT(viewChanges(*before, *picture), 20);
        shown.push_back(picture);
    }

    // Space plays again: the picture moves on by itself.
    VelkRun::xdotool("key space");
    EXPECT_TRUE(waitFor(30, [&] {
        osg::ref_ptr<osg::Image> now = run.capture("playing");
        return now.valid() && viewChanges(*shown.back(), *now) > 20;
    })) << run.log();
    endsOnEscape(run);
}

// File > Save Image (Ctrl+S) at the size offered, the view's, writes the view as it is on
// screen: the PNG equals the capture of the view's part of the window.
TEST_F(OpenEndToEndTest, SaveImageWritesWhatTheViewShows)
{
    writeNrrd(dir + "/ball.nrrd", 6.f);
    VelkRun run(args({dir + "/ball.nrrd"}), env(), scratch.root(), "save-image");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.findWindow(60)) << run.log();
    ASSERT_TRUE(waitForTitle(run, "ball.nrrd - velk")) << run.log();
    osg::ref_ptr<osg::Image> shown = steadyPicture(run, "shown");
    ASSERT_TRUE(shown.valid()) << run.log();

    const std::string png = scratch.root() + "/saved.png";
    run.pressInView("ctrl+s", 200, 150);
    // The size comes first and starts at the view's: Return takes it.
    ASSERT_TRUE(waitFor(20, [&] { return !run.windowTitled("Image Size - velk").empty(); })) << run.log();
    const std::string sizeDialog = run.windowTitled("Image Size - velk");
    bool asked = false;
    for (int attempt = 0; attempt < 4 && !asked; ++attempt) {
        VelkRun::xdotool("windowfocus --sync " + sizeDialog);
        VelkRun::xdotool("key Return");
        asked = waitFor(8, [&] { return !run.windowTitled("Save Image").empty(); });
    }
    ASSERT_TRUE(asked) << run.log();
    sleepFor(0.5);
    VelkRun::xdotool("key ctrl+a");
    VelkRun::xdotool("type --delay 20 '" + png + "'");
    VelkRun::xdotool("key Return");
    ASSERT_TRUE(waitFor(30, [&] { return fs::exists(png) && fs::file_size(png) > 0; })) << run.log();
    sleepFor(0.5);
    osg::ref_ptr<osg::Image> saved = osgDB::readRefImageFile(png);
    ASSERT_TRUE(saved.valid());
    EXPECT_EQ(saved->s(), shown->s()) << "the view is as wide as the window";
    ASSERT_LT(saved->t(), shown->t());

    // The view lies below the menu bar: find the offset at which the two agree best.
    int best = -1;
    int bestDifferent = 1 << 30;
    for (int offset = 0; offset + saved->t() <= shown->t(); ++offset) {
        int different = 0;
        for (int y = 0; y < saved->t() && different < bestDifferent; y += 3) {
            for (int x = 0; x < saved->s(); x += 3) {
                if ((rgb(*saved, x, y) - rgb(*shown, x, y + offset)).length() > 6.f) ++different;
            }
        }
        if (different < bestDifferent) {
            bestDifferent = different;
            best = offset;
        }
    }
    EXPECT_GT(best, 10) << "the menu bar is above the view";
    EXPECT_LT(bestDifferent, 20) << "the saved picture is not the view's, best offset " << best;
    EXPECT_GT(velktest::volumePixels(*saved), 20);
    endsOnEscape(run);
}

TEST_F(OpenEndToEndTest, ABrokenFileShowsAMessageBoxAndTheWindowStays)
{
    {
        std::ofstream out(dir + "/broken.nrrd", std::ios::binary);
        out << "NRRD0004\ntype: float\ndimension: 3\nsizes: 16 16 16\nendian: little\nencoding: raw\n\nshort";
    }
    VelkRun run(args({dir + "/broken.nrrd"}), env(), scratch.root(), "broken-file");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(waitFor(60, [&] { return !run.windowTitled("Cannot open").empty(); })) << run.log();
    ASSERT_TRUE(run.findWindow(30)) << run.log();
    EXPECT_EQ(VelkRun::titleOf(run.window()), "velk");
    EXPECT_NE(run.log().find("broken.nrrd"), std::string::npos) << run.log();

    // The box goes with Return; the window is still there and ends on Escape as always.
    // The box takes the key once it has the focus; a key that came before that is pressed again.
    const std::string box = run.windowTitled("Cannot open");
    bool gone = false;
    for (int attempt = 0; attempt < 4 && !gone; ++attempt) {
        VelkRun::xdotool("windowfocus --sync " + box);
        VelkRun::xdotool("key Return");
        gone = waitFor(8, [&] { return run.windowTitled("Cannot open").empty(); });
    }
    EXPECT_TRUE(gone) << run.log();
    EXPECT_TRUE(run.process().running());
    endsOnEscape(run);
}

} // namespace
