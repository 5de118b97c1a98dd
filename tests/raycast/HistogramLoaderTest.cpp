/*
 * Checks how HistogramLoader turns a stored row of 512 counts into bar heights for a 512-high
 * canvas, and what it leaves behind when the configuration or the file is unusable. The fixture
 * fills a configuration with a range of 0 to 1000 and a file name. A test writes an image into a
 * temporary tree, then builds a loader, whose constructor already reads the file. Image,
 * environment and log capture therefore have to be in place before the loader exists. A
 * configuration error gives a null histogram, while a bad or absent file gives one full of zeros.
 */
#include "raycast/HistogramLoader.h"
#include "ozmConf/Configuration.h"

#include "NotifyCapture.h"
#include "TestTree.h"

#include <osg/Image>
#include <osg/Uniform>
#include <osgDB/Registry>

#include <gtest/gtest.h>

#include <cstdint>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using velktest::NotifyCapture;
using velktest::ScopedEnv;
using velktest::TestTree;

namespace {

// A bare name without a folder, so the same name can be written in two places and the folder alone
// decides which file is read.
const char* const kName = "hist.osgb";

// A one-row float image holding `values` as its pixel data.
osg::ref_ptr<osg::Image> floatRow(const std::vector<float>& values)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // One luminance float per value makes the row 4 bytes a bin: 512 values are 2048 bytes, and
    // the short files below are measured against that.
    image->allocateImage(static_cast<int>(values.size()), 1, 1, GL_LUMINANCE, GL_FLOAT);
    std::copy(values.begin(), values.end(), reinterpret_cast<float*>(image->data()));
    return image;
}

// Passing another length than the default gives files with too few or too many values.
std::vector<float> constant(float value, int n = HistogramLoader::BINS)
{
    // The parentheses matter: braces would build a list of two elements, n and value, instead of n
    // copies.
    return std::vector<float>(n, value);
}

// Takes a full row of bins from the pointer, so callers first assert that it is not null. Rows can
// be compared with == because the expected heights, such as 128 and 256, are exact in a float.
std::vector<float> copyOf(const float* histogram)
{
    return std::vector<float>(histogram, histogram + HistogramLoader::BINS);
}

class HistogramLoaderTest : public ::testing::Test
{
protected:
    // With a range of 0 to 1000 a count v becomes v / 1000 * 512, so 250 gives 128 and 500 gives
    // 256. Tests that need another range set the same keys again before they build a loader.
    void SetUp() override
    {
        config.setUniform("FLOWFIELD_HIST_MIN", new osg::Uniform("FLOWFIELD_HIST_MIN", 0.f));
        config.setUniform("FLOWFIELD_HIST_MAX", new osg::Uniform("FLOWFIELD_HIST_MAX", 1000.f));
        config.setString("FLOWFIELD_HIST_DATA_FILE_NAME", kName);
    }

    // Loads with FARROW_FILE_PATH on the test tree.
    std::unique_ptr<HistogramLoader> loadFromTree()
    {
        // The variable is needed only while the constructor runs; later reloads name their folder
        // themselves.
        ScopedEnv env("FARROW_FILE_PATH", tree.root().c_str());
        return std::make_unique<HistogramLoader>(&config);
    }

    // Loaders receive this object's address. They are locals of the test body, so they are gone
    // before the fixture's members are destroyed.
    ozmConf::Configuration config;
    TestTree tree;
};

// Where the file is looked up, with and without FARROW_FILE_PATH. A decoy of another value
// under the other candidate path shows which one was read.
struct PathCase
{
    const char* label;
    bool setRoot;
    bool trailingSlash;
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class HistogramPathTest : public HistogramLoaderTest, public ::testing::WithParamInterface<PathCase>
{
};

TEST_P(HistogramPathTest, ReadsFromTheExpectedPlace)
{
    const PathCase& c = GetParam();
    tree.writeImage(std::string("images/") + kName, *floatRow(constant(500.f))); // -> 256
    tree.writeImage(kName, *floatRow(constant(250.f)));                          // -> 128

    // Relative names are found through the data-file search; put <root>/osgVelk/ on it.
    osgDB::FilePathList& paths = osgDB::Registry::instance()->getDataFilePathList();
    // The list is a reference to the registry's own, shared by the whole process, hence the copy
    // to put back.
    const osgDB::FilePathList saved = paths;
    paths.push_front(tree.path(""));

    const std::string root = tree.root() + (c.trailingSlash ? "/" : "");
    ScopedEnv env("FARROW_FILE_PATH", c.setRoot ? root.c_str() : nullptr);
    NotifyCapture log(osg::WARN);
    HistogramLoader loader(&config);
    // Restored before the first ASSERT, which returns from the test on failure and would leave the
    // extra folder in the search path of later tests.
    paths = saved;

    ASSERT_NE(loader.getHistogram(), nullptr) << log.dump();
    const float expected = c.setRoot ? 256.f : 128.f;
    EXPECT_EQ(copyOf(loader.getHistogram()), constant(expected)) << c.label;
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HistogramPathTest,
    ::testing::Values(PathCase{"unset: the name alone, without images/", false, false},
                      PathCase{"set: <root>/osgVelk/images/<name>", true, false},
                      PathCase{"set with a trailing slash: <root>//osgVelk/images/<name>", true, true}),
    [](const ::testing::TestParamInfo<PathCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so they come
        // from the flags and not from the labels, which hold spaces and slashes.
        return info.param.setRoot ? (info.param.trailingSlash ? "RootWithSlash" : "Root") : "NoRoot";
    });

TEST_F(HistogramLoaderTest, ScalesTheRangeOntoTheCanvasHeight)
{
    std::vector<float> values = constant(0.f);
    values[0] = 250.f;   // 128
    values[1] = 1000.f;  // the maximum: 512
    values[2] = -100.f;  // below the minimum: negative, not clamped
    values[3] = 2000.f;  // above the maximum: 1024, not clamped
    values[511] = 500.f; // the last bin is read too: 256
    tree.writeImage(std::string("images/") + kName, *floatRow(values));

    std::unique_ptr<HistogramLoader> loader = loadFromTree();
    const float* h = loader->getHistogram();
    ASSERT_NE(h, nullptr);
    EXPECT_FLOAT_EQ(h[0], 128.f);
    EXPECT_FLOAT_EQ(h[1], 512.f);
    // -100 / 1000 * 512 = -51.2, which a float cannot hold exactly; the comparison allows for
    // rounding.
    EXPECT_FLOAT_EQ(h[2], -51.2f);
    EXPECT_FLOAT_EQ(h[3], 1024.f);
    EXPECT_FLOAT_EQ(h[4], 0.f);
    EXPECT_FLOAT_EQ(h[511], 256.f);
}

TEST_F(HistogramLoaderTest, AnOffsetRangeIsSubtractedFirst)
{
    // The value 150 lies a quarter of the way from 100 to 300: (150 - 100) / 200 * 512 = 128.
    // Dividing by the maximum without the offset would give 256 instead.
    config.setUniform("FLOWFIELD_HIST_MIN", new osg::Uniform("FLOWFIELD_HIST_MIN", 100.f));
    config.setUniform("FLOWFIELD_HIST_MAX", new osg::Uniform("FLOWFIELD_HIST_MAX", 300.f));
    std::vector<float> values = constant(100.f);
    values[7] = 150.f;
    tree.writeImage(std::string("images/") + kName, *floatRow(values));

    std::unique_ptr<HistogramLoader> loader = loadFromTree();
    ASSERT_NE(loader->getHistogram(), nullptr);
    EXPECT_FLOAT_EQ(loader->getHistogram()[0], 0.f);
    EXPECT_FLOAT_EQ(loader->getHistogram()[7], 128.f);
}

TEST_F(HistogramLoaderTest, OnlyTheFirst512ValuesAreRead)
{
    std::vector<float> values = constant(1000.f, 1024);
    // The surplus half is zero, so squeezing all 1024 values into 512 bins would show up as zeros
    // in the upper bins.
    std::fill(values.begin() + HistogramLoader::BINS, values.end(), 0.f);
    tree.writeImage(std::string("images/") + kName, *floatRow(values));

    std::unique_ptr<HistogramLoader> loader = loadFromTree();
    ASSERT_NE(loader->getHistogram(), nullptr);
    EXPECT_EQ(copyOf(loader->getHistogram()), constant(512.f));
}

// Each missing key: one FATAL line in the system's form, no histogram, loading fails.
struct MissingKeyCase
{
    const char* key;
    // Compared as part of the whole message, so the "()" that only the file name's case carries is
    // significant.
    const char* prefix;
    bool wrongType; // present, but as a string where a float is wanted
};

class HistogramMissingKeyTest : public HistogramLoaderTest,
                                public ::testing::WithParamInterface<MissingKeyCase>
{
};

TEST_P(HistogramMissingKeyTest, ReportsTheKeyAndLeavesNoHistogram)
{
    const MissingKeyCase& c = GetParam();
    tree.writeImage(std::string("images/") + kName, *floatRow(constant(500.f)));
    // Copies the fixture's settings except the key under test, which is left out or stored with
    // the wrong type.
    ozmConf::Configuration partial;
    for (const char* key : {"FLOWFIELD_HIST_MIN", "FLOWFIELD_HIST_MAX"}) {
        // The conversion to std::string compares the text; == on two char pointers would compare
        // addresses.
        if (c.key == std::string(key)) {
            if (c.wrongType) partial.setString(key, "0.0");
        } else {
            partial.setUniform(key, config.getUniform(key));
        }
    }
    if (c.key != std::string("FLOWFIELD_HIST_DATA_FILE_NAME")) {
        partial.setString("FLOWFIELD_HIST_DATA_FILE_NAME", kName);
    }

    ScopedEnv env("FARROW_FILE_PATH", tree.root().c_str());
    NotifyCapture log;
    HistogramLoader loader(&partial);
    EXPECT_EQ(loader.getHistogram(), nullptr);
    const std::string message =
        std::string(c.prefix) + ": Param \"" + c.key + "\" cannot be found within Config.";
    EXPECT_EQ(log.count(message, osg::FATAL), 1) << log.dump();
    // Together with the line above, this rules out a second fatal message of any other wording.
    EXPECT_EQ(log.countAtOrAbove(osg::FATAL), 1) << log.dump();

    // Cleared so the constructor's message is not counted again. The constructor cannot return a
    // result, so the direct call is what shows the failure.
    log.clear();
    EXPECT_FALSE(loader.loadHistogramData(tree.path("images/")));
    EXPECT_EQ(log.count(message, osg::FATAL), 1) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HistogramMissingKeyTest,
    ::testing::Values(MissingKeyCase{"FLOWFIELD_HIST_MIN", "HistogramLoader::loadHistogramData", false},
                      MissingKeyCase{"FLOWFIELD_HIST_MAX", "HistogramLoader::loadHistogramData", false},
                      MissingKeyCase{"FLOWFIELD_HIST_MAX", "HistogramLoader::loadHistogramData", true},
                      MissingKeyCase{"FLOWFIELD_HIST_DATA_FILE_NAME", "HistogramLoader::loadHistogramData()",
                                     false}),
    [](const ::testing::TestParamInfo<MissingKeyCase>& info) {
        std::string name = info.param.key;
        // FLOWFIELD_HIST_MAX occurs twice, and test names must be unique; the suffix added below
        // tells the two apart.
        name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
        return name + (info.param.wrongType ? "WrongType" : "");
    });

TEST_F(HistogramLoaderTest, AMissingFileGivesTheEmptyHistogramSilently)
{
    NotifyCapture log;
    std::unique_ptr<HistogramLoader> loader = loadFromTree();
    ASSERT_NE(loader->getHistogram(), nullptr);
    EXPECT_EQ(copyOf(loader->getHistogram()), constant(0.f));
    // Only the reader library's own "file not found" line; the loader says nothing.
    EXPECT_EQ(log.countContaining("HistogramLoader"), 0) << log.dump();
    EXPECT_EQ(log.countAtOrAbove(osg::FATAL), 0) << log.dump();
    // An absent file still counts as a successful load, unlike a missing key, which returns false.
    EXPECT_TRUE(loader->loadHistogramData(tree.path("images/")));
}

// Files that cannot give a whole histogram, and a range of zero width: the empty histogram
// with one WARN line saying why, rather than reading past the data or dividing by zero.
struct DegenerateCase
{
    const char* label;
    // Number of floats in the file: 511 make 2044 bytes, 4 short of a whole histogram.
    int values;
    // The minimum stays at the fixture's 0, so a maximum of 0 gives the range without width.
    float max;
    const char* warning; // part of the WARN line
};

class HistogramDegenerateTest : public HistogramLoaderTest,
                                public ::testing::WithParamInterface<DegenerateCase>
{
};

TEST_P(HistogramDegenerateTest, GivesTheEmptyHistogram)
{
    const DegenerateCase& c = GetParam();
    config.setUniform("FLOWFIELD_HIST_MAX", new osg::Uniform("FLOWFIELD_HIST_MAX", c.max));
    // The data are nonzero, so zeros in the result cannot have come from the file.
    tree.writeImage(std::string("images/") + kName, *floatRow(constant(700.f, c.values)));

    NotifyCapture log;
    std::unique_ptr<HistogramLoader> loader = loadFromTree();
    ASSERT_NE(loader->getHistogram(), nullptr);
    EXPECT_EQ(copyOf(loader->getHistogram()), constant(0.f)) << c.label;
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 1) << log.dump();
    EXPECT_EQ(log.countContaining(c.warning), 1) << log.dump();
    EXPECT_EQ(log.countAtOrAbove(osg::FATAL), 0) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistogramDegenerateTest,
    ::testing::Values(DegenerateCase{"one float short", 511, 1000.f, "holds 2044 bytes"},
                      DegenerateCase{"a single float", 1, 1000.f, "holds 4 bytes"},
                      DegenerateCase{"minimum equals maximum", 512, 0.f, "are both 0"},
                      DegenerateCase{"infinite maximum", 512, INFINITY, "must be finite"},
                      DegenerateCase{"maximum not a number", 512, NAN, "must be finite"}),
    [](const ::testing::TestParamInfo<DegenerateCase>& info) {
        // Names follow the position in the list above: the first two use their length, the rest
        // are fixed. Inserting or reordering cases means changing these indices, and a sixth case
        // would repeat "NanRange", which GoogleTest rejects.
        if (info.index < 2) return "Short" + std::to_string(info.param.values);
        return std::string(info.index == 2 ? "EqualRange" : info.index == 3 ? "InfiniteRange" : "NanRange");
    });

TEST_F(HistogramLoaderTest, BinsThatAreNotNumbersAreShownEmptyAndReported)
{
    std::vector<float> values = constant(500.f);
    values[3] = NAN;
    values[7] = INFINITY;
    values[9] = -INFINITY;
    tree.writeImage(std::string("images/") + kName, *floatRow(values));

    NotifyCapture log;
    std::unique_ptr<HistogramLoader> loader = loadFromTree();
    ASSERT_NE(loader->getHistogram(), nullptr);
    std::vector<float> expected = constant(256.f);
    // Only the three bad bins drop to zero; their neighbours keep 256, so one bad value does not
    // discard the row.
    expected[3] = expected[7] = expected[9] = 0.f;
    EXPECT_EQ(copyOf(loader->getHistogram()), expected);
    // One line reports all three bins together, not one line for each.
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 1) << log.dump();
    EXPECT_EQ(log.countContaining("\"" + tree.path(std::string("images/") + kName) +
                                  "\" holds 3 bins that are not finite numbers"),
              1)
        << log.dump();
}

TEST_F(HistogramLoaderTest, ReloadingReplacesTheValues)
{
    tree.writeImage(std::string("images/") + kName, *floatRow(constant(250.f)));
    std::unique_ptr<HistogramLoader> loader = loadFromTree();
    ASSERT_NE(loader->getHistogram(), nullptr);
    EXPECT_FLOAT_EQ(loader->getHistogram()[100], 128.f);

    // Overwrites the same file, so the second load passes only if the file is read again and the
    // earlier 128s are all replaced.
    tree.writeImage(std::string("images/") + kName, *floatRow(constant(1000.f)));
    EXPECT_TRUE(loader->loadHistogramData(tree.path("images/")));
    EXPECT_EQ(copyOf(loader->getHistogram()), constant(512.f));
}

// Counts stored in another data type than float are read as that type (not as float bits);
// pixel data that are not numbers give the empty histogram with a reason.
TEST_F(HistogramLoaderTest, BinsAreReadInTheImagesOwnDataType)
{
    // 250 fits even an unsigned byte, so one count serves every type and must give 128 each time.
    // A byte normalised to 0..1 would come out near 0.5 instead.
    for (GLenum type : {GL_UNSIGNED_SHORT, GL_INT, GL_UNSIGNED_BYTE, GL_FLOAT}) {
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(512, 1, 1, GL_LUMINANCE, type);
        for (int i = 0; i < 512; ++i) {
            switch (type) {
            case GL_UNSIGNED_SHORT: reinterpret_cast<std::uint16_t*>(image->data())[i] = 250; break;
            case GL_INT: reinterpret_cast<std::int32_t*>(image->data())[i] = 250; break;
            case GL_UNSIGNED_BYTE: image->data()[i] = 250; break;
            default: reinterpret_cast<float*>(image->data())[i] = 250.f; break;
            }
        }
        tree.writeImage(std::string("images/") + kName, *image);
        NotifyCapture log;
        std::unique_ptr<HistogramLoader> loader = loadFromTree();
        ASSERT_NE(loader->getHistogram(), nullptr);
        EXPECT_EQ(copyOf(loader->getHistogram()), constant(128.f)) << "type 0x" << std::hex << type;
        EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
    }

    // 512 shorts are 1024 bytes: enough for shorts, where 2048 bytes of floats were asked before.
    osg::ref_ptr<osg::Image> packed = new osg::Image;
    // This type packs three channels into one 16-bit value, so the row is long enough and only its
    // type can be the reason for refusal. The pixels are left unfilled because their values play
    // no part.
    packed->allocateImage(512, 1, 1, GL_RGB, GL_UNSIGNED_SHORT_5_6_5);
    tree.writeImage(std::string("images/") + kName, *packed);
    NotifyCapture log;
    std::unique_ptr<HistogramLoader> loader = loadFromTree();
    ASSERT_NE(loader->getHistogram(), nullptr);
    EXPECT_EQ(copyOf(loader->getHistogram()), constant(0.f));
    EXPECT_EQ(log.countContaining("holds pixel data of type 0x8363, not numbers"), 1) << log.dump();
}

} // namespace
