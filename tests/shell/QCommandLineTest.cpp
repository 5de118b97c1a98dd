// The command line: each kind of PATH, the ways it is refused, and the real program's answers
// (exit code 2 and a message for a bad command line, --help and --version without a display).
#include "ChildProcess.h"
#include "TestTree.h"
#include "VelkRun.h"

#include "shell/QCommandLine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRect>
#include <QStringList>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using ozmGUI::DataSource;
using ozmGUI::QCommandLine;

namespace {

// A folder with a data tree ("tree"), a folder that is none ("plain"), volume files of a
// series named so that plain sorting would misorder them, and one netCDF-named file.
class CommandLineFolder
{
public:
    CommandLineFolder()
    {
        QDir root(QString::fromStdString(tree.root()));
        root.mkpath("plain");
        for (const char* name : {"step_2.nrrd", "step_10.nrrd", "step_1.nrrd", "ocean.nc"}) {
            QFile file(root.filePath(name));
            file.open(QIODevice::WriteOnly);
            file.write("x");
        }
    }
    // `relative` under the folder; "@tree" is the tree's own root.
    QString path(const std::string& relative) const
    {
        if (relative == "@tree") return QString::fromStdString(tree.root());
        return QDir(QString::fromStdString(tree.root())).filePath(QString::fromStdString(relative));
    }

    velktest::TestTree tree;
};

struct Case
{
    const char* name;
    std::vector<std::string> arguments; // "@name": a path in the folder
    QCommandLine::Action action;
    DataSource::Kind kind;
    std::vector<std::string> expected; // files in order (relative), or the error's key words
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class QCommandLineTest : public ::testing::TestWithParam<Case>
{
protected:
    QStringList argumentsOf(const Case& c) const
    {
        QStringList args{"velk"};
        for (const std::string& a : c.arguments) {
            if (a == "@tree") {
                args << folder.path(a);
            } else if (a.size() > 1 && a[0] == '@') {
                args << folder.path(a.substr(1));
            } else {
                args << QString::fromStdString(a);
            }
        }
        return args;
    }

    CommandLineFolder folder;
};

TEST_P(QCommandLineTest, ClassifiesOrRefuses)
{
    const Case& c = GetParam();
    const QCommandLine line(argumentsOf(c));
    ASSERT_EQ(line.action(), c.action) << line.text().toStdString();
    if (c.action == QCommandLine::FAIL) {
        EXPECT_FALSE(line.text().isEmpty());
        for (const std::string& word : c.expected) {
            EXPECT_TRUE(line.text().contains(QString::fromStdString(word))) << line.text().toStdString();
        }
        return;
    }
    if (c.action != QCommandLine::RUN) {
        for (const std::string& word : c.expected) {
            EXPECT_TRUE(line.text().contains(QString::fromStdString(word))) << line.text().toStdString();
        }
        return;
    }
    EXPECT_EQ(line.source().kind(), c.kind);
    EXPECT_EQ(line.viewSize(), std::string(c.name) == "Size" ? QSize(320, 240) : QSize());
    QStringList expected;
    for (const std::string& e : c.expected)
        expected << folder.path(e);
    EXPECT_EQ(line.source().paths(), expected);
}

const Case kCases[] = {
    {"Nothing", {}, QCommandLine::RUN, DataSource::NONE, {}},
    {"Tree", {"@tree"}, QCommandLine::RUN, DataSource::TREE, {"@tree"}},
    {"OneFile", {"@ocean.nc"}, QCommandLine::RUN, DataSource::VOLUMES, {"ocean.nc"}},
    {"NetCdfVariable", {"@ocean.nc", "--var", "temp"}, QCommandLine::RUN, DataSource::VOLUMES, {"ocean.nc"}},
    {"FilesInGivenOrder",
     {"@step_10.nrrd", "@step_1.nrrd"},
     QCommandLine::RUN,
     DataSource::VOLUMES,
     {"step_10.nrrd", "step_1.nrrd"}},
    {"PatternInNaturalOrder",
     {"@step_*.nrrd"},
     QCommandLine::RUN,
     DataSource::VOLUMES,
     {"step_1.nrrd", "step_2.nrrd", "step_10.nrrd"}},
    {"MissingFile",
     {"@nothing.nrrd"},
     QCommandLine::FAIL,
     DataSource::NONE,
     {"nothing.nrrd", "no such file"}},
    {"PatternMatchingNothing", {"@none_*.nrrd"}, QCommandLine::FAIL, DataSource::NONE, {"no file matches"}},
    {"FolderThatIsNoTree", {"@plain"}, QCommandLine::FAIL, DataSource::NONE, {"plain", "osgVelk"}},
    {"TreeWithFiles", {"@tree", "@ocean.nc"}, QCommandLine::FAIL, DataSource::NONE, {"data tree"}},
    {"TwoTrees", {"@tree", "@tree"}, QCommandLine::FAIL, DataSource::NONE, {"one data tree"}},
    {"VariableForTree", {"@tree", "--var", "t"}, QCommandLine::FAIL, DataSource::NONE, {"--var"}},
    {"VariableWithoutFile", {"--var", "t"}, QCommandLine::FAIL, DataSource::NONE, {"--var"}},
    {"VariableWithoutName", {"@ocean.nc", "--var"}, QCommandLine::FAIL, DataSource::NONE, {"var"}},
    {"UnknownOption", {"--frobnicate"}, QCommandLine::FAIL, DataSource::NONE, {"frobnicate"}},
    {"Size", {"--size", "320x240", "@ocean.nc"}, QCommandLine::RUN, DataSource::VOLUMES, {"ocean.nc"}},
    {"SizeNotAPair", {"--size", "320"}, QCommandLine::FAIL, DataSource::NONE, {"--size"}},
    {"SizeTooSmall", {"--size", "10x10"}, QCommandLine::FAIL, DataSource::NONE, {"--size"}},
    {"Hdf5Dataset", {"@ocean.nc:/fields/u"}, QCommandLine::RUN, DataSource::VOLUMES, {"ocean.nc"}},
    {"DatasetOfMissingFile",
     {"@gone.h5:/u"},
     QCommandLine::FAIL,
     DataSource::NONE,
     {"gone.h5:/u", "no such file"}},
    {"TwoDatasets",
     {"@ocean.nc:/u", "@ocean.nc:/v"},
     QCommandLine::FAIL,
     DataSource::NONE,
     {"ocean.nc:/v", "names the dataset /v, where /u was asked for"}},
    {"Raw",
     {"--raw", "4x4x4:uint8", "@step_1.nrrd"},
     QCommandLine::RUN,
     DataSource::VOLUMES,
     {"step_1.nrrd"}},
    {"RawBadLayout",
     {"--raw", "4x4:uint8", "@step_1.nrrd"},
     QCommandLine::FAIL,
     DataSource::NONE,
     {"WxHxD:TYPE"}},
    {"RawBadSpacing",
     {"--raw", "4x4x4:uint8", "--raw-spacing", "1,1", "@step_1.nrrd"},
     QCommandLine::FAIL,
     DataSource::NONE,
     {"X,Y,Z", "\"1,1\""}},
    {"RawSkipWithoutRaw",
     {"--raw-skip", "4", "@step_1.nrrd"},
     QCommandLine::FAIL,
     DataSource::NONE,
     {"need --raw"}},
    {"RawForTree", {"--raw", "4x4x4:uint8", "@tree"}, QCommandLine::FAIL, DataSource::NONE, {"--raw needs"}},
    {"Derive",
     {"--derive", "vorticity", "@step_1.nrrd"},
     QCommandLine::RUN,
     DataSource::VOLUMES,
     {"step_1.nrrd"}},
    {"DeriveUnknown",
     {"--derive", "swirl", "@step_1.nrrd"},
     QCommandLine::FAIL,
     DataSource::NONE,
     {"--derive", "\"swirl\"", "q-criterion"}},
    {"DeriveTwo",
     {"--derive", "speed,u", "@step_1.nrrd"},
     QCommandLine::FAIL,
     DataSource::NONE,
     {"--derive", "one quantity at a time"}},
    {"DeriveForTree", {"--derive", "u", "@tree"}, QCommandLine::FAIL, DataSource::NONE, {"--derive needs"}},
    {"Vector", {"--vector", "u,v,w", "@ocean.nc"}, QCommandLine::RUN, DataSource::VOLUMES, {"ocean.nc"}},
    {"VectorOfTwo", {"--vector", "u,v", "@ocean.nc"}, QCommandLine::FAIL, DataSource::NONE, {"three"}},
    {"VectorWithVar",
     {"--vector", "u,v,w", "--var", "t", "@ocean.nc"},
     QCommandLine::FAIL,
     DataSource::NONE,
     {"--vector", "--var"}},
    {"Help",
     {"--help"},
     QCommandLine::SHOW_HELP,
     DataSource::NONE,
     {"Usage: velk", "--var", "PATH", "--raw-skip", "--vector", "--derive"}},
    {"HelpBeforeBadPath",
     {"@nothing.nrrd", "-h"},
     QCommandLine::SHOW_HELP,
     DataSource::NONE,
     {"Usage: velk"}},
    {"Version", {"--version"}, QCommandLine::SHOW_VERSION, DataSource::NONE, {"velk "}},
    {"ScreenshotNotPng", {"--screenshot", "out.jpg", "@tree"}, QCommandLine::FAIL, DataSource::NONE, {"PNG"}},
    {"ScreenshotTooLarge",
     {"--screenshot", "out.png", "--size", "9000x100", "@tree"},
     QCommandLine::FAIL,
     DataSource::NONE,
     {"at most 8192x8192"}},
    {"StepWithoutScreenshot",
     {"--step", "2", "@tree"},
     QCommandLine::FAIL,
     DataSource::NONE,
     {"--screenshot"}},
    {"StepZero",
     {"--screenshot", "out.png", "--step", "0", "@tree"},
     QCommandLine::FAIL,
     DataSource::NONE,
     {"1 for the first"}},
    {"ViewWithoutName", {"@tree", "--view"}, QCommandLine::FAIL, DataSource::NONE, {"view"}},
};

// What --view, --screenshot, --size and --step give the run.
TEST(QCommandLineScreenshot, CarriesTheViewThePictureAndTheStep)
{
    CommandLineFolder folder;
    const QCommandLine shot(QStringList{"velk", "--screenshot", "out.png", "--view", "a.toml", "--step", "3",
                                        "--size", "320x200", folder.path("@tree")});
    ASSERT_EQ(shot.action(), QCommandLine::RUN) << shot.text().toStdString();
    EXPECT_TRUE(shot.isScreenshot());
    EXPECT_EQ(shot.screenshotPath(), QStringLiteral("out.png"));
    EXPECT_EQ(shot.viewFile(), QStringLiteral("a.toml"));
    EXPECT_EQ(shot.screenshotStep(), 2u);
    EXPECT_EQ(shot.screenshotSize(), QSize(320, 200));
    const QCommandLine window(QStringList{"velk", "--view", "a.toml", folder.path("@tree")});
    ASSERT_EQ(window.action(), QCommandLine::RUN);
    EXPECT_FALSE(window.isScreenshot());
    EXPECT_EQ(window.viewFile(), QStringLiteral("a.toml"));
    const QCommandLine plain(QStringList{"velk", "--screenshot", "out.png", folder.path("@tree")});
    EXPECT_EQ(plain.screenshotSize(), QCommandLine::kDefaultSize);
    EXPECT_EQ(plain.screenshotStep(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, QCommandLineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// What the source carries to the conversion: the dataset a path names, the raw layout as given,
// the velocity's variables and the quantity asked for.
TEST(QCommandLineSource, CarriesTheDatasetAndTheRawLayout)
{
    const CommandLineFolder folder;
    const QCommandLine dataset({"velk", folder.path("ocean.nc") + ":/fields/u"});
    ASSERT_EQ(dataset.action(), QCommandLine::RUN) << dataset.text().toStdString();
    EXPECT_EQ(dataset.source().variable(), QStringLiteral("/fields/u"));
    EXPECT_TRUE(dataset.source().rawLayout().isEmpty());

    const QCommandLine raw({"velk", "--raw", "4x4x4:uint16:big", "--raw-skip", "16", "--raw-spacing",
                            "1,1,2.5", folder.path("step_1.nrrd")});
    ASSERT_EQ(raw.action(), QCommandLine::RUN) << raw.text().toStdString();
    EXPECT_EQ(raw.source().rawLayout(), QStringLiteral("4x4x4:uint16:big"));
    EXPECT_EQ(raw.source().rawSkip(), QStringLiteral("16"));
    EXPECT_EQ(raw.source().rawSpacing(), QStringLiteral("1,1,2.5"));
    EXPECT_TRUE(raw.source().variable().isEmpty());
    EXPECT_TRUE(raw.source().quantity().isEmpty());

    const QCommandLine flow(
        {"velk", "--vector", "U,V,W", "--derive", "q-criterion", folder.path("ocean.nc")});
    ASSERT_EQ(flow.action(), QCommandLine::RUN) << flow.text().toStdString();
    EXPECT_EQ(flow.source().vectorVariables(),
              QStringList({QStringLiteral("U"), QStringLiteral("V"), QStringLiteral("W")}));
    EXPECT_EQ(flow.source().quantity(), QStringLiteral("q-criterion"));
}

// Paths that are there but cannot be opened by the name given: the real reason, not "no such
// file or folder". The program's argv bytes are given as they are. Root searches any folder, so
// that row skips.
struct OutOfReach
{
    const char* name;
    const char* file; // in the folder, as bytes
    void (*make)(const std::string& folder);
    bool needsPermissions;
    const char* reason; // after "<path>: "; null: the path opens
};

class QCommandLineOutOfReach : public ::testing::TestWithParam<OutOfReach>
{
protected:
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::permissions(folder.tree.root() + "/locked", std::filesystem::perms::owner_all,
                                     ignored);
    }
    CommandLineFolder folder;
};

TEST_P(QCommandLineOutOfReach, IsRefusedWithItsReason)
{
    const OutOfReach& c = GetParam();
    if (c.needsPermissions && ::geteuid() == 0) GTEST_SKIP() << "root searches any folder";
    c.make(folder.tree.root());
    const std::string path = folder.tree.root() + "/" + c.file;
    const char* const argv[] = {"velk", path.c_str()};
    const QCommandLine line(2, argv);
    if (c.reason == nullptr) {
        ASSERT_EQ(line.action(), QCommandLine::RUN) << line.text().toStdString();
        ASSERT_EQ(line.source().paths().size(), 1);
        EXPECT_EQ(QFile::encodeName(line.source().paths().front()).toStdString(), path);
        return;
    }
    ASSERT_EQ(line.action(), QCommandLine::FAIL);
    EXPECT_EQ(line.text(), QFile::decodeName(path.c_str()) + ": " + c.reason);
}

void writeAt(const std::string& path)
{
    std::ofstream(path) << "x";
}

const OutOfReach kOutOfReach[] = {
    {"LinkLoop", "loop.nrrd",
     [](const std::string& d) {
         std::filesystem::create_symlink("loop2.nrrd", d + "/loop.nrrd");
         std::filesystem::create_symlink("loop.nrrd", d + "/loop2.nrrd");
     },
     false, "Too many levels of symbolic links"},
    {"FolderNotSearchable", "locked/v.nrrd",
     [](const std::string& d) {
         std::filesystem::create_directory(d + "/locked");
         writeAt(d + "/locked/v.nrrd");
         std::filesystem::permissions(d + "/locked", std::filesystem::perms::owner_read);
     },
     true, "Permission denied"},
    {"Latin1Name", "caf\xE9.nrrd", [](const std::string& d) { writeAt(d + "/caf\xE9.nrrd"); }, false,
     "the name is not valid UTF-8, and velk opens files only by names that are (velk-convert reads it; or "
     "rename it)"},
    {"Utf8Name",
     "Stra\xC3\x9F"
     "e.nrrd",
     [](const std::string& d) {
         writeAt(d + "/Stra\xC3\x9F"
                     "e.nrrd");
     },
     false, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Paths, QCommandLineOutOfReach, ::testing::ValuesIn(kOutOfReach),
                         [](const ::testing::TestParamInfo<OutOfReach>& info) {
                             return std::string(info.param.name);
                         });

// The program itself, without an X display: a bad command line ends at once with code 2 and
// says why on standard error; --help and --version print and end with 0.
struct ProgramCase
{
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* output; // expected in the log
};

void PrintTo(const ProgramCase& c, std::ostream* os)
{
    *os << c.name;
}

class VelkCommandLineTest : public ::testing::TestWithParam<ProgramCase>
{
};

TEST_P(VelkCommandLineTest, AnswersWithoutDisplay)
{
    const ProgramCase& c = GetParam();
    velktest::TestTree scratch;
    const std::string log = scratch.root() + "/log.txt";
    velktest::ChildProcess process;
    // The log takes standard output and standard error.
    ASSERT_TRUE(process.start(velktest::VelkRun::program(), c.arguments,
                              {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, scratch.root(), log));
    int code = -100;
    ASSERT_TRUE(process.waitForExit(30, code));
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(code, c.exitCode) << text;
    EXPECT_NE(text.find(c.output), std::string::npos) << text;
}

const ProgramCase kProgramCases[] = {
    {"Help", {"--help"}, 0, "Usage: velk [options] [PATH...]"},
    {"Version", {"--version"}, 0, "velk "},
    {"BadOption", {"--frobnicate"}, 2, "velk: Unknown option 'frobnicate'"},
    {"MissingFile", {"no-such-volume.nrrd"}, 2, "velk: no-such-volume.nrrd: no such file or folder"},
    {"Latin1Name", {"caf\xE9.nrrd"}, 2, "caf\xEF\xBF\xBD.nrrd: the name is not valid UTF-8"},
    {"ScreenshotWithoutDisplay", {"--screenshot", "out.png"}, 1, "velk: --screenshot needs an X display"},
};

INSTANTIATE_TEST_SUITE_P(Program, VelkCommandLineTest, ::testing::ValuesIn(kProgramCases),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

// Where the window opens: the default size where it fits the screen's free area, made smaller
// to fit with a margin where it does not; a size given with --size is taken as it is.
struct GeometryCase
{
    const char* name;
    std::vector<std::string> arguments;
    QRect available;
    QRect expected;
};

void PrintTo(const GeometryCase& c, std::ostream* os)
{
    *os << c.name;
}

class WindowGeometryTest : public ::testing::TestWithParam<GeometryCase>
{
};

TEST_P(WindowGeometryTest, FitsTheScreen)
{
    const GeometryCase& c = GetParam();
    QStringList arguments{"velk"};
    for (const std::string& a : c.arguments)
        arguments << QString::fromStdString(a);
    const QCommandLine line(arguments);
    ASSERT_EQ(line.action(), QCommandLine::RUN) << line.text().toStdString();
    EXPECT_EQ(line.windowGeometry(c.available), c.expected);
}

const GeometryCase kGeometryCases[] = {
    {"DefaultFits", {}, QRect(0, 0, 1920, 1200), QRect(30, 30, 1440, 1080)},
    {"DefaultJustFits", {}, QRect(0, 0, 1470, 1110), QRect(30, 30, 1440, 1080)},
    {"SmallScreen", {}, QRect(0, 0, 1366, 768), QRect(30, 30, 1306, 708)},
    {"TooNarrowOnly", {}, QRect(0, 0, 1280, 1200), QRect(30, 30, 1220, 1080)},
    // A panel on the left and at the top: the window stays inside the free area.
    {"PanelsTopLeft", {}, QRect(64, 27, 1216, 997), QRect(94, 57, 1156, 937)},
    {"NoScreen", {}, QRect(), QRect(30, 30, 1440, 1080)},
    {"SizeGiven", {"--size", "2000x1500"}, QRect(0, 0, 1366, 768), QRect(30, 30, 2000, 1500)},
};

INSTANTIATE_TEST_SUITE_P(Screens, WindowGeometryTest, ::testing::ValuesIn(kGeometryCases),
                         [](const ::testing::TestParamInfo<GeometryCase>& info) {
                             return std::string(info.param.name);
                         });
