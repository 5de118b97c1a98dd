#include "RaycasterFixture.h"

#include "raycast/CoarseVolume.h"
#include "readers/RegisterReaders.h"

#include <osg/BlendFunc>
#include <osg/Program>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

using velktest::NotifyCapture;
using velktest::RaycasterFixture;

namespace {

// The tail that missing-parameter messages share. Tests append it to a key for an exact text, or
// count it alone to get the number of missing keys.
const std::string kMissing = " cannot be found within Config.";

// The fixture base is constructed before gtest calls SetUp, so the tree exists, the shaders are
// copied and FARROW_FILE_PATH is set by the time the volume is written.
class RaycasterTest : public ::testing::Test, public RaycasterFixture
{
protected:
    void SetUp() override
    {
        // Paths given to the tree are relative to its osgVelk directory, while the configuration
        // names just "volume.osgb"; the ray caster adds the images directory itself.
        tree.writeImage("images/volume.osgb", *velktest::makeConstantVolume(8, 8, 8, 0.5f));
    }
};

TEST_F(RaycasterTest, ValidSingleVolumeScene)
{
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig());
    ASSERT_TRUE(rc->isValid()) << log.dump();
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();

    osg::Geode* geode = dynamic_cast<osg::Geode*>(rc->getRootNode());
    ASSERT_NE(geode, nullptr);
    ASSERT_EQ(geode->getNumDrawables(), 1u);
    osg::Geometry* cube = geode->getDrawable(0)->asGeometry();
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->getName(), "BoundingCube");
    EXPECT_EQ(cube->getVertexArray()->getNumElements(), 8u);
    ASSERT_EQ(cube->getNumPrimitiveSets(), 1u);
    EXPECT_EQ(cube->getPrimitiveSet(0)->getNumIndices(), 24u);
    EXPECT_EQ(cube->getPrimitiveSet(0)->getMode(), static_cast<GLenum>(GL_QUADS));
    EXPECT_EQ(geode->getUpdateCallback(), nullptr);
    EXPECT_NE(geode->getDataVariance(), osg::Object::DYNAMIC);

    osg::StateSet* ss = geode->getStateSet();
    // The volume, the table, and what the shader derives from them: the table corrected for the
    // step, the gradient, the brick marks and the table integrated over segments.
    EXPECT_EQ(ss->getTextureAttributeList().size(), 6u);
    EXPECT_EQ(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE), rc->getVolumeTexture());
    EXPECT_EQ(ss->getTextureAttribute(1, osg::StateAttribute::TEXTURE), rc->getTransferFunctionTexture());
    EXPECT_EQ(ss->getUniformList().size(), 18u);
    for (const char* name :
         {"VolumeTexture", "TFTexture", "isoValue", "World2Tex", "FLOWFIELD_DATA_MIN", "FLOWFIELD_DATA_MAX",
          "TFStepTexture", "NormalTexture", "BrickTexture", "dataScale", "dataBias", "stepScale",
          "TFSegmentTexture", "brickScale", "brickStep", "clipBoxMin", "clipBoxMax", "clipPlane"}) {
        EXPECT_NE(ss->getUniform(name), nullptr) << name;
    }
    int unit = -1;
    EXPECT_TRUE(ss->getUniform("TFTexture")->get(unit));
    EXPECT_EQ(unit, 1);
    // The data range uniforms are the configuration's own objects.
    EXPECT_EQ(ss->getUniform("FLOWFIELD_DATA_MAX"),
              ozmConf::ConfigManager::instance(false)->getConfig()->getUniform("FLOWFIELD_DATA_MAX"));
    EXPECT_NE(ss->getAttribute(osg::StateAttribute::PROGRAM), nullptr);
    EXPECT_EQ(ss->getMode(GL_BLEND), osg::StateAttribute::ON);
    EXPECT_EQ(ss->getMode(GL_DEPTH_TEST), osg::StateAttribute::OFF);
    EXPECT_EQ(ss->getMode(GL_ALPHA_TEST), osg::StateAttribute::ON);
    EXPECT_EQ(ss->getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
    auto* blend = dynamic_cast<osg::BlendFunc*>(ss->getAttribute(osg::StateAttribute::BLENDFUNC));
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend->getSource(), static_cast<GLenum>(GL_SRC_ALPHA));
    EXPECT_EQ(blend->getDestination(), static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA));
}

struct MissingKeyCase
{
    const char* key;
    bool singleVolumeKept; // the branch still taken
};

// Adds the parameter through WithParamInterface because RaycasterTest is already a testing::Test;
// TestWithParam would bring in that base a second time.
class MissingKey : public RaycasterTest, public ::testing::WithParamInterface<MissingKeyCase>
{
};

TEST_P(MissingKey, IsReportedOnceAndInvalidatesTheScene)
{
    std::string config;
    std::istringstream lines(staticConfig());
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 is a "starts with" test. The anchor matters: SINGLE_VOLUME_TEXTURE
        // also occurs inside USE_SINGLE_VOLUME_TEXTURE, and an unanchored search would drop both
        // lines and produce two messages instead of one.
        if (line.rfind(GetParam().key, 0) != 0) config += line + "\n";
    }
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc = build(config);
    EXPECT_FALSE(rc->isValid());
    EXPECT_EQ(rc->getRootNode(), nullptr);
    // Holds even when USE_SINGLE_VOLUME_TEXTURE itself is the missing key, so single volume is
    // also what an absent switch amounts to.
    EXPECT_TRUE(rc->isSingleVolume());
    // One line in total means that the missing key sets off no follow-up warnings from later
    // stages of the build.
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_EQ(log.lines()[0].text,
              std::string("Raycaster::buildScene(): Param \"") + GetParam().key + "\"" + kMissing);
    EXPECT_EQ(log.lines()[0].severity, osg::FATAL);
}

INSTANTIATE_TEST_SUITE_P(Scene, MissingKey,
                         ::testing::Values(MissingKeyCase{"USE_SINGLE_VOLUME_TEXTURE", true},
                                           MissingKeyCase{"SINGLE_VOLUME_TEXTURE", true},
                                           MissingKeyCase{"FLOWFIELD_DATA_MIN", true},
                                           MissingKeyCase{"FLOWFIELD_DATA_MAX", true}));

TEST_F(RaycasterTest, EveryMissingKeyIsReportedInOneRun)
{
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc = build("");
    EXPECT_FALSE(rc->isValid());
    // Four required keys give four messages, so the build must go on looking after the first one
    // it fails to find.
    EXPECT_EQ(log.countContaining(kMissing), 4) << log.dump();
}

TEST_F(RaycasterTest, OnlyMaxMissingStillBuildsTexturesAndProgram)
{
    osg::ref_ptr<RayCaster::Raycaster> rc = build("USE_SINGLE_VOLUME_TEXTURE = true\nSINGLE_VOLUME_TEXTURE = "
                                                  "\"volume.osgb\"\nFLOWFIELD_DATA_MIN = 0.0\n");
    EXPECT_FALSE(rc->isValid());
    // An invalid scene may still be partly built: textures exist although isValid() is false.
    // Callers therefore can't take a non-null texture as a sign of a usable scene.
    EXPECT_NE(rc->getVolumeTexture(), nullptr);
    EXPECT_NE(rc->getTransferFunctionTexture(), nullptr);
}

TEST_F(RaycasterTest, IntegerDataRangeCountsAsMissingAndSaysWhy)
{
    // A value written as 0 is read as uint and 1.0 as float, with no conversion between them. The
    // key then yields two messages: the FATAL one shared with absent keys and a WARN that names
    // the actual type.
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc = build(
        "USE_SINGLE_VOLUME_TEXTURE = true\nSINGLE_VOLUME_TEXTURE = \"volume.osgb\"\nFLOWFIELD_DATA_MIN = 0\n"
        "FLOWFIELD_DATA_MAX = 1.0\n");
    EXPECT_FALSE(rc->isValid());
    EXPECT_EQ(log.count("Raycaster::buildScene(): Param \"FLOWFIELD_DATA_MIN\"" + kMissing, osg::FATAL), 1);
    EXPECT_EQ(
        log.count("Raycaster::buildScene(): Param \"FLOWFIELD_DATA_MIN\" is of type uint in Config, but "
                  "float is expected.",
                  osg::WARN),
        1)
        << log.dump();
}

class BadDataRange : public RaycasterTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(BadDataRange, IsWarnedAboutButStillBuilds)
{
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc =
        build(std::string("USE_SINGLE_VOLUME_TEXTURE = true\nSINGLE_VOLUME_TEXTURE = \"volume.osgb\"\n") +
              GetParam());
    EXPECT_TRUE(rc->isValid());
    // Equal, reversed, NaN and infinite bounds each give a single warning and leave the scene
    // valid. The text is matched up to the opening parenthesis because the rest varies with the
    // case; it names FLOWFIELD_DATA_MAX even where the odd value is the minimum.
    ASSERT_EQ(log.lines().size(), 1u) << log.dump();
    EXPECT_EQ(log.lines()[0].severity, osg::WARN);
    EXPECT_EQ(log.lines()[0].text.rfind("Raycaster::buildScene(): Param \"FLOWFIELD_DATA_MAX\" (", 0), 0u)
        << log.lines()[0].text;
}

INSTANTIATE_TEST_SUITE_P(Scene, BadDataRange,
                         ::testing::Values("FLOWFIELD_DATA_MIN = 1.0\nFLOWFIELD_DATA_MAX = 1.0\n",
                                           "FLOWFIELD_DATA_MIN = 2.0\nFLOWFIELD_DATA_MAX = 1.0\n",
                                           "FLOWFIELD_DATA_MIN = nan\nFLOWFIELD_DATA_MAX = 1.0\n",
                                           "FLOWFIELD_DATA_MIN = 0.0\nFLOWFIELD_DATA_MAX = inf\n"));

TEST_F(RaycasterTest, MissingVolumeFileGivesNoTextureAndNoMessage)
{
    NotifyCapture log;
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("absent.osgb"));
    EXPECT_FALSE(rc->isValid());
    EXPECT_EQ(rc->getVolumeTexture(), nullptr);
    // The size lines are logged for an image that was loaded, so none may appear here. "Failed to
    // load" is the wording for shaders, which are present in this tree.
    EXPECT_EQ(log.countContaining("image width"), 0);
    EXPECT_EQ(log.countContaining("Failed to load"), 0) << log.dump();
}

class MissingShader : public RaycasterTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(MissingShader, IsReportedAtNoticeWithItsPathAndRemovesTheProgram)
{
    const std::string file = GetParam();
    tree.remove("shader/" + file);
    NotifyCapture log;
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig());
    EXPECT_FALSE(rc->isValid());
    const char* stage = file.find(".vsh") != std::string::npos ? "vertex" : "fragment";
    const std::string header = std::string("Failed to load ") + stage + " shader:";
    ASSERT_EQ(log.count(header, osg::NOTICE), 1) << log.dump();
    EXPECT_EQ(log.count(tree.root() + "/osgVelk/shader/" + file, osg::NOTICE), 1) << log.dump();
    // Counting the phrase without its stage shows that the other shader, still in the tree, was
    // loaded without complaint.
    EXPECT_EQ(log.countContaining("Failed to load"), 1) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(Scene, MissingShader, ::testing::Values("raycaster.vsh", "raycaster.fsh"));

TEST_F(RaycasterTest, AShaderThatIsAFifoIsReportedLikeAMissingOne)
{
    // Reading it would block until something is written to it.
    tree.remove("shader/raycaster.vsh");
    const std::string path = tree.root() + "/osgVelk/shader/raycaster.vsh";
    // mkfifo fails if the path exists, which is why the regular file is removed first. ASSERT is
    // needed because a failed call would leave the shader merely missing, and the test would then
    // pass without having met a FIFO. Mode 0600 keeps it readable for its owner, so permission is
    // not what stops the load.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    NotifyCapture log;
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig());
    EXPECT_FALSE(rc->isValid());
    EXPECT_EQ(log.count("Failed to load vertex shader:", osg::NOTICE), 1) << log.dump();
    EXPECT_EQ(log.count(path, osg::NOTICE), 1) << log.dump();
}

// Builds the scene as another user than the owner (root reads every file), so a file without
// read permission really cannot be read.
bool buildsAsOtherUser(RaycasterFixture& fixture, const std::string& config, const std::string& expected)
{
    // The switch of user is done in a child because a process that has given up root can't take it
    // back, and the remaining tests still need the original identity.
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // The group must be changed first: once setuid has dropped root, the process may no longer
        // change its group. Exit code 3 marks a failed switch, which the parent treats like any
        // other non-zero result.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        NotifyCapture log;
        osg::ref_ptr<RayCaster::Raycaster> rc = fixture.build(config);
        const bool reported = log.count(expected, osg::NOTICE) == 1 &&
                              log.count("Failed to load fragment shader:", osg::NOTICE) == 1;
        // gtest results recorded in the child would never reach the parent, so the outcome is
        // reduced to an exit code: 0 when the scene is invalid and both messages were seen, else
        // 1. _exit ends the child without unwinding the stack or running exit handlers, so the
        // fixture it shares with the parent is not destroyed from here.
        _exit(!rc->isValid() && reported ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    // WEXITSTATUS has a meaning only for a child that exited normally, hence the WIFEXITED test
    // before it. A child killed by a signal, for instance by a crash in build(), counts as
    // failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(RaycasterTest, AShaderThatCannotBeReadIsReportedLikeAMissingOne)
{
    const std::string path = tree.root() + "/osgVelk/shader/raycaster.fsh";
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // Mode 0 already stops an ordinary user, so the build can run in this process. Root ignores
    // the mode bits and has to go through the child below.
    if (geteuid() != 0) {
        NotifyCapture log;
        osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig());
        EXPECT_FALSE(rc->isValid());
        EXPECT_EQ(log.count("Failed to load fragment shader:", osg::NOTICE), 1) << log.dump();
        EXPECT_EQ(log.count(path, osg::NOTICE), 1) << log.dump();
        return;
    }
    // The other user must reach the tree, only not the one file.
    for (const std::string& dir : {tree.root(), tree.root() + "/osgVelk", tree.root() + "/osgVelk/shader",
                                   tree.root() + "/osgVelk/images"}) {
        // Opening a file requires search permission on each directory along its path. If one
        // stayed closed to others, the shader would be unreachable for that reason, and the test
        // would no longer be about the file's own mode.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << dir;
    }
    EXPECT_TRUE(buildsAsOtherUser(*this, staticConfig(), path));
}

TEST_F(RaycasterTest, LightingFollowsTheConfigurationAndCanBeSwitched)
{
    // staticConfig() has no RAYCASTER_LIGHTING line, so this also pins the default: lighting is on
    // unless the configuration turns it off.
    osg::ref_ptr<RayCaster::Raycaster> lit = build(staticConfig());
    ASSERT_TRUE(lit->isValid());
    EXPECT_TRUE(lit->getLighting());
    osg::StateSet* ss = lit->getRootNode()->getStateSet();
    auto* shaded = dynamic_cast<osg::Program*>(ss->getAttribute(osg::StateAttribute::PROGRAM));
    ASSERT_NE(shaded, nullptr);
    const unsigned int changes = lit->getChangeCount();
    // The switch replaces the program inside the same state set, so ss stays valid throughout and
    // is simply read again after each call.
    lit->setLighting(false);
    EXPECT_GT(lit->getChangeCount(), changes);
    auto* unshaded = dynamic_cast<osg::Program*>(ss->getAttribute(osg::StateAttribute::PROGRAM));
    ASSERT_NE(unshaded, nullptr);
    EXPECT_NE(unshaded, shaded);
    // The unlit program is the same source with UNSHADED defined right after its version.
    bool defined = false;
    for (unsigned int i = 0; i < unshaded->getNumShaders(); ++i) {
        const std::string& source = unshaded->getShader(i)->getShaderSource();
        if (unshaded->getShader(i)->getType() != osg::Shader::FRAGMENT) continue;
        // Both searches must give the same position: the define starts at the source's first
        // newline, making it the second line. GLSL wants #version ahead of other code, so the
        // define can't go on top. Testing for #version first also keeps a source without it from
        // passing when both searches find nothing.
        defined =
            source.rfind("#version", 0) == 0 && source.find("\n#define UNSHADED 1\n") == source.find('\n');
    }
    EXPECT_TRUE(defined);
    lit->setLighting(true);
    // The same pointer as before: switching back reuses the lit program instead of creating
    // another.
    EXPECT_EQ(ss->getAttribute(osg::StateAttribute::PROGRAM), shaded);

    osg::ref_ptr<RayCaster::Raycaster> unlit = build(staticConfig() + "RAYCASTER_LIGHTING = false\n");
    ASSERT_TRUE(unlit->isValid());
    EXPECT_FALSE(unlit->getLighting());
}

// Unlit, a translucent table is marched by segments through the table integrated over them
// (filled for the segment's length, and again when the step changes); an opaque entry is a
// surface, which brings back the march sample by sample; lit is lit.
TEST_F(RaycasterTest, UnlitTranslucentTableIsMarchedBySegments)
{
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig() + "RAYCASTER_LIGHTING = false\n");
    ASSERT_TRUE(rc->isValid());
    osg::StateSet* ss = rc->getRootNode()->getStateSet();
    // The default table is opaque everywhere.
    EXPECT_FALSE(rc->drawsSegments());
    osg::Program* unshaded = rc->getProgram();
    ASSERT_NE(unshaded, nullptr);
    EXPECT_EQ(ss->getAttribute(osg::StateAttribute::PROGRAM), unshaded);

    // 2048 bytes are 512 RGBA entries, so entry n starts at byte 4 * n. Entry 10 becomes full
    // green with alpha 51, which is 51 / 255 = 0.2; the rest are fully transparent, so no entry is
    // opaque and segments may be used.
    std::vector<unsigned char> table(2048, 0);
    table[4 * 10 + 1] = 255;
    table[4 * 10 + 3] = 51;
    rc->setTransferFunction(table.data());
    ASSERT_TRUE(rc->drawsSegments());
    osg::Program* segments = rc->getProgram();
    EXPECT_NE(segments, unshaded);
    EXPECT_EQ(ss->getAttribute(osg::StateAttribute::PROGRAM), segments);
    std::string source;
    for (unsigned int i = 0; i < segments->getNumShaders(); ++i) {
        if (segments->getShader(i)->getType() == osg::Shader::FRAGMENT)
            source = segments->getShader(i)->getShaderSource();
    }
    EXPECT_NE(source.find("\n#define UNSHADED 1\n#define SEGMENTS " +
                          std::to_string(RayCaster::Raycaster::kSegmentSteps) + "\n"),
              std::string::npos);
    // A segment is kSegmentSteps voxels of an 8^3 volume, 16 reference steps each.
    const float* segment = reinterpret_cast<const float*>(rc->getSegmentTableImage()->data());
    const double steps = 16.0 * RayCaster::Raycaster::kSegmentSteps;
    // The table has 512 values per row, and row 10, column 10 is a segment that starts and ends at
    // entry 10. Opacity is then constant along it, and what passes through is 0.8 raised to the
    // number of reference steps. Doubling the step scale doubles that exponent.
    EXPECT_NEAR(segment[4 * (10 * 512 + 10) + 3], 1.0 - std::pow(1.0 - 0.2, steps), 1e-5);
    EXPECT_FLOAT_EQ(segment[4 * (10 * 512 + 10) + 1], 1.f);
    rc->setStepScale(2.f);
    EXPECT_NEAR(segment[4 * (10 * 512 + 10) + 3], 1.0 - std::pow(1.0 - 0.2, 2.0 * steps), 1e-5);

    // One opaque entry among 512 is enough to leave segment marching, even though its colour is
    // black. The vector is edited in place and passed again with the same address, so
    // setTransferFunction must re-examine the contents and not just compare pointers.
    table[4 * 300 + 3] = 255;
    rc->setTransferFunction(table.data());
    EXPECT_FALSE(rc->drawsSegments());
    EXPECT_EQ(ss->getAttribute(osg::StateAttribute::PROGRAM), unshaded);
    table[4 * 300 + 3] = 0;
    rc->setTransferFunction(table.data());
    // Going back to a translucent table brings back the earlier segment program, not a new one.
    EXPECT_EQ(ss->getAttribute(osg::StateAttribute::PROGRAM), segments);
    // Lighting takes precedence over the translucent table. The program is now a third one,
    // different from both unlit variants.
    rc->setLighting(true);
    EXPECT_FALSE(rc->drawsSegments());
    EXPECT_NE(ss->getAttribute(osg::StateAttribute::PROGRAM), segments);
    EXPECT_NE(ss->getAttribute(osg::StateAttribute::PROGRAM), unshaded);
}

// A moving view of a volume too large for the caches is drawn from its copy at half the
// resolution and that copy's gradient, with the step the step scale asks for in full voxels;
// at full quality the full volume comes back.
TEST_F(RaycasterTest, MovingViewOfALargeVolumeDrawsItsCoarseCopy)
{
    const int side = RayCaster::CoarseVolume::kFromSide;
    // Just one side reaches the threshold while the others stay at 8, which shows that a single
    // long side is enough for a coarse copy to be made.
    tree.writeImage("images/long.osgb", *velktest::makeConstantVolume(side, 8, 8, 0.5f));
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("long.osgb"));
    ASSERT_TRUE(rc->isValid());
    ASSERT_NE(rc->getCoarseVolumeTexture(), nullptr);
    ASSERT_NE(rc->getCoarseGradientTexture(), nullptr);
    EXPECT_EQ(rc->getCoarseVolumeTexture()->getImage()->s(), side / 2);
    osg::StateSet* ss = rc->getRootNode()->getStateSet();
    // Unit 0 carries the volume and unit 3 its gradient. The two must change together, or the
    // shading would take normals from a grid other than the one being sampled.
    auto bound = [ss](unsigned int unit) {
        return ss->getTextureAttribute(unit, osg::StateAttribute::TEXTURE);
    };
    osg::Uniform* step = ss->getUniform("stepScale");
    ASSERT_NE(step, nullptr);
    float value = 0.f;
    EXPECT_FALSE(rc->drawsCoarse());
    EXPECT_EQ(bound(0), rc->getVolumeTexture());
    EXPECT_EQ(bound(3), rc->getGradientTexture());

    rc->setStepScale(RayCaster::Raycaster::kQuickStepScale * 2.f);
    EXPECT_TRUE(rc->drawsCoarse());
    EXPECT_EQ(bound(0), rc->getCoarseVolumeTexture());
    EXPECT_EQ(bound(3), rc->getCoarseGradientTexture());
    // The finest side (x: 64 voxels, 32 coarse) is twice as long coarse.
    ASSERT_TRUE(step->get(value));
    // The uniform counts voxels of the bound texture. A request for 2 * kQuickStepScale full
    // voxels equals kQuickStepScale coarse ones, so the distance marched per step remains what was
    // asked for.
    EXPECT_FLOAT_EQ(value, RayCaster::Raycaster::kQuickStepScale);

    rc->setStepScale(1.f);
    EXPECT_FALSE(rc->drawsCoarse());
    EXPECT_EQ(bound(0), rc->getVolumeTexture());
    EXPECT_EQ(bound(3), rc->getGradientTexture());
    ASSERT_TRUE(step->get(value));
    EXPECT_FLOAT_EQ(value, 1.f);

    // A small volume has no copy: the whole of it fits in the caches.
    osg::ref_ptr<RayCaster::Raycaster> small = build(staticConfig());
    ASSERT_TRUE(small->isValid());
    EXPECT_EQ(small->getCoarseVolumeTexture(), nullptr);
    // Without a copy there is nothing to switch to, so a larger step merely coarsens the march
    // through the full volume.
    small->setStepScale(4.f);
    EXPECT_FALSE(small->drawsCoarse());
}

// The table the march reads: colours as drawn, opacity corrected for the step (one voxel of a
// 8^3 volume is 16 reference steps), opaque entries marked.
TEST_F(RaycasterTest, StepTableIsCorrectedForTheStep)
{
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig());
    ASSERT_TRUE(rc->isValid());
    std::vector<unsigned char> table(2048, 0);
    table[4 * 10 + 0] = 255;
    table[4 * 10 + 3] = 51;
    table[4 * 20 + 3] = 255;
    rc->setTransferFunction(table.data());
    const float* entry = reinterpret_cast<const float*>(rc->getStepTableImage()->data());
    EXPECT_FLOAT_EQ(entry[4 * 10 + 0], 1.f);
    // Alpha 51 is 0.2 per reference step, so over 16 steps 0.8^16, about 0.028, passes through and
    // the entry becomes about 0.972. At step scale 2 the exponent is 32 and the entry about
    // 0.9992.
    EXPECT_NEAR(entry[4 * 10 + 3], 1.0 - std::pow(1.0 - 0.2, 16.0), 1e-5);
    // The mark for an opaque entry is 2, outside the 0 to 1 range of corrected opacities. It can't
    // be confused with a translucent entry whose opacity has come close to 1.
    EXPECT_FLOAT_EQ(entry[4 * 20 + 3], 2.f);
    EXPECT_FLOAT_EQ(entry[4 * 30 + 3], 0.f);
    rc->setStepScale(2.f);
    EXPECT_NEAR(entry[4 * 10 + 3], 1.0 - std::pow(1.0 - 0.2, 32.0), 1e-5);
}

TEST_F(RaycasterTest, BasePathFollowsFarrowFilePath)
{
    {
        // The ray caster appends "/osgVelk/" without looking for a slash already there. The
        // doubled slash is kept in the base path, and POSIX path lookup treats it as one.
        const std::string slashed = tree.root() + "/";
        velktest::ScopedEnv withSlash("FARROW_FILE_PATH", slashed.c_str());
        osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig());
        EXPECT_EQ(rc->getBasePath(), tree.root() + "//osgVelk/");
        EXPECT_TRUE(rc->isValid());
    }
    velktest::ScopedEnv unset("FARROW_FILE_PATH", nullptr);
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig());
    EXPECT_EQ(rc->getBasePath(), "");
    EXPECT_FALSE(rc->isValid()); // "images/volume.osgb" is not found relative to here
}

TEST_F(RaycasterTest, ExtentsAndBoundingCubeFollowTheVolume)
{
    // Extents are the sides divided by the longest: 256, 128 and 64 over 256 give 1, 0.5 and 0.25.
    // These are exact in binary, so the comparisons need no tolerance.
    tree.writeImage("images/box.osgb", *velktest::makeConstantVolume(256, 128, 64, 0.f));
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("box.osgb"));
    ASSERT_TRUE(rc->isValid());
    ASSERT_NE(rc->getExtents(), nullptr);
    EXPECT_EQ(*rc->getExtents(), osg::Vec3f(1.f, 0.5f, 0.25f));

    osg::Geometry* cube = rc->getRootNode()->asGeode()->getDrawable(0)->asGeometry();
    auto* vertices = dynamic_cast<osg::Vec3Array*>(cube->getVertexArray());
    auto* texCoords = dynamic_cast<osg::Vec3Array*>(cube->getTexCoordArray(0));
    ASSERT_NE(vertices, nullptr);
    ASSERT_NE(texCoords, nullptr);
    const osg::Vec3f corners[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                   {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ((*texCoords)[i], corners[i]) << i;
        // Texture coordinates run from 0 to 1 on each axis whatever the shape; positions are the
        // same corners scaled by the extents.
        EXPECT_EQ((*vertices)[i], osg::Vec3f(corners[i].x(), corners[i].y() * 0.5f, corners[i].z() * 0.25f))
            << i;
    }
    auto* indices = dynamic_cast<osg::DrawElementsUShort*>(cube->getPrimitiveSet(0));
    ASSERT_NE(indices, nullptr);
    const unsigned short expected[24] = {0, 1, 2, 3, 3, 2, 6, 7, 0, 3, 7, 4,
                                         5, 6, 2, 1, 1, 0, 4, 5, 7, 6, 5, 4};
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ((*indices)[i], expected[i]) << i;
    // Every face's normal (by winding) points into the cube.
    const osg::Vec3f centre(0.5f, 0.25f, 0.125f);
    for (int f = 0; f < 6; ++f) {
        const osg::Vec3f a = (*vertices)[expected[4 * f]], b = (*vertices)[expected[4 * f + 1]],
                         c = (*vertices)[expected[4 * f + 2]];
        // In osg, ^ between vectors is the cross product and * the dot product. For face 0 the
        // edges (1, 0, 0) and (0, 0.5, 0) give (0, 0, 0.5); its dot product with (0.5, 0.25,
        // 0.125) is 0.0625, positive and thus inward. Reordering a face's indices may flip this
        // sign.
        EXPECT_GT(((b - a) ^ (c - b)) * (centre - a), 0.f) << "face " << f;
    }
    auto* colors = dynamic_cast<osg::Vec4Array*>(cube->getColorArray());
    ASSERT_NE(colors, nullptr);
    EXPECT_EQ(colors->size(), 1u);
    EXPECT_EQ(cube->getColorArray()->getBinding(), osg::Array::BIND_OVERALL);

    osg::Matrixf world2Tex;
    ASSERT_TRUE(rc->getRootNode()->getStateSet()->getUniform("World2Tex")->get(world2Tex));
    // The matrix undoes the extents with their reciprocals 1, 2 and 4 on the diagonal: the corner
    // at y = 0.5 maps to texture coordinate 1.
    EXPECT_EQ(world2Tex, osg::Matrixf(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1));
}

struct FormatCase
{
    GLenum format;
    const char* logged; // "" when none
    GLenum relabelled;
    bool userDefinedFloat;
};

class PixelFormat : public RaycasterTest, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P(PixelFormat, IsNormalisedAndReported)
{
    const FormatCase& c = GetParam();
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(128, 128, 64, c.format, GL_UNSIGNED_BYTE);
    std::memset(image->data(), 7, image->getTotalSizeInBytes());
    image->setInternalTextureFormat(c.format);
    tree.writeImage("images/fmt.osgb", *image);

    // Started after the image is written, so that messages from writing it can't enter the counts.
    NotifyCapture log;
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("fmt.osgb"));
    EXPECT_EQ(log.count("image width  = 128", osg::NOTICE), 1) << log.dump();
    EXPECT_EQ(log.count("image height = 128", osg::NOTICE), 1);
    EXPECT_EQ(log.count("image depth  = 64", osg::NOTICE), 1);
    if (*c.logged)
        EXPECT_EQ(log.count(c.logged, osg::NOTICE), 1) << log.dump();
    else
        // Named by the configured file: a .osgb image carries no name of its own.
        EXPECT_EQ(log.count("Image " + tree.path("images/fmt.osgb") + " has unsuitable pixel format 80e1",
                            osg::NOTICE),
                  1)
            << log.dump();
    osg::Texture3D* texture = rc->getVolumeTexture();
    ASSERT_NE(texture, nullptr);
    // GL_ALPHA comes back as GL_LUMINANCE, and the log line also names the new format. In these
    // cases the one-channel formats get an explicit internal format, while the others take theirs
    // from the image.
    EXPECT_EQ(texture->getImage()->getPixelFormat(), c.relabelled);
    if (c.userDefinedFloat) {
        EXPECT_EQ(texture->getInternalFormatMode(), osg::Texture::USE_USER_DEFINED_FORMAT);
        EXPECT_EQ(texture->getInternalFormat(), 0x8817);
    } else {
        EXPECT_EQ(texture->getInternalFormatMode(), osg::Texture::USE_IMAGE_DATA_FORMAT);
    }
    EXPECT_EQ(texture->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR);
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_R), osg::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(*rc->getExtents(), osg::Vec3f(1.f, 1.f, 0.5f));
}

INSTANTIATE_TEST_SUITE_P(
    Volume, PixelFormat,
    ::testing::Values(FormatCase{GL_LUMINANCE, "pixel format = GL_LUMINANCE", GL_LUMINANCE, true},
                      FormatCase{GL_ALPHA, "pixel format = GL_LUMINANCE", GL_LUMINANCE, true},
                      FormatCase{GL_LUMINANCE_ALPHA, "pixel format = GL_LUMINANCE_ALPHA", GL_LUMINANCE_ALPHA,
                                 false},
                      FormatCase{GL_RGB, "pixel format = GL_RGB", GL_RGB, false},
                      FormatCase{GL_RGBA, "pixel format = GL_RGBA", GL_RGBA, false},
                      FormatCase{0x80E1, "", 0x80E1, false}));

TEST_F(RaycasterTest, TransferFunctionDefaultSetAndReset)
{
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig());
    osg::Image* image = rc->getTransferFunctionImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->s(), 512);
    EXPECT_EQ(image->t(), 1);
    EXPECT_EQ(image->getPixelFormat(), static_cast<GLenum>(GL_RGBA));
    EXPECT_EQ(image->getDataType(), static_cast<GLenum>(GL_UNSIGNED_BYTE));
    // The image doesn't own its pixels. That lets it point at a caller's table without ever
    // freeing it, and obliges the caller to keep the table alive while it is shown.
    EXPECT_EQ(image->getAllocationMode(), osg::Image::NO_DELETE);
    auto isDefault = [](const unsigned char* d) {
        for (int i = 0; i < 512; ++i) {
            if (d[4 * i] != 40 || d[4 * i + 1] != 230 || d[4 * i + 2] != 70 || d[4 * i + 3] != 255)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(isDefault(image->data()));
    EXPECT_EQ(rc->getTransferFunctionTexture()->getImage(), image);

    std::vector<unsigned char> table(2048, 0);
    table[0] = 255;
    const unsigned int before = image->getModifiedCount();
    osg::Texture1D* texture = rc->getTransferFunctionTexture();
    rc->setTransferFunction(table.data());
    EXPECT_EQ(image->data(), table.data()); // shown without copying
    // OSG compares the modified count to decide whether a texture must be uploaded again, so the
    // new pixels would not show on screen without the increase.
    EXPECT_GT(image->getModifiedCount(), before);
    EXPECT_EQ(rc->getTransferFunctionTexture(), texture);

    rc->resetTransferFunction();
    EXPECT_TRUE(isDefault(image->data()));
    EXPECT_NE(image->data(), table.data());

    rc->setTransferFunctionSize(2048); // the size it already has: nothing changes
    EXPECT_EQ(rc->getTransferFunctionTexture(), texture);
    // Capturing starts after the call with the unchanged size, so the one warning counted below
    // belongs to the refused size of 1024.
    NotifyCapture log(osg::WARN);
    rc->setTransferFunctionSize(1024); // too small for 512 texels: refused
    EXPECT_EQ(rc->getTransferFunctionTexture(), texture);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 1);
    // The size is in bytes: 512 texels of 4 bytes need 2048, and more is accepted. The texture
    // object is replaced while the image stays, so a texture pointer must be fetched again after
    // this call.
    rc->setTransferFunctionSize(4096);
    EXPECT_NE(rc->getTransferFunctionTexture(), texture);
    EXPECT_EQ(rc->getTransferFunctionTexture()->getImage(), image);
    EXPECT_TRUE(isDefault(image->data()));
}

} // namespace

namespace {

// The box's proportions: voxels times spacing (the configuration's, else the file's), the
// z spacing times the vertical exaggeration. The volume is 16 x 16 x 8 voxels.
struct ShapeCase
{
    // Also used as the suffix of the generated test's name, so it has to be unique and free of
    // spaces and punctuation.
    const char* name;
    bool nrrd;        // the volume as a NRRD with "spacings: 1 1 4", else .osgb without any
    std::string keys; // added to the configuration
    osg::Vec3f extents;
    const char* warning; // part of the one WARN line expected, or null
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ShapeCase.
// Without it, a failing case would be printed as raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Doesn't go through RaycasterTest, so no volume.osgb is written; the test supplies its own two
// volumes.
class BoxShape : public ::testing::TestWithParam<ShapeCase>, public RaycasterFixture
{
};

} // namespace

TEST_P(BoxShape, FollowsSpacingAndExaggeration)
{
    const ShapeCase& c = GetParam();
    ozmIO::registerReaders();
    tree.writeImage("images/box.osgb", *velktest::makeConstantVolume(16, 16, 8, 0.5f));
    // 16 * 16 * 8 floats of 4 bytes, 8192 bytes in all, matching the sizes and type in the header.
    // Giving std::string a length keeps the zero bytes, and the blank line before the data ends
    // the NRRD header.
    std::string data(16 * 16 * 8 * 4, '\0');
    tree.writeText("images/box.nrrd",
                   "NRRD0004\ntype: float\ndimension: 3\nsizes: 16 16 8\nendian: little\nencoding: raw\n"
                   "spacings: 1 1 4\n\n" +
                       data);
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig(c.nrrd ? "box.nrrd" : "box.osgb") + c.keys);
    ASSERT_TRUE(rc->isValid()) << log.dump();
    ASSERT_NE(rc->getExtents(), nullptr);
    EXPECT_EQ(*rc->getExtents(), c.extents);
    // A rejected value is reported but doesn't invalidate the scene: the extents are then the ones
    // expected without that key.
    if (c.warning != nullptr) {
        EXPECT_EQ(log.countAtOrAbove(osg::WARN), 1) << log.dump();
        EXPECT_EQ(log.countContaining(c.warning), 1) << log.dump();
    } else {
        EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
    }
}

// Sides are voxels times spacing, divided by the longest. SpacingKey: 16, 16 and 8 * 2 = 16 give a
// cube. SpacingOfTheFile: 16, 16 and 8 * 4 = 32 give 0.5, 0.5, 1. KeyBeforeTheFile has the same
// file, but the key's 1, 1, 1 wins and z is 0.5. Exaggeration: 32, 32 and 8 * 1 * 2 = 16 give z
// 0.5, where it would be 0.25 without the factor.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxShape,
    ::testing::Values(
        ShapeCase{"CubesWithoutSpacing", false, "", {1.f, 1.f, 0.5f}, nullptr},
        ShapeCase{
            "SpacingKey", false, "FLOWFIELD_DATA_SPACING = [1.0, 1.0, 2.0]\n", {1.f, 1.f, 1.f}, nullptr},
        ShapeCase{"SpacingOfTheFile", true, "", {0.5f, 0.5f, 1.f}, nullptr},
        ShapeCase{"KeyBeforeTheFile",
                  true,
                  "FLOWFIELD_DATA_SPACING = [1.0, 1.0, 1.0]\n",
                  {1.f, 1.f, 0.5f},
                  nullptr},
        ShapeCase{"Exaggeration",
                  false,
                  "FLOWFIELD_DATA_SPACING = [2.0, 2.0, 1.0]\nFLOWFIELD_VERTICAL_EXAGGERATION = 2.0\n",
                  {1.f, 1.f, 0.5f},
                  nullptr},
        ShapeCase{"SpacingNotPositive",
                  false,
                  "FLOWFIELD_DATA_SPACING = [0.0, 1.0, 1.0]\n",
                  {1.f, 1.f, 0.5f},
                  "\"FLOWFIELD_DATA_SPACING\" (0, 1, 1) must be positive and finite"},
        ShapeCase{"SpacingOfWrongType",
                  false,
                  "FLOWFIELD_DATA_SPACING = 2.0\n",
                  {1.f, 1.f, 0.5f},
                  "\"FLOWFIELD_DATA_SPACING\" is of type float"},
        ShapeCase{"ExaggerationNegative",
                  false,
                  "FLOWFIELD_VERTICAL_EXAGGERATION = -3.0\n",
                  {1.f, 1.f, 0.5f},
                  "\"FLOWFIELD_VERTICAL_EXAGGERATION\" (-3) must be a positive number"}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });
