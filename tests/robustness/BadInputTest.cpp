// Broken inputs: a configuration, a static volume, a series, a histogram and shader files that
// are empty, cut short, of the wrong type, absurd, not numbers, or not files at all. Each must
// be reported with a message that names the file (or, for a value, the key).
// Every variant runs in-process, on the simulation viewer realised on a pbuffer and driven frame
// by frame until the message is there (the loaders are where the faults are met). The variants
// marked for the real program run it too, under the X server: still alive and still repainting
// after the message, and ending with exit code 0 on Escape.
#include "ChildProcess.h"
#include "NotifyCapture.h"
#include "TestTree.h"
#include "VelkRun.h"

#include "ozmConf/ConfigManager.h"
#include "readers/RegisterReaders.h"
#include "shell/Viewer.h"

#include <osg/GraphicsContext>
#include <osg/Viewport>

#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using velktest::ChildProcess;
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
    // Unreachable as root too: two links to each other.
    void loop(const char* file) const
    {
        fs::remove(path(file));
        fs::create_symlink(fs::path(file).filename().string() + ".other", path(file));
        fs::create_symlink(fs::path(file).filename(), path(file) + ".other");
    }
    // These two hold for users other than root only.
    void unreadable(const char* file) const { fs::permissions(path(file), fs::perms::none); }
    void unsearchable(const char* folder) const { fs::permissions(path(folder), fs::perms::owner_read); }
    // Undoes the two above, so that the tree can be removed.
    void remove() const
    {
        std::error_code ignored;
        for (const char* folder : {"images", "shader"}) {
            fs::permissions(path(folder), fs::perms::owner_all, ignored);
            for (const auto& entry : fs::directory_iterator(path(folder), ignored))
                if (!entry.is_symlink(ignored))
                    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(_root, ignored);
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
    // Changes one 32-bit field of a plain .osgb image (0: s, 1: t, 2: r), so that its
    // dimensions no longer match its data block.
    void lie(const char* file, int field, std::int32_t value) const
    {
        std::string bytes = readFile(path(file));
        const std::size_t s = 25 + 4 + 10 + 4 + 4 + 4 + 4 + 4;
        if (bytes.size() > s + 12) std::memcpy(&bytes[s + 4 * field], &value, 4);
        writeFile(path(file), bytes);
    }
    void image(const char* file, const osg::Image& image) const { osgDB::writeImageFile(image, path(file)); }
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
    std::string message;      // part of a line of the log; {tree} is <tree>/osgVelk
    bool shows = false;       // the volume is still drawn
    bool program = false;     // also run in the real program (its event loop, its window, Escape)
    bool permissions = false; // needs file permissions that hold (not for root, who reads anything)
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

// The sample trees every variant is a broken copy of, written once.
class BadInputTrees : public ::testing::TestWithParam<Variant>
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
        s_root.clear();
        s_ready = false;
    }

    void SetUp() override
    {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server (DISPLAY)";
        if (access((binaryDir() + "/velk-sample").c_str(), X_OK) != 0) {
            GTEST_SKIP() << "the sample-data generator velk-sample is not built";
        }
        ASSERT_TRUE(s_ready) << "cannot write the sample trees";
        if (GetParam().permissions && ::geteuid() == 0)
            GTEST_SKIP() << "root reads and searches without permission";
        // As the program does at its start: the readers and the guard in front of every read.
        ozmIO::registerReaders();
    }

    // A broken copy of the sample tree the variant starts from.
    Tree brokenTree(const std::string& suffix) const
    {
        const Variant& v = GetParam();
        const Tree tree(s_root + "/" + v.name + suffix);
        fs::copy(s_root + (v.series ? "/series" : "/static"), tree.root(), fs::copy_options::recursive);
        v.breakIt(tree);
        return tree;
    }

    static std::string s_root;
    static bool s_ready;
};

std::string BadInputTrees::s_root;
bool BadInputTrees::s_ready = false;

class BadInput : public BadInputTrees
{
protected:
    void SetUp() override
    {
        BadInputTrees::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(access((binaryDir() + "/velk").c_str(), X_OK), 0) << "velk is not built";
    }
};

using BadInputInProcess = BadInputTrees;

// The loaders met through the simulation viewer, as the program meets them, without its window.
TEST_P(BadInputInProcess, IsReportedAndTheViewerRunsOn)
{
    const Variant& v = GetParam();
    const Tree tree = brokenTree("-inprocess");
    const std::string message = expand(v.message, tree);
    velktest::ScopedEnv env("FARROW_FILE_PATH", tree.root().c_str());
    ozmConf::ConfigManager::instance(true);

    // The program's own level: what it would show.
    velktest::NotifyCapture log(osg::WARN);
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    if (traits->displayNum < 0) traits->displayNum = 0;
    traits->width = traits->height = 64;
    traits->pbuffer = true;
    traits->doubleBuffer = false;
    osg::ref_ptr<osg::GraphicsContext> pbuffer = osg::GraphicsContext::createGraphicsContext(traits.get());
    ASSERT_TRUE(pbuffer.valid()) << "no pbuffer on this X server";
    osg::ref_ptr<RayCaster::Viewer> viewer = new RayCaster::Viewer;
    viewer->getCamera()->setGraphicsContext(pbuffer.get());
    viewer->getCamera()->setViewport(new osg::Viewport(0, 0, 64, 64));
    viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
    viewer->realize();

    auto reported = [&] { return log.countContaining(message) > 0; };
    // A viewer that could not be realised is not driven (the widget does not retry either).
    if (viewer->isRealized()) {
        // Frame by frame until the message is there: a series step is met when the clock gets to it.
        EXPECT_TRUE(waitFor(20,
                            [&] {
                                viewer->frame();
                                return reported();
                            }))
            << "no line with: " << message << "\n"
            << log.dump();
        // And it goes on drawing.
        for (int i = 0; i < 3; ++i)
            viewer->frame();
    }
    EXPECT_TRUE(reported()) << "no line with: " << message << "\n" << log.dump();
    if (v.shows) {
        EXPECT_EQ(log.countContaining("Viewer::realize(): Cannot"), 0) << log.dump();
        EXPECT_NE(viewer->getSceneData(), nullptr);
    }
    viewer = nullptr;
    ozmConf::ConfigManager::instance(true);
    tree.remove();
}

// The real program: its event loop keeps running after the message, repaints, and ends on Escape.
TEST_P(BadInput, IsReportedAndTheProgramRunsOn)
{
    const Variant& v = GetParam();
    const Tree tree = brokenTree("");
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
    ASSERT_TRUE(velk.running()) << "the program ended:\n" << log();

    // Still repainting: the statistics key shows its text over the view.
    std::string window;
    std::vector<std::string> windows;
    ASSERT_TRUE(waitFor(10, [&] {
        std::istringstream ids(ChildProcess::output("xdotool search --onlyvisible --pid " +
                                                    std::to_string(velk.pid()) + " 2>/dev/null"));
        std::string id;
        int best = 0;
        windows.clear();
        while (ids >> id) {
            windows.push_back(id);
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
    const std::string png = s_root + "/" + v.name + ".png";
    auto statisticsShown = [&] {
        fs::remove(png);
        // As VelkRun::capture does it; the wait tries again.
        ChildProcess::output(velktest::VelkRun::xwdToPng(window, png));
        osg::ref_ptr<osg::Image> picture = osgDB::readRefImageFile(png);
        return picture.valid() && statisticsTextPixels(*picture) > 50;
    };
    // A click gives the view the keyboard focus, as a user's would; the key goes to the window
    // that has it. Under load a click can land before the view takes keys: then again (every
    // mode the key steps through shows text). The click keeps away from the middle, where the
    // message box about the failure opens.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        ChildProcess::output("xdotool mousemove --window " + window + " 160 240 click 1 2>/dev/null");
        waitFor(5, [&] {
            std::string focus = ChildProcess::output("xdotool getwindowfocus 2>/dev/null");
            focus.erase(focus.find_last_not_of(" \n") + 1);
            return std::find(windows.begin(), windows.end(), focus) != windows.end();
        });
        ChildProcess::output("xdotool key s 2>/dev/null");
        shown = waitFor(8, statisticsShown);
    }
    EXPECT_TRUE(shown) << "the view does not repaint: no statistics after 's'\n" << log();
    ASSERT_TRUE(velk.running()) << "the program ended:\n" << log();

    ChildProcess::output("xdotool key Escape 2>/dev/null");
    int code = -1;
    ASSERT_TRUE(velk.waitForExit(20, code)) << "Escape did not end the run\n" << log();
    EXPECT_EQ(code, 0) << log();
    EXPECT_EQ(log().find("terminate called"), std::string::npos) << log();

    tree.remove();
}

const char* const kNotAFile = "not a regular file";

std::vector<Variant> allVariants()
{
    return {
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
                "cannot find configuration file \"osgVelk/config/velk.ozmConf\"", false, true},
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
        // There but out of reach: the system's reason, not the library's "file not handled" or
        // "file not found".
        Variant{"VolumeUnreadable", false, [](const Tree& t) { t.unreadable(kVolume); },
                "{tree}/images/flow.osgb: read error (Permission denied)", false, false, true},
        Variant{"ImagesNotSearchable", false, [](const Tree& t) { t.unsearchable("images"); },
                "{tree}/images/flow.osgb: read error (Permission denied)", false, false, true},
        Variant{"VolumeLinkLoop", false, [](const Tree& t) { t.loop(kVolume); },
                "{tree}/images/flow.osgb: read error (Too many levels of symbolic links)"},
        Variant{"VolumeFifo", false, [](const Tree& t) { t.fifo(kVolume); },
                std::string("{tree}/images/flow.osgb: read error (") + kNotAFile, false, true},
        Variant{
            "VolumeClaimsMoreThanItsData", false, [](const Tree& t) { t.lie(kVolume, 0, 64); },
            "{tree}/images/flow.osgb: read error (the image claims 64x16x16 voxels (65536 bytes), but its "
            "data hold 16384 bytes"},
        Variant{"VolumeWiderThanTheDriverTakes", false,
                [](const Tree& t) { t.image(kVolume, *velktest::makeConstantVolume(16385, 1, 1, 1.f)); },
                "VolumeTexture3D::apply(): {tree}/images/flow.osgb: 16385x1x1 voxels", true},
        Variant{"VolumeHeaderIsItsOwnData", false,
                [](const Tree& t) {
                    t.text("images/self.nhdr", "NRRD0004\ntype: float\ndimension: 3\nsizes: 2 2 2\nendian: "
                                               "little\nencoding: raw\ndata file: self.nhdr\n");
                    t.set("SINGLE_VOLUME_TEXTURE", "\"self.nhdr\"");
                },
                "{tree}/images/self.nhdr: the header names itself (self.nhdr) as its detached data file"},
        // Volumes whose geometry float cannot hold: refused by their reader, naming the field.
        Variant{"VolumeSpacingBeyondFloat", false,
                [](const Tree& t) {
                    t.text("images/wide.mha", "ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\n"
                                              "ElementSpacing = 1e39 1 1\nElementType = MET_FLOAT\n"
                                              "ElementDataFile = LOCAL\n" +
                                                  std::string(32, '\0'));
                    t.set("SINGLE_VOLUME_TEXTURE", "\"wide.mha\"");
                },
                "{tree}/images/wide.mha: line 4: ElementSpacing \"1e39 1 1\": a spacing of 1e+39 is beyond "
                "the range of float"},
        Variant{"VolumeBoxBeyondFloat", false,
                [](const Tree& t) {
                    t.text("images/tall.nrrd", "NRRD0004\ntype: float\ndimension: 3\nsizes: 2 2 2\n"
                                               "spacings: 1 1 2e38\nendian: little\nencoding: raw\n\n" +
                                                   std::string(32, '\0'));
                    t.set("SINGLE_VOLUME_TEXTURE", "\"tall.nrrd\"");
                },
                "{tree}/images/tall.nrrd: line 5: spacings \"1 1 2e38\": 2 voxels of 2e+38 make a side of "
                "4e+38, beyond the range of float"},
        // Compressed volumes: the library's .gz plugin crashed on an inner format without a
        // reader; now it is refused like any other bad file.
        Variant{"VolumeGzNoReader", false,
                [](const Tree& t) {
                    t.gzip("images/notes.txt.gz", "a note, not a volume\n");
                    t.set("SINGLE_VOLUME_TEXTURE", "\"notes.txt.gz\"");
                },
                "{tree}/images/notes.txt.gz: no reader for .txt files", false, true},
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
        Variant{"SeriesStepClaimsMoreThanItsData", true, [](const Tree& t) { t.lie(kStep3, 2, 64); },
                "{tree}/osgQuillOut/flow_0003.osgb", true},
        // The histogram.
        Variant{"HistogramEmpty", false, [](const Tree& t) { t.empty(kHistogram); },
                "{tree}/images/histogram.osgb", true},
        Variant{"HistogramTruncated", false, [](const Tree& t) { t.cut(kHistogram, 0.45); },
                "{tree}/images/histogram.osgb: read error (truncated", true},
        Variant{"HistogramDirectory", false, [](const Tree& t) { t.directory(kHistogram); },
                "{tree}/images/histogram.osgb", true},
        Variant{"HistogramClaimsMoreThanItsData", false, [](const Tree& t) { t.lie(kHistogram, 0, 4096); },
                "{tree}/images/histogram.osgb: read error (the image claims 4096x1x1 voxels", true},
        Variant{"HistogramNaN", false, [](const Tree& t) { t.histogramWithNaNs(); },
                "\"{tree}/images/histogram.osgb\" holds 3 bins that are not finite numbers", true},
        // Shader files: the library's compile failure names the file.
        Variant{"ShaderEmpty", false, [](const Tree& t) { t.empty(kVertex); },
                "glCompileShader \"{tree}/shader/raycaster.vsh\" FAILED"},
        Variant{"ShaderTruncated", false, [](const Tree& t) { t.cutAfter(kFragment, "void main()\n{"); },
                "glCompileShader \"{tree}/shader/raycaster.fsh\" FAILED"},
        Variant{"ShaderBinary", false, [](const Tree& t) { t.text(kFragment, readFile(t.path(kVolume))); },
                "glCompileShader \"{tree}/shader/raycaster.fsh\" FAILED"},
        // A shader that cannot be loaded: the scene fails, after a line that names the file and why.
        Variant{"ShaderFifo", false, [](const Tree& t) { t.fifo(kVertex); },
                "Viewer::realize(): Cannot initialize Raycaster", false, true},
        Variant{
            "ShaderFifoNamed", false, [](const Tree& t) { t.fifo(kVertex); },
            "Raycaster::attachProgram(): cannot load the vertex shader {tree}/shader/raycaster.vsh: not a "
            "regular file"},
        Variant{
            "ShaderMissing", false, [](const Tree& t) { fs::remove(t.path(kVertex)); },
            "Raycaster::attachProgram(): cannot load the vertex shader {tree}/shader/raycaster.vsh: no such "
            "file"},
        Variant{
            "ShaderDirectory", false, [](const Tree& t) { t.directory(kFragment); },
            "Raycaster::attachProgram(): cannot load the fragment shader {tree}/shader/raycaster.fsh: is a "
            "directory, not a shader file"},
        Variant{"ShaderUnreadable", false, [](const Tree& t) { t.unreadable(kFragment); },
                "Raycaster::attachProgram(): cannot load the fragment shader {tree}/shader/raycaster.fsh: "
                "Permission denied",
                false, false, true}};
}

// The few that need the program itself: a configuration not found from its working folder,
// files that would block its GUI thread, the .gz that crashed it. (A FIFO in a series, read by
// the pager's thread, is the series end-to-end test's.)
std::vector<Variant> programVariants()
{
    std::vector<Variant> out;
    for (const Variant& v : allVariants())
        if (v.program) out.push_back(v);
    return out;
}

std::string variantName(const ::testing::TestParamInfo<Variant>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputInProcess, ::testing::ValuesIn(allVariants()), variantName);
INSTANTIATE_TEST_SUITE_P(Inputs, BadInput, ::testing::ValuesIn(programVariants()), variantName);

} // namespace
