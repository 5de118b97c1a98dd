// The sample-data generator: complete trees with typed keys, volumes inside the data range,
// a histogram over every voxel, a moving and looping series, clean failures.
#include "ToolProcess.h"

#include "convert/DataTreeWriter.h"
#include "ozmConf/ConfigManager.h"

#include <osg/Image>
#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>

namespace fs = std::filesystem;
using velktest::TempDir;
using velktest::ToolProcess;

namespace {

struct KeyType
{
    const char* key;
    osg::Uniform::Type type; // UNDEFINED: a string
};

// Every key the viewer reads, plus the playback keys, with the type the viewer reads it as.
const KeyType Keys[] = {
    {"USE_SINGLE_VOLUME_TEXTURE", osg::Uniform::BOOL},
    {"SINGLE_VOLUME_TEXTURE", osg::Uniform::UNDEFINED},
    {"FLOWFIELD_DATA_MIN", osg::Uniform::FLOAT},
    {"FLOWFIELD_DATA_MAX", osg::Uniform::FLOAT},
    {"FLOWFIELD_DATA_FILE_BASE_NAME", osg::Uniform::UNDEFINED},
    {"FLOWFIELD_DATA_FILE_TOKEN", osg::Uniform::UNDEFINED},
    {"FLOWFIELD_DATA_NUM_FILES", osg::Uniform::UNSIGNED_INT},
    {"FLOWFIELD_DATA_DIM", osg::Uniform::FLOAT_VEC3},
    {"FLOWFIELD_RING_SIZE", osg::Uniform::UNSIGNED_INT},
    {"FLOWFIELD_PRELOADTIME", osg::Uniform::FLOAT},
    {"FLOWFIELD_STEP_DURATION", osg::Uniform::FLOAT},
    {"FLOWFIELD_LOOP", osg::Uniform::BOOL},
    {"FLOWFIELD_HIST_MIN", osg::Uniform::FLOAT},
    {"FLOWFIELD_HIST_MAX", osg::Uniform::FLOAT},
    {"FLOWFIELD_HIST_DATA_FILE_NAME", osg::Uniform::UNDEFINED},
};

// Returns NaN when the key is missing or its uniform can't be read as a float. NaN fails ordered
// and equality comparisons, so the caller's checks fail without a null pointer being followed.
float uniformFloat(ozmConf::Configuration* c, const char* key)
{
    float v = NAN;
    osg::Uniform* u = c->getUniform(key);
    if (u) u->get(v);
    return v;
}

// Treats the pixels as tightly packed floats, which fits a single-channel GL_FLOAT image only. The
// cast makes the whole product a std::size_t, so it doesn't overflow int.
std::vector<float> values(const osg::Image& image)
{
    const float* v = reinterpret_cast<const float*>(image.data());
    return std::vector<float>(v, v + static_cast<std::size_t>(image.s()) * image.t() * image.r());
}

// Both vectors must have the same length, since the loop follows the first, and must not be empty,
// since the sum is divided by that length.
double meanAbsDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::fabs(a[i] - b[i]);
    return sum / static_cast<double>(a.size());
}

// The step count is passed to the tool for both kinds, but the static case expects a single file
// whatever the count.
struct TreeCase
{
    const char* kind;
    unsigned int steps; // files the tree holds
};

class SampleTree : public ::testing::TestWithParam<TreeCase>
{
};

} // namespace

// Runs the tool once, then checks its tree from the outside in: shaders, configuration keys,
// volumes, histogram and, for a series, the motion between steps. The later parts take their file
// names and range from the configuration, so the key checks have to come first.
TEST_P(SampleTree, IsCompleteAndConsistent)
{
    const TreeCase tc = GetParam();
    const bool series = std::string(tc.kind) == "series";
    TempDir dir;
    const std::string out = dir / "tree";
    const auto run =
        ToolProcess::run("velk-sample", {out, tc.kind, "--size", "16", "--steps", std::to_string(tc.steps)});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const fs::path root = fs::path(out) / "osgVelk";
    for (const char* shader :
         {"raycaster.vsh", "raycaster.fsh", "raycasterAnimation.vsh", "raycasterAnimation.fsh"}) {
        EXPECT_TRUE(fs::is_regular_file(root / "shader" / shader)) << shader;
    }

    ozmConf::ConfigManager* manager = ozmConf::ConfigManager::instance(true);
    ASSERT_TRUE(manager->loadConfig((root / "config" / "velk.ozmConf").string()));
    ozmConf::Configuration* config = manager->getConfig();
    ASSERT_NE(config, nullptr);
    for (const KeyType& k : Keys) {
        if (k.type == osg::Uniform::UNDEFINED) {
            std::string s;
            EXPECT_TRUE(config->getString(k.key, s)) << k.key;
            EXPECT_FALSE(s.empty()) << k.key;
        } else {
            osg::Uniform* u = config->getUniform(k.key);
            // An assertion and not an expectation, because the pointer is used on the next line
            // and the code after the loop fetches some of these keys without testing for null.
            ASSERT_NE(u, nullptr) << k.key;
            EXPECT_EQ(u->getType(), k.type) << k.key << " is " << config->typeName(k.key);
        }
    }
    bool single = !series;
    config->getUniform("USE_SINGLE_VOLUME_TEXTURE")->get(single);
    EXPECT_EQ(single, !series);
    unsigned int files = 0;
    config->getUniform("FLOWFIELD_DATA_NUM_FILES")->get(files);
    EXPECT_EQ(files, series ? tc.steps : 1u);
    osg::Vec3f dim;
    config->getUniform("FLOWFIELD_DATA_DIM")->get(dim);
    EXPECT_EQ(dim, osg::Vec3f(16.f, 16.f, 16.f));

    const float lo = uniformFloat(config, "FLOWFIELD_DATA_MIN");
    const float hi = uniformFloat(config, "FLOWFIELD_DATA_MAX");
    // Also fails when either value is NaN. The strict order matters further down, where the least
    // motion allowed is a fraction of hi - lo.
    ASSERT_LT(lo, hi);

    std::vector<std::string> volumes;
    if (series) {
        std::string base, token;
        config->getString("FLOWFIELD_DATA_FILE_BASE_NAME", base);
        config->getString("FLOWFIELD_DATA_FILE_TOKEN", token);
        EXPECT_EQ(base + token, "flow_####.osgb");
        for (unsigned int s = 0; s < tc.steps; ++s) {
            char name[32];
            // The four # of the token stand for the step number, counted from 0 and padded with
            // zeros, so step 3 is flow_0003.osgb. Even a ten-digit number gives 20 characters and
            // fits the buffer.
            std::snprintf(name, sizeof name, "flow_%04u.osgb", s);
            volumes.push_back((root / "osgQuillOut" / name).string());
        }
        EXPECT_FALSE(fs::exists(root / "osgQuillOut" / "flow_0099.osgb"));
    } else {
        std::string name;
        config->getString("SINGLE_VOLUME_TEXTURE", name);
        volumes.push_back((root / "images" / name).string());
    }

    // Starting from the infinities lets the first ordinary voxel set both limits. A NaN voxel
    // would change neither, because the comparisons inside min and max are false for it.
    float seenMin = INFINITY, seenMax = -INFINITY;
    std::vector<std::vector<float>> steps;
    for (const std::string& path : volumes) {
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
        ASSERT_TRUE(image.valid()) << path;
        EXPECT_EQ(image->s(), 16);
        EXPECT_EQ(image->t(), 16);
        EXPECT_EQ(image->r(), 16);
        EXPECT_EQ(image->getPixelFormat(), static_cast<GLenum>(GL_LUMINANCE));
        EXPECT_EQ(image->getDataType(), static_cast<GLenum>(GL_FLOAT));
        steps.push_back(values(*image));
        for (float v : steps.back()) {
            seenMin = std::min(seenMin, v);
            seenMax = std::max(seenMax, v);
        }
    }
    // The range is the series' own (so the keys can be trusted), not merely a bound.
    EXPECT_EQ(seenMin, lo);
    EXPECT_EQ(seenMax, hi);

    std::string histName;
    ASSERT_TRUE(config->getString("FLOWFIELD_HIST_DATA_FILE_NAME", histName));
    osg::ref_ptr<osg::Image> hist = osgDB::readRefImageFile((root / "images" / histName).string());
    ASSERT_TRUE(hist.valid());
    // 2048 bytes are 512 bins of 4 bytes. This has to hold before the sums below read 512 floats
    // from the raw pointer.
    ASSERT_GE(hist->getTotalSizeInBytes(), 2048u);
    const float* bins = reinterpret_cast<const float*>(hist->data());
    const double total = std::accumulate(bins, bins + 512, 0.0);
    // Each volume adds 16 * 16 * 16 = 4096 voxels, so a static tree must total 4096 and a series
    // of three 12288. A voxel left out or counted twice changes the sum.
    EXPECT_EQ(total, 16.0 * 16 * 16 * volumes.size());
    const float histMax = uniformFloat(config, "FLOWFIELD_HIST_MAX");
    EXPECT_GT(histMax, 0.f);
    // The key may be lower than the tallest bin, so only an upper limit is checked.
    EXPECT_LE(histMax, *std::max_element(bins, bins + 512));
    EXPECT_EQ(uniformFloat(config, "FLOWFIELD_HIST_MIN"), 0.f);

    if (series) {
        // Every step moves, and the last step leads back to the first about as smoothly.
        double largest = 0.0;
        for (std::size_t s = 1; s < steps.size(); ++s) {
            const double d = meanAbsDifference(steps[s - 1], steps[s]);
            // The mean change per voxel must exceed a thousandth of the data range, so two
            // identical neighbouring steps fail.
            EXPECT_GT(d, 1e-3 * (hi - lo)) << "steps " << s - 1 << " and " << s;
            largest = std::max(largest, d);
        }
        // The jump from the last step to the first is measured against the largest change between
        // neighbours: if that is 0.2, the jump must stay below 0.3.
        EXPECT_LT(meanAbsDifference(steps.back(), steps.front()), 1.5 * largest);
    }
}

// The step count is part of the test name because names must be unique within a suite and "series"
// occurs twice.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SampleTree, ::testing::Values(TreeCase{"static", 3}, TreeCase{"series", 3}, TreeCase{"series", 5}),
    [](const auto& info) { return std::string(info.param.kind) + std::to_string(info.param.steps); });

// One failing command line with its expected outcome. In the cases below, exit code 2 goes with
// arguments the tool rejects and 1 with a directory it can't create.
struct BadArgs
{
    const char* name;
    std::vector<std::string> args; // "@" stands for a fresh output directory
    int exitCode;
    const char* message;
};

class SampleBadArguments : public ::testing::TestWithParam<BadArgs>
{
};

TEST_P(SampleBadArguments, FailCleanly)
{
    const BadArgs& c = GetParam();
    TempDir dir;
    std::vector<std::string> args;
    // The temporary directory exists only while a test runs, so the table holds a placeholder that
    // is replaced here.
    for (const std::string& a : c.args)
        args.push_back(a == "@" ? dir / "out" : a);
    const auto run = ToolProcess::run("velk-sample", args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    // The expected text may appear anywhere in the output, so the table can hold just the stable
    // part of a message, such as "--size must be".
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // A rejected command must not leave a configuration that looks like a finished tree.
    EXPECT_FALSE(fs::exists(fs::path(dir / "out") / "osgVelk" / "config" / "velk.ozmConf"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SampleBadArguments,
    ::testing::Values(
        BadArgs{"NoOutput", {}, 2, "no output directory given"},
        BadArgs{"UnknownKind", {"@", "movie"}, 2, "the kind must be static or series"},
        BadArgs{"SizeNotANumber", {"@", "static", "--size", "big"}, 2, "--size must be"},
        BadArgs{"SizeTooSmall", {"@", "static", "--size", "1"}, 2, "--size must be"},
        BadArgs{"SizeMissing", {"@", "static", "--size"}, 2, "--size needs a value"},
        BadArgs{"OneStep", {"@", "series", "--steps", "1"}, 2, "--steps must be"},
        BadArgs{"UnknownOption", {"@", "--colour"}, 2, "unknown option"},
        BadArgs{"ExtraArgument", {"@", "static", "more"}, 2, "unexpected argument"},
        BadArgs{"LargeWithoutBricks", {"@", "--size", "1024"}, 2, "from 4 to 512, not \"1024\""},
        BadArgs{"TooLargeForBricks", {"@", "--bricks", "--size", "4097"}, 2, "from 4 to 4096"},
        BadArgs{"BricksSeries", {"@", "series", "--bricks"}, 2, "--bricks writes a static tree"},
        BadArgs{"UnknownCodec", {"@", "--bricks", "--codec", "lz4"}, 2, "--codec must be zfp or zstd"},
        BadArgs{
            "OutputUnderAFile", {"/dev/null/tree", "static", "--size", "8"}, 1, "cannot create directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SampleBricks, WritesAStoreAsTheStaticVolume)
{
    TempDir dir;
    const auto run =
        ToolProcess::run("velk-sample", {dir / "out", "--size", "20", "--bricks", "--threads", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const fs::path images = fs::path(dir / "out") / "osgVelk" / "images";
    EXPECT_TRUE(fs::is_regular_file(images / "flow.bricks" / "index.toml"));
    EXPECT_TRUE(fs::is_regular_file(images / "flow.bricks" / "level0.bin"));
    EXPECT_FALSE(fs::exists(images / "flow.osgb"));
    // The same data range as the volume written whole.
    const auto whole = ToolProcess::run("velk-sample", {dir / "whole", "--size", "20"});
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    const auto range = [](const std::string& output) { return output.substr(output.find("data range")); };
    EXPECT_EQ(range(run.output), range(whole.output));
}
