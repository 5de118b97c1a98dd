// The slice planes drawn offscreen: each voxel of a plane shows the table's colour of its value
// (or its grey), a series' plane shows the step the clock is at, and a scene whose planes are
// all hidden again draws exactly the volume's picture.

#include "RaycasterFixture.h"

#include "offscreen/OffscreenRenderer.h"
#include "ozmUtil/SimulationStamp.h"
#include "raycast/SlicePlanes.h"
#include "streaming/RingTexture3DCallback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using RayCaster::SlicePlanes;
using velktest::RaycasterFixture;

namespace {

const int kSize = 96;  // viewport, pixels
const int kVoxels = 8; // a side; 12 pixels a voxel

// Every voxel a value of its own, on the table's entries: entry x + 8 y + 64 z.
float ramp(int x, int y, int z)
{
    return static_cast<float>(x + kVoxels * y + kVoxels * kVoxels * z) / 511.f;
}

// A colour per entry that tells the entries apart, opaque (a surface) from the middle up.
std::vector<unsigned char> codedTable()
{
    std::vector<unsigned char> table(2048);
    for (int i = 0; i < 512; ++i) {
        table[4 * i] = static_cast<unsigned char>(i % 256);
        table[4 * i + 1] = static_cast<unsigned char>(i / 2);
        table[4 * i + 2] = static_cast<unsigned char>((i * 7) % 256);
        table[4 * i + 3] = i >= 256 ? 255 : 30;
    }
    return table;
}

void keep(const osg::Image& image, const std::string& name)
{
    const char* dir = std::getenv("VELK_TEST_IMAGES");
    const bool failed = ::testing::Test::HasFailure();
    if (dir == nullptr && !failed) return;
    const std::string folder = dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
    const std::string path = folder + "/" + name + ".png";
    if (OffscreenRenderer::savePng(image, path)) std::cout << "image kept: " << path << "\n";
}

class SliceRenderTest : public ::testing::Test, public RaycasterFixture
{
protected:
    void SetUp() override
    {
        renderer = std::make_unique<OffscreenRenderer>(kSize, kSize);
        if (!renderer->isValid()) GTEST_SKIP() << "no OpenGL pbuffer (run under an X server)";
    }

    void buildRamp()
    {
        tree.writeImage("images/ramp.osgb", *velktest::makeFloatVolume(kVoxels, kVoxels, kVoxels, ramp));
        rc = build(staticConfig("ramp.osgb"));
        ASSERT_TRUE(rc->isValid());
        ASSERT_NE(rc->getSlices(), nullptr);
        table = codedTable();
        rc->setTransferFunction(table.data());
    }

    // Orthographic along -`from`, the unit box filling the viewport.
    osg::ref_ptr<osg::Image> renderAlong(const osg::Vec3d& from)
    {
        renderer->setScene(rc->getRootNode());
        renderer->viewer()->getCamera()->setProjectionMatrixAsOrtho(-0.5, 0.5, -0.5, 0.5, 0.01, 10.0);
        const osg::Vec3d centre(0.5, 0.5, 0.5);
        const osg::Vec3d up =
            std::abs(from.y()) > 0.9 ? osg::Vec3d(0.0, 0.0, 1.0) : osg::Vec3d(0.0, 1.0, 0.0);
        renderer->setViewMatrix(osg::Matrixd::lookAt(centre + from * 3.0, centre, up));
        osg::Image* image =
            clock.valid() ? renderer->renderFrame(clock->getSimulationTime()) : renderer->renderFrame();
        return new osg::Image(*image, osg::CopyOp::DEEP_COPY_ALL);
    }

    // The pixel a point of the box lands on.
    osg::Vec3d onScreen(const osg::Vec3d& p)
    {
        osg::Camera* camera = renderer->viewer()->getCamera();
        return p * camera->getViewMatrix() * camera->getProjectionMatrix() *
               camera->getViewport()->computeWindowMatrix();
    }

    std::unique_ptr<OffscreenRenderer> renderer;
    osg::ref_ptr<RayCaster::Raycaster> rc;
    std::vector<unsigned char> table;
    // A series' clock, the frames' stamp.
    osg::ref_ptr<ozmUtil::SimulationStamp> clock;
};

struct AxisCase
{
    const char* name;
    SlicePlanes::Axis axis;
    osg::Vec3d from;
    int index;
};

class SliceAxis : public SliceRenderTest, public ::testing::WithParamInterface<AxisCase>
{
};

// Looking along the plane's axis, the centre of each of its voxels shows the table's colour of
// that voxel's value, at full opacity whatever the entry's own opacity, in front of the volume.
TEST_P(SliceAxis, EachVoxelShowsTheTableColourOfItsValue)
{
    const AxisCase& c = GetParam();
    buildRamp();
    SlicePlanes* slices = rc->getSlices();
    slices->setNearest(true);
    slices->setIndex(c.axis, c.index);
    slices->setShown(c.axis, true);
    EXPECT_EQ(slices->getIndex(c.axis), c.index);
    for (bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "alone" : "with the volume");
        slices->setVolumeShown(!alone);
        osg::ref_ptr<osg::Image> image = renderAlong(c.from);
        keep(*image, std::string("slice-") + c.name + (alone ? "-alone" : "-with-volume"));
        const int u = (c.axis + 1) % 3, v = (c.axis + 2) % 3;
        int checked = 0;
        for (int i = 0; i < kVoxels; ++i) {
            for (int j = 0; j < kVoxels; ++j) {
                int voxel[3];
                voxel[c.axis] = c.index;
                voxel[u] = i;
                voxel[v] = j;
                const osg::Vec3d centre((voxel[0] + 0.5) / kVoxels, (voxel[1] + 0.5) / kVoxels,
                                        (voxel[2] + 0.5) / kVoxels);
                const osg::Vec3d px = onScreen(centre);
                const unsigned char* p = image->data(static_cast<int>(px.x()), static_cast<int>(px.y()));
                const int entry = voxel[0] + kVoxels * voxel[1] + kVoxels * kVoxels * voxel[2];
                ASSERT_NEAR(p[0], table[4 * entry], 1) << voxel[0] << "," << voxel[1] << "," << voxel[2];
                ASSERT_NEAR(p[1], table[4 * entry + 1], 1) << voxel[0] << "," << voxel[1] << "," << voxel[2];
                ASSERT_NEAR(p[2], table[4 * entry + 2], 1) << voxel[0] << "," << voxel[1] << "," << voxel[2];
                ++checked;
            }
        }
        EXPECT_EQ(checked, kVoxels * kVoxels);
    }
}

INSTANTIATE_TEST_SUITE_P(Axes, SliceAxis,
                         ::testing::Values(AxisCase{"x", SlicePlanes::X, {1.0, 0.0, 0.0}, 5},
                                           AxisCase{"y", SlicePlanes::Y, {0.0, -1.0, 0.0}, 2},
                                           AxisCase{"z", SlicePlanes::Z, {0.0, 0.0, 1.0}, 0}),
                         [](const ::testing::TestParamInfo<AxisCase>& info) { return info.param.name; });

// The grey window maps its low end to black and its high end to white, clamped beyond.
TEST_F(SliceRenderTest, GreyWindowMapsValuesLinearly)
{
    buildRamp();
    SlicePlanes* slices = rc->getSlices();
    EXPECT_FLOAT_EQ(slices->getGreyLevel(), 0.5f); // the data range
    EXPECT_FLOAT_EQ(slices->getGreyWidth(), 1.f);
    slices->setNearest(true);
    slices->setColouring(SlicePlanes::GreyWindow);
    const int z = 3;
    // Entries 192 .. 255 on this plane; the window covers 200 .. 240.
    const float lo = 200.f / 511.f, hi = 240.f / 511.f;
    slices->setGreyWindow(0.5f * (lo + hi), hi - lo);
    slices->setIndex(SlicePlanes::Z, z);
    slices->setShown(SlicePlanes::Z, true);
    slices->setVolumeShown(false);
    osg::ref_ptr<osg::Image> image = renderAlong(osg::Vec3d(0.0, 0.0, 1.0));
    keep(*image, "slice-grey");
    for (int y = 0; y < kVoxels; ++y) {
        for (int x = 0; x < kVoxels; ++x) {
            const osg::Vec3d px = onScreen(osg::Vec3d((x + 0.5) / kVoxels, (y + 0.5) / kVoxels, 0.5));
            const unsigned char* p = image->data(static_cast<int>(px.x()), static_cast<int>(px.y()));
            const float value = ramp(x, y, z);
            const float grey = std::min(1.f, std::max(0.f, (value - lo) / (hi - lo)));
            EXPECT_NEAR(p[0], grey * 255.f, 1.5f) << x << "," << y;
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[0], p[2]);
        }
    }
}

// Planes that were shown and hidden again leave the volume's picture exactly as it was, and
// the planes alone draw nothing outside the volume's box.
TEST_F(SliceRenderTest, HiddenPlanesLeaveTheVolumePictureUnchanged)
{
    buildRamp();
    const osg::Vec3d from(0.6, 0.5, 0.7);
    osg::ref_ptr<osg::Image> before = renderAlong(from);
    SlicePlanes* slices = rc->getSlices();
    const unsigned int changes = rc->getChangeCount();
    for (auto axis : {SlicePlanes::X, SlicePlanes::Y, SlicePlanes::Z})
        slices->setShown(axis, true);
    EXPECT_GT(rc->getChangeCount(), changes);
    osg::ref_ptr<osg::Image> sliced = renderAlong(from);
    keep(*sliced, "slice-three-planes");
    EXPECT_NE(std::memcmp(before->data(), sliced->data(), before->getTotalSizeInBytes()), 0);
    for (auto axis : {SlicePlanes::X, SlicePlanes::Y, SlicePlanes::Z})
        slices->setShown(axis, false);
    osg::ref_ptr<osg::Image> after = renderAlong(from);
    EXPECT_EQ(std::memcmp(before->data(), after->data(), before->getTotalSizeInBytes()), 0);
}

// A series' plane shows the step the clock is at.
TEST_F(SliceRenderTest, SeriesPlaneFollowsTheStep)
{
    // The test images ask for a luminance texture, which the driver keeps at 8 bits: values it
    // holds exactly.
    const float values[3] = {51.f / 255.f, 140.f / 255.f, 204.f / 255.f};
    for (int i = 0; i < 3; ++i) {
        tree.writeImage("osgQuillOut/flow_000" + std::to_string(i) + ".osgb",
                        *velktest::makeConstantVolume(kVoxels, kVoxels, kVoxels, values[i]));
    }
    rc = build("USE_SINGLE_VOLUME_TEXTURE = false\n"
               "FLOWFIELD_DATA_MIN = 0.0\nFLOWFIELD_DATA_MAX = 1.0\n"
               "FLOWFIELD_DATA_FILE_BASE_NAME = \"flow_\"\n"
               "FLOWFIELD_DATA_FILE_TOKEN = \"####.osgb\"\n"
               "FLOWFIELD_DATA_NUM_FILES = 3\n"
               "FLOWFIELD_DATA_DIM = [8.0, 8.0, 8.0]\n"
               "FLOWFIELD_STEP_DURATION = 1.0\n"
               "FLOWFIELD_RING_SIZE = 3\nFLOWFIELD_PRELOADTIME = 0.5\n");
    ASSERT_TRUE(rc->isValid());
    table = codedTable();
    rc->setTransferFunction(table.data());
    double now = 0.0;
    clock = new ozmUtil::SimulationStamp;
    clock->setClock([&now] { return now; });
    ASSERT_TRUE(clock->init(ozmConf::ConfigManager::instance(false)->getConfig()));
    rc->getRingCallback()->setClock(clock.get());
    ASSERT_TRUE(rc->getRingCallback()->init());
    renderer->viewer()->setFrameStamp(clock.get());
    clock->start();
    SlicePlanes* slices = rc->getSlices();
    slices->setShown(SlicePlanes::Y, true);
    slices->setVolumeShown(false);
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // At the start of the step: the mix is the step itself.
        clock->seekToStep(static_cast<unsigned int>(step));
        clock->advance();
        osg::ref_ptr<osg::Image> image = renderAlong(osg::Vec3d(0.0, 1.0, 0.0));
        keep(*image, "slice-series-step-" + std::to_string(step));
        ASSERT_EQ(clock->getShownStep(), static_cast<unsigned int>(step));
        // Between two entries of the (linearly read) table.
        const float at = values[step] * 511.f;
        const int entry = static_cast<int>(at);
        const float f = at - static_cast<float>(entry);
        const unsigned char* p = image->data(kSize / 2, kSize / 2);
        for (int c = 0; c < 3; ++c) {
            const float expected = (1.f - f) * table[4 * entry + c] + f * table[4 * entry + 4 + c];
            EXPECT_NEAR(p[c], expected, 1.5f) << "channel " << c;
        }
    }
}

} // namespace
