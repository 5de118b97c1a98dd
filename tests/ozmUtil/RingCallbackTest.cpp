/*
 * Checks how a ring names the files of a series, reads its first images and reports failure. Tests
 * fill the ring through addFiles(), set _ringSize by hand, then call init(), which reads images,
 * or layOut(), which only names them. They look straight at the ring's members afterwards, so a
 * renamed or repurposed member shows up here. Series are written to a temporary tree, or
 * deliberately left unwritten.
 */
#include "ozmUtil/RingCallback.h"

#include "NotifyCapture.h"
#include "TestTree.h"

#include <gtest/gtest.h>

namespace {

struct NameCase
{
    const char* prefix;
    const char* token;
    unsigned int index;
    const char* expected;
};

class FileNames : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(FileNames, FollowTheScheme)
{
    const NameCase& c = GetParam();
    EXPECT_EQ(ozmUtil::RingCallback::makeFileName(c.prefix, c.token, c.index), c.expected);
}

// Without '#' the index follows the prefix directly. A run sets a minimum width: "####" turns 7
// into 0007, while "##" leaves 123 whole instead of cutting it. Only the first run is replaced, so
// "t###x#" with 5 gives "t005x#".
INSTANTIATE_TEST_SUITE_P(Ring, FileNames,
                         ::testing::Values(NameCase{"dir/flow_", ".osgb", 7, "dir/flow_7.osgb"},
                                           NameCase{"dir/flow_", ".osgb", 12, "dir/flow_12.osgb"},
                                           NameCase{"dir/flow_", "####.osgb", 7, "dir/flow_0007.osgb"},
                                           NameCase{"dir/flow_", "##.osgb", 123, "dir/flow_123.osgb"},
                                           NameCase{"f", "_#.raw", 0, "f_0.raw"},
                                           NameCase{"f", "t###x#.osgb", 5, "ft005x#.osgb"},
                                           NameCase{"", "", 3, "3"}));

// The base class alone, with a public destructor for the test.
class Ring : public ozmUtil::RingCallback
{
public:
    ~Ring() override = default;
};

// Indices start at 0, so a count of 3 ends at p2.
TEST(RingCallback, AddFilesAppendsOneNamePerStep)
{
    Ring ring;
    ring.addFiles("p", "#.osgb", 3);
    EXPECT_EQ(ring._fileNames, (std::vector<std::string>{"p0.osgb", "p1.osgb", "p2.osgb"}));
}

TEST(RingCallback, InitReadsTheFirstRingSizeImages)
{
    velktest::TestTree tree;
    for (int i = 0; i < 4; ++i) {
        // Each volume is filled with its own step number, so that a voxel tells which file an
        // image came from.
        tree.writeImage("osgQuillOut/s" + std::to_string(i) + ".osgb",
                        *velktest::makeConstantVolume(4, 4, 4, float(i)));
    }
    Ring ring;
    ring.addFiles(tree.path("osgQuillOut/s"), ".osgb", 4);
    ring._ringSize = 2;
    ASSERT_TRUE(ring.init());
    ASSERT_TRUE(ring._imageSequence.valid());
    // The sequence names all four files although the ring has two slots; only images 0 and 1 are
    // checked as loaded.
    ASSERT_EQ(ring._imageSequence->getNumImageData(), 4u);
    EXPECT_EQ(ring._imageSequence->getImageFile(3), tree.path("osgQuillOut/s3.osgb"));
    ASSERT_NE(ring._imageSequence->getImage(0), nullptr);
    ASSERT_NE(ring._imageSequence->getImage(1), nullptr);
    EXPECT_FLOAT_EQ(*reinterpret_cast<const float*>(ring._imageSequence->getImage(1)->data()), 1.f);
    EXPECT_EQ(ring._slots.size(), 2u);
    EXPECT_FALSE(ring._initPending);
}

TEST(RingCallback, LayOutNamesTheFilesAndReadsNothing)
{
    velktest::TestTree tree;
    Ring ring;
    // No file on disk: laying out must not look for them.
    ring.addFiles(tree.path("osgQuillOut/s"), ".osgb", 4);
    ring._ringSize = 3;
    // Set by hand, so that the false checked at the end shows layOut() cleared it.
    ring._initPending = true;
    velktest::NotifyCapture log(osg::INFO);
    ASSERT_TRUE(ring.layOut());
    ASSERT_TRUE(ring._imageSequence.valid());
    ASSERT_EQ(ring._imageSequence->getNumImageData(), 4u);
    ASSERT_EQ(ring._slots.size(), 3u);
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_EQ(ring._slots[i].fileIndex, i);
        EXPECT_FALSE(ring._slots[i].loaded);
        // Each slot already has its file name but no image, and loaded stays false until something
        // reads the file.
        EXPECT_EQ(ring._imageSequence->getImage(i), nullptr);
        EXPECT_EQ(ring._imageSequence->getImageFile(i),
                  tree.path("osgQuillOut/s" + std::to_string(i) + ".osgb"));
    }
    EXPECT_FALSE(ring._initPending);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

// A ring of two needs s0 and s1, and only s0 is on disk. The message must name s1, the first file
// that cannot be read.
TEST(RingCallback, InitFailsNamingAnUnreadableFile)
{
    velktest::TestTree tree;
    tree.writeImage("osgQuillOut/s0.osgb", *velktest::makeConstantVolume(4, 4, 4, 0.f));
    Ring ring;
    ring.addFiles(tree.path("osgQuillOut/s"), ".osgb", 3);
    ring._ringSize = 2;
    velktest::NotifyCapture log(osg::WARN);
    EXPECT_FALSE(ring.init());
    EXPECT_EQ(
        log.count("RingCallback::init(): cannot read image \"" + tree.path("osgQuillOut/s1.osgb") + "\"",
                  osg::FATAL),
        1)
        << log.dump();
}

TEST(RingCallback, ARingLargerThanTheSeriesFailsWithoutReading)
{
    velktest::TestTree tree;
    tree.writeImage("osgQuillOut/s0.osgb", *velktest::makeConstantVolume(4, 4, 4, 0.f));
    tree.writeImage("osgQuillOut/s1.osgb", *velktest::makeConstantVolume(4, 4, 4, 1.f));
    // Besides one step too many, the largest unsigned value is tried: adding to it would wrap
    // round, and creating that many slots would exhaust memory. The refusal has to come before
    // anything is changed, which leaves the slots empty, the sequence unset and init still
    // pending, and it logs no warning.
    for (unsigned int size : {3u, 4294967295u}) {
        Ring ring;
        ring.addFiles(tree.path("osgQuillOut/s"), ".osgb", 2);
        ring._ringSize = size;
        velktest::NotifyCapture log(osg::WARN);
        EXPECT_FALSE(ring.init()) << size;
        EXPECT_TRUE(ring._slots.empty());
        EXPECT_FALSE(ring._imageSequence.valid());
        EXPECT_TRUE(ring._initPending);
        EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
    }
}

TEST(RingCallback, ClearLeavesItInert)
{
    velktest::TestTree tree;
    tree.writeImage("osgQuillOut/s0.osgb", *velktest::makeConstantVolume(4, 4, 4, 0.f));
    Ring ring;
    ring.addFiles(tree.path("osgQuillOut/s"), ".osgb", 1);
    ring._ringSize = 1;
    ASSERT_TRUE(ring.init());
    ring.clear();
    EXPECT_TRUE(ring._initPending);
    // The file is still on disk, so this failure comes from what clear() removed from the ring.
    EXPECT_FALSE(ring.init());
}

} // namespace
