#include "RaycasterFixture.h"
#include "VolumeFixture.h"

#include "readers/RegisterReaders.h"
#include "streaming/RingCullCallback.h"
#include "streaming/RingTexture3DCallback.h"

#include <osg/Geode>
#include <osg/Geometry>

#include <gtest/gtest.h>

#include <cstring>

using velktest::NotifyCapture;

namespace {

// The keys a series cannot do without: MissingSeriesKey drops each in turn. Optional keys, such as
// FLOWFIELD_LOAD_TIMEOUT and FLOWFIELD_DATA_SPACING, do not belong here, since leaving them out is
// no error.
const char* const kKeys[] = {
    "FLOWFIELD_DATA_FILE_BASE_NAME", "FLOWFIELD_DATA_NUM_FILES", "FLOWFIELD_DATA_DIM",
    "FLOWFIELD_RING_SIZE",           "FLOWFIELD_PRELOADTIME",    "FLOWFIELD_DATA_FILE_TOKEN"};

// Gives each test a tree with three steps of 16 x 16 x 8 voxels, constant at 0.0, 0.1 and 0.2. The
// parameterised suites below derive from it and add only WithParamInterface, because the test base
// class is already inherited here.
class TimeSeriesScene : public ::testing::Test, public velktest::RaycasterFixture
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            // The names must match what the configuration spells: base name "flow_", then the step
            // number in place of "####", then ".osgb". The fixed "000" gives four digits only
            // while the index stays below 10.
            tree.writeImage("osgQuillOut/flow_000" + std::to_string(i) + ".osgb",
                            *velktest::makeConstantVolume(16, 16, 8, 0.1f * float(i)));
        }
    }

    // Every key of a valid three-step series; `drop` names a key to leave out, `replace` a line
    // to put in its place.
    static std::string config(const std::string& drop = "", const std::string& replace = "")
    {
        // These three lines stand outside the key list, so `drop` cannot remove them.
        std::string text =
            "USE_SINGLE_VOLUME_TEXTURE = false\nFLOWFIELD_DATA_MIN = 0.0\nFLOWFIELD_DATA_MAX = 1.0\n";
        const std::pair<const char*, const char*> keys[] = {{"FLOWFIELD_DATA_FILE_BASE_NAME", "\"flow_\""},
                                                            {"FLOWFIELD_DATA_NUM_FILES", "3"},
                                                            {"FLOWFIELD_DATA_DIM", "[16.0, 16.0, 8.0]"},
                                                            {"FLOWFIELD_RING_SIZE", "2"},
                                                            {"FLOWFIELD_PRELOADTIME", "0.5"},
                                                            {"FLOWFIELD_DATA_FILE_TOKEN", "\"####.osgb\""}};
        bool replaced = false;
        for (const auto& [key, value] : keys) {
            // `drop` is a std::string, so this compares the text and not the pointers. An empty
            // `drop` matches no key and leaves the series complete.
            if (drop == key) {
                // With no replacement the line is simply left out. `replaced` is set all the same,
                // which is harmless because the final append also needs a replacement text.
                text += replace.empty() ? "" : replace + "\n";
                replaced = true;
            } else {
                text += std::string(key) + " = " + value + "\n";
            }
        }
        // An optional key that the list does not hold.
        if (!replaced && !replace.empty()) text += replace + "\n";
        // The text ends in a newline, so a caller may append further lines to it.
        return text;
    }
};

TEST_F(TimeSeriesScene, ValidSeries)
{
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc = build(config());
    ASSERT_TRUE(rc->isValid()) << log.dump();
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
    EXPECT_FALSE(rc->isSingleVolume());
    EXPECT_EQ(*rc->getExtents(), osg::Vec3f(1.f, 1.f, 0.5f));

    osg::Geode* geode = rc->getRootNode()->asGeode();
    ASSERT_NE(geode, nullptr);
    RayCaster::RingTexture3DCallback* ring = rc->getRingCallback();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(geode->getUpdateCallback(), ring);
    EXPECT_EQ(geode->getDataVariance(), osg::Object::DYNAMIC);
    EXPECT_EQ(ring->_fileNames.size(), 3u);
    EXPECT_EQ(ring->_fileNames[2], tree.root() + "/osgVelk/osgQuillOut/flow_0002.osgb");
    EXPECT_EQ(ring->_ringSize, 2u);
    EXPECT_DOUBLE_EQ(ring->_preLoadTime, 0.5);

    osg::StateSet* ss = geode->getStateSet();
    EXPECT_EQ(ss->getTextureAttributeList().size(), 5u);
    EXPECT_EQ(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE), ring->getTexture(0).get());
    EXPECT_EQ(ss->getTextureAttribute(1, osg::StateAttribute::TEXTURE), ring->getTexture(1).get());
    EXPECT_EQ(ss->getTextureAttribute(2, osg::StateAttribute::TEXTURE), rc->getTransferFunctionTexture());
    EXPECT_EQ(ss->getUniformList().size(), 16u);
    for (const char* name :
         {"VolumeTexture1", "VolumeTexture2", "TFTexture", "isoValue", "World2Tex", "timeBetweenSteps",
          "FLOWFIELD_DATA_MIN", "FLOWFIELD_DATA_MAX", "TFStepTexture", "dataScale", "dataBias", "stepScale",
          "TFSegmentTexture", "clipBoxMin", "clipBoxMax", "clipPlane"}) {
        EXPECT_NE(ss->getUniform(name), nullptr) << name;
    }
    int unit = -1;
    EXPECT_TRUE(ss->getUniform("TFTexture")->get(unit));
    EXPECT_EQ(unit, 2);
    // The step table comes after the ring's units.
    EXPECT_TRUE(ss->getUniform("TFStepTexture")->get(unit));
    EXPECT_EQ(unit, 3);
    EXPECT_NE(ss->getTextureAttribute(3, osg::StateAttribute::TEXTURE), nullptr);
    EXPECT_TRUE(ss->getUniform("TFSegmentTexture")->get(unit));
    EXPECT_EQ(unit, 4);
    EXPECT_NE(ss->getTextureAttribute(4, osg::StateAttribute::TEXTURE), nullptr);

    // A moving view, lit, takes the program with the cheaper gradient; full quality the other.
    osg::Program* full = rc->getProgram();
    ASSERT_NE(full, nullptr);
    rc->setStepScale(RayCaster::Raycaster::kQuickStepScale);
    osg::Program* quick = rc->getProgram();
    ASSERT_NE(quick, nullptr);
    EXPECT_NE(quick, full);
    EXPECT_EQ(ss->getAttribute(osg::StateAttribute::PROGRAM), quick);
    bool defined = false;
    for (unsigned int i = 0; i < quick->getNumShaders(); ++i) {
        if (quick->getShader(i)->getType() == osg::Shader::FRAGMENT)
            defined = quick->getShader(i)->getShaderSource().find("\n#define QUICK 1\n") != std::string::npos;
    }
    EXPECT_TRUE(defined);
    rc->setStepScale(1.f);
    EXPECT_EQ(ss->getAttribute(osg::StateAttribute::PROGRAM), full);
}

class MissingSeriesKey : public TimeSeriesScene, public ::testing::WithParamInterface<const char*>
{
};

// Exactly one line may be logged: the build returns at the first missing key and adds no follow-up
// errors. The extents stay null too, even when FLOWFIELD_DATA_DIM itself is present.
TEST_P(MissingSeriesKey, StopsAtTheFirstMissingKey)
{
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc = build(config(GetParam()));
    EXPECT_FALSE(rc->isValid());
    EXPECT_EQ(rc->getRootNode(), nullptr);
    EXPECT_EQ(rc->getExtents(), nullptr);
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_EQ(log.lines()[0].text, std::string("Raycaster::createRingTexture3D(): Param \"") + GetParam() +
                                       "\" cannot be found within Config.");
    EXPECT_EQ(log.lines()[0].severity, osg::FATAL);
    ASSERT_NE(rc->getRingCallback(), nullptr); // created before the keys are read, and kept
    // The file list is filled only after the keys have been accepted, so an empty list shows that
    // the build stopped early.
    EXPECT_TRUE(rc->getRingCallback()->_fileNames.empty());
}

INSTANTIATE_TEST_SUITE_P(Series, MissingSeriesKey, ::testing::ValuesIn(kKeys));

// The type counts as well as the name: 3.0 is a float where an integer is expected. It is not
// converted, and the message is the one for an absent key.
TEST_F(TimeSeriesScene, FileCountAsFloatCountsAsMissing)
{
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc =
        build(config("FLOWFIELD_DATA_NUM_FILES", "FLOWFIELD_DATA_NUM_FILES = 3.0"));
    EXPECT_FALSE(rc->isValid());
    EXPECT_EQ(
        log.count("Raycaster::createRingTexture3D(): Param \"FLOWFIELD_DATA_NUM_FILES\" cannot be found "
                  "within Config.",
                  osg::FATAL),
        1)
        << log.dump();
}

// Four slots cannot be filled from three files. Each key is acceptable by itself, so the failure
// comes from the ring's initialisation and not from the checks on single keys.
TEST_F(TimeSeriesScene, FewerFilesThanSlotsFailsInitialisation)
{
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc = build(config("FLOWFIELD_RING_SIZE", "FLOWFIELD_RING_SIZE = 4"));
    EXPECT_FALSE(rc->isValid());
    EXPECT_EQ(rc->getExtents(), nullptr);
    EXPECT_EQ(
        log.count("Raycaster::createRingTexture3D(): Cannot initialize RingTexture3DCallback.", osg::FATAL),
        1)
        << log.dump();
}

class BadDimension : public TimeSeriesScene, public ::testing::WithParamInterface<const char*>
{
};

// A dimension has to be positive and finite on every axis, since the box is made from the ratios.
// One bad axis is enough, and the key is named once in the log.
TEST_P(BadDimension, IsRefusedBeforeAnyFileIsRead)
{
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc =
        build(config("FLOWFIELD_DATA_DIM", std::string("FLOWFIELD_DATA_DIM = ") + GetParam()));
    EXPECT_FALSE(rc->isValid());
    EXPECT_EQ(rc->getExtents(), nullptr);
    EXPECT_EQ(log.countContaining("Param \"FLOWFIELD_DATA_DIM\""), 1) << log.dump();
    EXPECT_TRUE(rc->getRingCallback()->_fileNames.empty());
}

INSTANTIATE_TEST_SUITE_P(Series, BadDimension,
                         ::testing::Values("[0.0, 0.0, 0.0]", "[16.0, -1.0, 8.0]", "[16.0, 16.0, nan]",
                                           "[inf, 16.0, 8.0]"));

// Values that would exhaust the memory or give the ring a look-ahead that is not a number:
// refused with a message naming the key, before any file is listed.
struct BadValue
{
    // May also be an optional key that the fixture's list lacks; config() then appends the line
    // instead of replacing one.
    const char* key;
    // Written into the configuration as it stands, without quotes.
    const char* value;
    const char* message; // part of the FATAL line
};

class BadSeriesValue : public TimeSeriesScene, public ::testing::WithParamInterface<BadValue>
{
};

TEST_P(BadSeriesValue, IsRefusedNamingTheKey)
{
    const BadValue& c = GetParam();
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc = build(config(c.key, std::string(c.key) + " = " + c.value));
    EXPECT_FALSE(rc->isValid());
    EXPECT_EQ(rc->getExtents(), nullptr);
    // Asserted before the first line is indexed, and it also proves that no second message
    // follows.
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_EQ(log.lines()[0].severity, osg::FATAL);
    // rfind() from position 0 can match only at the start, so this tests the prefix. The opening
    // parenthesis after the key sets these messages apart from the "cannot be found" ones.
    EXPECT_EQ(log.lines()[0].text.rfind(
                  std::string("Raycaster::createRingTexture3D(): Param \"") + c.key + "\" (", 0),
              0u)
        << log.dump();
    EXPECT_NE(log.lines()[0].text.find(c.message), std::string::npos) << log.dump();
    EXPECT_TRUE(rc->getRingCallback()->_fileNames.empty());
}

// The not-a-number cases matter because every ordered comparison with nan is false, so a check
// such as "less than 0" alone would let it through. Test names drop the ten characters of
// "FLOWFIELD_" and add the index, since keys repeat and names must be unique: the second case
// becomes PRELOADTIME1.
INSTANTIATE_TEST_SUITE_P(
    Series, BadSeriesValue,
    ::testing::Values(
        BadValue{"FLOWFIELD_DATA_NUM_FILES", "4294967295", "is more than the 1000000 steps"},
        BadValue{"FLOWFIELD_PRELOADTIME", "nan", "must be a finite number of seconds"},
        BadValue{"FLOWFIELD_PRELOADTIME", "inf", "must be a finite number of seconds"},
        BadValue{"FLOWFIELD_PRELOADTIME", "-1.0", "0 or more"},
        BadValue{"FLOWFIELD_RING_SIZE", "0", "must be 2 or more"},
        BadValue{"FLOWFIELD_RING_SIZE", "1", "must be 2 or more"},
        BadValue{"FLOWFIELD_LOAD_TIMEOUT", "0.0", "must be a positive, finite number of seconds"},
        BadValue{"FLOWFIELD_LOAD_TIMEOUT", "nan", "must be a positive, finite number of seconds"}),
    [](const auto& info) { return std::string(info.param.key).substr(10) + std::to_string(info.index); });

// Unlike sizes 0 and 1, a ring larger than the series gets a warning that names both keys,
// followed by the general FATAL line. The value is the largest 32-bit unsigned number, so the
// comparison must come before memory is set aside for the slots.
TEST_F(TimeSeriesScene, AnAbsurdRingSizeFailsInitialisationNamingBothKeys)
{
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc =
        build(config("FLOWFIELD_RING_SIZE", "FLOWFIELD_RING_SIZE = 4294967295"));
    EXPECT_FALSE(rc->isValid());
    EXPECT_EQ(log.count("Raycaster::createRingTexture3D(): Param \"FLOWFIELD_RING_SIZE\" (4294967295) is "
                        "more than the \"FLOWFIELD_DATA_NUM_FILES\" (3) steps of the series.",
                        osg::WARN),
              1)
        << log.dump();
    EXPECT_EQ(
        log.count("Raycaster::createRingTexture3D(): Cannot initialize RingTexture3DCallback.", osg::FATAL),
        1)
        << log.dump();
}

struct DimensionCase
{
    const char* name;
    const char* dim;
    int warnings;
};

class DimensionAgainstTheFirstFile : public TimeSeriesScene,
                                     public ::testing::WithParamInterface<DimensionCase>
{
};

// The scene is set up without reading a file; the size of the first file is compared with the
// configuration when that file has been read.
TEST_P(DimensionAgainstTheFirstFile, IsCheckedWhenTheFirstFileArrives)
{
    const DimensionCase& c = GetParam();
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc =
        build(config("FLOWFIELD_DATA_DIM", std::string("FLOWFIELD_DATA_DIM = ") + c.dim));
    ASSERT_TRUE(rc->isValid()) << log.dump();
    // A wrong size goes unnoticed at this point, because the build has only the configuration to
    // go by.
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
    EXPECT_FALSE(rc->getRingCallback()->isSized());

    // The first files read at once, as the pager reads them for a viewer.
    ASSERT_TRUE(rc->getRingCallback()->init());
    // A mismatch is only a warning: init() has already succeeded in every case.
    EXPECT_EQ(log.countContaining("differs from the size of the first file (16, 16, 8)"), c.warnings)
        << log.dump();
    // Equal to the count above, so nothing else was logged.
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), c.warnings) << log.dump();
}

// The "larger" case has the same proportions as the file, 2 to 2 to 1, and still warns: sizes are
// compared, not the shape of the box.
INSTANTIATE_TEST_SUITE_P(Series, DimensionAgainstTheFirstFile,
                         ::testing::Values(DimensionCase{"agrees", "[16.0, 16.0, 8.0]", 0},
                                           DimensionCase{"larger", "[256.0, 256.0, 128.0]", 1},
                                           DimensionCase{"one_axis_off", "[16.0, 16.0, 4.0]", 1}),
                         [](const ::testing::TestParamInfo<DimensionCase>& info) {
                             return std::string(info.param.name);
                         });

// A valid scene has no picture at first. The cull callback sits on the root node for that time,
// and init() supplies the first files.
TEST_F(TimeSeriesScene, TheVolumeIsCulledUntilTheRingHasAPicture)
{
    osg::ref_ptr<RayCaster::Raycaster> rc = build(config());
    ASSERT_TRUE(rc->isValid());
    osg::Node* root = rc->getRootNode();
    ASSERT_NE(dynamic_cast<RayCaster::RingCullCallback*>(root->getCullCallback()), nullptr);
    EXPECT_FALSE(rc->getRingCallback()->hasPicture());
    // The ring's first files read: the textures that the state set holds show them.
    ASSERT_TRUE(rc->getRingCallback()->init());
    EXPECT_TRUE(rc->getRingCallback()->hasPicture());
    osg::StateSet* ss = root->getStateSet();
    // Two units, one for each slot of the configured ring size.
    for (unsigned int unit = 0; unit < 2; ++unit) {
        auto* texture =
            dynamic_cast<osg::Texture3D*>(ss->getTextureAttribute(unit, osg::StateAttribute::TEXTURE));
        // The state set must hold the ring's own textures: init() fills them in place, so nothing
        // has to be bound again.
        ASSERT_EQ(texture, rc->getRingCallback()->getTexture(unit).get());
        EXPECT_EQ(texture->getTextureWidth(), 16);
    }
}

TEST_F(TimeSeriesScene, MissingAnimationShaderIsReported)
{
    tree.remove("shader/raycasterAnimation.fsh");
    // No WARN threshold here: the shader messages come at NOTICE, which is less severe and would
    // be missed.
    NotifyCapture log;
    osg::ref_ptr<RayCaster::Raycaster> rc = build(config());
    EXPECT_FALSE(rc->isValid());
    EXPECT_EQ(log.count("Failed to load fragment shader:", osg::NOTICE), 1) << log.dump();
    // The path arrives as a message of its own, after the line that announces the failure.
    EXPECT_EQ(log.count(tree.root() + "/osgVelk/shader/raycasterAnimation.fsh", osg::NOTICE), 1);
}

} // namespace

// The spacing scales each axis before the longest side is divided out: 16 * 1, 16 * 1 and 8 * 2
// are all 16, so the box becomes a cube instead of being 0.5 deep.
TEST_F(TimeSeriesScene, SpacingShapesTheBoxOfASeries)
{
    osg::ref_ptr<RayCaster::Raycaster> rc = build(config() + "FLOWFIELD_DATA_SPACING = [1.0, 1.0, 2.0]\n");
    ASSERT_TRUE(rc->isValid());
    ASSERT_NE(rc->getExtents(), nullptr);
    EXPECT_EQ(*rc->getExtents(), osg::Vec3f(1.f, 1.f, 1.f));
}

namespace {

// A 16 x 16 x 8 NRRD volume with the given "spacings" line ("" for none).
void writeNrrd(const velktest::TestTree& tree, const std::string& relative, const std::string& spacings)
{
    const std::string head = "NRRD0004\ntype: float\ndimension: 3\nsizes: 16 16 8\nendian: little\n"
                             "encoding: raw\n" +
                             (spacings.empty() ? std::string() : "spacings: " + spacings + "\n") + "\n";
    velktest::VolumeFixture::writeFile(
        tree.root() + "/osgVelk/" + relative, head,
        velktest::VolumeFixture::elements(ozmIO::ScalarType::Float32, 16 * 16 * 8, false));
}

// What the box is drawn with: its extents, the mapping onto the texture, the cube's corners and
// the step table (which follows the finest voxel side).
struct Box
{
    osg::Vec3f extents;
    osg::Matrixf world2Tex;
    osg::BoundingBox cube;
    std::vector<float> stepTable;
};

Box boxOf(RayCaster::Raycaster& rc)
{
    Box box;
    if (rc.getExtents() != nullptr) box.extents = *rc.getExtents();
    osg::Geode* geode = rc.getRootNode()->asGeode();
    if (const osg::Uniform* u = geode->getStateSet()->getUniform("World2Tex")) u->get(box.world2Tex);
    box.cube = geode->getDrawable(0)->getBoundingBox();
    const osg::Image* table = rc.getStepTableImage();
    const auto* values = reinterpret_cast<const float*>(table->data());
    box.stepTable.assign(values, values + 4 * table->s());
    return box;
}

struct SeriesShapeCase
{
    const char* name;
    const char* spacings; // of every step's file ("" none)
    std::string keys;     // added to both configurations
    osg::Vec3f extents;
};

void PrintTo(const SeriesShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SeriesBoxShape : public TimeSeriesScene, public ::testing::WithParamInterface<SeriesShapeCase>
{
};

} // namespace

// A series takes its spacing as a single volume does: the configuration's, else its first
// file's, else cubes; before the first file has been read the box is the configuration's.
TEST_P(SeriesBoxShape, IsTheBoxOfASingleVolumeOfItsFirstFile)
{
    const SeriesShapeCase& c = GetParam();
    ozmIO::registerReaders();
    writeNrrd(tree, "images/step.nrrd", c.spacings);
    for (int i = 0; i < 3; ++i)
        writeNrrd(tree, "osgQuillOut/flow_000" + std::to_string(i) + ".nrrd", c.spacings);

    NotifyCapture log(osg::WARN);
    Box single;
    {
        osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("step.nrrd") + c.keys);
        ASSERT_TRUE(rc->isValid()) << log.dump();
        single = boxOf(*rc);
    }
    EXPECT_EQ(single.extents, c.extents);

    osg::ref_ptr<RayCaster::Raycaster> rc =
        build(config("FLOWFIELD_DATA_FILE_TOKEN", "FLOWFIELD_DATA_FILE_TOKEN = \"####.nrrd\"") + c.keys);
    ASSERT_TRUE(rc->isValid()) << log.dump();
    ASSERT_TRUE(rc->getRingCallback()->init());
    const Box series = boxOf(*rc);
    EXPECT_EQ(series.extents, single.extents);
    EXPECT_EQ(series.world2Tex, single.world2Tex);
    EXPECT_EQ(series.cube._min, osg::Vec3f(0.f, 0.f, 0.f));
    EXPECT_EQ(series.cube._max, c.extents);
    EXPECT_EQ(series.stepTable, single.stepTable);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Series, SeriesBoxShape,
    ::testing::Values(SeriesShapeCase{"CubesWithoutSpacing", "", "", {1.f, 1.f, 0.5f}},
                      SeriesShapeCase{"SpacingOfTheFiles", "1 1 4", "", {0.5f, 0.5f, 1.f}},
                      SeriesShapeCase{"KeyBeforeTheFiles",
                                      "1 1 4",
                                      "FLOWFIELD_DATA_SPACING = [1.0, 1.0, 1.0]\n",
                                      {1.f, 1.f, 0.5f}},
                      SeriesShapeCase{"ExaggeratedSpacingOfTheFiles",
                                      "1 1 4",
                                      "FLOWFIELD_VERTICAL_EXAGGERATION = 0.5\n",
                                      {1.f, 1.f, 1.f}}),
    [](const ::testing::TestParamInfo<SeriesShapeCase>& info) { return std::string(info.param.name); });

// Before any file has been read the box knows only the configuration; the first file's spacing
// shapes it once it is there.
TEST_F(TimeSeriesScene, TheFirstFileShapesTheBoxWhenItArrives)
{
    ozmIO::registerReaders();
    for (int i = 0; i < 3; ++i)
        writeNrrd(tree, "osgQuillOut/flow_000" + std::to_string(i) + ".nrrd", "1 1 4");
    osg::ref_ptr<RayCaster::Raycaster> rc =
        build(config("FLOWFIELD_DATA_FILE_TOKEN", "FLOWFIELD_DATA_FILE_TOKEN = \"####.nrrd\""));
    ASSERT_TRUE(rc->isValid());
    EXPECT_EQ(*rc->getExtents(), osg::Vec3f(1.f, 1.f, 0.5f));
    const unsigned int changes = rc->getChangeCount();
    ASSERT_TRUE(rc->getRingCallback()->init());
    EXPECT_EQ(*rc->getExtents(), osg::Vec3f(0.5f, 0.5f, 1.f));
    EXPECT_EQ(rc->getRootNode()->getBound().center(), osg::Vec3f(0.25f, 0.25f, 0.5f));
    // The picture changes: a viewer that redraws on demand draws again.
    EXPECT_GT(rc->getChangeCount(), changes);
}

namespace {

struct StepSpacingCase
{
    const char* name;
    std::string keys;
    int warnings;
};

void PrintTo(const StepSpacingCase& c, std::ostream* os)
{
    *os << c.name;
}

class StepSpacing : public TimeSeriesScene, public ::testing::WithParamInterface<StepSpacingCase>
{
};

} // namespace

// Later steps of another spacing are drawn in the first step's box, reported once; with the
// configuration's spacing the files' do not count.
TEST_P(StepSpacing, KeepsTheFirstStepsBox)
{
    const StepSpacingCase& c = GetParam();
    ozmIO::registerReaders();
    writeNrrd(tree, "osgQuillOut/flow_0000.nrrd", "1 1 4");
    writeNrrd(tree, "osgQuillOut/flow_0001.nrrd", "1 1 2");
    writeNrrd(tree, "osgQuillOut/flow_0002.nrrd", "");
    NotifyCapture log(osg::WARN);
    // A ring of all three steps: init() reads them all.
    std::string text = config("FLOWFIELD_DATA_FILE_TOKEN", "FLOWFIELD_DATA_FILE_TOKEN = \"####.nrrd\"");
    const std::string ring = "FLOWFIELD_RING_SIZE = 2";
    text.replace(text.find(ring), ring.size(), "FLOWFIELD_RING_SIZE = 3");
    osg::ref_ptr<RayCaster::Raycaster> rc = build(text + c.keys);
    ASSERT_TRUE(rc->isValid()) << log.dump();
    const osg::Vec3f before = *rc->getExtents();
    ASSERT_TRUE(rc->getRingCallback()->init()) << log.dump();
    EXPECT_EQ(*rc->getExtents(), c.keys.empty() ? osg::Vec3f(0.5f, 0.5f, 1.f) : before);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), c.warnings) << log.dump();
    EXPECT_EQ(log.countContaining("flow_0001.nrrd\" has the voxel spacing (1, 1, 2), not the (1, 1, 4) of "
                                  "the first step; the series keeps the first's."),
              c.warnings)
        << log.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Series, StepSpacing,
    ::testing::Values(StepSpacingCase{"FromTheFiles", "", 1},
                      StepSpacingCase{"FromTheKey", "FLOWFIELD_DATA_SPACING = [1.0, 1.0, 1.0]\n", 0}),
    [](const ::testing::TestParamInfo<StepSpacingCase>& info) { return std::string(info.param.name); });
