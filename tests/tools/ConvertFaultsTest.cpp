// velk-convert against the faults of hostile or unlucky input: outputs that are inputs, runs
// that fail or stop over an existing tree, a full disk, names that are not UTF-8, inputs that
// are not files, volumes past what an image can hold, values float cannot hold, a full disk, and
// netCDF files that are cut short (before or during the conversion), packed wrongly, unsigned by
// convention, kept in groups, with coordinates never written, with odd attributes or with steps
// resampled past a budget.
#include "TestTree.h"
#include "ToolProcess.h"
#include "VolumeFixture.h"

#include "NetCdfFixture.h"
#include "convert/DataTreeWriter.h"
#include "convert/GridGeometry.h"
#include "convert/NetCdfVolumeSource.h"
#include "convert/VolumeConverter.h"
#include "ozmConf/ConfigManager.h"

#include <osgDB/ReadFile>

#include <gtest/gtest.h>
#include <netcdf.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using ozmIO::ScalarType;
using velktest::NetCdfFixture;
using velktest::TempDir;
using velktest::ToolProcess;
using velktest::VolumeFixture;

namespace {

// A 3 x 4 x 5 float NRRD whose element i is base + i.
void writeNrrd(const std::string& path, float base)
{
    // Room for 3 * 4 * 5 = 60 elements of four bytes. The buffer must match the sizes line in the
    // header below, because a reader takes the voxel count from there.
    std::vector<unsigned char> data(60 * 4);
    for (int i = 0; i < 60; ++i) {
        const float v = base + static_cast<float>(i);
        // Copies the float's bytes as the host stores them, while the header promises little
        // endian, so the two agree on a little-endian host. Element 59 fills bytes 236 to 239, the
        // last of the 240.
        std::memcpy(data.data() + 4 * i, &v, 4);
    }
    VolumeFixture::writeFile(
        path, "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\n\n", data);
}

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty string, just
// as an empty file does, so callers that care must check for existence themselves.
std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A missing file or one of another data type gives NaN, which equals nothing, so the EXPECT_EQ of
// a caller fails without a separate check.
float firstVoxel(const std::string& path)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
    return image && image->getDataType() == GL_FLOAT ? *reinterpret_cast<const float*>(image->data()) : NAN;
}

// Everything under a tree, path -> hash of its bytes, to see that a failed run left it alone.
std::map<std::string, std::size_t> snapshot(const std::string& root)
{
    std::map<std::string, std::size_t> files;
    // Walks all levels but records regular files alone, so a new empty directory does not show.
    // Keys are relative to the root. A root that does not exist makes the iterator throw.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] =
                std::hash<std::string>()(bytesOf(e.path().string()));
    }
    return files;
}

// Looks at the top level of the tree alone, where unfinished output would sit beside osgVelk. The
// rfind from position 0 can match nowhere but at the start, which makes it a prefix test.
bool hasLeftovers(const std::string& root)
{
    for (const auto& e : fs::directory_iterator(root)) {
        if (e.path().filename().string().rfind(".osgVelk-new", 0) == 0) return true;
    }
    return false;
}

// Returns null when the configuration does not load, so a caller has to assert on the pointer
// before it reads any key.
ozmConf::Configuration* loadTree(const std::string& root)
{
    ozmConf::ConfigManager* manager = ozmConf::ConfigManager::instance(true);
    if (!manager->loadConfig(root + "/osgVelk/config/velk.ozmConf")) return nullptr;
    return manager->getConfig();
}

// A series tree of three steps (0, 100, 200) made by the converter itself.
class ExistingTree : public ::testing::Test
{
protected:
    // Builds the tree by running the real tool. A fatal failure here keeps the test body from
    // running, so no test compares against a half-made baseline.
    void SetUp() override
    {
        for (int k = 0; k < 3; ++k) {
            inputs.push_back(dir / ("s" + std::to_string(k) + ".nrrd"));
            // Step k holds 100k to 100k + 59. The ranges do not overlap, so the first voxel alone
            // tells which input a step came from.
            writeNrrd(inputs.back(), 100.f * k);
        }
        std::vector<std::string> args{out};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const auto run = ToolProcess::run("velk-convert", args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        // Taken after the run is known to have succeeded; every later comparison relies on this
        // map.
        before = snapshot(out);
    }
    // The index is padded to four digits, so step(2) ends in flow_0002.osgb. The pattern must
    // match the names the converter gives its steps.
    std::string step(int k) const
    {
        char name[64];
        std::snprintf(name, sizeof name, "/osgVelk/osgQuillOut/flow_%04d.osgb", k);
        return out + name;
    }
    // Comparing whole maps shows files that were added, removed or altered. The second check is
    // needed because the snapshot passes over directories, so an empty leftover one would go
    // unnoticed.
    void expectUnchanged(const ToolProcess::Result& run)
    {
        EXPECT_EQ(snapshot(out), before) << run.output;
        EXPECT_FALSE(hasLeftovers(out)) << run.output;
    }

    TempDir dir;
    // Initialised from dir, so it must stay declared after it: members are initialised in order of
    // declaration.
    std::string out = dir / "tree";
    std::vector<std::string> inputs;
    std::map<std::string, std::size_t> before;
};

TEST_F(ExistingTree, ItsOwnStepsAsInputsAreRefusedAndTheTreeStays)
{
    // The steps in another order, into the tree they come from.
    const auto run = ToolProcess::run("velk-convert", {out, step(2), step(0), step(1)});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The message has to name step(2), the first input on the command line. An exit code of 1
    // alone would also fit an input that could not be read.
    EXPECT_NE(run.output.find(step(2) + ": is a file of the output tree"), std::string::npos) << run.output;
    expectUnchanged(run);
    // Through another spelling of the same path as well.
    const auto other = ToolProcess::run(
        "velk-convert", {dir / "./tree/", dir / "tree/osgVelk/../osgVelk/images/histogram.osgb"});
    // The tree is spelled with ./ and a trailing slash and the input goes through osgVelk/.., so
    // comparing the strings as given would find no match. The input is the histogram, which shows
    // that files other than steps are covered too.
    EXPECT_EQ(other.exitCode, 1) << other.output;
    EXPECT_NE(other.output.find("is a file of the output tree"), std::string::npos) << other.output;
}

TEST_F(ExistingTree, ReplacedWholeByASuccessfulRun)
{
    // Reordered copies taken out of the tree first: allowed, and the result is the new order.
    fs::create_directories(dir / "copies");
    // Each copy is named after its old step, so 2.osgb still starts with 200 and 0.osgb with 0
    // once the run has replaced the tree.
    for (int k = 0; k < 3; ++k)
        fs::copy_file(step(k), dir / ("copies/" + std::to_string(k) + ".osgb"));
    const auto run = ToolProcess::run("velk-convert", {out, dir / "copies/2.osgb", dir / "copies/0.osgb"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The inputs were copies 2 and 0 in that order, so the new step 0 starts with 200 and the new
    // step 1 with 0.
    EXPECT_EQ(firstVoxel(step(0)), 200.f);
    EXPECT_EQ(firstVoxel(step(1)), 0.f);
    // No step of the earlier, longer series is left behind.
    EXPECT_FALSE(fs::exists(step(2)));
    EXPECT_FALSE(hasLeftovers(out));
    // The mask leaves a single bit, so this asks just whether others may read the new osgVelk
    // directory, whatever its other permissions are.
    EXPECT_EQ(fs::status(out + "/osgVelk").permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST_F(ExistingTree, AFailureHalfWayLeavesTheOldTree)
{
    // The header declares 60 floats, or 240 bytes, but ten elements, or 40 bytes, follow it.
    VolumeFixture::writeFile(
        dir / "bad.nrrd",
        "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\n\n",
        VolumeFixture::elements(ScalarType::Float32, 10, false));
    // The bad file comes last, behind two good volumes, so the failure comes when there is already
    // work to throw away.
    const auto run = ToolProcess::run("velk-convert", {out, inputs[0], inputs[1], dir / "bad.nrrd"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    expectUnchanged(run);
}

// A full disk, made by a limit on the size of any file the program writes.
struct FullDisk
{
    const char* name;
    int limit;           // bytes
    const char* message; // part of the error
    const char* reason;  // the system's, after it
};

// Takes the parameter through WithParamInterface because ExistingTree already brings in
// testing::Test; TestWithParam would add a second copy of that base. The inherited SetUp runs the
// tool without a limit, so the old tree is complete.
class ExistingTreeDiskFull : public ExistingTree, public ::testing::WithParamInterface<FullDisk>
{
};

TEST_P(ExistingTreeDiskFull, FailsNamingTheFileAndLeavesTheOldTree)
{
    const std::string prefix = "trap '' XFSZ; prlimit --fsize=" + std::to_string(GetParam().limit) + " -- ";
    const auto run = ToolProcess::run("velk-convert", {out, inputs[1], inputs[0]}, prefix);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(GetParam().reason), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("not found"), std::string::npos) << run.output;
    expectUnchanged(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExistingTreeDiskFull,
                         ::testing::Values(FullDisk{"WhileWritingAVolume", 200, "cannot write ",
                                                    "/osgQuillOut/flow_0000.osgb: File too large"},
                                           // Volumes, histogram and configuration fit; a shader does not.
                                           FullDisk{"WhileCopyingShaders", 4096, "cannot copy shader ",
                                                    "/shader/raycaster.fsh: File too large"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExistingTree, AnInterruptedRunLeavesTheOldTree)
{
    // The converter is given a pointer to this flag, so it is declared outside the inner block and
    // outlives the converter. The type is the one a signal handler may set.
    volatile std::sig_atomic_t stop = 0;
    std::string error;
    {
        // Runs the converter in this process rather than as a tool, so that the stop falls at a
        // known step instead of depending on when a signal arrives. The block ends the converter's
        // life before the tree is compared.
        ozmTools::VolumeConverter converter(out);
        converter.setCancelFlag(&stop);
        // Stopped as the second step begins, as a Ctrl+C would.
        converter.setProgress([&](unsigned int done, unsigned int, const std::string&) {
            if (done == 1) stop = 1;
        });
        // The inputs are in reverse order, so a tree replaced in spite of the stop would differ
        // from the snapshot.
        EXPECT_FALSE(converter.convert({inputs[2], inputs[1], inputs[0]}, error));
        EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
    }
    // The writer goes with the converter; so does its unfinished tree.
    EXPECT_EQ(snapshot(out), before);
}

// A signal that ends a terminal's programs, sent while the first step is being read (the test
// reader osgdb_velkstall holds the read until the test lets it go).
class ExistingTreeSignalled : public ExistingTree, public ::testing::WithParamInterface<int>
{
};

TEST_P(ExistingTreeSignalled, StopsTheRunAndLeavesTheOldTreeAlone)
{
    const std::string held = dir / "held.osgb";
    fs::copy_file(step(1), held);
    const std::string input = held + ".velkstall";
    std::ofstream(input) << "read as held.osgb\n";
    std::ofstream(input + ".hold") << "held\n";

    const char* bin = std::getenv("VELK_BINARY_DIR");
    const std::string program = (fs::path(bin ? bin : ".") / "velk-convert").string();
    const std::string plugins = (fs::path(bin ? bin : ".") / "tests" / "plugins").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("OSG_LIBRARY_PATH", plugins.c_str(), 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(program.c_str(), program.c_str(), out.c_str(), input.c_str(), inputs[0].c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The read has begun once the reader marks it; the new tree is being built by then.
    int status = 0;
    while (!fs::exists(input + ".reading") && ::waitpid(child, &status, WNOHANG) == 0)
        ::usleep(10000);
    ASSERT_TRUE(fs::exists(input + ".reading")) << "velk-convert ended before its first read";
    EXPECT_TRUE(hasLeftovers(out));
    ASSERT_EQ(::kill(child, GetParam()), 0);
    fs::remove(input + ".hold");
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(snapshot(out), before);
    EXPECT_FALSE(hasLeftovers(out));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExistingTreeSignalled, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(ExistingTree, AHiddenTreeLeftByAnEarlierRunIsRemovedByTheNext)
{
    // What a run killed while building leaves, and a replaced tree that could not be removed
    // then (it was another user's); made read-only, as an owner can.
    fs::create_directories(out + "/.osgVelk-new-AbC123/images");
    std::ofstream(out + "/.osgVelk-new-AbC123/images/flow_0000.osgb") << "part of a step";
    fs::create_directories(out + "/.osgVelk-new-XyZ789-old/config");
    std::ofstream(out + "/.osgVelk-new-XyZ789-old/config/velk.ozmConf")
        << "USE_SINGLE_VOLUME_TEXTURE = true\n";
    fs::permissions(out + "/.osgVelk-new-XyZ789-old/config", fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_TRUE(hasLeftovers(out));

    const auto run = ToolProcess::run("velk-convert", {out, inputs[0], inputs[1]});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(hasLeftovers(out)) << run.output;
    EXPECT_EQ(firstVoxel(step(1)), 100.f);
    EXPECT_FALSE(fs::exists(step(2)));
}

TEST(ConvertFaults, NamesThatAreNotUtf8AreEscapedInTheConfiguration)
{
    TempDir dir;
    // Byte E9 starts a three-byte sequence in UTF-8, but 01 does not continue it, so it is
    // invalid. The name also holds two control characters to be escaped, 01 and the carriage
    // return, and a tab, which may stay.
    const std::string name = dir / std::string("caf\xE9\x01\r\tstep.nrrd");
    writeNrrd(name, 1.f);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the e
    // of the name would be read as part of \x9F.
    const std::string utf8 = dir / "Stra\xC3\x9F"
                                   "e.nrrd";
    writeNrrd(utf8, 2.f);
    const auto run = ToolProcess::run("velk-convert", {dir / "tree", name, utf8});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The escaped text must also leave a configuration that loads, not merely one that contains
    // the right characters.
    ASSERT_NE(loadTree(dir / "tree"), nullptr) << bytesOf(dir / "tree/osgVelk/config/velk.ozmConf");
    const std::string config = bytesOf(dir / "tree/osgVelk/config/velk.ozmConf");
    EXPECT_NE(config.find("caf\\xE9\\x01\\x0D\tstep.nrrd"), std::string::npos) << config;
    EXPECT_NE(config.find("Stra\xC3\x9F"
                          "e.nrrd"),
              std::string::npos)
        << config;
    // Three ill-formed sequences of two, three and four bytes. Each of the nine bytes is escaped
    // on its own, and the plain text after them passes through unchanged.
    EXPECT_EQ(ozmTools::DataTreeWriter::commentText("\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80 ok"),
              "\\xC0\\xAF\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80 ok"); // overlong, surrogate, past U+10FFFF
}

struct NotAFile
{
    const char* name;
    // Passed on exactly as written, not placed under the temporary directory, so the relative
    // entries are looked up from the tool's working directory.
    const char* path;
    const char* message;
};

class ConvertNotAFile : public ::testing::TestWithParam<NotAFile>
{
};

TEST_P(ConvertNotAFile, IsCalledWhatItIs)
{
    TempDir dir;
    const auto run = ToolProcess::run("velk-convert", {dir / "tree", GetParam().path});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
    // A refused input must not leave even the beginning of a tree behind.
    EXPECT_FALSE(fs::exists(dir / "tree/osgVelk"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertNotAFile,
                         ::testing::Values(NotAFile{"DevNull", "/dev/null", "/dev/null: not a regular file"},
                                           NotAFile{"Dot", ".", ".: is a directory"},
                                           NotAFile{"Dash", "-", "-: reading a volume from standard input"},
                                           NotAFile{"Missing", "absent.nrrd", "absent.nrrd: no such file"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Inputs that are there but out of reach: the system's reason, where "no such file" or "no reader
// for this kind of file" was said. Root opens and searches anything, so the permission rows skip.
struct OutOfReach
{
    const char* name;
    const char* path; // under the test folder
    void (*make)(const std::string& dir);
    bool needsPermissions;
    const char* reason;
};

class ConvertOutOfReach : public ::testing::TestWithParam<OutOfReach>
{
};

TEST_P(ConvertOutOfReach, IsRefusedWithTheSystemsReason)
{
    const OutOfReach& c = GetParam();
    if (c.needsPermissions && ::geteuid() == 0) GTEST_SKIP() << "root reads and searches without permission";
    TempDir dir;
    fs::create_directory(dir / "in");
    c.make(dir / "in");
    const auto run = ToolProcess::run("velk-convert", {dir / "tree", dir / c.path});
    std::error_code ignored;
    fs::permissions(dir / "in", fs::perms::owner_all, ignored);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(dir / c.path + ": " + c.reason + "\n"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir / "tree/osgVelk"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvertOutOfReach,
                         ::testing::Values(OutOfReach{"UnreadableNetCdf", "in/flow.nc",
                                                      [](const std::string& d) {
                                                          std::ofstream(d + "/flow.nc") << "CDF\x01";
                                                          fs::permissions(d + "/flow.nc", fs::perms::none);
                                                      },
                                                      true, "Permission denied"},
                                           OutOfReach{"FolderNotSearchable", "in/v.nrrd",
                                                      [](const std::string& d) {
                                                          writeNrrd(d + "/v.nrrd", 1.f);
                                                          fs::permissions(d, fs::perms::owner_read);
                                                      },
                                                      true, "Permission denied"},
                                           OutOfReach{"LinkLoop", "in/loop.nrrd",
                                                      [](const std::string& d) {
                                                          fs::create_symlink("loop2.nrrd", d + "/loop.nrrd");
                                                          fs::create_symlink("loop.nrrd", d + "/loop2.nrrd");
                                                      },
                                                      false, "Too many levels of symbolic links"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertFaults, AFloatCopyPast4GiBIsRefusedBeforeItIsMade)
{
    // The image only claims its size here: the check comes before any voxel is read.
    unsigned char voxel[4] = {0, 0, 0, 0};
    // At 1024 layers the float copy needs 2^30 * 4 = 2^32 bytes, which wraps to 0 in 32 bits. At
    // 1025 it wraps to 4 MiB, which looks like a plausible size, so both the limit itself and a
    // value past it are tried.
    for (int r : {1024, 1025}) {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->setImage(1024, 1024, r, GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, voxel,
                        osg::Image::NO_DELETE);
        std::string error;
        EXPECT_FALSE(ozmTools::VolumeConverter::toScalarFloat(*image, error).valid()) << r;
        EXPECT_NE(error.find("its float copy: dimensions too large"), std::string::npos) << error;
    }
}

TEST(ConvertFaults, AConstantVolumeOfALargeValueGetsARangeFloatCanHold)
{
    // Near 1e8 neighbouring floats are 8 apart, so v + 1 rounds back to v and the range would be
    // empty. At FLT_MAX there is no finite float above v, so the range has to reach downwards.
    for (float v : {7.f, -3.f, 1e8f, -1e8f, 4.611686e18f, FLT_MAX, -FLT_MAX}) {
        float lo = 0.f, hi = 0.f;
        ozmTools::DataTreeWriter::constantRange(v, lo, hi);
        EXPECT_TRUE(std::isfinite(lo) && std::isfinite(hi)) << v;
        EXPECT_GT(hi, lo) << v;
        // Either end may be the value itself: the range normally grows upwards, but for FLT_MAX it
        // can only grow down.
        EXPECT_TRUE(lo == v || hi == v) << v;
        // Far enough apart that the shader's (v - lo) / (hi - lo) is not a rounding accident.
        EXPECT_GT((hi - lo) / std::max(1.f, std::fabs(v)), 1e-4f) << v;
    }
    float lo = 0.f, hi = 0.f;
    ozmTools::DataTreeWriter::constantRange(7.f, lo, hi);
    EXPECT_EQ(hi, 8.f); // small values keep [v, v + 1]
}

// netCDF files written here with the library, one case each.
struct NetCdfCase
{
    const char* name;
    std::function<void(const std::string& path)> write;
    std::vector<std::string> extraArgs;
    int exitCode;
    const char* message; // in the output, "{file}" standing for the input's path
    std::function<void(const std::string& tree)> check = nullptr;
};

void nc(int status)
{
    if (status != NC_NOERR) throw std::runtime_error(nc_strerror(status));
}

// One variable "v" (z 2, y 2, x 2) of `type` in group `group` (root when empty) of a file of
// `format`, with values 0..7 (or `values`) and the attributes `attrs` adds.
void writeVolume(const std::string& path, int format, nc_type type, const std::string& group,
                 const std::function<void(int, int)>& attrs, std::vector<double> values = {})
{
    int ncid = 0, grp = 0, dims[3], var = 0;
    nc(nc_create(path.c_str(), NC_CLOBBER | format, &ncid));
    // Without a group, the file's own id serves as the root group, so the calls below work for
    // both. A group needs the NC_NETCDF4 format, since the classic formats have none.
    grp = ncid;
    if (!group.empty()) nc(nc_def_grp(ncid, group.c_str(), &grp));
    nc(nc_def_dim(grp, "z", 2, &dims[0]));
    nc(nc_def_dim(grp, "y", 2, &dims[1]));
    nc(nc_def_dim(grp, "x", 2, &dims[2]));
    nc(nc_def_var(grp, "v", type, 3, dims, &var));
    // Attributes are added while the file is still in define mode, before nc_enddef ends it.
    if (attrs) attrs(grp, var);
    nc(nc_enddef(ncid));
    if (values.empty())
        for (int i = 0; i < 8; ++i)
            values.push_back(i);
    // Reads eight doubles from the vector whatever its length, so a caller that passes values must
    // pass eight. The library converts them to the variable's type, and nc() throws if one does
    // not fit.
    nc(nc_put_var_double(grp, var, values.data()));
    nc(nc_close(ncid));
}

// Reads the volume of a static tree, where x runs fastest, so element i is the i-th value written.
// It takes eight floats, which fits the 2 x 2 x 2 volumes of writeVolume. A missing image gives an
// empty vector.
std::vector<float> treeVolume(const std::string& tree)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(tree + "/osgVelk/images/flow.osgb");
    if (!image) return {};
    const float* v = reinterpret_cast<const float*>(image->data());
    return std::vector<float>(v, v + 8);
}

class ConvertNetCdf : public ::testing::TestWithParam<NetCdfCase>
{
};

TEST_P(ConvertNetCdf, IsHandled)
{
    const NetCdfCase& c = GetParam();
    TempDir dir;
    const std::string file = dir / "in.nc";
    c.write(file);
    std::vector<std::string> args{dir / "tree", file};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const auto run = ToolProcess::run("velk-convert", args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    std::string message = c.message;
    const std::string::size_type at = message.find("{file}");
    if (at != std::string::npos) message.replace(at, 6, file);
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
    // A failed conversion names the file; a usage error (2) is about the arguments.
    if (c.exitCode == 1) {
        EXPECT_NE(run.output.find(file + ": "), std::string::npos) << run.output;
    }
    if (c.check) c.check(dir / "tree");
}

// Keeps the given fraction from the start of the file, rounded down to whole bytes. The file must
// be closed first, which writeVolume sees to.
void cutFile(const std::string& path, double fraction)
{
    fs::resize_file(path, static_cast<std::uintmax_t>(fraction * static_cast<double>(fs::file_size(path))));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertNetCdf,
    ::testing::Values(
        NetCdfCase{"ClassicCutShort",
                   [](const std::string& p) {
                       writeVolume(p, NC_CLASSIC_MODEL, NC_FLOAT, "", nullptr);
                       cutFile(p, 0.9);
                   },
                   {},
                   1,
                   "the file is cut short: its header declares"},
        NetCdfCase{"Cdf5CutShort",
                   [](const std::string& p) {
                       writeVolume(p, NC_64BIT_DATA, NC_DOUBLE, "", nullptr);
                       cutFile(p, 0.95);
                   },
                   {},
                   1,
                   "the file is cut short"},
        NetCdfCase{"Hdf5CutShort",
                   [](const std::string& p) {
                       writeVolume(p, NC_NETCDF4, NC_FLOAT, "", nullptr);
                       cutFile(p, 0.6);
                   },
                   {},
                   1,
                   "cannot open as netCDF"},
        NetCdfCase{"ScaleFactorOfManyValues",
                   [](const std::string& p) {
                       writeVolume(p, NC_NETCDF4, NC_SHORT, "", [](int g, int v) {
                           const std::vector<double> many(4096, 2.0);
                           nc(nc_put_att_double(g, v, "scale_factor", NC_DOUBLE, many.size(), many.data()));
                       });
                   },
                   {},
                   1,
                   "attribute scale_factor of variable \"v\" must be one number, not 4096 values"},
        NetCdfCase{"AddOffsetAsText",
                   [](const std::string& p) {
                       writeVolume(p, NC_NETCDF4, NC_SHORT, "",
                                   [](int g, int v) { nc(nc_put_att_text(g, v, "add_offset", 3, "1.5")); });
                   },
                   {},
                   1,
                   "attribute add_offset of variable \"v\" must be one number"},
        NetCdfCase{"ScaleFactorInfinite",
                   [](const std::string& p) {
                       writeVolume(p, NC_NETCDF4, NC_SHORT, "", [](int g, int v) {
                           const double inf = INFINITY;
                           nc(nc_put_att_double(g, v, "scale_factor", NC_DOUBLE, 1, &inf));
                       });
                   },
                   {},
                   1,
                   "attribute scale_factor of variable \"v\" is inf, not a finite number"},
        NetCdfCase{"ScaledPastFloat",
                   [](const std::string& p) {
                       writeVolume(p, NC_NETCDF4, NC_DOUBLE, "", nullptr, {0, 1, 2, 3, 4, 5, 6, 1e300});
                   },
                   {},
                   1,
                   "is beyond the range of float"},
        NetCdfCase{"UnsignedBytes",
                   [](const std::string& p) {
                       writeVolume(p, NC_CLASSIC_MODEL, NC_BYTE, "",
                                   [](int g, int v) {
                                       nc(nc_put_att_text(g, v, "_Unsigned", 4, "true"));
                                       const signed char fill = -1; // 255 as read
                                       nc(nc_put_att_schar(g, v, "_FillValue", NC_BYTE, 1, &fill));
                                   },
                                   {0, 1, -56, -128, 127, -1, 6, 7});
                   },
                   {},
                   0,
                   "1 masked points",
                   [](const std::string& tree) {
                       const std::vector<float> v = treeVolume(tree);
                       ASSERT_EQ(v.size(), 8u);
                       EXPECT_EQ(v[2], 200.f);
                       EXPECT_EQ(v[3], 128.f);
                       EXPECT_EQ(v[4], 127.f);
                       EXPECT_TRUE(std::isnan(v[5]));
                   }},
        NetCdfCase{"VariableInAGroupFound",
                   [](const std::string& p) { writeVolume(p, NC_NETCDF4, NC_FLOAT, "ocean", nullptr); },
                   {},
                   0,
                   "static tree",
                   [](const std::string& tree) { EXPECT_EQ(treeVolume(tree).at(7), 7.f); }},
        NetCdfCase{"VariableInAGroupByPath",
                   [](const std::string& p) { writeVolume(p, NC_NETCDF4, NC_FLOAT, "ocean", nullptr); },
                   {"--var", "ocean/v"},
                   0,
                   "static tree"},
        NetCdfCase{"VariableInAGroupByName",
                   [](const std::string& p) { writeVolume(p, NC_NETCDF4, NC_FLOAT, "ocean", nullptr); },
                   {"--var", "v"},
                   0,
                   "static tree"},
        // 1024^3 floats (4 GiB) declared, nothing written: a small file that asks for a step an
        // image cannot hold.
        NetCdfCase{"StepOf4GiB",
                   [](const std::string& p) {
                       int ncid = 0, dims[3], var = 0;
                       nc(nc_create(p.c_str(), NC_CLOBBER | NC_NETCDF4, &ncid));
                       for (int d = 0; d < 3; ++d)
                           nc(nc_def_dim(ncid, std::string(1, static_cast<char>('z' - d)).c_str(), 1024,
                                         &dims[d]));
                       nc(nc_def_var(ncid, "v", NC_FLOAT, 3, dims, &var));
                       nc(nc_close(ncid));
                   },
                   {},
                   1,
                   "variable \"v\": dimensions too large: 1024x1024x1024 voxels of 4 bytes"},
        NetCdfCase{"MissingVariableMentionsGroups",
                   [](const std::string& p) { writeVolume(p, NC_NETCDF4, NC_FLOAT, "ocean", nullptr); },
                   {"--var", "salt"},
                   1,
                   "no variable \"salt\" in the root group or any of its 1 groups (a variable in a group is "
                   "named GROUP/NAME); its volumes are: ocean/v"}),
    [](const auto& info) { return std::string(info.param.name); });

// A full disk met by the writer of the tree, file by file: writes into the named file go to
// /dev/full, so the system's own "No space left on device" comes back.
struct DiskFullAt
{
    const char* name;
    const char* file;    // what fills the disk
    const char* message; // the error ends with it
};

class ConvertDiskFullAt : public ::testing::TestWithParam<DiskFullAt>
{
};

TEST_P(ConvertDiskFullAt, FailsWithTheSystemsReasonAndLeavesNoTree)
{
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << "no /dev/full";
    const std::string name = GetParam().file;
    TempDir dir;
    std::string error;
    bool done = false;
    {
        ozmTools::DataTreeWriter writer(dir / "tree", false);
        // Files are written under a temporary name that holds theirs: ".NAME.xxxxxxxx".
        writer.setWriteFunction([&](int fd, const void* data, std::size_t size) {
            const std::string written = fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename();
            const bool fills = written.rfind("." + name + ".", 0) == 0;
            return ::write(fills ? full : fd, data, size);
        });
        ASSERT_TRUE(writer.prepare(error)) << error;
        done = writer.addVolume(*velktest::makeConstantVolume(4, 4, 4, 2.f), error) && writer.finish(error);
    }
    ::close(full);
    EXPECT_FALSE(done);
    const std::string message = GetParam().message;
    ASSERT_GE(error.size(), message.size()) << error;
    EXPECT_EQ(error.substr(error.size() - message.size()), message) << error;
    EXPECT_EQ(error.find("Invalid argument"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "tree/osgVelk"));
    EXPECT_FALSE(hasLeftovers(dir / "tree"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertDiskFullAt,
    ::testing::Values(
        DiskFullAt{"Volume", "flow.osgb", "/images/flow.osgb: No space left on device"},
        DiskFullAt{"Histogram", "histogram.osgb", "/images/histogram.osgb: No space left on device"},
        DiskFullAt{"Configuration", "velk.ozmConf", "/config/velk.ozmConf: No space left on device"},
        DiskFullAt{"Shader", "raycasterAnimation.fsh",
                   "/shader/raycasterAnimation.fsh: No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

// Values float cannot hold, in the files the converter reads or in its own settings: refused
// with the field named, and no tree is written.
struct BeyondFloat
{
    const char* name;
    std::function<void(const std::string& dir)> write; // in.* into the folder
    const char* input;
    std::vector<std::string> extraArgs;
    int exitCode;
    const char* message;
};

class ConvertBeyondFloat : public ::testing::TestWithParam<BeyondFloat>
{
};

TEST_P(ConvertBeyondFloat, IsRefused)
{
    const BeyondFloat& c = GetParam();
    TempDir dir;
    c.write(dir.path());
    std::vector<std::string> args{dir / "tree", dir / c.input};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const auto run = ToolProcess::run("velk-convert", args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir / "tree/osgVelk")) << run.output;
    if (fs::exists(dir / "tree")) {
        EXPECT_FALSE(hasLeftovers(dir / "tree"));
    }
}

// A 2 x 2 x 2 float NRRD with the given spacings.
void writeSpacedNrrd(const std::string& path, const std::string& spacings)
{
    VolumeFixture::writeFile(path,
                             "NRRD0004\ntype: float\ndimension: 3\nsizes: 2 2 2\nspacings: " + spacings +
                                 "\nendian: little\nencoding: raw\n\n",
                             VolumeFixture::elements(ScalarType::Float32, 8, false));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertBeyondFloat,
    ::testing::Values(
        BeyondFloat{"MetaImageSpacing",
                    [](const std::string& d) {
                        VolumeFixture::writeFile(d + "/in.mha",
                                                 "ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\n"
                                                 "ElementSpacing = 1e39 1 1\nElementType = MET_FLOAT\n"
                                                 "ElementDataFile = LOCAL\n",
                                                 VolumeFixture::elements(ScalarType::Float32, 8, false));
                    },
                    "in.mha",
                    {},
                    1,
                    "in.mha: line 4: ElementSpacing \"1e39 1 1\": a spacing of 1e+39 is beyond the range of "
                    "float"},
        BeyondFloat{
            "NrrdSpacing",
            [](const std::string& d) { writeSpacedNrrd(d + "/in.nrrd", "1e300 1 1"); },
            "in.nrrd",
            {},
            1,
            "in.nrrd: line 5: spacings \"1e300 1 1\": a spacing of 1e+300 is beyond the range of float"},
        BeyondFloat{"Nifti2Pixdim",
                    [](const std::string& d) {
                        VolumeFixture::Nifti n;
                        n.nifti2 = true;
                        n.dims[0] = n.dims[1] = n.dims[2] = 2;
                        n.pixdim[0] = 1e300;
                        std::vector<unsigned char> bytes = VolumeFixture::niftiHeader(n);
                        const auto data = VolumeFixture::elements(ScalarType::Float32, 8, false);
                        bytes.insert(bytes.end(), data.begin(), data.end());
                        VolumeFixture::writeFile(d + "/in.nii", "", bytes);
                    },
                    "in.nii",
                    {},
                    1,
                    "in.nii: pixdim[1]: a spacing of 1e+300 is beyond the range of float"},
        BeyondFloat{"NetCdfCoordinateSpan",
                    [](const std::string& d) {
                        const std::string path = d + "/in.nc";
                        writeVolume(path, NC_NETCDF4, NC_FLOAT, "", nullptr);
                        // A coordinate variable for x, from 0 to 1e300 in one step.
                        int ncid = 0, dim = 0, x = 0;
                        nc(nc_open(path.c_str(), NC_WRITE, &ncid));
                        nc(nc_redef(ncid));
                        nc(nc_inq_dimid(ncid, "x", &dim));
                        nc(nc_def_var(ncid, "x", NC_DOUBLE, 1, &dim, &x));
                        nc(nc_enddef(ncid));
                        const double span[2] = {0.0, 1e300};
                        nc(nc_put_var_double(ncid, x, span));
                        nc(nc_close(ncid));
                    },
                    "in.nc",
                    {"--var", "v"},
                    1,
                    "in.nc: coordinate variable \"x\": a spacing of 1e+300 is beyond the range of float"},
        // Spacing and exaggeration fit each on its own; the box they make does not.
        BeyondFloat{"ExaggeratedBox",
                    [](const std::string& d) { writeSpacedNrrd(d + "/in.nrrd", "1 1 1e33"); },
                    "in.nrrd",
                    {"--vertical-exaggeration", "1e6"},
                    1,
                    "vertical exaggeration 1e+06 on a z spacing of 1e+33: a spacing of 1e+39 is beyond the "
                    "range of float"},
        BeyondFloat{"ExaggerationItself",
                    [](const std::string& d) { writeSpacedNrrd(d + "/in.nrrd", "1 1 1"); },
                    "in.nrrd",
                    {"--vertical-exaggeration", "3e38"},
                    2,
                    "--vertical-exaggeration must be a positive number, not \"3e38\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer's own check, whoever gives it the values: no number that is not a finite float
// reaches the configuration.
struct NotInFloat
{
    const char* name;
    std::function<void(ozmTools::DataTreeWriter& writer)> set;
    const char* message;
};

class DataTreeWriterNotInFloat : public ::testing::TestWithParam<NotInFloat>
{
};

TEST_P(DataTreeWriterNotInFloat, RefusesToWriteTheConfiguration)
{
    TempDir dir;
    std::string error;
    bool done = false;
    {
        ozmTools::DataTreeWriter writer(dir / "tree", false);
        ASSERT_TRUE(writer.prepare(error)) << error;
        GetParam().set(writer);
        done = writer.addVolume(*velktest::makeConstantVolume(4, 4, 4, 2.f), error) && writer.finish(error);
    }
    EXPECT_FALSE(done);
    EXPECT_NE(error.find("cannot write "), std::string::npos) << error;
    EXPECT_NE(error.find("/config/velk.ozmConf: " + std::string(GetParam().message)), std::string::npos)
        << error;
    EXPECT_FALSE(fs::exists(dir / "tree/osgVelk"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataTreeWriterNotInFloat,
    ::testing::Values(
        NotInFloat{"SpacingPastFloat",
                   [](ozmTools::DataTreeWriter& w) { w.setSpacing(osg::Vec3d(1.0, 1e39, 1.0)); },
                   "FLOWFIELD_DATA_SPACING = 1e+39 is not a finite float"},
        NotInFloat{"ExaggerationInfinite",
                   [](ozmTools::DataTreeWriter& w) { w.setVerticalExaggeration(INFINITY); },
                   "FLOWFIELD_VERTICAL_EXAGGERATION = inf is not a finite float"},
        NotInFloat{"StepDurationNaN", [](ozmTools::DataTreeWriter& w) { w.setStepDuration(NAN); },
                   "FLOWFIELD_STEP_DURATION = nan is not a finite float"},
        NotInFloat{"Box", [](ozmTools::DataTreeWriter& w) { w.setSpacing(osg::Vec3d(3e38, 1.0, 1.0)); },
                   "the box's side x (FLOWFIELD_DATA_DIM times FLOWFIELD_DATA_SPACING) = 1.2e+39 is not a "
                   "finite float"},
        NotInFloat{"ExaggeratedBox",
                   [](ozmTools::DataTreeWriter& w) {
                       w.setSpacing(osg::Vec3d(1.0, 1.0, 1e33));
                       w.setVerticalExaggeration(1e6f);
                   },
                   "the box's side z (FLOWFIELD_DATA_DIM times FLOWFIELD_DATA_SPACING times "
                   "FLOWFIELD_VERTICAL_EXAGGERATION) = 4e+39 is not a finite float"}),
    [](const auto& info) { return std::string(info.param.name); });

// The size of the volume of a tree's static step.
std::array<int, 3> treeSize(const std::string& tree)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(tree + "/osgVelk/images/flow.osgb");
    if (!image) return {{0, 0, 0}};
    return {{image->s(), image->t(), image->r()}};
}

// "v" (z 6, y 2, x 2) of floats whose z runs along an unlimited dimension, and its coordinate
// variable z of `type` written for the first five points only: the sixth holds the fill
// value. `attrs` adds attributes to the coordinate.
void writeShortCoordinate(const std::string& path, nc_type type, const std::function<void(int, int)>& attrs)
{
    int ncid = 0, dims[3], z = 0, var = 0;
    nc(nc_create(path.c_str(), NC_CLOBBER | NC_NETCDF4, &ncid));
    nc(nc_def_dim(ncid, "z", NC_UNLIMITED, &dims[0]));
    nc(nc_def_dim(ncid, "y", 2, &dims[1]));
    nc(nc_def_dim(ncid, "x", 2, &dims[2]));
    nc(nc_def_var(ncid, "z", type, 1, dims, &z));
    nc(nc_def_var(ncid, "v", NC_FLOAT, 3, dims, &var));
    if (attrs) attrs(ncid, z);
    nc(nc_enddef(ncid));
    const double levels[5] = {0, 10, 20, 30, 40};
    const std::size_t start[3] = {0, 0, 0}, five = 5, count[3] = {6, 2, 2};
    nc(nc_put_vara_double(ncid, z, start, &five, levels));
    std::vector<double> values(24);
    for (int i = 0; i < 24; ++i)
        values[static_cast<std::size_t>(i)] = i;
    nc(nc_put_vara_double(ncid, var, start, count, values.data()));
    nc(nc_close(ncid));
}

// The six levels stay six, evenly spaced, the data where they were.
void sixEvenLevels(const std::string& tree)
{
    EXPECT_EQ(treeSize(tree), (std::array<int, 3>{{2, 2, 6}}));
    EXPECT_EQ(treeVolume(tree).at(4), 4.f);
}

// Coordinates that are not there: fill values are no coordinates, and the axis falls back to
// an even spacing of 1 with a warning naming the coordinate.
INSTANTIATE_TEST_SUITE_P(
    CoordinatesNotThere, ConvertNetCdf,
    ::testing::Values(
        NetCdfCase{"DefaultFillOfDoubles",
                   [](const std::string& p) { writeShortCoordinate(p, NC_DOUBLE, nullptr); },
                   {},
                   0,
                   "velk-convert: warning: {file}: coordinate variable \"z\" has 1 of its 6 points never "
                   "written (the fill value 9.96921e+36); axis z keeps a spacing of 1\n",
                   sixEvenLevels},
        NetCdfCase{"DefaultFillOfFloats",
                   [](const std::string& p) { writeShortCoordinate(p, NC_FLOAT, nullptr); },
                   {},
                   0,
                   "velk-convert: warning: {file}: coordinate variable \"z\" has 1 of its 6 points never "
                   "written (the fill value 9.96921e+36); axis z keeps a spacing of 1\n",
                   sixEvenLevels},
        NetCdfCase{"OwnFillValue",
                   [](const std::string& p) {
                       writeShortCoordinate(p, NC_DOUBLE, [](int g, int v) {
                           const double fill = 1e6;
                           nc(nc_put_att_double(g, v, "_FillValue", NC_DOUBLE, 1, &fill));
                       });
                   },
                   {},
                   0,
                   "velk-convert: warning: {file}: coordinate variable \"z\" has 1 of its 6 points never "
                   "written (the fill value 1e+06); axis z keeps a spacing of 1\n",
                   sixEvenLevels}),
    [](const auto& info) { return std::string(info.param.name); });

// "v" as writeVolume() has it, with a missing_value attribute of `count` values 100, 101, ...
void writeManyMissingValues(const std::string& path, nc_type type, bool fill, std::size_t count)
{
    writeVolume(path, NC_NETCDF4, type, "", [type, fill, count](int g, int v) {
        std::vector<double> missing(count);
        for (std::size_t i = 0; i < count; ++i)
            missing[i] = 100.0 + static_cast<double>(i);
        nc(nc_put_att_double(g, v, "missing_value", type, missing.size(), missing.data()));
        if (fill) {
            const double f = -999.0;
            nc(nc_put_att_double(g, v, "_FillValue", type, 1, &f));
        }
    });
}

// Quiet oddities: what is read past or refused says so.
INSTANTIATE_TEST_SUITE_P(
    QuietOddities, ConvertNetCdf,
    ::testing::Values(
        NetCdfCase{"MissingValuesPastTheLimitBesideAFill",
                   [](const std::string& p) { writeManyMissingValues(p, NC_FLOAT, true, 1024); },
                   {},
                   0,
                   "velk-convert: warning: {file}: variable \"v\": its missing_value attribute holds 1024 "
                   "values, more than the 1023 it may hold, and is ignored; the fill value -999 and NaN mark "
                   "masked points\n",
                   [](const std::string& tree) { EXPECT_EQ(treeVolume(tree).at(7), 7.f); }},
        NetCdfCase{"MissingValuesPastTheLimitAlone",
                   [](const std::string& p) { writeManyMissingValues(p, NC_SHORT, false, 2000); },
                   {},
                   0,
                   "velk-convert: warning: {file}: variable \"v\": its missing_value attribute holds 2000 "
                   "values, more than the 1023 it may hold, and is ignored; only NaN marks masked points\n"},
        NetCdfCase{"MissingValuesWithinTheLimit",
                   [](const std::string& p) { writeManyMissingValues(p, NC_FLOAT, false, 1023); },
                   {},
                   0,
                   "static tree",
                   [](const std::string& tree) { EXPECT_EQ(treeVolume(tree).at(7), 7.f); }},
        NetCdfCase{"ExaggerationThatIsZeroAsAFloat",
                   [](const std::string& p) { writeVolume(p, NC_NETCDF4, NC_FLOAT, "", nullptr); },
                   {"--vertical-exaggeration", "1e-50"},
                   2,
                   "velk-convert: --vertical-exaggeration \"1e-50\" is too small for a float; the smallest "
                   "is 1.17549e-38\n"},
        NetCdfCase{"ExaggerationBelowTheSmallestFloat",
                   [](const std::string& p) { writeVolume(p, NC_NETCDF4, NC_FLOAT, "", nullptr); },
                   {"--vertical-exaggeration", "1e-40"},
                   2,
                   "velk-convert: --vertical-exaggeration \"1e-40\" is too small for a float; the smallest "
                   "is 1.17549e-38\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A source that changes while it is converted: the file is changed through the progress
// callback just before its second step is read.
struct ChangingSource
{
    const char* name;
    int format;
    std::function<void(const std::string& path)> change;
    // The error, from the file and its sizes before and after the change.
    std::function<std::string(const std::string& file, std::uintmax_t before, std::uintmax_t after)> message;
};

// "v" of (time `steps`, z 2, y 2, x 2) floats, step k's values 100 k + i.
void writeSeries(const std::string& path, int format, int steps)
{
    int ncid = 0, dims[4], var = 0;
    nc(nc_create(path.c_str(), NC_CLOBBER | format, &ncid));
    nc(nc_def_dim(ncid, "time", NC_UNLIMITED, &dims[0]));
    nc(nc_def_dim(ncid, "z", 2, &dims[1]));
    nc(nc_def_dim(ncid, "y", 2, &dims[2]));
    nc(nc_def_dim(ncid, "x", 2, &dims[3]));
    nc(nc_def_var(ncid, "v", NC_FLOAT, 4, dims, &var));
    nc(nc_enddef(ncid));
    std::vector<double> values;
    for (int k = 0; k < steps; ++k)
        for (int i = 0; i < 8; ++i)
            values.push_back(100.0 * k + i);
    const std::size_t start[4] = {0, 0, 0, 0};
    const std::size_t count[4] = {static_cast<std::size_t>(steps), 2, 2, 2};
    nc(nc_put_vara_double(ncid, var, start, count, values.data()));
    nc(nc_close(ncid));
}

std::string shrank(const std::string& file, std::uintmax_t before, std::uintmax_t after)
{
    return file + ": step 2 of 3: the file shrank from " + std::to_string(before) + " to " +
           std::to_string(after) + " bytes while it was read";
}

class ConvertChangingSource : public ::testing::TestWithParam<ChangingSource>
{
};

TEST_P(ConvertChangingSource, FailsNamingTheFileAndTheStep)
{
    const ChangingSource& c = GetParam();
    TempDir dir;
    const std::string file = dir / "in.nc";
    writeSeries(file, c.format, 3);
    ozmTools::VolumeConverter converter(dir / "tree");
    std::uintmax_t before = 0, after = 0;
    converter.setProgress([&](unsigned int done, unsigned int, const std::string& current) {
        if (done != 1 || current != file || before != 0) return;
        before = fs::file_size(file);
        c.change(file);
        std::error_code gone;
        after = fs::file_size(file, gone);
    });
    std::string error;
    EXPECT_FALSE(converter.convert({file}, error));
    ASSERT_NE(before, 0u) << "the file was never changed";
    EXPECT_EQ(error, c.message(file, before, after));
    EXPECT_FALSE(fs::exists(dir / "tree/osgVelk"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertChangingSource,
    ::testing::Values(
        // The library reads the records that are gone as zeros, or as the fill value.
        ChangingSource{"ClassicCutAtItsLastStep", NC_CLASSIC_MODEL,
                       [](const std::string& p) { fs::resize_file(p, fs::file_size(p) - 32); }, shrank},
        ChangingSource{"Classic64BitOffsetCutInTheMiddle", NC_64BIT_OFFSET,
                       [](const std::string& p) { cutFile(p, 0.5); }, shrank},
        ChangingSource{"Cdf5Emptied", NC_64BIT_DATA, [](const std::string& p) { fs::resize_file(p, 0); },
                       shrank},
        ChangingSource{"Hdf5CutShort", NC_NETCDF4, [](const std::string& p) { cutFile(p, 0.6); }, shrank},
        ChangingSource{"Removed", NC_CLASSIC_MODEL, [](const std::string& p) { fs::remove(p); },
                       [](const std::string& file, std::uintmax_t, std::uintmax_t) {
                           return file + ": step 2 of 3: the file went away while it was read";
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertFaults, ASeriesFileWithFewerStepsThanCountedIsRefused)
{
    TempDir dir;
    const std::string first = dir / "a.nc", second = dir / "b.nc";
    writeSeries(first, NC_NETCDF4, 2);
    writeSeries(second, NC_NETCDF4, 2);
    ozmTools::VolumeConverter converter(dir / "tree");
    // Rewritten while the first file is converted, after every file was counted.
    converter.setProgress([&](unsigned int done, unsigned int, const std::string&) {
        if (done == 1) writeSeries(second, NC_NETCDF4, 1);
    });
    std::string error;
    EXPECT_FALSE(converter.convert({first, second}, error));
    EXPECT_EQ(error, second + ": has 1 step now, 2 steps when the files were counted; it changed during "
                              "the conversion");
    EXPECT_FALSE(fs::exists(dir / "tree/osgVelk"));
}

// Resampling uneven coordinates: at most maxSize points along an axis, and within a memory
// budget unless the caller lifts it (0).
struct Resampling
{
    const char* name;
    std::array<std::vector<double>, 3> coordinates; // x, y, z; empty: none
    std::array<int, 3> stored;
    unsigned int maxSize;
    std::uint64_t budget;
    std::array<int, 3> dimensions;
    std::vector<std::string> warnings;
};

class ConvertResampling : public ::testing::TestWithParam<Resampling>
{
};

TEST_P(ConvertResampling, KeepsTheVolumeWithinItsLimits)
{
    const Resampling& c = GetParam();
    std::array<ozmTools::NetCdfVolumeSource::Axis, 3> axes;
    for (int i = 0; i < 3; ++i) {
        axes[i].name = std::string(1, static_cast<char>('x' + i));
        axes[i].values = c.coordinates[i];
    }
    const ozmTools::GridGeometry grid(axes, c.stored, c.maxSize, c.budget);
    EXPECT_EQ(grid.dimensions(c.stored), c.dimensions);
    EXPECT_EQ(grid.warnings(), c.warnings);
}

const std::vector<double> kTinyStep = {0.0, 0.001, 1.0}; // 1001 points at its finest step

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertResampling,
    ::testing::Values(
        // 27 voxels would become 1001^3 floats (4 GB).
        Resampling{"TinyStepsKeptWithinTheBudget",
                   {{kTinyStep, kTinyStep, kTinyStep}},
                   {{3, 3, 3}},
                   1024,
                   ozmTools::GridGeometry::DefaultBudget,
                   {{645, 645, 645}},
                   {"resampling onto 1001x1001x1001 points would take 4012012004 bytes of floats, more than "
                    "the 1073741824 allowed; resampled onto 645x645x645 (1073344500 bytes) instead "
                    "(--max-size N lifts the limit)"}},
        Resampling{"BudgetLifted",
                   {{kTinyStep, kTinyStep, kTinyStep}},
                   {{3, 3, 3}},
                   1024,
                   0,
                   {{1001, 1001, 1001}},
                   {}},
        Resampling{
            "OnlyTheResampledAxisGivesWay",
            {{{}, {}, kTinyStep}},
            {{600, 600, 3}},
            1024,
            ozmTools::GridGeometry::DefaultBudget,
            {{600, 600, 745}},
            {"resampling onto 600x600x1001 points would take 1441440000 bytes of floats, more than the "
             "1073741824 allowed; resampled onto 600x600x745 (1072800000 bytes) instead (--max-size N "
             "lifts the limit)"}},
        Resampling{"PastMaxSize",
                   {{{}, {}, kTinyStep}},
                   {{3, 3, 3}},
                   100,
                   ozmTools::GridGeometry::DefaultBudget,
                   {{3, 3, 100}},
                   {"resampled z (\"z\") coarser than its finest step, which needs 1001 even points: at most "
                    "100 along an axis (--max-size)"}},
        Resampling{"WithinEveryLimit",
                   {{{}, {}, {0.0, 10.0, 30.0, 60.0}}},
                   {{3, 3, 4}},
                   1024,
                   ozmTools::GridGeometry::DefaultBudget,
                   {{3, 3, 7}},
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertFaults, AResampledStepPastTheBudgetIsMadeSmallerWithAWarning)
{
    TempDir dir;
    const std::string file = dir / "tiny.nc";
    NetCdfFixture::Variable v{"v", false, NC_FLOAT, std::vector<double>(27, 1.0)};
    NetCdfFixture::write(file, 1, 3, 3, 3, {v}, {{"z", kTinyStep}, {"y", kTinyStep}, {"x", kTinyStep}});
    ozmTools::VolumeConverter converter(dir / "tree");
    converter.setResampleBudget(4096);
    std::string error;
    ASSERT_TRUE(converter.convert({file}, error)) << error;
    EXPECT_EQ(converter.writer().dimensions(), (std::array<int, 3>{{10, 10, 10}}));
    EXPECT_EQ(converter.warnings(),
              std::vector<std::string>{file +
                                       ": resampling onto 1001x1001x1001 points would take 4012012004 bytes "
                                       "of floats, more than the 4096 allowed; resampled onto 10x10x10 (4000 "
                                       "bytes) instead (--max-size N lifts the limit)"});
}

TEST(ConvertFaults, AVerticalExaggerationThatIsNoPositiveFloatIsRefused)
{
    TempDir dir;
    writeNrrd(dir / "a.nrrd", 0.f);
    for (float bad : {-2.f, NAN, INFINITY, 1e-40f}) {
        ozmTools::VolumeConverter converter(dir / "tree");
        converter.setVerticalExaggeration(bad);
        std::string error;
        EXPECT_FALSE(converter.convert({dir / "a.nrrd"}, error)) << bad;
        std::ostringstream expected;
        expected << "vertical exaggeration " << bad << " is not a positive number a float can hold";
        EXPECT_EQ(error, expected.str());
        EXPECT_FALSE(fs::exists(dir / "tree/osgVelk"));
    }
}

} // namespace
