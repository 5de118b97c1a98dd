// velk-convert against the faults of hostile or unlucky input: outputs that are inputs, runs
// that fail or stop over an existing tree, a full disk, names that are not UTF-8, inputs that
// are not files, volumes past what an image can hold, and netCDF files that are cut short,
// packed wrongly, unsigned by convention or kept in groups.
#include "ToolProcess.h"
#include "VolumeFixture.h"

#include "convert/DataTreeWriter.h"
#include "convert/VolumeConverter.h"
#include "ozmConf/ConfigManager.h"

#include <osgDB/ReadFile>

#include <gtest/gtest.h>
#include <netcdf.h>

#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

namespace fs = std::filesystem;
using ozmIO::ScalarType;
using velktest::TempDir;
using velktest::ToolProcess;
using velktest::VolumeFixture;

namespace {

// A 3 x 4 x 5 float NRRD whose element i is base + i.
void writeNrrd(const std::string& path, float base)
{
    std::vector<unsigned char> data(60 * 4);
    for (int i = 0; i < 60; ++i) {
        const float v = base + static_cast<float>(i);
        std::memcpy(data.data() + 4 * i, &v, 4);
    }
    VolumeFixture::writeFile(
        path, "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\n\n", data);
}

std::string bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

float firstVoxel(const std::string& path)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
    return image && image->getDataType() == GL_FLOAT ? *reinterpret_cast<const float*>(image->data()) : NAN;
}

// Everything under a tree, path -> hash of its bytes, to see that a failed run left it alone.
std::map<std::string, std::size_t> snapshot(const std::string& root)
{
    std::map<std::string, std::size_t> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] =
                std::hash<std::string>()(bytesOf(e.path().string()));
    }
    return files;
}

bool hasLeftovers(const std::string& root)
{
    for (const auto& e : fs::directory_iterator(root)) {
        if (e.path().filename().string().rfind(".osgVelk-new", 0) == 0) return true;
    }
    return false;
}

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
    void SetUp() override
    {
        for (int k = 0; k < 3; ++k) {
            inputs.push_back(dir / ("s" + std::to_string(k) + ".nrrd"));
            writeNrrd(inputs.back(), 100.f * k);
        }
        std::vector<std::string> args{out};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const auto run = ToolProcess::run("velk-convert", args);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        before = snapshot(out);
    }
    std::string step(int k) const
    {
        char name[64];
        std::snprintf(name, sizeof name, "/osgVelk/osgQuillOut/flow_%04d.osgb", k);
        return out + name;
    }
    void expectUnchanged(const ToolProcess::Result& run)
    {
        EXPECT_EQ(snapshot(out), before) << run.output;
        EXPECT_FALSE(hasLeftovers(out)) << run.output;
    }

    TempDir dir;
    std::string out = dir / "tree";
    std::vector<std::string> inputs;
    std::map<std::string, std::size_t> before;
};

TEST_F(ExistingTree, ItsOwnStepsAsInputsAreRefusedAndTheTreeStays)
{
    // The steps in another order, into the tree they come from.
    const auto run = ToolProcess::run("velk-convert", {out, step(2), step(0), step(1)});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(step(2) + ": is a file of the output tree"), std::string::npos) << run.output;
    expectUnchanged(run);
    // Through another spelling of the same path as well.
    const auto other = ToolProcess::run(
        "velk-convert", {dir / "./tree/", dir / "tree/osgVelk/../osgVelk/images/histogram.osgb"});
    EXPECT_EQ(other.exitCode, 1) << other.output;
    EXPECT_NE(other.output.find("is a file of the output tree"), std::string::npos) << other.output;
}

TEST_F(ExistingTree, ReplacedWholeByASuccessfulRun)
{
    // Reordered copies taken out of the tree first: allowed, and the result is the new order.
    fs::create_directories(dir / "copies");
    for (int k = 0; k < 3; ++k)
        fs::copy_file(step(k), dir / ("copies/" + std::to_string(k) + ".osgb"));
    const auto run = ToolProcess::run("velk-convert", {out, dir / "copies/2.osgb", dir / "copies/0.osgb"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(firstVoxel(step(0)), 200.f);
    EXPECT_EQ(firstVoxel(step(1)), 0.f);
    // No step of the earlier, longer series is left behind.
    EXPECT_FALSE(fs::exists(step(2)));
    EXPECT_FALSE(hasLeftovers(out));
    EXPECT_EQ(fs::status(out + "/osgVelk").permissions() & fs::perms::others_read, fs::perms::others_read);
}

TEST_F(ExistingTree, AFailureHalfWayLeavesTheOldTree)
{
    VolumeFixture::writeFile(
        dir / "bad.nrrd",
        "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\n\n",
        VolumeFixture::elements(ScalarType::Float32, 10, false));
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
};

class ExistingTreeDiskFull : public ExistingTree, public ::testing::WithParamInterface<FullDisk>
{
};

TEST_P(ExistingTreeDiskFull, FailsNamingTheFileAndLeavesTheOldTree)
{
    const std::string prefix = "trap '' XFSZ; prlimit --fsize=" + std::to_string(GetParam().limit) + " -- ";
    const auto run = ToolProcess::run("velk-convert", {out, inputs[1], inputs[0]}, prefix);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("not found"), std::string::npos) << run.output;
    expectUnchanged(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExistingTreeDiskFull,
                         ::testing::Values(FullDisk{"WhileWritingAVolume", 200, "cannot write "},
                                           // Volumes, histogram and configuration fit; a shader does not.
                                           FullDisk{"WhileCopyingShaders", 4096, "cannot copy shader "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExistingTree, AnInterruptedRunLeavesTheOldTree)
{
    volatile std::sig_atomic_t stop = 0;
    std::string error;
    {
        ozmTools::VolumeConverter converter(out);
        converter.setCancelFlag(&stop);
        // Stopped as the second step begins, as a Ctrl+C would.
        converter.setProgress([&](unsigned int done, unsigned int, const std::string&) {
            if (done == 1) stop = 1;
        });
        EXPECT_FALSE(converter.convert({inputs[2], inputs[1], inputs[0]}, error));
        EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
    }
    // The writer goes with the converter; so does its unfinished tree.
    EXPECT_EQ(snapshot(out), before);
}

TEST(ConvertFaults, NamesThatAreNotUtf8AreEscapedInTheConfiguration)
{
    TempDir dir;
    const std::string name = dir / std::string("caf\xE9\x01\r\tstep.nrrd");
    writeNrrd(name, 1.f);
    const std::string utf8 = dir / "Stra\xC3\x9F"
                                   "e.nrrd";
    writeNrrd(utf8, 2.f);
    const auto run = ToolProcess::run("velk-convert", {dir / "tree", name, utf8});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_NE(loadTree(dir / "tree"), nullptr) << bytesOf(dir / "tree/osgVelk/config/velk.ozmConf");
    const std::string config = bytesOf(dir / "tree/osgVelk/config/velk.ozmConf");
    EXPECT_NE(config.find("caf\\xE9\\x01\\x0D\tstep.nrrd"), std::string::npos) << config;
    EXPECT_NE(config.find("Stra\xC3\x9F"
                          "e.nrrd"),
              std::string::npos)
        << config;
    EXPECT_EQ(ozmTools::DataTreeWriter::commentText("\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80 ok"),
              "\\xC0\\xAF\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80 ok"); // overlong, surrogate, past U+10FFFF
}

struct NotAFile
{
    const char* name;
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
    for (float v : {7.f, -3.f, 1e8f, -1e8f, 4.611686e18f, FLT_MAX, -FLT_MAX}) {
        float lo = 0.f, hi = 0.f;
        ozmTools::DataTreeWriter::constantRange(v, lo, hi);
        EXPECT_TRUE(std::isfinite(lo) && std::isfinite(hi)) << v;
        EXPECT_GT(hi, lo) << v;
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
    const char* message; // in the output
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
    grp = ncid;
    if (!group.empty()) nc(nc_def_grp(ncid, group.c_str(), &grp));
    nc(nc_def_dim(grp, "z", 2, &dims[0]));
    nc(nc_def_dim(grp, "y", 2, &dims[1]));
    nc(nc_def_dim(grp, "x", 2, &dims[2]));
    nc(nc_def_var(grp, "v", type, 3, dims, &var));
    if (attrs) attrs(grp, var);
    nc(nc_enddef(ncid));
    if (values.empty())
        for (int i = 0; i < 8; ++i)
            values.push_back(i);
    nc(nc_put_var_double(grp, var, values.data()));
    nc(nc_close(ncid));
}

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
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    if (c.exitCode != 0) {
        EXPECT_NE(run.output.find(file + ": "), std::string::npos) << run.output;
    }
    if (c.check) c.check(dir / "tree");
}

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
                   "named GROUP/NAME)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
