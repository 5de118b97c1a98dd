// The transfer-function editor in the real program under an X server: Ctrl+T opens it, a
// trapezoid recolours the volume, removing the last one brings the default colour back.
#include "ChildProcess.h"
#include "TestTree.h"

#include <osg/Image>
#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using velktest::ChildProcess;

namespace {

// Where the dialog is moved to: below and right of the volume, which sits in the middle of the
// view, so that captures of the main window show the volume uncovered.
const int kDialogX = 1125;
const int kDialogY = 620;
// The two buttons, from the dialog's top left corner (the form's "Trapezoid Selection" box).
const int kAddButtonX = 75, kAddButtonY = 88;
const int kRemoveButtonX = 75, kRemoveButtonY = 120;

std::string binaryDir()
{
    const char* dir = std::getenv("VELK_BINARY_DIR");
    return dir != nullptr ? dir : "";
}

void sleepFor(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool waitFor(double seconds, const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        sleepFor(0.2);
    }
    return true;
}

std::string xdotool(const std::string& arguments)
{
    return ChildProcess::output("xdotool " + arguments + " 2>/dev/null");
}

struct Geometry
{
    int x = -1, y = -1, width = -1, height = -1;
};

Geometry geometryOf(const std::string& window)
{
    const std::string info = ChildProcess::output("xwininfo -id " + window + " 2>/dev/null");
    auto field = [&info](const std::string& label) {
        std::smatch m;
        if (std::regex_search(info, m, std::regex(label + ":\\s+(-?\\d+)"))) return std::stoi(m[1]);
        return -1;
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// The first visible window that xdotool finds for these search arguments, or "".
std::string findWindow(const std::string& search)
{
    std::istringstream ids(xdotool("search --onlyvisible " + search));
    std::string id;
    ids >> id;
    return id;
}

// Pixel at window coordinates (x right, y down) as 0..255 RGB.
osg::Vec3 rgb(const osg::Image& image, int x, int y)
{
    const osg::Vec4 c = image.getColor(x, image.t() - 1 - y);
    return osg::Vec3(std::round(c.r() * 255.f), std::round(c.g() * 255.f), std::round(c.b() * 255.f));
}

// What the view's middle shows, sampled: pixels of the default green, and light pixels with
// no hue (the default trapezoid's grey over the dark grey background).
struct Colours
{
    int green = 0;
    int lightGrey = 0;
};

Colours coloursOf(const osg::Image& image)
{
    Colours c;
    for (int y = image.t() / 5; y < 4 * image.t() / 5; y += 4) {
        for (int x = image.s() / 5; x < 4 * image.s() / 5; x += 4) {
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

// Sampled pixels of the view (below the menu bar, left of column `width`) that differ between
// two captures of the same size. The first capture may come before the menu bar is drawn.
int changedPixels(const osg::Image& a, const osg::Image& b, int width)
{
    if (a.s() != b.s() || a.t() != b.t()) return a.s() * a.t();
    int count = 0;
    for (int y = 30; y < a.t(); y += 3) {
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
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (DISPLAY)";
        const std::string sample = binaryDir() + "/velk-sample";
        if (access(sample.c_str(), X_OK) != 0) GTEST_SKIP() << "velk-sample is not built";
        ASSERT_EQ(access((binaryDir() + "/velk").c_str(), X_OK), 0) << "velk is not built";
        sampleRoot = tree.root() + "/static";
        const std::string command = sample + " " + sampleRoot + " static --size 32 >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        captureDir = binaryDir() + "/tests/velk-captures";
        fs::create_directories(captureDir);
    }

    std::string log() const
    {
        std::ifstream in(captureDir + "/editor.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    osg::ref_ptr<osg::Image> capture(const std::string& window, const std::string& label)
    {
        const std::string png = captureDir + "/editor-" + label + ".png";
        fs::remove(png);
        ChildProcess::output("import -window " + window + " " + png + " 2>/dev/null");
        return osgDB::readImageFile(png);
    }

    // Captures the main window until the picture satisfies `condition`.
    osg::ref_ptr<osg::Image> pictureWhere(const std::string& label,
                                          const std::function<bool(const osg::Image&)>& condition)
    {
        osg::ref_ptr<osg::Image> image;
        waitFor(30, [&] {
            image = capture(mainWindow, label);
            return image.valid() && condition(*image);
        });
        return image;
    }

    void clickAt(int x, int y)
    {
        xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }

    velktest::TestTree tree;
    std::string sampleRoot;
    std::string captureDir;
    ChildProcess velk;
    std::string mainWindow;
};

TEST_F(EditorEndToEndTest, TrapezoidRecoloursTheVolumeAndRemovingItRestoresTheDefault)
{
    ASSERT_TRUE(velk.start(binaryDir() + "/velk", {},
                           {{"FARROW_FILE_PATH", sampleRoot}, {"QT_QPA_PLATFORM", "xcb"}}, tree.root(),
                           captureDir + "/editor.log"));
    // The main window is the program's top-level window of 1440 x 1080.
    ASSERT_TRUE(waitFor(30, [&] {
        std::istringstream ids(xdotool("search --onlyvisible --pid " + std::to_string(velk.pid())));
        std::string id;
        while (ids >> id) {
            const Geometry g = geometryOf(id);
            if (g.width == 1440 && g.height == 1080) mainWindow = id;
        }
        return !mainWindow.empty();
    })) << log();
    const Geometry main = geometryOf(mainWindow);
    // Where the dialog will not cover the main window (X keeps no picture of covered parts).
    const int uncovered = kDialogX - main.x;

    osg::ref_ptr<osg::Image> first =
        pictureWhere("default", [](const osg::Image& i) { return coloursOf(i).green > 200; });
    ASSERT_TRUE(first.valid());
    const Colours before = coloursOf(*first);
    ASSERT_GT(before.green, 200) << "the volume does not show in the default green";

    // The view takes the keyboard focus with a click; Ctrl+T opens the editor.
    EXPECT_TRUE(findWindow("--name '^Edit Transfer Function$'").empty());
    clickAt(main.x + 40, main.y + 100);
    sleepFor(0.3);
    xdotool("key ctrl+t");
    std::string dialog;
    ASSERT_TRUE(waitFor(15,
                        [&] {
                            dialog = findWindow("--name '^Edit Transfer Function$'");
                            return !dialog.empty();
                        }))
        << "Ctrl+T opened no window titled \"Edit Transfer Function\"\n"
        << log();

    xdotool("windowmove " + dialog + " " + std::to_string(kDialogX) + " " + std::to_string(kDialogY));
    ASSERT_TRUE(waitFor(10, [&] { return geometryOf(dialog).x == kDialogX; }));
    const Geometry d = geometryOf(dialog);
    // The histogram was handed over: its black columns fill much of the canvas, far more than
    // the form's texts. (Right after the move the dialog may not have repainted yet.)
    osg::ref_ptr<osg::Image> editor;
    waitFor(15, [&] {
        editor = capture(dialog, "dialog");
        return editor.valid() && blackPixels(*editor) > 10000;
    });
    ASSERT_TRUE(editor.valid());
    EXPECT_GT(blackPixels(*editor), 10000) << "no histogram on the canvas";

    clickAt(d.x + kAddButtonX, d.y + kAddButtonY);
    osg::ref_ptr<osg::Image> withTrapezoid = pictureWhere("trapezoid", [](const osg::Image& i) {
        const Colours c = coloursOf(i);
        return c.green < 5 && c.lightGrey > 200;
    });
    ASSERT_TRUE(withTrapezoid.valid());
    const Colours during = coloursOf(*withTrapezoid);
    EXPECT_LT(during.green, 5) << "the green is still there after Add Trapezoid";
    EXPECT_GT(during.lightGrey, 200) << "the volume does not show in the trapezoid's light grey";
    capture(dialog, "dialog-trapezoid");

    clickAt(d.x + kRemoveButtonX, d.y + kRemoveButtonY);
    osg::ref_ptr<osg::Image> restored = pictureWhere("restored", [&](const osg::Image& i) {
        return coloursOf(i).green > 200 && changedPixels(*first, i, uncovered) < 200;
    });
    ASSERT_TRUE(restored.valid());
    EXPECT_NEAR(coloursOf(*restored).green, before.green, before.green / 20 + 2);
    EXPECT_LT(changedPixels(*first, *restored, uncovered), 200) << "the default picture did not come back";

    // Escape in the main window still ends the run with the editor open.
    clickAt(main.x + 40, main.y + 100);
    sleepFor(0.3);
    xdotool("key Escape");
    int code = -1;
    ASSERT_TRUE(velk.waitForExit(30, code)) << "Escape did not end the run";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(log().find("X Error"), std::string::npos) << log();
}

} // namespace
