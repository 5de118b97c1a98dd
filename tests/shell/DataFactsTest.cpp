// The Data panel's facts of a converted file: where it came from, its size, spacing, type and
// values, what the conversion did to its geometry, and the memory its volume takes.
#include "ToolProcess.h"
#include "VolumeFixture.h"

#include "convert/VolumeConverter.h"
#include "raycast/SceneBuilder.h"
#include "readers/RegisterReaders.h"
#include "shell/DataFacts.h"
#include "shell/StepTimes.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QString>

#include <algorithm>
#include <limits>

using ozmGUI::DataFacts;
using ozmIO::ScalarType;
using velktest::TempDir;
using velktest::VolumeFixture;

namespace {

const int kVoxels = 3 * 4 * 5;

// A NIfTI of 3 x 4 x 5 int16 voxels, 1 x 1 x 3 apart, its y axis running against the viewer's
// (so the converter flips it), values scaled by 2 and offset by 1.
std::string writeNifti(const TempDir& dir)
{
    VolumeFixture::Nifti n;
    n.type = ScalarType::Int16;
    n.pixdim[0] = 1.f;
    n.pixdim[1] = 1.f;
    n.pixdim[2] = 3.f;
    n.srow = {-1.f, 0, 0, 0, 0, 1.f, 0, 0, 0, 0, 3.f, 0};
    n.slope = 2.f;
    n.intercept = 1.f;
    std::vector<unsigned char> bytes = VolumeFixture::niftiHeader(n);
    const std::vector<unsigned char> data = VolumeFixture::elements(ScalarType::Int16, kVoxels, false);
    bytes.insert(bytes.end(), data.begin(), data.end());
    const std::string file = dir / "head.nii";
    VolumeFixture::writeFile(file, "", bytes);
    return file;
}

} // namespace

TEST(DataFacts, OfAConvertedFileWithSpacingAndAFlip)
{
    ozmIO::registerReaders();
    TempDir dir;
    const std::string file = writeNifti(dir);
    const std::string root = dir / "tree";
    ozmTools::VolumeConverter converter(root);
    std::string error;
    ASSERT_TRUE(converter.convert({file}, error)) << error;

    RayCaster::SceneBuilder::Scene built = RayCaster::SceneBuilder::build(root);
    ASSERT_TRUE(built.isValid());
    const QList<DataFacts::Fact> facts = DataFacts::collect(
        *built.config, *built.raycaster, QString(), QString::fromStdString(root), ozmGUI::StepTimes());
    const auto fact = [&facts](const char* name) { return DataFacts::find(facts, QString::fromUtf8(name)); };

    EXPECT_EQ(fact("Source file"), QString::fromStdString(file));
    // As the reader gives it: the file's scaling makes its integers floats.
    EXPECT_EQ(fact("Source"), QStringLiteral("3x4x5 float"));
    EXPECT_EQ(fact("Data tree"), QString::fromStdString(root));
    EXPECT_TRUE(fact("Opened").isEmpty());
    EXPECT_EQ(fact("Dimensions"), QStringLiteral("3 × 4 × 5 voxels"));
    EXPECT_EQ(fact("Spacing"), QStringLiteral("1 × 1 × 3"));
    EXPECT_EQ(fact("Stored as"), QStringLiteral("float32"));
    EXPECT_TRUE(fact("Vertical exaggeration").isEmpty()) << "none asked for";
    const QStringList notes = fact("Conversion").split(QLatin1Char('\n'));
    EXPECT_TRUE(notes.contains(QStringLiteral("voxel spacing 1 x 1 x 3 from the file")))
        << fact("Conversion").toStdString();
    EXPECT_TRUE(
        notes.contains(QStringLiteral("flipped y to follow the file's axis directions, so that up is up")))
        << fact("Conversion").toStdString();

    // The values in data units, in any order: the flip moves them, the range and mean stay.
    double sum = 0.0, lo = std::numeric_limits<double>::max(), hi = -lo;
    for (int i = 0; i < kVoxels; ++i) {
        const double v = VolumeFixture::value(ScalarType::Int16, std::size_t(i)) * 2.0 + 1.0;
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(fact("Data range"), QStringLiteral("%1 … %2").arg(lo, 0, 'g', 6).arg(hi, 0, 'g', 6));
    EXPECT_NEAR(fact("Mean").toDouble(), sum / kVoxels, 1e-3 * std::max(1.0, std::abs(sum / kVoxels)));
    EXPECT_EQ(fact("Masked points"), QStringLiteral("0"));
    EXPECT_EQ(fact("Steps"), QStringLiteral("1"));
    EXPECT_TRUE(fact("Times").isEmpty());
    // Float values on the CPU; on the GPU the float volume and its gradient of four bytes a voxel
    // and the one brick's mark.
    EXPECT_EQ(fact("Memory (CPU)"), QLocale().formattedDataSize(kVoxels * 4));
    EXPECT_EQ(fact("Memory (GPU)"), QLocale().formattedDataSize(kVoxels * 4 * 2 + 1));
}

// A tree that tells nothing of its source lists what the viewer knows itself.
TEST(DataFacts, OfATreeWithoutSourceKeys)
{
    ozmIO::registerReaders();
    TempDir dir;
    const std::string file = writeNifti(dir);
    const std::string root = dir / "tree";
    ozmTools::VolumeConverter converter(root);
    std::string error;
    ASSERT_TRUE(converter.convert({file}, error)) << error;
    RayCaster::SceneBuilder::Scene built = RayCaster::SceneBuilder::build(root);
    ASSERT_TRUE(built.isValid());
    for (const char* key : {"FLOWFIELD_SOURCE_FILE", "FLOWFIELD_SOURCE_TYPE", "FLOWFIELD_SOURCE_NOTE_1",
                            "FLOWFIELD_SOURCE_NOTE_2"})
        built.config->setString(key, "");
    const QList<DataFacts::Fact> facts = DataFacts::collect(
        *built.config, *built.raycaster, QStringLiteral("head.nii"), QString(), ozmGUI::StepTimes());
    EXPECT_EQ(DataFacts::find(facts, QStringLiteral("Opened")), QStringLiteral("head.nii"));
    EXPECT_TRUE(DataFacts::find(facts, QStringLiteral("Source file")).isEmpty());
    EXPECT_TRUE(DataFacts::find(facts, QStringLiteral("Conversion")).isEmpty());
    EXPECT_EQ(DataFacts::find(facts, QStringLiteral("Dimensions")), QStringLiteral("3 × 4 × 5 voxels"));
}
