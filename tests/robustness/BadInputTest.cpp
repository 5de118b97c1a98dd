// Broken inputs against the real program under an X server: a configuration, a static volume, a
// series, a histogram and shader files that are empty, cut short, of the wrong type, absurd,
// not numbers, or not files at all. Each must be reported with a message that names the file
// (or, for a value, the key), and the program must keep running its event loop: still alive and
// still repainting after a few seconds, and ending with exit code 0 on Escape.
#include "ChildProcess.h"
#include "VelkRun.h"

#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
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
using velktest::sleepFor;
using velktest::waitFor;

namespace {

std::string binaryDir()
{
    const char* dir = std::getenv("VELK_BINARY_DIR");
    return dir != nullptr ? dir : "";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The files of a data tree, relative to <tree>/osgVelk/.
const char* const kConfig = "config/velk.ozmConf";
const char* const kVolume = "images/flow.osgb";
const char* const kHistogram = "images/histogram.osgb";
const char* const kStep3 = "osgQuillOut/flow_0003.osgb";
const char* const kFragment = "shader/raycaster.fsh";
const char* const kVertex = "shader/raycaster.vsh";

// One broken tree: a copy of a sample tree with one change.
class Tree
{
public:
    explicit Tree(const std::string& root) : _root(root) {}
    const std::string& root() const { return _root; }
    std::string path(const std::string& relative) const { return _root + "/osgVelk/" + relative; }

    void empty(const char* file) const { writeFile(path(file), ""); }
    void cut(const char* file, double fraction) const
    {
        const std::string bytes = readFile(path(file));
        writeFile(path(file), bytes.substr(0, static_cast<std::size_t>(fraction * double(bytes.size()))));
    }
    // Keeps the file up to the end of the first `text` in it, as a write that stopped there.
    void cutAfter(const char* file, const std::string& text) const
    {
        const std::string bytes = readFile(path(file));
        const std::size_t at = bytes.find(text);
        writeFile(path(file), bytes.substr(0, at == std::string::npos ? 0 : at + text.size()));
    }
    void text(const char* file, const std::string& text) const { writeFile(path(file), text); }
    void directory(const char* file) const
    {
        fs::remove(path(file));
        fs::create_directory(path(file));
    }
    // Unreadable as root too: a link to nothing.
    void dangling(const char* file) const
    {
        fs::remove(path(file));
        fs::create_symlink("gone", path(file));
    }
    void fifo(const char* file) const
    {
        fs::remove(path(file));
        mkfifo(path(file).c_str(), 0600);
    }
    // Replaces the value of `key` in the configuration.
    void set(const std::string& key, const std::string& value) const
    {
        const std::string config = readFile(path(kConfig));
        writeFile(path(kConfig), std::regex_replace(config, std::regex("\\n" + key + " = [^\\n]*"),
                                                    "\n" + key + " = " + value));
    }
    // A gzip file of `bytes`.
    void gzip(const char* file, const std::string& bytes) const
    {
        gzFile out = gzopen(path(file).c_str(), "wb");
        gzwrite(out, bytes.data(), static_cast<unsigned int>(bytes.size()));
        gzclose(out);
    }
    // A histogram whose bins 3, 7 and 9 are not numbers.
    void histogramWithNaNs() const
    {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(512, 1, 1, GL_LUMINANCE, GL_FLOAT);
        float* v = reinterpret_cast<float*>(image->data());
        for (int i = 0; i < 512; ++i)
            v[i] = 10.f;
        v[3] = NAN;
        v[7] = INFINITY;
        v[9] = -INFINITY;
        osgDB::writeImageFile(*image, path(kHistogram));
    }

private:
    std::string _root;
};

struct Variant
{
    const char* name;
    bool series; // which sample tree it starts from
    std::function<void(const Tree&)> breakIt;
    std::string message; // part of a line of the log; {tree} is <tree>/osgVelk
    bool shows = false;  // the volume is still drawn
};

void PrintTo(const Variant& v, std::ostream* os)
{
    *os << v.name;
}

std::string expand(std::string text, const Tree& tree)
{
    const std::string marker = "{tree}";
    for (std::size_t at; (at = text.find(marker)) != std::string::npos;) {
        text.replace(at, marker.size(), tree.root() + "/osgVelk");
    }
    return text;
}

// Bright pixels where the statistics text appears, at the top left of the view.
int statisticsTextPixels(const osg::Image& image)
{
    int count = 0;
    for (int y = 25; y < 140 && y < image.t(); ++y) {
        for (int x = 0; x < 500 && x < image.s(); ++x) {
            const osg::Vec4 c = image.getColor(x, image.t() - 1 - y);
            if (std::max(c.r(), std::max(c.g(), c.b())) > 180.f / 255.f) ++count;
        }
    }
    return count;
}

class BadInput : public ::testing::TestWithParam<Variant>
{
protected:
    static void SetUpTestSuite()
    {
        const std::string temp = (fs::temp_directory_path() / "velk-badinput-XXXXXX").string();
        std::vector<char> name(temp.begin(), temp.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) return;
        s_root = name.data();
        const std::string sample = binaryDir() + "/velk-sample";
        if (access(sample.c_str(), X_OK) != 0) return;
        for (const char* kind : {"static", "series"}) {
            const std::string command =
                sample + " " + s_root + "/" + kind + " " + kind + " --size 16 --steps 6 >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) return;
        }
        fs::create_directories(s_root + "/cwd");
        s_ready = true;
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        if (!s_root.empty()) fs::remove_all(s_root, ignored);
    }

    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (DISPLAY)";
        if (access((binaryDir() + "/velk-sample").c_str(), X_OK) != 0) {
            GTEST_SKIP() << "the sample-data generator velk-sample is not built";
        }
        ASSERT_TRUE(s_ready) << "cannot write the sample trees";
        ASSERT_EQ(access((binaryDir() + "/velk").c_str(), X_OK), 0) << "velk is not built";
    }

    static std::string s_root;
    static bool s_ready;
};

std::string BadInput::s_root;
bool BadInput::s_ready = false;

TEST_P(BadInput, IsReportedAndTheProgramRunsOn)
{
    const Variant& v = GetParam();
    const Tree tree(s_root + "/" + v.name);
    fs::copy(s_root + (v.series ? "/series" : "/static"), tree.root(), fs::copy_options::recursive);
    v.breakIt(tree);
    const std::string message = expand(v.message, tree);

    const std::string logFile = s_root + "/" + v.name + ".log";
    ChildProcess velk;
    // An empty working folder: the configuration is found through FARROW_FILE_PATH alone.
    ASSERT_TRUE(velk.start(binaryDir() + "/velk", {},
                           {{"FARROW_FILE_PATH", tree.root()}, {"QT_QPA_PLATFORM", "xcb"}}, s_root + "/cwd",
                           logFile));
    auto log = [&] { return readFile(logFile); };

    EXPECT_TRUE(waitFor(20, [&] { return log().find(message) != std::string::npos || !velk.running(); }))
        << "no line with: " << message << "\n"
        << log();
    EXPECT_NE(log().find(message), std::string::npos) << "no line with: " << message << "\n" << log();
    if (v.shows) {
        EXPECT_EQ(log().find("Viewer::realize(): Cannot"), std::string::npos) << log();
    }

    // Still alive a few seconds on.
    sleepFor(1.5);
    ASSERT_TRUE(velk.running()) << "the program ended:\n" << log();

    // Still repainting: the statistics key shows its text over the view.
    std::string window;
    ASSERT_TRUE(waitFor(10, [&] {
        std::istringstream ids(ChildProcess::output("xdotool search --onlyvisible --pid " +
                                                    std::to_string(velk.pid()) + " 2>/dev/null"));
        std::string id;
        int best = 0;
        while (ids >> id) {
            const std::string info = ChildProcess::output("xwininfo -id " + id + " 2>/dev/null");
            std::smatch w, h;
            if (std::regex_search(info, w, std::regex("Width:\\s+(\\d+)")) &&
                std::regex_search(info, h, std::regex("Height:\\s+(\\d+)"))) {
                const int area = std::stoi(w[1]) * std::stoi(h[1]);
                if (area > best) {
                    best = area;
                    window = id;
                }
            }
        }
        return !window.empty();
    })) << log();
    ChildProcess::output("xdotool mousemove --window " + window + " 720 600 click 1 2>/dev/null");
    sleepFor(0.3);
    ChildProcess::output("xdotool key s 2>/dev/null");
    const std::string png = s_root + "/" + v.name + ".png";
    osg::ref_ptr<osg::Image> picture;
    EXPECT_TRUE(waitFor(15,
                        [&] {
                            fs::remove(png);
                            ChildProcess::output("import -window " + window + " " + png + " 2>/dev/null");
                            picture = osgDB::readRefImageFile(png);
                            return picture.valid() && statisticsTextPixels(*picture) > 50;
                        }))
        << "the view does not repaint: no statistics after 's'\n"
        << log();

    ChildProcess::output("xdotool key Escape 2>/dev/null");
    int code = -1;
    ASSERT_TRUE(velk.waitForExit(20, code)) << "Escape did not end the run\n" << log();
    EXPECT_EQ(code, 0) << log();
    EXPECT_EQ(log().find("terminate called"), std::string::npos) << log();

    std::error_code ignored;
    fs::remove_all(tree.root(), ignored);
}

const char* const kNotAFile = "not a regular file";

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInput,
    ::testing::Values(
        // The configuration file.
        Variant{
            "ConfigEmpty", false, [](const Tree& t) { t.empty(kConfig); },
            "Raycaster::buildScene(): Param \"USE_SINGLE_VOLUME_TEXTURE\" cannot be found within Config."},
        Variant{"ConfigTruncated", false,
                [](const Tree& t) { t.cutAfter(kConfig, "\nFLOWFIELD_DATA_MIN = "); },
                "ConfigManager::loadConfig(): {tree}/config/velk.ozmConf:"},
        Variant{"ConfigBinary", false, [](const Tree& t) { t.text(kConfig, readFile(t.path(kVolume))); },
                "ConfigManager::loadConfig(): {tree}/config/velk.ozmConf:1:"},
        Variant{"ConfigDirectory", false, [](const Tree& t) { t.directory(kConfig); },
                "cannot read configuration file \"{tree}/config/velk.ozmConf\": not a regular file"},
        Variant{"ConfigDangling", false, [](const Tree& t) { t.dangling(kConfig); },
                "cannot find configuration file \"osgVelk/config/velk.ozmConf\""},
        Variant{"ConfigFifo", false, [](const Tree& t) { t.fifo(kConfig); },
                "cannot read configuration file \"{tree}/config/velk.ozmConf\": not a regular file"},
        // Values in the configuration.
        Variant{"ValueOfWrongType", false,
                [](const Tree& t) { t.set("USE_SINGLE_VOLUME_TEXTURE", "\"yes\""); },
                "Param \"USE_SINGLE_VOLUME_TEXTURE\" is of type string in Config, but bool is expected."},
        Variant{"DataMinNaN", false, [](const Tree& t) { t.set("FLOWFIELD_DATA_MIN", "nan"); },
                "\"FLOWFIELD_DATA_MIN\" (nan)", true},
        Variant{"DataMaxInfinite", true, [](const Tree& t) { t.set("FLOWFIELD_DATA_MAX", "inf"); },
                "Param \"FLOWFIELD_DATA_MAX\" (inf)", true},
        Variant{"DimensionInfinite", true,
                [](const Tree& t) { t.set("FLOWFIELD_DATA_DIM", "[inf, 16.0, 16.0]"); },
                "Param \"FLOWFIELD_DATA_DIM\" (inf, 16, 16) must be positive and finite"},
        Variant{"StepCountAbsurd", true,
                [](const Tree& t) { t.set("FLOWFIELD_DATA_NUM_FILES", "4294967295"); },
                "Param \"FLOWFIELD_DATA_NUM_FILES\" (4294967295)"},
        Variant{"RingSizeAbsurd", true, [](const Tree& t) { t.set("FLOWFIELD_RING_SIZE", "4294967295"); },
                "Param \"FLOWFIELD_RING_SIZE\" (4294967295)"},
        Variant{"PreloadTimeNaN", true, [](const Tree& t) { t.set("FLOWFIELD_PRELOADTIME", "nan"); },
                "Param \"FLOWFIELD_PRELOADTIME\" (nan)"},
        Variant{"StepDurationZero", true, [](const Tree& t) { t.set("FLOWFIELD_STEP_DURATION", "0.0"); },
                "\"FLOWFIELD_STEP_DURATION\" must be a positive number of seconds, not 0"},
        Variant{"HistogramMaxInfinite", false, [](const Tree& t) { t.set("FLOWFIELD_HIST_MAX", "inf"); },
                "\"FLOWFIELD_HIST_MAX\" (inf) must be finite numbers", true},
        // The static volume.
        Variant{"VolumeEmpty", false, [](const Tree& t) { t.empty(kVolume); }, "{tree}/images/flow.osgb"},
        Variant{"VolumeTruncated", false, [](const Tree& t) { t.cut(kVolume, 0.5); },
                "{tree}/images/flow.osgb: read error (truncated"},
        Variant{"VolumeCutInItsHeader", false, [](const Tree& t) { t.cut(kVolume, 0.004); },
                "{tree}/images/flow.osgb"},
        Variant{"VolumeOfWrongType", false, [](const Tree& t) { t.text(kVolume, "not a volume\n"); },
                "{tree}/images/flow.osgb"},
        Variant{"VolumeDirectory", false, [](const Tree& t) { t.directory(kVolume); },
                std::string("{tree}/images/flow.osgb: read error (") + kNotAFile},
        Variant{"VolumeDangling", false, [](const Tree& t) { t.dangling(kVolume); },
                "{tree}/images/flow.osgb: file not found"},
        Variant{"VolumeFifo", false, [](const Tree& t) { t.fifo(kVolume); },
                std::string("{tree}/images/flow.osgb: read error (") + kNotAFile},
        // Compressed volumes: the library's .gz plugin crashed on an inner format without a
        // reader; now it is refused like any other bad file.
        Variant{"VolumeGzNoReader", false,
                [](const Tree& t) {
                    t.gzip("images/notes.txt.gz", "a note, not a volume\n");
                    t.set("SINGLE_VOLUME_TEXTURE", "\"notes.txt.gz\"");
                },
                "{tree}/images/notes.txt.gz: no reader for .txt files"},
        Variant{"VolumeGzCut", false,
                [](const Tree& t) {
                    t.gzip("images/flow.osgb.gz", readFile(t.path(kVolume)));
                    t.cut("images/flow.osgb.gz", 0.5);
                    t.set("SINGLE_VOLUME_TEXTURE", "\"flow.osgb.gz\"");
                },
                "{tree}/images/flow.osgb.gz: truncated compressed data"},
        // A file in the middle of a series.
        Variant{"SeriesStepMissing", true, [](const Tree& t) { fs::remove(t.path(kStep3)); },
                "{tree}/osgQuillOut/flow_0003.osgb", true},
        Variant{"SeriesStepTruncated", true, [](const Tree& t) { t.cut(kStep3, 0.5); },
                "{tree}/osgQuillOut/flow_0003.osgb", true},
        Variant{"SeriesStepFifo", true, [](const Tree& t) { t.fifo(kStep3); },
                "{tree}/osgQuillOut/flow_0003.osgb", true},
        // The histogram.
        Variant{"HistogramEmpty", false, [](const Tree& t) { t.empty(kHistogram); },
                "{tree}/images/histogram.osgb", true},
        Variant{"HistogramTruncated", false, [](const Tree& t) { t.cut(kHistogram, 0.45); },
                "{tree}/images/histogram.osgb: read error (truncated", true},
        Variant{"HistogramDirectory", false, [](const Tree& t) { t.directory(kHistogram); },
                "{tree}/images/histogram.osgb", true},
        Variant{"HistogramNaN", false, [](const Tree& t) { t.histogramWithNaNs(); },
                "\"{tree}/images/histogram.osgb\" holds 3 bins that are not finite numbers", true},
        // Shader files: the library's compile failure names the file.
        Variant{"ShaderEmpty", false, [](const Tree& t) { t.empty(kVertex); },
                "glCompileShader \"{tree}/shader/raycaster.vsh\" FAILED"},
        Variant{"ShaderTruncated", false, [](const Tree& t) { t.cutAfter(kFragment, "void main()\n{"); },
                "glCompileShader \"{tree}/shader/raycaster.fsh\" FAILED"},
        Variant{"ShaderBinary", false, [](const Tree& t) { t.text(kFragment, readFile(t.path(kVolume))); },
                "glCompileShader \"{tree}/shader/raycaster.fsh\" FAILED"},
        // A shader that is not a file is reported like a missing one: at NOTICE, below the level
        // shown, so only the scene's failure is seen.
        Variant{"ShaderFifo", false, [](const Tree& t) { t.fifo(kVertex); },
                "Viewer::realize(): Cannot initialize Raycaster"}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

} // namespace
