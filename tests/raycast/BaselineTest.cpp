// Compares what the ray casters draw with reference pictures kept in baselines/. A shader change
// that alters the picture fails here; after a deliberate change, scripts/bless-baselines renders
// the references again. A failing case keeps its picture and a difference picture beside the
// test's output (VELK_TEST_IMAGES, or the temporary folder).

#include "RaycasterFixture.h"

#include "ImageCompare.h"
#include "convert/SampleFlow.h"
#include "offscreen/OffscreenRenderer.h"
#include "streaming/RingTexture3DCallback.h"

#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>

namespace fs = std::filesystem;
using velktest::RaycasterFixture;

namespace {

const int kWidth = 128;
const int kHeight = 96;
const int kVolumeSize = 48;
// Tolerance: structure as good as equal, and only a few pixels visibly off.
const double kMinSsim = 0.99;
const int kOutlierThreshold = 16;
const int kMaxOutliers = kWidth * kHeight / 200;

enum class Kind { Static, Series };
enum class Table { Default, User };

struct BaselineCase
{
    const char* name;
    Kind kind;
    Table table;
    osg::Vec3d from;
    double distance; // in box diagonals, as OffscreenRenderer::lookAtBox takes it
    float fraction;  // between the series' two steps
};

std::ostream& operator<<(std::ostream& out, const BaselineCase& c)
{
    return out << c.name;
}

// A user's table: a translucent blue-to-red ramp over the upper data range and one narrow
// opaque band, drawn as a surface.
std::vector<unsigned char> userTable()
{
    std::vector<unsigned char> table(2048);
    for (int i = 0; i < 512; ++i) {
        const float v = float(i) / 511.f;
        unsigned char* e = &table[4 * i];
        e[0] = static_cast<unsigned char>(255.f * v);
        e[1] = static_cast<unsigned char>(80.f + 100.f * (1.f - std::abs(2.f * v - 1.f)));
        e[2] = static_cast<unsigned char>(255.f * (1.f - v));
        e[3] = v < 0.25f ? 0 : static_cast<unsigned char>(std::min(60.f, 90.f * (v - 0.25f)));
        if (v > 0.62f && v < 0.66f) {
            e[0] = 250;
            e[1] = 220;
            e[2] = 60;
            e[3] = 255;
        }
    }
    return table;
}

void range(const osg::Image& image, float& lo, float& hi)
{
    const float* p = reinterpret_cast<const float*>(image.data());
    const std::size_t n = std::size_t(image.s()) * image.t() * image.r();
    lo = std::numeric_limits<float>::max();
    hi = std::numeric_limits<float>::lowest();
    for (std::size_t i = 0; i < n; ++i) {
        lo = std::min(lo, p[i]);
        hi = std::max(hi, p[i]);
    }
}

std::string rangeKeys(float lo, float hi)
{
    return "FLOWFIELD_DATA_MIN = " + std::to_string(lo) + "\nFLOWFIELD_DATA_MAX = " + std::to_string(hi) +
           "\n";
}

std::string outputFolder()
{
    const char* dir = std::getenv("VELK_TEST_IMAGES");
    return dir != nullptr ? dir : fs::temp_directory_path().string();
}

class BaselineTest : public ::testing::TestWithParam<BaselineCase>, public RaycasterFixture
{
protected:
    void SetUp() override
    {
        renderer.reset(new OffscreenRenderer(kWidth, kHeight));
        if (!renderer->isValid()) GTEST_SKIP() << "no OpenGL pbuffer (run under an X server)";
    }

    // The scene of the case: the sample flow as one volume, or as a series of two of its steps.
    osg::ref_ptr<RayCaster::Raycaster> buildCase(const BaselineCase& c)
    {
        float lo = 0.f, hi = 1.f;
        if (c.kind == Kind::Static) {
            osg::ref_ptr<osg::Image> volume = ozmTools::SampleFlow::volume(kVolumeSize, 0.f);
            range(*volume, lo, hi);
            tree.writeImage("images/flow.osgb", *volume);
            return build("USE_SINGLE_VOLUME_TEXTURE = true\nSINGLE_VOLUME_TEXTURE = \"flow.osgb\"\n" +
                         rangeKeys(lo, hi));
        }
        lo = std::numeric_limits<float>::max();
        hi = std::numeric_limits<float>::lowest();
        for (int i = 0; i < 2; ++i) {
            osg::ref_ptr<osg::Image> volume = ozmTools::SampleFlow::volume(kVolumeSize, 0.25f * float(i));
            float a = 0.f, b = 0.f;
            range(*volume, a, b);
            lo = std::min(lo, a);
            hi = std::max(hi, b);
            tree.writeImage("osgQuillOut/flow_000" + std::to_string(i) + ".osgb", *volume);
        }
        const std::string dim = std::to_string(kVolumeSize) + ".0";
        return build("USE_SINGLE_VOLUME_TEXTURE = false\n" + rangeKeys(lo, hi) +
                     "FLOWFIELD_DATA_FILE_BASE_NAME = \"flow_\"\n"
                     "FLOWFIELD_DATA_NUM_FILES = 2\n"
                     "FLOWFIELD_DATA_DIM = [" +
                     dim + ", " + dim + ", " + dim +
                     "]\n"
                     "FLOWFIELD_RING_SIZE = 2\n"
                     "FLOWFIELD_PRELOADTIME = 0.5\n"
                     "FLOWFIELD_DATA_FILE_TOKEN = \"####.osgb\"\n");
    }

    void check(const BaselineCase& c, const std::string& label, bool bless);

    std::unique_ptr<OffscreenRenderer> renderer;
};

// Renders the case and compares it with its reference; with VELK_BLESS set, writes the
// reference instead.
void BaselineTest::check(const BaselineCase& c, const std::string& label, bool bless)
{
    velktest::NotifyCapture log(osg::WARN);
    osg::ref_ptr<RayCaster::Raycaster> rc = buildCase(c);
    ASSERT_TRUE(rc->isValid()) << log.dump();
    std::vector<unsigned char> table = userTable();
    if (c.table == Table::User) rc->setTransferFunction(table.data());

    osg::Node* root = rc->getRootNode();
    if (c.kind == Kind::Series) {
        // The ring's first two steps read at once (a viewer has the pager read them); without
        // the clock's update the blend between them is the case's own.
        ASSERT_TRUE(rc->getRingCallback()->init());
        root->setUpdateCallback(nullptr);
        root->getOrCreateStateSet()
            ->getOrCreateUniform("timeBetweenSteps", osg::Uniform::FLOAT)
            ->set(c.fraction);
    }
    renderer->setScene(root);
    renderer->lookAtBox(*rc->getExtents(), c.from, c.distance);
    osg::Image* actual = renderer->renderFrame();
    ASSERT_NE(actual, nullptr);
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();

    const char* source = std::getenv("VELK_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "VELK_SOURCE_DIR is not set";
    const fs::path reference =
        fs::path(source) / "tests" / "raycast" / "baselines" / (std::string(c.name) + ".png");
    if (bless) {
        ASSERT_TRUE(OffscreenRenderer::savePng(*actual, reference.string())) << reference;
        std::cout << "blessed: " << reference << "\n";
        return;
    }

    osg::ref_ptr<osg::Image> expected = osgDB::readRefImageFile(reference.string());
    ASSERT_TRUE(expected.valid()) << "no reference picture " << reference << " (run scripts/bless-baselines)";
    velktest::ImageDifference d;
    ASSERT_TRUE(velktest::compareImages(*expected, *actual, kOutlierThreshold, d))
        << reference << " is not a " << kWidth << " x " << kHeight << " RGB(A) picture";
    const bool pass = d.ssim >= kMinSsim && d.outliers <= kMaxOutliers;
    EXPECT_GE(d.ssim, kMinSsim);
    EXPECT_LE(d.outliers, kMaxOutliers) << "pixels off by more than " << kOutlierThreshold
                                        << " (largest difference " << d.maxDifference << ")";
    std::cout << label << ": SSIM " << d.ssim << ", " << d.outliers << " outliers, largest difference "
              << d.maxDifference << "\n";
    if (!pass || std::getenv("VELK_TEST_IMAGES") != nullptr) {
        const std::string base = outputFolder() + "/baseline-" + label;
        OffscreenRenderer::savePng(*actual, base + "-actual.png");
        OffscreenRenderer::savePng(*velktest::differenceImage(*expected, *actual), base + "-diff.png");
        std::cout << "kept: " << base << "-actual.png, " << base << "-diff.png\n";
    }
}

TEST_P(BaselineTest, MatchesTheReferencePicture)
{
    check(GetParam(), GetParam().name, std::getenv("VELK_BLESS") != nullptr);
}

// A stored tree keeps the shader files it was written with; they must go on drawing the same
// picture with the scene of today.
TEST_P(BaselineTest, ShadersOfAnEarlierTreeStillDrawIt)
{
    if (std::getenv("VELK_BLESS") != nullptr) GTEST_SKIP() << "blessing";
    const char* source = std::getenv("VELK_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "VELK_SOURCE_DIR is not set";
    for (const auto& entry :
         fs::directory_iterator(fs::path(source) / "tests" / "raycast" / "data" / "earlier-shaders")) {
        fs::copy_file(entry.path(), fs::path(tree.path("shader")) / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    }
    check(GetParam(), std::string(GetParam().name) + "-earlier-shaders", false);
}

const BaselineCase kCases[] = {
    {"static-default", Kind::Static, Table::Default, {0.3, -1.0, 0.4}, 1.0, 0.f},
    {"static-user", Kind::Static, Table::User, {0.8, -1.0, 0.5}, 1.0, 0.f},
    {"static-zoomed", Kind::Static, Table::User, {0.3, -1.0, 0.2}, 0.4, 0.f},
    {"series-quarter", Kind::Series, Table::User, {-0.6, -1.0, 0.4}, 1.0, 0.25f},
    {"series-three-quarters", Kind::Series, Table::User, {-0.6, -1.0, 0.4}, 1.0, 0.75f},
};

INSTANTIATE_TEST_SUITE_P(Pictures, BaselineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BaselineCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
