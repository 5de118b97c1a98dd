// The real program under an X server: window placement, the first frames, the trackball,
// the statistics key, and the ways a run ends.
#include "CapturePixels.h"
#include "TestTree.h"
#include "VelkRun.h"

#include <osg/Image>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using velktest::changedPixels;
using velktest::isGrey;
using velktest::rgb;
using velktest::sleepFor;
using velktest::VelkRun;
using velktest::volumePixels;
using velktest::waitFor;

namespace {

using Geometry = VelkRun::Geometry;

// Bright pixels where the statistics text appears, at the top left of the view.
int statisticsTextPixels(const osg::Image& image)
{
    int count = 0;
    for (int y = 25; y < 140; ++y) {
        for (int x = 0; x < 500; ++x) {
            const osg::Vec3 c = rgb(image, x, y);
            if (std::max(c.x(), std::max(c.y(), c.z())) > 180.f) ++count;
        }
    }
    return count;
}

// Pixels of the view (below the menu bar, above the status bar) that differ from the view's
// top left pixel.
int unevenPixels(const osg::Image& image)
{
    const osg::Vec3 ref = rgb(image, 10, 60);
    int count = 0;
    for (int y = 60; y < image.t() - 40; y += 8) {
        for (int x = 0; x < image.s(); x += 8) {
            if ((rgb(image, x, y) - ref).length() > 3.f) ++count;
        }
    }
    return count;
}

class VelkEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string skip = VelkRun::skipReason();
        if (!skip.empty()) GTEST_SKIP() << skip;
        sampleRoot = tree.root() + "/static";
        const std::string missing = VelkRun::prepare(sampleRoot, "static --size 32");
        ASSERT_TRUE(missing.empty()) << missing;
    }

    // Waits until the volume shows over the clear colour.
    osg::ref_ptr<osg::Image> firstPicture(VelkRun& run)
    {
        osg::ref_ptr<osg::Image> image;
        waitFor(60, [&] {
            image = run.capture("first");
            return image.valid() && isGrey(rgb(*image, 1420, 980)) && volumePixels(*image) > 50;
        });
        return image;
    }

    // Captures until the picture differs from `before`.
    osg::ref_ptr<osg::Image> changedPicture(VelkRun& run, const osg::Image& before, const std::string& label)
    {
        osg::ref_ptr<osg::Image> image;
        waitFor(30, [&] {
            image = run.capture(label);
            return image.valid() && changedPixels(before, *image) > 100;
        });
        return image;
    }

    velktest::TestTree tree;
    std::string sampleRoot;
};

TEST_F(VelkEndToEndTest, ShowsTheVolumeTurnsZoomsAndEndsOnEscape)
{
    VelkRun run(sampleRoot, tree.root(), "static");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.findWindow(30)) << run.log();

    const Geometry g = run.geometry();
    EXPECT_EQ(g.x, 30);
    EXPECT_EQ(g.y, 30);
    EXPECT_EQ(g.width, 1440);
    EXPECT_EQ(g.height, 1080);

    osg::ref_ptr<osg::Image> first = firstPicture(run);
    ASSERT_TRUE(first.valid());
    ASSERT_GT(volumePixels(*first), 50) << "no volume in the middle of the view";
    // Below the menu bar, away from the volume: the grey clear colour.
    for (const auto& p : {std::make_pair(420, 900), std::make_pair(1420, 980), std::make_pair(700, 120)}) {
        const osg::Vec3 c = rgb(*first, p.first, p.second);
        EXPECT_TRUE(isGrey(c)) << "at " << p.first << "," << p.second << ": " << c.x() << " " << c.y() << " "
                               << c.z();
    }

    // A drag with the left button turns the view.
    run.xdotool("mousemove " + run.at(700, 540));
    run.xdotool("mousedown 1");
    for (int step = 1; step <= 6; ++step) {
        sleepFor(0.1);
        run.xdotool("mousemove " + run.at(700 + 25 * step, 540 + 12 * step));
    }
    run.xdotool("mouseup 1");
    osg::ref_ptr<osg::Image> turned = changedPicture(run, *first, "turned");
    ASSERT_TRUE(turned.valid());
    EXPECT_GT(changedPixels(*first, *turned), 100) << "the drag did not change the picture";

    // The wheel zooms.
    for (int i = 0; i < 3; ++i)
        run.xdotool("click 5");
    osg::ref_ptr<osg::Image> zoomed = changedPicture(run, *turned, "zoomed");
    ASSERT_TRUE(zoomed.valid());
    EXPECT_GT(changedPixels(*turned, *zoomed), 100) << "the wheel did not change the picture";

    // 's' shows the statistics over the top left of the view.
    ASSERT_EQ(statisticsTextPixels(*zoomed), 0);
    run.xdotool("key s");
    osg::ref_ptr<osg::Image> stats;
    waitFor(30, [&] {
        stats = run.capture("stats");
        return stats.valid() && statisticsTextPixels(*stats) > 50;
    });
    ASSERT_TRUE(stats.valid());
    EXPECT_GT(statisticsTextPixels(*stats), 50) << "'s' did not show the statistics";

    run.pressInView("Escape");
    int code = -1;
    ASSERT_TRUE(run.process().waitForExit(30, code)) << "Escape did not end the run";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(VelkRun::hasXError(run.log())) << run.log();
}

TEST_F(VelkEndToEndTest, AltEEndsTheRun)
{
    VelkRun run(sampleRoot, tree.root(), "alt-e");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.findWindow(30)) << run.log();
    ASSERT_TRUE(firstPicture(run).valid());

    run.pressInView("alt+e");
    int code = -1;
    ASSERT_TRUE(run.process().waitForExit(30, code)) << "Alt+E did not end the run";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(VelkRun::hasXError(run.log())) << run.log();
}

TEST_F(VelkEndToEndTest, WithoutAConfigurationItSaysSoAndStaysOpen)
{
    const std::string empty = tree.root() + "/empty";
    fs::create_directories(empty);
    VelkRun run(empty, empty, "no-config");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.findWindow(30)) << run.log();
    ASSERT_TRUE(waitFor(30, [&] {
        return run.log().find(" Viewer::realize(): No Config found.") != std::string::npos;
    })) << run.log();
    // The window says so too, in a message box that goes with Return.
    std::string box;
    ASSERT_TRUE(waitFor(30, [&] {
        box = run.windowTitled("Cannot open");
        return !box.empty();
    })) << run.log();
    VelkRun::xdotool("windowfocus --sync " + box);
    VelkRun::xdotool("key Return");
    EXPECT_TRUE(waitFor(20, [&] { return run.windowTitled("Cannot open").empty(); }));
    // An empty view: one colour everywhere between the menu bar and the status bar.
    osg::ref_ptr<osg::Image> open;
    waitFor(30, [&] {
        open = run.capture("open");
        return open.valid() && unevenPixels(*open) == 0;
    });
    ASSERT_TRUE(open.valid());
    EXPECT_EQ(unevenPixels(*open), 0);
    // The frame loop goes on after the failure: the statistics still come up over the empty view.
    run.pressInView("s");
    osg::ref_ptr<osg::Image> stats;
    waitFor(30, [&] {
        stats = run.capture("open-stats");
        return stats.valid() && statisticsTextPixels(*stats) > 50;
    });
    ASSERT_TRUE(stats.valid());
    EXPECT_GT(statisticsTextPixels(*stats), 50) << "no frame drawn after the failed realisation";
    EXPECT_TRUE(run.process().running()) << run.log();

    run.pressInView("Escape");
    int code = -1;
    ASSERT_TRUE(run.process().waitForExit(30, code)) << "Escape did not end the run";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(VelkRun::hasXError(run.log())) << run.log();
}

} // namespace
