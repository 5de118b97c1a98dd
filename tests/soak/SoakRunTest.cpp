// The soak run on a small generated series: a clean run passes with figures that add up, and
// each fault it is there to catch (memory growth, a warning on the log, a GL error) fails it.

#include "ToolProcess.h"
#include "offscreen/GLErrorCheck.h"

#include <osg/GraphicsContext>
#include <osg/RenderInfo>
#include <osgViewer/GraphicsWindow>

#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

USE_GRAPHICSWINDOW()

namespace fs = std::filesystem;
using velktest::TempDir;
using velktest::ToolProcess;

namespace {

// Enough frames that a volume of the series kept at every step shows as growth well past the
// limit, few enough for a few seconds at a 64x64 view.
const long Frames = 1500;
const long Warmup = 150;
const std::vector<std::string> SoakArgs = {
    "--frames", std::to_string(Frames), "--warmup", std::to_string(Warmup), "--size",
    "64x64",    "--steps-per-frame",    "1",        "--max-growth",         "10"};
const int Steps = 4;
const int Size = 16;
const long VolumeKiB = Size * Size * Size * 4 / 1024; // one float volume of the series

// The figures a run prints, by the text before the colon; the result line whole.
struct Figures
{
    std::map<std::string, double> values;
    std::map<std::string, double> extras; // the second number of a line, as in "(peak 123 KiB)"
    std::string result;

    bool has(const std::string& key) const { return values.count(key) > 0; }
    double operator[](const std::string& key) const { return values.at(key); }
};

Figures parse(const std::string& output)
{
    static const std::regex figure(R"(^([a-zA-Z -]+): (-?[0-9.]+)[^0-9\n]*(-?[0-9.]+)?)");
    Figures figures;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("result: ", 0) == 0) {
            figures.result = line.substr(8);
            continue;
        }
        std::smatch m;
        if (!std::regex_search(line, m, figure)) continue;
        figures.values[m[1]] = std::stod(m[2]);
        if (m[3].matched) figures.extras[m[1]] = std::stod(m[3]);
    }
    return figures;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class SoakRunTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        const ToolProcess::Result made =
            ToolProcess::run("velk-sample", {s_dir->path() + "/series", "series", "--size",
                                             std::to_string(Size), "--steps", std::to_string(Steps)});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    static std::string series() { return s_dir->path() + "/series"; }

    static ToolProcess::Result soak(const std::string& tree, const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {tree};
        all.insert(all.end(), args.begin(), args.end());
        return ToolProcess::run("velk-soak", all);
    }

    static TempDir* s_dir;
};

TempDir* SoakRunTest::s_dir = nullptr;

TEST_F(SoakRunTest, CleanSeriesPassesWithFiguresThatAddUp)
{
    const ToolProcess::Result run = soak(series(), SoakArgs);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Figures f = parse(run.output);
    EXPECT_EQ(f.result, "pass") << run.output;

    // One step a frame: the clock starts once the first picture is drawn, then every frame
    // moves on but those after which the clock waited for a file (it does on a loaded
    // machine), and the series goes round.
    ASSERT_TRUE(f.has("frames") && f.has("steps played") && f.has("loops") && f.has("steps uploaded") &&
                f.has("frames held for a file"))
        << run.output;
    EXPECT_EQ(f["frames"], Frames);
    EXPECT_GE(f["frames held for a file"], 1); // the first picture
    const double played = Frames - 1 - f["frames held for a file"];
    EXPECT_EQ(f["steps played"], played);
    EXPECT_EQ(f["loops"], std::floor(played / Steps));
    // Every step reached the GPU, each in one upload: the series loops seamlessly, so the wrap
    // brings one new file like any other step rather than reloading the whole ring.
    ASSERT_TRUE(f.extras.count("steps uploaded") && f.extras.count("frames held for a file")) << run.output;
    EXPECT_EQ(f["steps uploaded"], played) << run.output;
    EXPECT_EQ(f.extras.at("steps uploaded"), Frames - Warmup - f.extras.at("frames held for a file"))
        << run.output;

    ASSERT_TRUE(f.has("resident memory after warm-up") && f.has("resident memory at the end") &&
                f.has("memory growth"))
        << run.output;
    const double warm = f["resident memory after warm-up"];
    const double end = f["resident memory at the end"];
    EXPECT_GT(warm, 1024.0);
    EXPECT_GE(f.extras.at("resident memory at the end"), end); // the peak
    EXPECT_NEAR(f["memory growth"], 100.0 * (end - warm) / warm, 0.01);
    EXPECT_LE(f["memory growth"], 10.0);

    EXPECT_EQ(f["GL errors"], 0);
    EXPECT_EQ(f["WARN-or-worse lines"], 0);
}

TEST_F(SoakRunTest, VolumeKeptAtEveryStepFailsOnMemory)
{
    const ToolProcess::Result run = soak(series(), with(SoakArgs, {"--leak", std::to_string(VolumeKiB)}));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const Figures f = parse(run.output);
    ASSERT_TRUE(f.has("memory growth")) << run.output;
    EXPECT_GT(f["memory growth"], 10.0);
    EXPECT_NE(f.result.find("FAIL: resident memory grew"), std::string::npos) << f.result;
    EXPECT_EQ(f["GL errors"], 0);
    EXPECT_EQ(f["WARN-or-worse lines"], 0);
}

TEST_F(SoakRunTest, StepOfAnotherSizeFailsOnItsWarning)
{
    // Step 2 replaced by a volume of half the size: the ring refuses it with a warning.
    TempDir dir;
    const std::string tree = dir / "odd";
    fs::copy(series(), tree, fs::copy_options::recursive);
    const ToolProcess::Result made =
        ToolProcess::run("velk-sample", {dir / "small", "series", "--size", "8", "--steps", "4"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string step2 = "/osgVelk/osgQuillOut/flow_0002.osgb";
    fs::copy_file(dir / "small" + step2, tree + step2, fs::copy_options::overwrite_existing);

    const ToolProcess::Result run =
        soak(tree, {"--frames", "100", "--warmup", "20", "--size", "64x64", "--steps-per-frame", "1"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const Figures f = parse(run.output);
    ASSERT_TRUE(f.has("WARN-or-worse lines")) << run.output;
    EXPECT_GT(f["WARN-or-worse lines"], 0);
    EXPECT_NE(f.result.find("WARN-or-worse line(s) on the log, the first "
                            "\"RingTexture3DCallback::operator(): image \""),
              std::string::npos)
        << f.result;
    EXPECT_NE(f.result.find("flow_0002.osgb\" is 8x8x8"), std::string::npos) << f.result;
}

struct UsageCase
{
    const char* name;
    std::vector<std::string> args;
};

class SoakUsageTest : public ::testing::TestWithParam<UsageCase>
{
};

TEST_P(SoakUsageTest, RefusedWithUsageExitCode)
{
    TempDir dir;
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args) {
        if (a == "TREE") a = dir.path();
    }
    const ToolProcess::Result run = ToolProcess::run("velk-soak", args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("usage: velk-soak"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    BadArguments, SoakUsageTest,
    ::testing::Values(UsageCase{"NoTree", {"--frames", "10"}},
                      UsageCase{"ZeroFrames", {"TREE", "--frames", "0"}},
                      UsageCase{"WarmupAsLongAsTheRun", {"TREE", "--frames", "100", "--warmup", "100"}},
                      UsageCase{"SizeWithoutHeight", {"TREE", "--size", "64"}},
                      UsageCase{"NegativeGrowth", {"TREE", "--max-growth", "-1"}},
                      UsageCase{"UnknownOption", {"TREE", "--fast"}}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// The end-of-frame check itself, in a context of its own: an error left by drawing is counted
// once with its frame, and a clean frame adds nothing.
TEST(GLErrorCheckTest, CountsAnErrorLeftByTheFrame)
{
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->setUndefinedScreenDetailsToDefaultScreen();
    traits->width = traits->height = 16;
    traits->pbuffer = true;
    traits->doubleBuffer = false;
    osg::ref_ptr<osg::GraphicsContext> context = osg::GraphicsContext::createGraphicsContext(traits.get());
    ASSERT_TRUE(context.valid()) << "no pbuffer context (is DISPLAY set?)";
    ASSERT_TRUE(context->realize());
    ASSERT_TRUE(context->makeCurrent());
    while (glGetError() != GL_NO_ERROR) {}

    osg::ref_ptr<ozmTools::GLErrorCheck> check = new ozmTools::GLErrorCheck;
    osg::RenderInfo info(context->getState(), nullptr);
    (*check)(info);
    EXPECT_EQ(check->errors(), 0u);

    glEnable(0x1234); // not a capability: GL_INVALID_ENUM
    (*check)(info);
    (*check)(info);
    EXPECT_EQ(check->errors(), 1u);
    EXPECT_EQ(check->firstError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(check->firstErrorFrame(), 2);
    EXPECT_EQ(check->framesChecked(), 3);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); // the queue was emptied
    context->releaseContext();
    context->close();
}

} // namespace
