// Draws small known volumes offscreen and checks what the ray caster puts on the screen.

#include "RaycasterFixture.h"

#include "ImageCompare.h"
#include "offscreen/OffscreenRenderer.h"
#include "raycast/CoarseVolume.h"
#include "raycast/ReducedView.h"
#include "raycast/ViewPreset.h"
#include "raycast/ViewProjection.h"
#include "streaming/RingTexture3DCallback.h"

#include <osg/GLExtensions>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using velktest::RaycasterFixture;

namespace {

const int kSize = 96; // viewport, pixels

struct Rgb
{
    int r, g, b;
};

Rgb pixel(const osg::Image& image, int x, int y)
{
    const unsigned char* p = image.data(x, y);
    return {p[0], p[1], p[2]};
}

// Keeps a picture for a person to look at when VELK_TEST_IMAGES names a folder, and always
// when a check failed.
void keep(const osg::Image& image, const std::string& name)
{
    const char* dir = std::getenv("VELK_TEST_IMAGES");
    const bool failed = ::testing::Test::HasFailure();
    if (dir == nullptr && !failed) return;
    const std::string folder = dir != nullptr ? dir : std::filesystem::temp_directory_path().string();
    const std::string path = folder + "/" + name + ".png";
    if (OffscreenRenderer::savePng(image, path)) std::cout << "image kept: " << path << "\n";
}

float sphere(int x, int y, int z)
{
    // 1 at the centre of a 24^3 volume, falling to 0 at radius 10 voxels.
    const float d =
        std::sqrt(float((x - 11.5) * (x - 11.5) + (y - 11.5) * (y - 11.5) + (z - 11.5) * (z - 11.5)));
    return std::max(0.f, 1.f - d / 10.f);
}

class RenderTest : public ::testing::Test, public RaycasterFixture
{
protected:
    void SetUp() override
    {
        renderer = std::make_unique<OffscreenRenderer>(kSize, kSize);
        if (!renderer->isValid()) GTEST_SKIP() << "no OpenGL pbuffer (run under an X server)";
    }

    osg::Image* render(RayCaster::Raycaster* rc, const osg::Vec3d& from)
    {
        renderer->setScene(rc->getRootNode());
        renderer->lookAtBox(*rc->getExtents(), from);
        return renderer->renderFrame();
    }

    std::unique_ptr<OffscreenRenderer> renderer;
};

TEST_F(RenderTest, DefaultTableShowsTheLitShapeOverTheClearColour)
{
    tree.writeImage("images/sphere.osgb", *velktest::makeFloatVolume(24, 24, 24, sphere));
    velktest::NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("sphere.osgb"));
    ASSERT_TRUE(rc->isValid()) << log.dump();
    osg::Image* image = render(rc.get(), osg::Vec3d(0.3, -1.0, 0.4));
    ASSERT_NE(image, nullptr);
    keep(*image, "default-sphere");

    // Corners of the viewport: outside the cube, the clear colour.
    for (auto [x, y] : {std::pair{1, 1}, {kSize - 2, 1}, {1, kSize - 2}, {kSize - 2, kSize - 2}}) {
        const Rgb c = pixel(*image, x, y);
        EXPECT_EQ(c.r, 51) << x << "," << y;
        EXPECT_EQ(c.g, 51);
        EXPECT_EQ(c.b, 51);
    }
    // The centre hits the iso surface head on: the default green, fully lit, with the head
    // light's highlight on it.
    const Rgb centre = pixel(*image, kSize / 2, kSize / 2);
    EXPECT_GT(centre.g, 200);
    EXPECT_GT(centre.g - centre.r, 60);
    EXPECT_GT(centre.g - centre.b, 60);
    // Inside the cube but outside the sphere the opaque floor stays see-through: no flat box.
    int grey = 0, lit = 0, darker = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const Rgb c = pixel(*image, x, y);
            if (c.r == 51 && c.g == 51 && c.b == 51)
                ++grey;
            else if (c.g > c.r && c.g > c.b)
                (c.g > 150 ? ++lit : ++darker);
        }
    }
    EXPECT_GT(lit, 200);
    EXPECT_GT(darker, 50) << "the rim of the sphere should be shaded darker";
    EXPECT_GT(grey, kSize * kSize / 3);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

// Lit, and unlit (marched by segments).
class LitOrUnlit : public RenderTest, public ::testing::WithParamInterface<bool>
{
};

// A constant volume under a constant, faintly opaque table: the picture is the table's colour
// composited over the clear colour by the thickness the ray crosses, whatever the sample count.
TEST_P(LitOrUnlit, OpacityDoesNotDependOnTheSampleCount)
{
    std::vector<unsigned char> table(2048);
    for (std::size_t i = 0; i < 512; ++i) {
        table[4 * i] = 255;
        table[4 * i + 1] = 0;
        table[4 * i + 2] = 0;
        table[4 * i + 3] = 2;
    }
    Rgb centres[2];
    int index = 0;
    for (int n : {16, 48}) {
        const std::string name = "constant" + std::to_string(n) + ".osgb";
        tree.writeImage("images/" + name, *velktest::makeConstantVolume(n, n, n, 0.5f));
        osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig(name));
        ASSERT_TRUE(rc->isValid());
        rc->setLighting(GetParam());
        rc->setTransferFunction(table.data());
        EXPECT_EQ(rc->drawsSegments(), !GetParam());
        // Straight down the x axis, so every central ray crosses one cube length.
        osg::Image* image = render(rc.get(), osg::Vec3d(-1.0, 0.0, 0.0));
        keep(*image, std::string(GetParam() ? "lit" : "unlit") + "-constant-" + std::to_string(n));
        centres[index++] = pixel(*image, kSize / 2, kSize / 2);
        const Rgb corner = pixel(*image, 1, 1);
        EXPECT_EQ(corner.r, 51);
    }
    // Opacity of one cube length: 1 - (1 - 2/255)^128; composited over 51 grey.
    const double alpha = 1.0 - std::pow(1.0 - 2.0 / 255.0, 128.0);
    const double expectedRed = alpha * 255.0 + (1.0 - alpha) * 51.0;
    const double expectedGreen = (1.0 - alpha) * 51.0;
    for (const Rgb& c : centres) {
        EXPECT_NEAR(c.r, expectedRed, 8.0);
        EXPECT_NEAR(c.g, expectedGreen, 5.0);
        EXPECT_NEAR(c.b, expectedGreen, 5.0);
    }
    EXPECT_NEAR(centres[0].r, centres[1].r, 4);
    EXPECT_NEAR(centres[0].g, centres[1].g, 4);
}

// Masked points (NaN) add nothing and do not spoil what follows on the ray: half of a constant
// volume masked shows half the thickness, whether the ray meets the mask first or last.
TEST_P(LitOrUnlit, MaskedHalfAddsNothing)
{
    std::vector<unsigned char> table(2048);
    for (std::size_t i = 0; i < 512; ++i) {
        table[4 * i] = 255;
        table[4 * i + 3] = 2;
    }
    tree.writeImage("images/half.osgb", *velktest::makeFloatVolume(32, 32, 32, [](int x, int, int) {
                        return x < 16 ? std::numeric_limits<float>::quiet_NaN() : 0.5f;
                    }));
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("half.osgb"));
    ASSERT_TRUE(rc->isValid());
    rc->setLighting(GetParam());
    rc->setTransferFunction(table.data());
    // About half a cube length (less the half voxel where the mask reaches into the samples).
    const double alpha = 1.0 - std::pow(1.0 - 2.0 / 255.0, 62.0);
    for (double side : {-1.0, 1.0}) {
        osg::Image* image = render(rc.get(), osg::Vec3d(side, 0.0, 0.0));
        ASSERT_NE(image, nullptr);
        keep(*image,
             std::string(GetParam() ? "lit" : "unlit") + "-masked-half" + (side < 0 ? "-first" : "-last"));
        const Rgb c = pixel(*image, kSize / 2, kSize / 2);
        EXPECT_NEAR(c.r, alpha * 255.0 + (1.0 - alpha) * 51.0, 8.0) << "from " << side;
        EXPECT_NEAR(c.g, (1.0 - alpha) * 51.0, 5.0) << "from " << side;
    }
}

INSTANTIATE_TEST_SUITE_P(Lighting, LitOrUnlit, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Lit" : "Unlit";
                         });

// A ramp along x under a table with one translucent entry, far narrower than the value's change
// from one sample to the next: the samples alone would nearly always step over it. Marched by
// segments, a ray down the ramp shows the entry by the thickness its values take up: one entry
// of 511 over the box length, so its opacity is that of 128 / 511 reference lengths.
TEST_F(RenderTest, UnlitNarrowBandShowsByTheThicknessItTakesUp)
{
    const int n = 32;
    tree.writeImage("images/ramp.osgb",
                    *velktest::makeFloatVolume(n, n, n, [](int x, int, int) { return x / 31.f; }));
    std::vector<unsigned char> table(2048, 0);
    const int band = 256;
    table[4 * band] = 255;
    table[4 * band + 3] = 230;
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("ramp.osgb") + "RAYCASTER_LIGHTING = false\n");
    ASSERT_TRUE(rc->isValid());
    rc->setTransferFunction(table.data());
    ASSERT_TRUE(rc->drawsSegments());
    osg::Image* image = render(rc.get(), osg::Vec3d(-1.0, 0.0, 0.0));
    ASSERT_NE(image, nullptr);
    keep(*image, "narrow-band");
    // The entry's extinction spreads linearly to its neighbours: one entry's width of it.
    const double alpha = 1.0 - std::pow(1.0 - 230.0 / 255.0, 128.0 / 511.0);
    const double expectedRed = alpha * 255.0 + (1.0 - alpha) * 51.0;
    for (auto [x, y] :
         {std::pair{kSize / 2, kSize / 2}, {kSize / 2 + 10, kSize / 2 - 7}, {kSize / 3, kSize / 2}}) {
        const Rgb c = pixel(*image, x, y);
        EXPECT_NEAR(c.r, expectedRed, 10.0) << x << "," << y;
        EXPECT_NEAR(c.g, (1.0 - alpha) * 51.0, 6.0) << x << "," << y;
    }
}

TEST_F(RenderTest, ImageStaysRightWithTheCameraInsideTheVolume)
{
    tree.writeImage("images/sphere.osgb", *velktest::makeFloatVolume(24, 24, 24, sphere));
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("sphere.osgb"));
    ASSERT_TRUE(rc->isValid());
    renderer->setScene(rc->getRootNode());
    // From inside the cube, outside the sphere, looking at the sphere's centre.
    renderer->setViewMatrix(
        osg::Matrixd::lookAt(osg::Vec3d(0.5, 0.02, 0.5), osg::Vec3d(0.5, 0.5, 0.5), osg::Vec3d(0, 0, 1)));
    osg::Image* image = renderer->renderFrame();
    keep(*image, "inside");
    const Rgb centre = pixel(*image, kSize / 2, kSize / 2);
    EXPECT_GT(centre.g, 150);
    EXPECT_GT(centre.g, centre.r);
}

// The time-series shader mixes the current and the next step by the elapsed fraction: two
// constant steps under a table whose colour encodes the value show the colour of the mixed
// value, (1 - f) a + f b, at the fractions 0, 0.5 and 1. Lit under an opaque table (a surface),
// and unlit under an all but opaque one (marched by segments).
class SeriesMix : public LitOrUnlit
{
};

TEST_P(SeriesMix, ShowsTheMixOfTheTwoStepsByTheFraction)
{
    const bool lit = GetParam();
    const float a = 0.4f, b = 0.8f; // both above the iso value, so the opaque floor is met at once
    tree.writeImage("osgQuillOut/flow_0000.osgb", *velktest::makeConstantVolume(16, 16, 16, a));
    tree.writeImage("osgQuillOut/flow_0001.osgb", *velktest::makeConstantVolume(16, 16, 16, b));
    // Red rises with the value, green falls; opaque everywhere.
    std::vector<unsigned char> table(2048);
    for (std::size_t i = 0; i < 512; ++i) {
        table[4 * i] = static_cast<unsigned char>(std::lround(i * 255.0 / 511.0));
        table[4 * i + 1] = static_cast<unsigned char>(255 - table[4 * i]);
        table[4 * i + 2] = 0;
        table[4 * i + 3] = lit ? 255 : 254;
    }
    velktest::NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc = build("USE_SINGLE_VOLUME_TEXTURE = false\n"
                                                  "FLOWFIELD_DATA_MIN = 0.0\nFLOWFIELD_DATA_MAX = 1.0\n"
                                                  "FLOWFIELD_DATA_FILE_BASE_NAME = \"flow_\"\n"
                                                  "FLOWFIELD_DATA_FILE_TOKEN = \"####.osgb\"\n"
                                                  "FLOWFIELD_DATA_NUM_FILES = 2\n"
                                                  "FLOWFIELD_DATA_DIM = [16.0, 16.0, 16.0]\n"
                                                  "FLOWFIELD_RING_SIZE = 2\nFLOWFIELD_PRELOADTIME = 0.5\n");
    ASSERT_TRUE(rc->isValid()) << log.dump();
    // Both steps read at once (a viewer has the pager read them).
    ASSERT_TRUE(rc->getRingCallback()->init());
    rc->setLighting(lit);
    rc->setTransferFunction(table.data());
    EXPECT_EQ(rc->drawsSegments(), !lit);
    osg::Uniform* fraction = rc->getRootNode()->getOrCreateStateSet()->getUniform("timeBetweenSteps");
    ASSERT_NE(fraction, nullptr);

    for (float f : {0.f, 0.5f, 1.f}) {
        SCOPED_TRACE("fraction " + std::to_string(f));
        // Without the simulation clock the ring leaves the units and the fraction as they are.
        fraction->set(f);
        osg::Image* image = render(rc.get(), osg::Vec3d(0.3, -1.0, 0.4));
        ASSERT_NE(image, nullptr);
        keep(*image,
             std::string(lit ? "lit" : "unlit") + "-series-mix-" + std::to_string(static_cast<int>(f * 100)));
        const float value = (1.f - f) * a + f * b;
        const int red = static_cast<int>(std::lround(std::lround(value * 511.f) * 255.0 / 511.0));
        // The middle of the box, and a point off the middle: a flat volume is one colour.
        for (auto [x, y] : {std::pair{kSize / 2, kSize / 2}, {kSize / 2 + 8, kSize / 2 - 6}}) {
            const Rgb c = pixel(*image, x, y);
            EXPECT_NEAR(c.r, red, 3) << x << "," << y;
            EXPECT_NEAR(c.g, 255 - red, 3) << x << "," << y;
            EXPECT_NEAR(c.b, 0, 3) << x << "," << y;
        }
    }
    // A moving view draws the same flat mix (lit, with its cheaper gradient).
    rc->setStepScale(RayCaster::Raycaster::kQuickStepScale);
    osg::Image* moving = render(rc.get(), osg::Vec3d(0.3, -1.0, 0.4));
    ASSERT_NE(moving, nullptr);
    const int red = static_cast<int>(std::lround(std::lround(b * 511.f) * 255.0 / 511.0));
    const Rgb c = pixel(*moving, kSize / 2, kSize / 2);
    EXPECT_NEAR(c.r, red, 3);
    EXPECT_NEAR(c.g, 255 - red, 3);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(Lighting, SeriesMix, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Lit" : "Unlit";
                         });

// Anisotropic voxels: 24 x 24 x 8 voxels of spacing (1, 1, 3) make a cube. Under a constant,
// faintly opaque table, a ray along z crosses 8 voxels and one along x 24, but both cross one
// cube length in world units: the colour is the same analytic one.
TEST_F(RenderTest, OpacityFollowsWorldLengthWithAnisotropicSpacing)
{
    std::vector<unsigned char> table(2048);
    for (std::size_t i = 0; i < 512; ++i) {
        table[4 * i] = 255;
        table[4 * i + 3] = 2;
    }
    tree.writeImage("images/slab.osgb", *velktest::makeConstantVolume(24, 24, 8, 0.5f));
    osg::ref_ptr<RayCaster::Raycaster> rc =
        build(staticConfig("slab.osgb") + "FLOWFIELD_DATA_SPACING = [1.0, 1.0, 3.0]\n");
    ASSERT_TRUE(rc->isValid());
    EXPECT_EQ(*rc->getExtents(), osg::Vec3f(1.f, 1.f, 1.f));
    rc->setTransferFunction(table.data());

    const double alpha = 1.0 - std::pow(1.0 - 2.0 / 255.0, 128.0);
    const double expectedRed = alpha * 255.0 + (1.0 - alpha) * 51.0;
    const double expectedGreen = (1.0 - alpha) * 51.0;
    Rgb centres[2];
    int index = 0;
    for (const osg::Vec3d& from : {osg::Vec3d(-1.0, 0.0, 0.0), osg::Vec3d(0.0, 0.0, 1.0)}) {
        osg::Image* image = render(rc.get(), from);
        ASSERT_NE(image, nullptr);
        keep(*image, index == 0 ? "anisotropic-along-x" : "anisotropic-along-z");
        const Rgb c = pixel(*image, kSize / 2, kSize / 2);
        EXPECT_NEAR(c.r, expectedRed, 8.0) << "view " << index;
        EXPECT_NEAR(c.g, expectedGreen, 5.0) << "view " << index;
        centres[index++] = c;
    }
    EXPECT_NEAR(centres[0].r, centres[1].r, 4);
    EXPECT_NEAR(centres[0].g, centres[1].g, 4);
}

// Bounding box of the pixels that are not the clear colour.
struct Silhouette
{
    int left = 1 << 30, right = -1, bottom = 1 << 30, top = -1;
    int width() const { return right - left + 1; }
    int height() const { return top - bottom + 1; }
};

Silhouette silhouette(const osg::Image& image)
{
    Silhouette box;
    for (int y = 0; y < image.t(); ++y) {
        for (int x = 0; x < image.s(); ++x) {
            const Rgb c = pixel(image, x, y);
            if (c.r == 51 && c.g == 51 && c.b == 51) continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.bottom = std::min(box.bottom, y);
            box.top = std::max(box.top, y);
        }
    }
    return box;
}

// A sphere sampled on voxels twice as tall as they are wide (24 x 24 x 12 voxels of spacing
// (1, 1, 2)): seen from the side it is round, not squashed to half its height.
TEST_F(RenderTest, SphereOnAnisotropicVoxelsLooksRound)
{
    auto tallSphere = [](int x, int y, int z) {
        // Voxel centres in world units: z counts twice.
        const float dx = x + 0.5f - 12.f, dy = y + 0.5f - 12.f, dz = 2.f * (z + 0.5f) - 12.f;
        return std::max(0.f, 1.f - std::sqrt(dx * dx + dy * dy + dz * dz) / 10.f);
    };
    tree.writeImage("images/tall.osgb", *velktest::makeFloatVolume(24, 24, 12, tallSphere));
    osg::ref_ptr<RayCaster::Raycaster> rc =
        build(staticConfig("tall.osgb") + "FLOWFIELD_DATA_SPACING = [1.0, 1.0, 2.0]\n");
    ASSERT_TRUE(rc->isValid());
    for (const osg::Vec3d& from : {osg::Vec3d(0.0, -1.0, 0.0), osg::Vec3d(1.0, 0.0, 0.0)}) {
        osg::Image* image = render(rc.get(), from);
        ASSERT_NE(image, nullptr);
        keep(*image, from.x() != 0.0 ? "tall-sphere-from-x" : "tall-sphere-from-y");
        const Silhouette box = silhouette(*image);
        ASSERT_GT(box.width(), 20) << "no sphere on the screen";
        EXPECT_NEAR(box.height(), box.width(), 2) << "width " << box.width() << ", height " << box.height();
        // Centred in the view.
        EXPECT_NEAR(box.left + box.right, kSize - 1, 3);
        EXPECT_NEAR(box.bottom + box.top, kSize - 1, 3);
    }
}

// A volume wider than the driver's largest 3D texture (2048 a side under llvmpipe, and a few KiB
// here): reported once before any upload, naming the file and the size, and not drawn.
TEST_F(RenderTest, AVolumeTooLargeForTheDriverIsReportedOnceAndNotUploaded)
{
    GLint maxSize = 0;
    renderer->setScene(new osg::Node);
    renderer->renderFrame();
    osg::GraphicsContext* gc = renderer->viewer()->getCamera()->getGraphicsContext();
    if (const osg::GLExtensions* ext = osg::GLExtensions::Get(gc->getState()->getContextID(), false))
        maxSize = ext->maxTexture3DSize;
    ASSERT_GT(maxSize, 0);
    tree.writeImage("images/wide.osgb", *velktest::makeConstantVolume(maxSize + 1, 2, 2, 1.f));
    velktest::NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("wide.osgb"));
    ASSERT_TRUE(rc->isValid()) << log.dump();
    osg::Image* image = nullptr;
    for (int frame = 0; frame < 3; ++frame)
        image = render(rc.get(), osg::Vec3d(0.3, -1.0, 0.4));
    ASSERT_NE(image, nullptr);
    const std::string line = "VolumeTexture3D::apply(): " + tree.path("images/wide.osgb") + ": " +
                             std::to_string(maxSize + 1) +
                             "x2x2 voxels, 1 MiB as a texture, more than the "
                             "graphics driver's largest 3D texture (" +
                             std::to_string(maxSize) + " voxels a side)";
    EXPECT_EQ(log.countContaining(line), 1) << log.dump();
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 1) << log.dump();
    int green = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const Rgb c = pixel(*image, x, y);
            if (c.g > c.r + 60) ++green;
        }
    EXPECT_EQ(green, 0);
}

// A 64^3 volume that is empty but for a ball of radius 20 voxels round (36, 28, 32): its values
// fall from 1 at the centre to 0 at the rim.
float ball(int x, int y, int z)
{
    const float d = std::sqrt(float((x - 36) * (x - 36) + (y - 28) * (y - 28) + (z - 32) * (z - 32)));
    return std::max(0.f, 1.f - d / 20.f);
}

// A table that shows one narrow band and nothing else: opaque (a surface) by default, or
// translucent, so that rays cross the whole ball and the far end of the clip counts as well.
std::vector<unsigned char> narrowBand(int from, int to, unsigned char alpha = 255)
{
    std::vector<unsigned char> table(2048, 0);
    for (std::size_t i = std::size_t(from); i <= std::size_t(to); ++i) {
        table[4 * i] = 250;
        table[4 * i + 1] = 120;
        table[4 * i + 2] = 40;
        table[4 * i + 3] = alpha;
    }
    return table;
}

struct Band
{
    int from, to;
    unsigned char alpha;
};

// Pixels in which two pictures of the same size differ.
int differingPixels(const osg::Image& a, const osg::Image& b)
{
    int differing = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const Rgb p = pixel(a, x, y);
            const Rgb q = pixel(b, x, y);
            if (p.r != q.r || p.g != q.g || p.b != q.b) ++differing;
        }
    }
    return differing;
}

TEST_F(RenderTest, BrickClipNeverCutsAVisibleSample)
{
    tree.writeImage("images/ball.osgb", *velktest::makeFloatVolume(64, 64, 64, ball));
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("ball.osgb"));
    ASSERT_TRUE(rc->isValid());
    osg::Image* bricks = rc->getBrickTexture()->getImage();
    ASSERT_NE(bricks, nullptr);
    ASSERT_EQ(bricks->s(), 8);
    // Opaque bands end their rays at the ball's near side; translucent ones cross it, so their
    // rays are clipped at the far end too: from +x they leave through the unmarked bricks.
    for (const Band& band : {Band{300, 330, 255}, Band{30, 60, 255}, Band{400, 440, 255}, Band{30, 60, 90},
                             Band{200, 230, 60}}) {
        std::vector<unsigned char> table = narrowBand(band.from, band.to, band.alpha);
        rc->setTransferFunction(table.data());
        // The ball spans bricks 2..7 in x, 1..6 in y and z; grown by one brick, the marks
        // cover its centre and leave the bricks at x = 0 unmarked.
        EXPECT_EQ(*bricks->data(4, 3, 4), 255) << band.from;
        EXPECT_EQ(*bricks->data(0, 7, 7), 0) << band.from;
        EXPECT_EQ(*bricks->data(0, 0, 0), 0) << band.from;
        for (const osg::Vec3d& from3 :
             {osg::Vec3d(0.3, -1.0, 0.4), osg::Vec3d(-1.0, 0.2, -0.3), osg::Vec3d(1.0, 0.25, 0.35)}) {
            osg::ref_ptr<osg::Image> clipped =
                new osg::Image(*render(rc.get(), from3), osg::CopyOp::DEEP_COPY_ALL);
            // The same view with every brick marked: nothing clipped.
            std::vector<unsigned char> marks(bricks->data(), bricks->data() + bricks->getTotalSizeInBytes());
            std::fill(bricks->data(), bricks->data() + bricks->getTotalSizeInBytes(), 255);
            bricks->dirty();
            osg::Image* full = render(rc.get(), from3);
            int drawn = 0;
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    if (pixel(*full, x, y).r != 51) ++drawn;
            const int differing = differingPixels(*clipped, *full);
            EXPECT_EQ(differing, 0) << "band " << band.from << ".." << band.to << " alpha " << int(band.alpha)
                                    << " from " << from3.x() << "," << from3.y() << "," << from3.z();
            EXPECT_GT(drawn, 20) << "the band should show";
            if (differing != 0) keep(*clipped, "brick-clipped-" + std::to_string(band.from));
            std::copy(marks.begin(), marks.end(), bricks->data());
            bricks->dirty();
        }
    }
}

// The far end of the clip is in effect: with the bricks behind the ball's centre unmarked, the
// far side of a translucent shell is gone from the picture, and the near side is not.
TEST_F(RenderTest, BrickClipEndsTheRayAfterTheLastMarkedBrick)
{
    tree.writeImage("images/ball.osgb", *velktest::makeFloatVolume(64, 64, 64, ball));
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("ball.osgb"));
    ASSERT_TRUE(rc->isValid());
    osg::Image* bricks = rc->getBrickTexture()->getImage();
    ASSERT_NE(bricks, nullptr);
    std::vector<unsigned char> table = narrowBand(30, 60, 90);
    rc->setTransferFunction(table.data());
    // From +x, nearly along the x axis: rays run from x = 64 towards x = 0.
    const osg::Vec3d from(1.0, 0.05, 0.08);
    osg::ref_ptr<osg::Image> marked = new osg::Image(*render(rc.get(), from), osg::CopyOp::DEEP_COPY_ALL);
    const std::vector<unsigned char> marks(bricks->data(), bricks->data() + bricks->getTotalSizeInBytes());

    // The ball's centre is at x = 36, in brick 4: leave bricks 4..7 marked, the shell's far
    // side (x = 16..24, bricks 2 and 3) not, nor the margin brick 1.
    auto unmarkBelow = [&](int brickX) {
        for (int z = 0; z < bricks->r(); ++z)
            for (int y = 0; y < bricks->t(); ++y)
                for (int x = 0; x < brickX; ++x)
                    *bricks->data(x, y, z) = 0;
        bricks->dirty();
    };
    unmarkBelow(4);
    osg::ref_ptr<osg::Image> cut = new osg::Image(*render(rc.get(), from), osg::CopyOp::DEEP_COPY_ALL);
    keep(*marked, "brick-far-marked");
    keep(*cut, "brick-far-cut");

    int dimmer = 0, drawn = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const Rgb a = pixel(*marked, x, y);
            const Rgb b = pixel(*cut, x, y);
            if (a.r == 51 && a.g == 51 && a.b == 51) continue;
            ++drawn;
            // Without the far layer less of the band's orange lies over the grey clear colour.
            if (b.r < a.r && b.b >= a.b) ++dimmer;
        }
    }
    EXPECT_GT(drawn, 300) << "the shell should show";
    EXPECT_GT(dimmer, drawn / 2) << "the far side of the shell should be cut";

    // Only bricks that show nothing unmarked (the margin at x = 0 already is): the same picture.
    std::copy(marks.begin(), marks.end(), bricks->data());
    unmarkBelow(1);
    EXPECT_EQ(differingPixels(*marked, *render(rc.get(), from)), 0);
    std::copy(marks.begin(), marks.end(), bricks->data());
    bricks->dirty();
}

// The surface is found in the march and refined after it: an iso surface of the ball at the
// band's value lies where the analytic radius puts it.
TEST_F(RenderTest, SurfaceHitLandsOnTheAnalyticRadius)
{
    tree.writeImage("images/ball.osgb", *velktest::makeFloatVolume(64, 64, 64, ball));
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("ball.osgb"));
    ASSERT_TRUE(rc->isValid());
    // Opaque from value 0.5 up: the surface is the sphere of radius 10 voxels.
    std::vector<unsigned char> table = narrowBand(256, 511);
    rc->setTransferFunction(table.data());
    renderer->setScene(rc->getRootNode());
    // Orthographic, straight down z through the ball's centre; 1 pixel = 1/96 of the box.
    renderer->viewer()->getCamera()->setProjectionMatrixAsOrtho(-0.5, 0.5, -0.5, 0.5, 0.01, 10.0);
    const osg::Vec3d centre(36.5 / 64.0, 28.5 / 64.0, 32.5 / 64.0);
    renderer->setViewMatrix(osg::Matrixd::lookAt(osg::Vec3d(0.5, 0.5, 3.0), osg::Vec3d(0.5, 0.5, 0.0),
                                                 osg::Vec3d(0.0, 1.0, 0.0)));
    osg::Image* image = renderer->renderFrame();
    keep(*image, "ball-surface");
    // Widest extent of the drawn disc along the row through the centre.
    const int row = static_cast<int>(centre.y() * kSize);
    int first = -1, last = -1;
    for (int x = 0; x < kSize; ++x) {
        if (pixel(*image, x, row).r != 51) {
            if (first < 0) first = x;
            last = x;
        }
    }
    ASSERT_GE(first, 0);
    const double diameter = double(last - first + 1) / kSize * 64.0; // in voxels
    EXPECT_NEAR(diameter, 20.0, 1.5);
    EXPECT_NEAR((first + last + 1) / 2.0 / kSize, centre.x(), 1.5 / kSize);
}

// The twelve edges of the volume's box, two voxels thick, in a 32^3 volume.
float cubeEdges(int x, int y, int z)
{
    auto onFace = [](int i) { return i < 2 || i > 29 ? 1 : 0; };
    return onFace(x) + onFace(y) + onFace(z) >= 2 ? 1.f : 0.f;
}

// The runs of drawn pixels (first, last) along a row or a column through the middle.
std::vector<std::pair<int, int>> middleRuns(const osg::Image& image, bool row)
{
    std::vector<std::pair<int, int>> runs;
    bool inside = false;
    for (int i = 0; i < kSize; ++i) {
        const Rgb p = row ? pixel(image, i, kSize / 2) : pixel(image, kSize / 2, i);
        const bool drawn = p.r != 51 || p.g != 51 || p.b != 51;
        if (drawn && !inside) runs.emplace_back(i, i);
        if (drawn) runs.back().second = i;
        inside = drawn;
    }
    return runs;
}

// Looking along an axis at the box's edges: orthographic rays are parallel, so the front and
// the back face fall onto one square, as large as the projection says; in perspective the
// back face is a smaller square inside the front one.
TEST_F(RenderTest, OrthographicViewDrawsTheFrontAndBackFacesOntoOneSquare)
{
    tree.writeImage("images/edges.osgb", *velktest::makeFloatVolume(32, 32, 32, cubeEdges));
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("edges.osgb"));
    ASSERT_TRUE(rc->isValid());
    std::vector<unsigned char> table = narrowBand(256, 511);
    rc->setTransferFunction(table.data());
    renderer->setScene(rc->getRootNode());
    const osg::Vec3d centre(0.5, 0.5, 0.5);
    const double distance = RayCaster::ViewPreset::framingDistance(std::sqrt(3.0) / 2.0, 30.0, 1.0);
    RayCaster::ViewProjection projection;
    osg::Camera* camera = renderer->viewer()->getCamera();
    for (const RayCaster::ViewPreset::Preset preset :
         {RayCaster::ViewPreset::PlusX, RayCaster::ViewPreset::MinusZ}) {
        const std::string name = RayCaster::ViewPreset::name(preset);
        SCOPED_TRACE(name);
        renderer->setViewMatrix(RayCaster::ViewPreset::viewMatrix(preset, centre, distance));

        projection.setOrthographic(true);
        camera->setProjectionMatrix(projection.matrix(1.0, distance, 0.01, 100.0));
        osg::ref_ptr<osg::Image> ortho = new osg::Image(*renderer->renderFrame(), osg::CopyOp::DEEP_COPY_ALL);
        keep(*ortho, "edges-ortho" + name);
        projection.setOrthographic(false);
        camera->setProjectionMatrix(projection.matrix(1.0, distance, 0.01, 100.0));
        osg::ref_ptr<osg::Image> perspective =
            new osg::Image(*renderer->renderFrame(), osg::CopyOp::DEEP_COPY_ALL);
        keep(*perspective, "edges-perspective" + name);

        // The box's side in pixels: one unit of 2 * distance * tan(15 degrees).
        const double side = kSize / (2.0 * distance * std::tan(osg::DegreesToRadians(15.0)));
        const double first = (kSize - side) / 2.0;
        for (const bool row : {true, false}) {
            const std::vector<std::pair<int, int>> runs = middleRuns(*ortho, row);
            ASSERT_EQ(runs.size(), 2u) << (row ? "row" : "column");
            EXPECT_NEAR(runs.front().first, first, 1.5);
            EXPECT_NEAR(runs.back().second + 1, first + side, 1.5);
            // Each side is one edge thick (2 of 32 voxels), not a front and a back edge apart.
            for (const auto& run : runs)
                EXPECT_NEAR(run.second - run.first + 1, side / 16.0, 1.5);
            EXPECT_EQ(middleRuns(*perspective, row).size(), 4u) << (row ? "row" : "column");
        }
    }
}

} // namespace

namespace {

struct ReducedCase
{
    float scale;
    int targetSide;      // the reduced viewport's side, pixels
    double minimumSsim;  // against the picture at full resolution
    int volumeSide = 24; // large enough, and the moving view draws the coarse copy
};

// The sphere of the 24^3 volume, at the volume's side.
float largeSphere(int x, int y, int z)
{
    const float k = 23.f / (RayCaster::CoarseVolume::kFromSide - 1);
    return sphere(static_cast<int>(std::lround(x * k)), static_cast<int>(std::lround(y * k)),
                  static_cast<int>(std::lround(z * k)));
}

class ReducedViewTest : public RenderTest, public ::testing::WithParamInterface<ReducedCase>
{
};

} // namespace

// The moving view is drawn into the smaller target and scaled up: the same picture, blurred,
// over the same background; back at scale 1 the scene is drawn straight into the window again.
TEST_P(ReducedViewTest, ReducedFrameIsDrawnSmallAndResemblesTheFullOne)
{
    const ReducedCase c = GetParam();
    const int n = c.volumeSide;
    tree.writeImage("images/sphere.osgb",
                    *velktest::makeFloatVolume(n, n, n, n == 24 ? sphere : largeSphere));
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("sphere.osgb"));
    ASSERT_TRUE(rc->isValid());
    const bool coarse = RayCaster::CoarseVolume::worthwhile(n, n, n);
    const osg::Vec3d from(0.3, -1.0, 0.4);
    osg::ref_ptr<osg::Image> direct = new osg::Image(*render(rc.get(), from), osg::CopyOp::DEEP_COPY_ALL);

    osg::ref_ptr<RayCaster::ReducedView> view = new RayCaster::ReducedView;
    view->addChild(rc->getRootNode());
    renderer->setScene(view.get());
    osg::ref_ptr<osg::Image> full = new osg::Image(*renderer->renderFrame(), osg::CopyOp::DEEP_COPY_ALL);
    EXPECT_EQ(view->getTargetWidth(), 0) << "the full picture went through the target";

    view->setScale(c.scale);
    // The coarser step the viewer takes with the scale.
    rc->setStepScale(RayCaster::ReducedView::stepScaleFor(c.scale));
    EXPECT_EQ(rc->drawsCoarse(), coarse);
    osg::ref_ptr<osg::Image> reduced = new osg::Image(*renderer->renderFrame(), osg::CopyOp::DEEP_COPY_ALL);
    keep(*reduced, "reduced-sphere-" + std::to_string(n) + "-" + std::to_string(c.targetSide));
    EXPECT_EQ(view->getTargetWidth(), c.targetSide);
    EXPECT_EQ(view->getTargetHeight(), c.targetSide);

    view->setScale(1.f);
    rc->setStepScale(1.f);
    osg::ref_ptr<osg::Image> again = new osg::Image(*renderer->renderFrame(), osg::CopyOp::DEEP_COPY_ALL);

    velktest::ImageDifference same, resembles, back;
    ASSERT_TRUE(velktest::compareImages(*direct, *full, 0, same));
    EXPECT_EQ(same.outliers, 0);
    ASSERT_TRUE(velktest::compareImages(*full, *reduced, 40, resembles));
    EXPECT_GE(resembles.ssim, c.minimumSsim);
    EXPECT_GT(resembles.maxDifference, 0) << "the reduced frame is the full one: no target drawn";
    ASSERT_TRUE(velktest::compareImages(*full, *again, 0, back));
    EXPECT_EQ(back.outliers, 0);
    // The background is the window's clear colour, also in the corners of the scaled target.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{kSize - 1, kSize - 1}}) {
        const Rgb p = pixel(*reduced, x, y);
        EXPECT_EQ(p.r, 51);
        EXPECT_EQ(p.g, 51);
        EXPECT_EQ(p.b, 51);
    }
    // The shape is still there, where it was.
    const Rgb centre = pixel(*reduced, kSize / 2, kSize / 2);
    EXPECT_GT(centre.g, 51 + 40);
}

INSTANTIATE_TEST_SUITE_P(Scales, ReducedViewTest,
                         ::testing::Values(ReducedCase{0.5f, 48, 0.9}, ReducedCase{0.25f, 24, 0.75},
                                           // below the smallest scale taken: clamped to it
                                           ReducedCase{0.01f, 12, 0.5},
                                           // drawn from the copy at half the resolution
                                           ReducedCase{0.5f, 48, 0.9, RayCaster::CoarseVolume::kFromSide},
                                           ReducedCase{0.25f, 24, 0.75, RayCaster::CoarseVolume::kFromSide}));

namespace {

// Heights of the bands a full picture is drawn in, bottom first.
struct BandCase
{
    const char* name;
    std::vector<int> rows;
};

class ReducedViewBandTest : public RenderTest, public ::testing::WithParamInterface<BandCase>
{
};

} // namespace

// A picture drawn in bands into the full-size target is the one drawn straight into the window
// in one go, pixel for pixel; until the last band the reduced picture stays on the screen, and
// the finished one can be shown again without drawing.
TEST_P(ReducedViewBandTest, BandsMakeThePictureDrawnInOneGo)
{
    tree.writeImage("images/sphere.osgb", *velktest::makeFloatVolume(24, 24, 24, sphere));
    osg::ref_ptr<RayCaster::Raycaster> rc = build(staticConfig("sphere.osgb"));
    ASSERT_TRUE(rc->isValid());
    osg::ref_ptr<RayCaster::ReducedView> view = new RayCaster::ReducedView;
    view->addChild(rc->getRootNode());
    renderer->setScene(view.get());
    renderer->lookAtBox(*rc->getExtents(), osg::Vec3d(0.3, -1.0, 0.4));
    osg::ref_ptr<osg::Image> direct = new osg::Image(*renderer->renderFrame(), osg::CopyOp::DEEP_COPY_ALL);
    view->setScale(0.5f);
    osg::ref_ptr<osg::Image> reduced = new osg::Image(*renderer->renderFrame(), osg::CopyOp::DEEP_COPY_ALL);

    int first = 0;
    osg::ref_ptr<osg::Image> last;
    for (int rows : GetParam().rows) {
        view->setBand(first, rows);
        last = new osg::Image(*renderer->renderFrame(), osg::CopyOp::DEEP_COPY_ALL);
        first += rows;
        velktest::ImageDifference meanwhile;
        ASSERT_TRUE(velktest::compareImages(first < kSize ? *reduced : *direct, *last, 0, meanwhile));
        EXPECT_EQ(meanwhile.outliers, 0) << "after the band ending at row " << first;
    }
    ASSERT_EQ(first, kSize);
    keep(*last, std::string("banded-sphere-") + GetParam().name);
    view->showBanded();
    osg::ref_ptr<osg::Image> again = renderer->renderFrame();
    velktest::ImageDifference same;
    ASSERT_TRUE(velktest::compareImages(*direct, *again, 0, same));
    EXPECT_EQ(same.outliers, 0);
}

INSTANTIATE_TEST_SUITE_P(Bands, ReducedViewBandTest,
                         ::testing::Values(BandCase{"Whole", {kSize}}, BandCase{"Quarters", {24, 24, 24, 24}},
                                           // A single row, and bands across the shape's middle.
                                           BandCase{"Uneven", {1, 30, 17, 48}}),
                         [](const ::testing::TestParamInfo<BandCase>& info) {
                             return std::string(info.param.name);
                         });
