// The real program under an X server: window placement, the first frames, the trackball,
// the statistics key, and the ways a run ends.
#include "ChildProcess.h"
#include "TestTree.h"

#include <osg/Image>
#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <algorithm>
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

struct Geometry
{
    int x = -1, y = -1, width = -1, height = -1;
};

std::string binaryDir()
{
    const char* dir = std::getenv("VELK_BINARY_DIR");
    return dir != nullptr ? dir : "";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void sleepFor(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Polls `condition` until it holds or the time is up.
bool waitFor(double seconds, const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        sleepFor(0.2);
    }
    return true;
}

int field(const std::string& text, const std::string& label)
{
    std::smatch m;
    if (std::regex_search(text, m, std::regex(label + ":\\s+(-?\\d+)"))) return std::stoi(m[1]);
    return -1;
}

// One run of build/velk with its log, its top-level window and captures of it.
class VelkRun
{
public:
    VelkRun(const std::string& farrowRoot, const std::string& workingDir, const std::string& name)
        : _name(name)
    {
        _captureDir = binaryDir() + "/tests/velk-captures";
        fs::create_directories(_captureDir);
        _log = _captureDir + "/" + name + ".log";
        _started =
            _process.start(binaryDir() + "/velk", {},
                           {{"FARROW_FILE_PATH", farrowRoot}, {"QT_QPA_PLATFORM", "xcb"}}, workingDir, _log);
    }

    bool started() const { return _started; }
    ChildProcess& process() { return _process; }
    std::string log() const { return readFile(_log); }

    // The program's top-level window: the largest of its windows that are children of the root.
    bool findWindow(double seconds)
    {
        return waitFor(seconds, [this] {
            const std::string top = ChildProcess::output("xwininfo -root -children 2>/dev/null");
            std::istringstream ids(ChildProcess::output("xdotool search --onlyvisible --pid " +
                                                        std::to_string(_process.pid()) + " 2>/dev/null"));
            std::string id;
            int bestArea = 0;
            while (ids >> id) {
                std::ostringstream hex;
                hex << "0x" << std::hex << std::stoul(id) << " ";
                if (top.find(hex.str()) == std::string::npos) continue;
                _window = id;
                const Geometry g = geometry();
                if (g.width * g.height > bestArea) {
                    bestArea = g.width * g.height;
                    _best = id;
                }
            }
            _window = _best;
            return !_window.empty();
        });
    }

    Geometry geometry() const
    {
        const std::string info = ChildProcess::output("xwininfo -id " + _window + " 2>/dev/null");
        return {field(info, "Absolute upper-left X"), field(info, "Absolute upper-left Y"),
                field(info, "Width"), field(info, "Height")};
    }

    osg::ref_ptr<osg::Image> capture(const std::string& label)
    {
        const std::string png = _captureDir + "/" + _name + "-" + label + ".png";
        fs::remove(png);
        ChildProcess::output("import -window " + _window + " " + png + " 2>/dev/null");
        return osgDB::readImageFile(png);
    }

    // Window-relative to screen coordinates, for xdotool.
    std::string at(int x, int y) const
    {
        const Geometry g = geometry();
        return std::to_string(g.x + x) + " " + std::to_string(g.y + y);
    }

    void xdotool(const std::string& arguments) const
    {
        ChildProcess::output("xdotool " + arguments + " 2>/dev/null");
    }

    // A click first gives the view the keyboard focus, as a user's would.
    void pressInView(const std::string& key) const
    {
        xdotool("mousemove " + at(720, 600));
        xdotool("click 1");
        sleepFor(0.3);
        xdotool("key " + key);
    }

private:
    std::string _name;
    std::string _captureDir;
    std::string _log;
    std::string _window;
    std::string _best;
    ChildProcess _process;
    bool _started = false;
};

// Pixel at window coordinates (x right, y down) as 0..255 RGB.
osg::Vec3 rgb(const osg::Image& image, int x, int y)
{
    const osg::Vec4 c = image.getColor(x, image.t() - 1 - y);
    return osg::Vec3(std::round(c.r() * 255.f), std::round(c.g() * 255.f), std::round(c.b() * 255.f));
}

bool isGrey(const osg::Vec3& c)
{
    return std::abs(c.x() - 51.f) <= 1.f && std::abs(c.y() - 51.f) <= 1.f && std::abs(c.z() - 51.f) <= 1.f;
}

// Pixels of the view's middle that are not the clear colour.
int volumePixels(const osg::Image& image)
{
    int count = 0;
    for (int y = image.t() / 4; y < 3 * image.t() / 4; y += 4) {
        for (int x = image.s() / 4; x < 3 * image.s() / 4; x += 4) {
            if (!isGrey(rgb(image, x, y))) ++count;
        }
    }
    return count;
}

// Pixels (sampled) that differ between two captures of the same size.
int changedPixels(const osg::Image& a, const osg::Image& b)
{
    if (a.s() != b.s() || a.t() != b.t()) return a.s() * a.t();
    int count = 0;
    for (int y = 0; y < a.t(); y += 3) {
        for (int x = 0; x < a.s(); x += 3) {
            if ((rgb(a, x, y) - rgb(b, x, y)).length() > 6.f) ++count;
        }
    }
    return count;
}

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

// Pixels of the view (below the menu bar) that differ from the view's top left pixel.
int unevenPixels(const osg::Image& image)
{
    const osg::Vec3 ref = rgb(image, 10, 60);
    int count = 0;
    for (int y = 60; y < image.t(); y += 8) {
        for (int x = 0; x < image.s(); x += 8) {
            if ((rgb(image, x, y) - ref).length() > 3.f) ++count;
        }
    }
    return count;
}

bool hasXError(const std::string& log)
{
    return log.find("X Error") != std::string::npos || log.find("BadWindow") != std::string::npos ||
           log.find("BadDrawable") != std::string::npos;
}

class VelkEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (DISPLAY)";
        const std::string sample = binaryDir() + "/velk-sample";
        if (access(sample.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "the sample-data generator velk-sample is not built";
        }
        ASSERT_EQ(access((binaryDir() + "/velk").c_str(), X_OK), 0) << "velk is not built";
        sampleRoot = tree.root() + "/static";
        const std::string command = sample + " " + sampleRoot + " static --size 32 >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Waits until the volume shows over the clear colour.
    osg::ref_ptr<osg::Image> firstPicture(VelkRun& run)
    {
        osg::ref_ptr<osg::Image> image;
        waitFor(60, [&] {
            image = run.capture("first");
            return image.valid() && isGrey(rgb(*image, 1420, 1060)) && volumePixels(*image) > 50;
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
    for (const auto& p : {std::make_pair(420, 900), std::make_pair(1420, 1060), std::make_pair(700, 120)}) {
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
    EXPECT_FALSE(hasXError(run.log())) << run.log();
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
    EXPECT_FALSE(hasXError(run.log())) << run.log();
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
    sleepFor(2);
    EXPECT_TRUE(run.process().running()) << run.log();
    // An empty view: one colour everywhere below the menu bar.
    osg::ref_ptr<osg::Image> open = run.capture("open");
    ASSERT_TRUE(open.valid());
    EXPECT_EQ(unevenPixels(*open), 0);

    run.pressInView("Escape");
    int code = -1;
    ASSERT_TRUE(run.process().waitForExit(30, code)) << "Escape did not end the run";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(hasXError(run.log())) << run.log();
}

} // namespace
