// The cache of converted trees: a damaged tree is converted again, a file put in the place of
// another with the same size and times gets a tree of its own, the unfinished trees of ended
// processes go, and a cancelled conversion stops and leaves nothing behind. A raw layout and the
// HDF5 files of an XDMF description are part of what a tree is made from.
#include "shell/DataCache.h"
#include "shell/ConfigKeyWriter.h"
#include "shell/DataSource.h"
#include "shell/NotifyRecorder.h"
#include "shell/QConversion.h"

#include "Hdf5Fixture.h"
#include "VolumeFixture.h"

#include <osg/Image>
#include <osgDB/ReadFile>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ozmGUI::DataCache;
using ozmGUI::DataSource;

namespace {

// A 3 x 4 x 5 float NRRD whose element i is base + i.
void writeNrrd(const QString& path, float base)
{
    std::vector<unsigned char> data(60 * 4);
    for (int i = 0; i < 60; ++i) {
        const float v = base + static_cast<float>(i);
        std::memcpy(data.data() + 4 * i, &v, 4);
    }
    velktest::VolumeFixture::writeFile(
        path.toStdString(),
        "NRRD0004\ntype: float\ndimension: 3\nsizes: 3 4 5\nendian: little\nencoding: raw\n\n", data);
}

float firstVoxel(const QString& tree)
{
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(
        QDir(tree).filePath(QStringLiteral("osgVelk/images/flow.osgb")).toStdString());
    return image && image->getDataType() == GL_FLOAT ? *reinterpret_cast<const float*>(image->data()) : NAN;
}

// Folders of the cache that are not finished trees.
QStringList partials(const QString& root)
{
    return QDir(root).entryList(QStringList{QStringLiteral("*.partial-*")},
                                QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

class DataCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        volume = dir.filePath(QStringLiteral("volume.nrrd"));
        writeNrrd(volume, 0.f);
        source = DataSource::fromPaths({volume}, QString(), error);
        ASSERT_EQ(source.kind(), DataSource::VOLUMES) << error.toStdString();
    }

    QTemporaryDir dir;
    DataCache cache{dir.filePath(QStringLiteral("cache"))};
    QString volume;
    DataSource source;
    QString tree;
    QString error;
};

TEST_F(DataCacheTest, AConvertedTreeIsWholeAndFoundAgain)
{
    EXPECT_FALSE(cache.has(source));
    ASSERT_TRUE(cache.convert(source, DataCache::Progress(), tree, error)) << error.toStdString();
    EXPECT_TRUE(cache.has(source));
    EXPECT_EQ(DataCache::damage(tree), QString());
    EXPECT_EQ(firstVoxel(tree), 0.f);
    EXPECT_TRUE(partials(cache.root()).isEmpty());
}

// The viewer's change of a key (View > Vertical Exaggeration) keeps the cached tree whole: it is
// found again with the new value rather than converted anew over it.
TEST_F(DataCacheTest, AChangedConfigurationKeepsTheTree)
{
    ASSERT_TRUE(cache.convert(source, DataCache::Progress(), tree, error)) << error.toStdString();
    const std::string config =
        QDir(tree).filePath(QStringLiteral("osgVelk/config/velk.ozmConf")).toStdString();
    std::string why;
    ASSERT_TRUE(ozmGUI::ConfigKeyWriter::setFloat(config, "FLOWFIELD_VERTICAL_EXAGGERATION", 250.0, why))
        << why;
    EXPECT_NE(DataCache::damage(tree), QString());
    ASSERT_TRUE(DataCache::noteConfigChanged(tree, error)) << error.toStdString();
    EXPECT_EQ(DataCache::damage(tree), QString());
    EXPECT_TRUE(cache.has(source));
    QFile file(QString::fromStdString(config));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\nFLOWFIELD_VERTICAL_EXAGGERATION = 250.0\n"));
    // A tree of no cache has nothing to note.
    EXPECT_TRUE(DataCache::noteConfigChanged(dir.filePath(QStringLiteral("elsewhere")), error));
}

struct KeyEdit
{
    const char* name;
    const char* before;
    const char* after;
};

class ConfigKeyWriterTest : public ::testing::TestWithParam<KeyEdit>
{
};

// The line that sets the key is replaced and nothing else changes; a missing key is added.
TEST_P(ConfigKeyWriterTest, SetsTheOneKey)
{
    EXPECT_EQ(ozmGUI::ConfigKeyWriter::withKey(GetParam().before, "KEY", "2.5"), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigKeyWriterTest,
    ::testing::Values(KeyEdit{"Replaced", "# KEY = 1.0 in a comment\nA = 1\nKEY = 1.0\nB = 2\n",
                              "# KEY = 1.0 in a comment\nA = 1\nKEY = 2.5\nB = 2\n"},
                      KeyEdit{"ReplacedWithSpaces", "  KEY\t=  7.0 # old\n", "KEY = 2.5\n"},
                      KeyEdit{"Added", "A = 1\nKEY_LONGER = 3.0\n", "A = 1\nKEY_LONGER = 3.0\nKEY = 2.5\n"},
                      KeyEdit{"AddedAfterALastLineWithoutNewline", "A = 1", "A = 1\nKEY = 2.5\n"},
                      KeyEdit{"AddedToNothing", "", "KEY = 2.5\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigKeyWriter, RefusesAFileThatIsNotThereOrWouldNotParse)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("velk.ozmConf")).toStdString();
    std::string why;
    EXPECT_FALSE(ozmGUI::ConfigKeyWriter::setFloat(path, "KEY", 2.0, why));
    EXPECT_NE(why.find("cannot read"), std::string::npos) << why;
    velktest::VolumeFixture::writeFile(path, "A = [1.0,\n", {});
    why.clear();
    EXPECT_FALSE(ozmGUI::ConfigKeyWriter::setFloat(path, "KEY", 2.0, why));
    EXPECT_NE(why.find("cannot set KEY"), std::string::npos) << why;
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("A = [1.0,\n"));
}

TEST_F(DataCacheTest, ARawLayoutIsPartOfTheTree)
{
    // 61 floats: the layout reads the first 60, or with a skip of 4 bytes the last 60.
    const QString raw = dir.filePath(QStringLiteral("bare.raw"));
    std::vector<unsigned char> bytes(61 * 4);
    for (int i = 0; i < 61; ++i) {
        const float v = 7.f + static_cast<float>(i);
        std::memcpy(bytes.data() + 4 * i, &v, 4);
    }
    velktest::VolumeFixture::writeFile(raw.toStdString(), "", bytes);
    const DataSource file = DataSource::fromPaths({raw}, QString(), error);
    const DataSource plain = file.withRawLayout(QStringLiteral("3x4x5:float32"), QString(), QString());
    const DataSource skipped =
        file.withRawLayout(QStringLiteral("3x4x5:float32"), QStringLiteral("4"), QString());
    EXPECT_NE(cache.treeFor(plain), cache.treeFor(file));
    EXPECT_NE(cache.treeFor(plain), cache.treeFor(skipped));
    ASSERT_TRUE(cache.convert(plain, DataCache::Progress(), tree, error)) << error.toStdString();
    EXPECT_EQ(firstVoxel(tree), 7.f);
    ASSERT_TRUE(cache.convert(skipped, DataCache::Progress(), tree, error)) << error.toStdString();
    EXPECT_EQ(firstVoxel(tree), 8.f);
    // Without the layout the file is no volume.
    EXPECT_FALSE(cache.convert(file, DataCache::Progress(), tree, error));
}

TEST_F(DataCacheTest, TheHdf5FilesOfAnXdmfDescriptionArePartOfTheTree)
{
    const QString data = dir.filePath(QStringLiteral("data.h5"));
    const auto writeData = [&](double base) {
        velktest::Hdf5Fixture::Dataset d;
        d.path = "/p";
        d.values.assign(60, base);
        std::string why;
        ASSERT_TRUE(velktest::Hdf5Fixture::write(data.toStdString(), {d}, why)) << why;
    };
    writeData(3.0);
    const QString xmf = dir.filePath(QStringLiteral("run.xmf"));
    QFile description(xmf);
    ASSERT_TRUE(description.open(QIODevice::WriteOnly));
    description.write(R"(<Xdmf><Domain><Grid>
<Topology TopologyType="3DCoRectMesh" Dimensions="5 4 3"/>
<Geometry GeometryType="ORIGIN_DXDYDZ">
<DataItem Format="XML" Dimensions="3">0 0 0</DataItem>
<DataItem Format="XML" Dimensions="3">1 1 1</DataItem>
</Geometry>
<Attribute Name="p"><DataItem Format="HDF" Dimensions="5 4 3">data.h5:/p</DataItem></Attribute>
</Grid></Domain></Xdmf>
)");
    description.close();
    const DataSource run = DataSource::fromPaths({xmf}, QString(), error);
    ASSERT_TRUE(cache.convert(run, DataCache::Progress(), tree, error)) << error.toStdString();
    EXPECT_EQ(firstVoxel(tree), 3.f);
    const QString first = tree;

    // New data under the same description: a tree of their own.
    QFile::remove(data);
    writeData(5.0);
    EXPECT_NE(cache.treeFor(run), first);
    EXPECT_FALSE(cache.has(run));
    ASSERT_TRUE(cache.convert(run, DataCache::Progress(), tree, error)) << error.toStdString();
    EXPECT_EQ(firstVoxel(tree), 5.f);
}

// A way a tree in the cache gets damaged after it was made.
struct Damage
{
    const char* name;
    const char* file; // under the tree's folder
    std::function<void(const QString& path)> apply;
    const char* reason; // part of the warning
};

class DataCacheDamageTest : public DataCacheTest, public ::testing::WithParamInterface<Damage>
{
};

TEST_P(DataCacheDamageTest, IsConvertedAgainOnTheNextUse)
{
    ASSERT_TRUE(cache.convert(source, DataCache::Progress(), tree, error)) << error.toStdString();
    const QString path = QDir(tree).filePath(QString::fromLatin1(GetParam().file));
    ASSERT_TRUE(QFileInfo(path).isFile());
    const qint64 size = QFileInfo(path).size();
    GetParam().apply(path);
    EXPECT_FALSE(cache.has(source));

    const ozmGUI::NotifyRecorder recorder;
    QString again;
    ASSERT_TRUE(cache.convert(source, DataCache::Progress(), again, error)) << error.toStdString();
    EXPECT_EQ(again, tree);
    EXPECT_TRUE(cache.has(source));
    EXPECT_EQ(QFileInfo(path).size(), size);
    EXPECT_EQ(firstVoxel(tree), 0.f);
    bool warned = false;
    for (const std::string& line : recorder.lines()) {
        warned = warned ||
                 (line.rfind("DataCache::convert(): the cached tree " + tree.toStdString() + " is damaged",
                             0) == 0 &&
                  line.find(GetParam().reason) != std::string::npos);
    }
    EXPECT_TRUE(warned);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataCacheDamageTest,
    ::testing::Values(Damage{"TruncatedVolume", "osgVelk/images/flow.osgb",
                             [](const QString& path) {
                                 ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 100), 0);
                             },
                             "osgVelk/images/flow.osgb is 100 bytes"},
                      Damage{"MissingVolume", "osgVelk/images/flow.osgb",
                             [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); },
                             "osgVelk/images/flow.osgb is missing"},
                      // Of the same size, so only the parse tells.
                      Damage{"ConfigurationThatDoesNotParse", "osgVelk/config/velk.ozmConf",
                             [](const QString& path) {
                                 QFile file(path);
                                 ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                                 file.write("= [[");
                             },
                             "its configuration does not parse"},
                      Damage{"NoManifest", "velk-manifest",
                             [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); },
                             "it has no manifest"}),
    [](const auto& info) { return std::string(info.param.name); });

// How a file with other data but the same size and modification time takes the old one's place.
struct Replacement
{
    const char* name;
    bool inPlace; // written over (same inode) or renamed over (a new one)
};

class DataCacheReplacedTest : public DataCacheTest, public ::testing::WithParamInterface<Replacement>
{
};

TEST_P(DataCacheReplacedTest, GetsATreeOfItsOwn)
{
    ASSERT_TRUE(cache.convert(source, DataCache::Progress(), tree, error)) << error.toStdString();
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(volume).constData(), &before), 0);

    if (GetParam().inPlace) {
        writeNrrd(volume, 1000.f);
    } else {
        const QString other = dir.filePath(QStringLiteral("other.nrrd"));
        writeNrrd(other, 1000.f);
        ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(volume).constData()), 0);
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(volume).constData(), times, 0), 0);
    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(volume).constData(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    EXPECT_FALSE(cache.has(source));
    QString fresh;
    ASSERT_TRUE(cache.convert(source, DataCache::Progress(), fresh, error)) << error.toStdString();
    EXPECT_NE(fresh, tree);
    EXPECT_EQ(firstVoxel(fresh), 1000.f);
    // The old tree is only unused.
    EXPECT_EQ(firstVoxel(tree), 0.f);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataCacheReplacedTest,
                         ::testing::Values(Replacement{"WrittenOver", true},
                                           Replacement{"RenamedOver", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataCacheTest, UnfinishedTreesOfEndedProcessesAreRemoved)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const QDir root(cache.root());
    ASSERT_TRUE(root.mkpath(QStringLiteral("0123.partial-%1/osgVelk/images").arg(child)));
    // The parent of this test still runs: its conversion may be under way.
    const QString running = QStringLiteral("4567.partial-%1").arg(::getppid());
    ASSERT_TRUE(root.mkpath(running));

    ASSERT_TRUE(cache.convert(source, DataCache::Progress(), tree, error)) << error.toStdString();
    EXPECT_EQ(partials(cache.root()), QStringList{running});
}

TEST_F(DataCacheTest, ACancelledConversionStopsAndLeavesNothing)
{
    DataCache::CancelFlag cancel{false};
    unsigned int calls = 0;
    const bool ok = cache.convert(
        source,
        [&](unsigned int, unsigned int, const QString&) {
            ++calls;
            cancel = true;
        },
        tree, error, &cancel);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, DataCache::cancelledError());
    EXPECT_EQ(calls, 1u);
    EXPECT_FALSE(cache.has(source));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(partials(cache.root()).isEmpty());
    EXPECT_TRUE(QDir(cache.root()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

class QConversionCancelTest : public DataCacheTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(QConversionCancelTest, FinishesAsCancelledOnlyWhenCancelled)
{
    const bool cancelling = GetParam();
    bool finished = false;
    bool ok = false;
    bool cancelled = false;
    QString finishedError;
    {
        auto conversion = std::make_unique<ozmGUI::QConversion>(source, cache);
        ozmGUI::QConversion* c = conversion.get();
        // Direct connections: the slots run on the converting thread, before the join.
        QObject::connect(c, &ozmGUI::QConversion::progressed, [c, cancelling](int, int, const QString&) {
            if (cancelling) c->cancel();
        });
        QObject::connect(c, &ozmGUI::QConversion::finished,
                         [&, c](bool success, const QString&, const QString& why) {
                             finished = true;
                             ok = success;
                             finishedError = why;
                             cancelled = c->wasCancelled();
                         });
        // Nothing is emitted before start(), so nothing is missed.
        c->start();
        c->wait();
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(ok, !cancelling) << finishedError.toStdString();
    EXPECT_EQ(cancelled, cancelling);
    EXPECT_EQ(finishedError, cancelling ? DataCache::cancelledError() : QString());
    EXPECT_EQ(cache.has(source), !cancelling);
    EXPECT_TRUE(partials(cache.root()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, QConversionCancelTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Cancelled" : "NotCancelled");
});

// A series of four small files, each step of other values (step i from 100 i up), and what it
// becomes in the cache.
class DataCacheSeriesTest : public DataCacheTest
{
protected:
    void SetUp() override
    {
        DataCacheTest::SetUp();
        QStringList paths;
        for (int i = 0; i < kSteps; ++i) {
            paths << dir.filePath(QStringLiteral("step%1.nrrd").arg(i));
            writeNrrd(paths.back(), 100.f * float(i));
        }
        series = DataSource::fromPaths(paths, QString(), error);
        ASSERT_EQ(series.kind(), DataSource::VOLUMES) << error.toStdString();
    }
    void TearDown() override { DataCache::setStepGate(DataCache::StepGate()); }

    // Every file below `folder` (links followed) by its path there, with its bytes.
    static std::map<QString, QByteArray> contents(const QString& folder)
    {
        std::map<QString, QByteArray> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                files[QDir(folder).relativeFilePath(file.fileName())] = file.readAll();
        }
        return files;
    }

    // The tree of the series converted in one go, in a cache of its own.
    std::map<QString, QByteArray> inOneGo()
    {
        const DataCache other(dir.filePath(QStringLiteral("other")));
        QString made;
        QString why;
        EXPECT_TRUE(other.convert(series, DataCache::Progress(), made, why)) << why.toStdString();
        return contents(made);
    }

    static constexpr int kSteps = 4;
    DataSource series;
};

// The tree opens after the first step, for all the steps, with that step's range; it is no tree
// of the cache until it is finished, and then it is the tree a conversion in one go makes.
TEST_F(DataCacheSeriesTest, IsShownAfterItsFirstStepAndEndsAsTheTreeMadeInOneGo)
{
    QString early;
    std::vector<unsigned int> stepsRead;
    QByteArray earlyConfig;
    bool markerSeen = false;
    bool laterStepSeen = true;
    bool cachedMeanwhile = true;
    DataCache::setStepGate([&](unsigned int step) { stepsRead.push_back(step); });
    ASSERT_TRUE(cache.convert(
        series, DataCache::Progress(), tree, error, nullptr,
        [&](const QString& folder) {
            early = folder;
            const QDir data(QDir(folder).filePath(QStringLiteral("osgVelk")));
            QFile config(data.filePath(QStringLiteral("config/velk.ozmConf")));
            if (config.open(QIODevice::ReadOnly)) earlyConfig = config.readAll();
            markerSeen = QFileInfo::exists(data.filePath(QStringLiteral("osgQuillOut/.velk-writing")));
            laterStepSeen = QFileInfo::exists(data.filePath(QStringLiteral("osgQuillOut/flow_0001.osgb")));
            cachedMeanwhile = cache.has(series) || DataCache::damage(folder).isEmpty();
            // Given before the second step is read.
            EXPECT_EQ(stepsRead, std::vector<unsigned int>{0u});
        }))
        << error.toStdString();
    ASSERT_FALSE(early.isEmpty());
    EXPECT_NE(early, tree);
    EXPECT_TRUE(earlyConfig.contains("FLOWFIELD_DATA_NUM_FILES = 4\n")) << earlyConfig.toStdString();
    EXPECT_TRUE(earlyConfig.contains("FLOWFIELD_DATA_MIN = 0.0\n")) << earlyConfig.toStdString();
    EXPECT_TRUE(earlyConfig.contains("FLOWFIELD_DATA_MAX = 59.0\n")) << earlyConfig.toStdString();
    EXPECT_TRUE(markerSeen);
    EXPECT_FALSE(laterStepSeen);
    EXPECT_FALSE(cachedMeanwhile);
    EXPECT_EQ(stepsRead, (std::vector<unsigned int>{0u, 1u, 2u, 3u}));

    // Finished: the whole range, and a link from the early folder until it is let go.
    EXPECT_TRUE(cache.has(series));
    EXPECT_TRUE(QFileInfo(early).isSymLink());
    EXPECT_EQ(contents(early), contents(tree));
    DataCache::releaseEarlyTree(early);
    EXPECT_FALSE(QFileInfo::exists(early));
    EXPECT_TRUE(partials(cache.root()).isEmpty());
    const std::map<QString, QByteArray> finished = contents(tree);
    ASSERT_TRUE(finished.count(QStringLiteral("osgVelk/config/velk.ozmConf")));
    EXPECT_TRUE(
        finished.at(QStringLiteral("osgVelk/config/velk.ozmConf")).contains("FLOWFIELD_DATA_MAX = 359.0\n"));
    EXPECT_EQ(finished, inOneGo());
}

// A conversion that ends after its early tree was shown (cancelled, or a later file that cannot
// be read) leaves nothing a later run would take; that run makes the whole tree.
class DataCacheSeriesEndTest : public DataCacheSeriesTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(DataCacheSeriesEndTest, LeavesNoTreeAfterTheEarlyOne)
{
    const bool cancelling = GetParam();
    const QString third = dir.filePath(QStringLiteral("step2.nrrd"));
    if (!cancelling) {
        QFile broken(third);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a volume\n");
    }
    DataCache::CancelFlag cancel{false};
    DataCache::setStepGate([&](unsigned int step) {
        if (cancelling && step == 2) cancel = true;
    });
    QString early;
    EXPECT_FALSE(cache.convert(series, DataCache::Progress(), tree, error, &cancel,
                               [&](const QString& folder) { early = folder; }));
    EXPECT_FALSE(early.isEmpty());
    if (cancelling)
        EXPECT_EQ(error, DataCache::cancelledError());
    else
        EXPECT_TRUE(error.contains(QStringLiteral("step2.nrrd"))) << error.toStdString();
    EXPECT_FALSE(cache.has(series));
    EXPECT_FALSE(QFileInfo::exists(early));
    EXPECT_TRUE(
        QDir(cache.root()).isEmpty(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot));

    if (!cancelling) writeNrrd(third, 200.f);
    DataCache::setStepGate(DataCache::StepGate());
    const DataSource again = DataSource::fromPaths(series.paths(), QString(), error);
    ASSERT_TRUE(cache.convert(again, DataCache::Progress(), tree, error)) << error.toStdString();
    EXPECT_EQ(contents(tree), inOneGo());
}

INSTANTIATE_TEST_SUITE_P(Cases, DataCacheSeriesEndTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Cancelled" : "ALaterFileFails");
});

// A process that ends in the middle of a series it shows early leaves an unfinished tree that
// is no tree of the cache: the next run converts the files again and removes it.
TEST_F(DataCacheSeriesTest, AnEndedProcessLeavesNoTreeThatIsTaken)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DataCache::setStepGate([](unsigned int step) {
            if (step == 2) ::_exit(0);
        });
        QString made;
        QString why;
        cache.convert(series, DataCache::Progress(), made, why, nullptr, [](const QString&) {});
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const QString left = cache.treeFor(series) + QStringLiteral(".partial-%1").arg(child);
    // What it left opens as a tree of the first steps, but it is not the cache's.
    EXPECT_TRUE(QFileInfo::exists(QDir(left).filePath(QStringLiteral("osgVelk/osgQuillOut/flow_0001.osgb"))));
    EXPECT_FALSE(cache.has(series));

    ASSERT_TRUE(cache.convert(series, DataCache::Progress(), tree, error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(partials(cache.root()).isEmpty());
    EXPECT_EQ(contents(tree), inOneGo());
}

} // namespace
