// The transfer-function editor in the real program under an X server: Ctrl+T opens it, a
// trapezoid recolours the volume, removing the last one brings the default colour back; a
// table saved at the quit prompt is the picture of the next run.
#include "CapturePixels.h"
#include "TestTree.h"
#include "VelkRun.h"

#include <osg/Image>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using velktest::rgb;
using velktest::VelkRun;
using velktest::waitFor;

namespace {

// Where the dialog is moved to: right of the volume, which sits in the middle of the view, so
// that captures of the main window show the volume uncovered left of it.
const int kDialogX = 990;
const int kDialogY = 560;
// The two buttons, from the dialog's top left corner (the form's "Trapezoid Selection" box).
const int kAddButtonX = 108, kAddButtonY = 80;
const int kRemoveButtonX = 108, kRemoveButtonY = 108;

using Geometry = VelkRun::Geometry;

// What the view's middle shows, sampled: pixels of the default green, and light pixels with
// no hue (the default trapezoid's grey over the dark grey background).
struct Colours
{
    int green = 0;
    int lightGrey = 0;
};

// Sampled over the middle of the view, left of column `width` (where the dialog may lie).
Colours coloursOf(const osg::Image& image, int width = 1 << 20)
{
    Colours c;
    for (int y = image.t() / 5; y < 4 * image.t() / 5; y += 4) {
        for (int x = image.s() / 5; x < std::min(4 * image.s() / 5, width); x += 4) {
            const osg::Vec3 p = rgb(image, x, y);
            if (p.y() > p.x() + 60.f && p.y() > p.z() + 60.f) ++c.green;
            const float spread = std::max({p.x(), p.y(), p.z()}) - std::min({p.x(), p.y(), p.z()});
            if (spread <= 12.f && p.x() >= 90.f) ++c.lightGrey;
        }
    }
    return c;
}

int blackPixels(const osg::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.t(); ++y) {
        for (int x = 0; x < image.s(); ++x) {
            const osg::Vec3 p = rgb(image, x, y);
            if (p.x() < 30.f && p.y() < 30.f && p.z() < 30.f) ++count;
        }
    }
    return count;
}

// Sampled pixels of the view (below the menu bar, above the status bar, left of column
// `width`) that differ between two captures of the same size. The first capture may come
// before the menu bar is drawn; the status bar's frame rate changes by itself.
int changedPixels(const osg::Image& a, const osg::Image& b, int width)
{
    if (a.s() != b.s() || a.t() != b.t()) return a.s() * a.t();
    int count = 0;
    for (int y = 30; y < a.t() - 40; y += 3) {
        for (int x = 0; x < std::min(width, a.s()); x += 3) {
            if ((rgb(a, x, y) - rgb(b, x, y)).length() > 6.f) ++count;
        }
    }
    return count;
}

class EditorEndToEndTest : public ::testing::Test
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

    // Captures the main window until the picture satisfies `condition`.
    osg::ref_ptr<osg::Image> pictureWhere(VelkRun& velk, const std::string& label,
                                          const std::function<bool(const osg::Image&)>& condition)
    {
        osg::ref_ptr<osg::Image> image;
        waitFor(30, [&] {
            image = velk.capture(label);
            return image.valid() && condition(*image);
        });
        return image;
    }

    // CPU seconds the program has used, or -1.
    static double cpuSeconds(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return -1.0;
        // After the name: state and 10 more fields, then user and system time in clock ticks.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        double user = 0.0, system = 0.0;
        for (int i = 0; i < 11 && fields >> field; ++i) {}
        if (!(fields >> user >> system)) return -1.0;
        return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    // The picture once the view has settled: a change of the table first draws a coarse frame,
    // which stays on the screen while the full-quality one is drawn in bands behind it, then the
    // full-quality one. The program is done drawing when it hardly uses the processor any more;
    // then two captures in a row that agree (but for a status line) are the settled picture.
    osg::ref_ptr<osg::Image> settledPicture(VelkRun& velk, const std::string& label, int uncovered)
    {
        const pid_t pid = velk.process().pid();
        waitFor(60, [&] {
            const double before = cpuSeconds(pid);
            usleep(500000);
            const double after = cpuSeconds(pid);
            return before >= 0.0 && after >= 0.0 && after - before < 0.1;
        });
        osg::ref_ptr<osg::Image> previous = velk.capture(label);
        osg::ref_ptr<osg::Image> image = previous;
        waitFor(30, [&] {
            image = velk.capture(label);
            const bool same =
                previous.valid() && image.valid() && changedPixels(*previous, *image, uncovered) < 50;
            previous = image;
            return same;
        });
        return image;
    }

    velktest::TestTree tree;
    std::string sampleRoot;
};

TEST_F(EditorEndToEndTest, TrapezoidRecoloursTheVolumeAndRemovingItRestoresTheDefault)
{
    VelkRun velk(sampleRoot, tree.root(), "editor");
    ASSERT_TRUE(velk.started());
    // The main window is the program's top-level window of 1440 x 1080.
    ASSERT_TRUE(velk.findWindow(30)) << velk.log();
    ASSERT_TRUE(waitFor(30, [&] {
        const Geometry g = velk.geometry();
        return g.width == 1440 && g.height == 1080;
    })) << velk.log();
    const Geometry main = velk.geometry();
    // Where the dialog will not cover the main window (X keeps no picture of covered parts).
    const int uncovered = kDialogX - main.x;

    osg::ref_ptr<osg::Image> first = pictureWhere(
        velk, "default", [&](const osg::Image& i) { return coloursOf(i, uncovered).green > 200; });
    ASSERT_TRUE(first.valid());
    const Colours before = coloursOf(*first, uncovered);
    ASSERT_GT(before.green, 200) << "the volume does not show in the default green";

    // The view takes the keyboard focus with a click; Ctrl+T opens the editor.
    EXPECT_TRUE(VelkRun::searchWindow("--name '^Edit Transfer Function$'").empty());
    velk.pressInView("ctrl+t", 40, 100);
    std::string dialog;
    ASSERT_TRUE(waitFor(15,
                        [&] {
                            dialog = VelkRun::searchWindow("--name '^Edit Transfer Function$'");
                            return !dialog.empty();
                        }))
        << "Ctrl+T opened no window titled \"Edit Transfer Function\"\n"
        << velk.log();

    VelkRun::xdotool("windowmove " + dialog + " " + std::to_string(kDialogX) + " " +
                     std::to_string(kDialogY));
    ASSERT_TRUE(waitFor(10, [&] { return VelkRun::geometryOf(dialog).x == kDialogX; }));
    const Geometry d = VelkRun::geometryOf(dialog);
    // The histogram was handed over: its black columns fill much of the canvas, far more than
    // the form's texts. (Right after the move the dialog may not have repainted yet.)
    osg::ref_ptr<osg::Image> editor;
    waitFor(15, [&] {
        editor = velk.capture(dialog, "dialog");
        return editor.valid() && blackPixels(*editor) > 10000;
    });
    ASSERT_TRUE(editor.valid());
    EXPECT_GT(blackPixels(*editor), 10000) << "no histogram on the canvas";

    VelkRun::clickAt(d.x + kAddButtonX, d.y + kAddButtonY);
    osg::ref_ptr<osg::Image> withTrapezoid = pictureWhere(velk, "trapezoid", [&](const osg::Image& i) {
        const Colours c = coloursOf(i, uncovered);
        return c.green < 5 && c.lightGrey > 200;
    });
    ASSERT_TRUE(withTrapezoid.valid());
    const Colours during = coloursOf(*withTrapezoid, uncovered);
    EXPECT_LT(during.green, 5) << "the green is still there after Add Trapezoid";
    EXPECT_GT(during.lightGrey, 200) << "the volume does not show in the trapezoid's light grey";
    velk.capture(dialog, "dialog-trapezoid");

    VelkRun::clickAt(d.x + kRemoveButtonX, d.y + kRemoveButtonY);
    osg::ref_ptr<osg::Image> restored = pictureWhere(velk, "restored", [&](const osg::Image& i) {
        return coloursOf(i, uncovered).green > 200 && changedPixels(*first, i, uncovered) < 200;
    });
    ASSERT_TRUE(restored.valid());
    EXPECT_NEAR(coloursOf(*restored, uncovered).green, before.green, before.green / 20 + 2);
    EXPECT_LT(changedPixels(*first, *restored, uncovered), 200) << "the default picture did not come back";

    // Escape in the main window still ends the run with the editor open.
    velk.pressInView("Escape", 40, 100);
    int code = -1;
    ASSERT_TRUE(velk.process().waitForExit(30, code))
        << "Escape did not end the run; windows: "
        << VelkRun::xdotool("search --onlyvisible --name . getwindowname %@");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(velk.log().find("X Error"), std::string::npos) << velk.log();
}

// A trapezoid, Escape, Save at the prompt: the tree keeps the table, and the next run shows the
// same picture before anyone opens the editor.
TEST_F(EditorEndToEndTest, TableSavedAtTheQuitPromptIsThePictureOfTheNextRun)
{
    const std::string table = sampleRoot + "/osgVelk/config/transfer.toml";
    osg::ref_ptr<osg::Image> saved;
    int uncovered = 0;
    {
        VelkRun velk(sampleRoot, tree.root(), "editor-save");
        ASSERT_TRUE(velk.started());
        ASSERT_TRUE(velk.findWindow(30)) << velk.log();
        ASSERT_TRUE(waitFor(30, [&] { return velk.geometry().width == 1440; })) << velk.log();
        uncovered = kDialogX - velk.geometry().x;
        ASSERT_TRUE(pictureWhere(velk, "default", [&](const osg::Image& i) {
                        return coloursOf(i, uncovered).green > 200;
                    }).valid());
        velk.pressInView("ctrl+t", 40, 100);
        std::string dialog;
        ASSERT_TRUE(waitFor(15, [&] {
            dialog = VelkRun::searchWindow("--name '^Edit Transfer Function$'");
            return !dialog.empty();
        })) << velk.log();
        VelkRun::xdotool("windowmove " + dialog + " " + std::to_string(kDialogX) + " " +
                         std::to_string(kDialogY));
        ASSERT_TRUE(waitFor(10, [&] { return VelkRun::geometryOf(dialog).x == kDialogX; }));
        VelkRun::clickAt(kDialogX + kAddButtonX, kDialogY + kAddButtonY);
        saved = pictureWhere(velk, "trapezoid", [&](const osg::Image& i) {
            const Colours c = coloursOf(i, uncovered);
            return c.green < 5 && c.lightGrey > 200;
        });
        ASSERT_TRUE(saved.valid());
        ASSERT_GT(coloursOf(*saved, uncovered).lightGrey, 200) << "Add Trapezoid did not recolour the volume";
        saved = settledPicture(velk, "trapezoid-settled", uncovered);
        ASSERT_TRUE(saved.valid());

        // Escape asks, as the trapezoid is not saved; Return takes the prompt's default, Save.
        velk.pressInView("Escape", 40, 100);
        std::string prompt;
        ASSERT_TRUE(waitFor(15,
                            [&] {
                                prompt = VelkRun::searchWindow("--name '^Unsaved Transfer Function$'");
                                return !prompt.empty();
                            }))
            << "no prompt about the unsaved transfer function\n"
            << velk.log();
        struct stat info;
        EXPECT_NE(::stat(table.c_str(), &info), 0) << "saved before the answer";
        VelkRun::xdotool("windowfocus --sync " + prompt);
        VelkRun::xdotool("key Return");
        int code = -1;
        ASSERT_TRUE(velk.process().waitForExit(30, code)) << "Save at the prompt did not end the run";
        EXPECT_EQ(code, 0);
        ASSERT_EQ(::stat(table.c_str(), &info), 0) << "the tree's table was not written";
    }

    VelkRun again(sampleRoot, tree.root(), "editor-restart");
    ASSERT_TRUE(again.started());
    ASSERT_TRUE(again.findWindow(30)) << again.log();
    osg::ref_ptr<osg::Image> restarted = pictureWhere(again, "restarted", [&](const osg::Image& i) {
        const Colours c = coloursOf(i, uncovered);
        return c.green < 5 && c.lightGrey > 200 && changedPixels(*saved, i, uncovered) < 200;
    });
    ASSERT_TRUE(restarted.valid());
    EXPECT_LT(coloursOf(*restarted, uncovered).green, 5) << "the next run shows the default green";
    EXPECT_LT(changedPixels(*saved, *restarted, uncovered), 200) << "the next run shows another picture";
    // Nothing changed in this run: Escape ends it without asking.
    again.pressInView("Escape", 40, 100);
    int code = -1;
    ASSERT_TRUE(again.process().waitForExit(30, code)) << "Escape did not end the unchanged run";
    EXPECT_EQ(code, 0);
}

} // namespace
