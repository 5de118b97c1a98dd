// Where the transfer function of volume files opened directly is kept: beside them in a folder
// the user may write, else in the user's data folder under a name of its own; which one is loaded
// on opening; the name it is given.
#include "shell/TransferFunctionPlace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using ozmGUI::DataSource;
using ozmGUI::TransferFunctionPlace;

class TransferFunctionPlaceTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A data source of existing files (fromPaths() refuses files that are not there).
    DataSource files(const QStringList& names, const QString& variable = QString(),
                     const QString& folder = "data")
    {
        QDir().mkpath(m_dir.filePath(folder));
        QStringList paths;
        for (const QString& name : names) {
            const QString path = QDir(m_dir.filePath(folder)).filePath(name);
            QFile out(path);
            if (!out.exists() && out.open(QIODevice::WriteOnly)) out.write("x");
            paths << path;
        }
        QString error;
        DataSource source = DataSource::fromPaths(paths, variable, error);
        return error.isEmpty() ? source : DataSource();
    }

    static void writeTable(const QString& path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("[[trapezoid]]\ncorners = [0.2, 0.4, 0.6, 0.8]\nopacity = 1.0\ncolor = [250, 0, 0]\n");
    }

private slots:
    void initTestCase()
    {
        // The user's data folder is the scratch folder's.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("share"))));
        QCoreApplication::setOrganizationName(QStringLiteral("velk-test"));
        QCoreApplication::setApplicationName(QStringLiteral("places"));
    }

    void theNameLeavesOutTheVolumeSuffix_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("base");
        QTest::newRow("gzipped NIfTI") << QStringList{"ch2.nii.gz"} << QString() << "ch2";
        QTest::newRow("upper-case suffix") << QStringList{"Head.MHA"} << QString() << "Head";
        QTest::newRow("dots in the name") << QStringList{"run.2.nrrd"} << QString() << "run.2";
        QTest::newRow("netCDF variable") << QStringList{"ocean.nc"} << "temp"
                                         << "ocean.temp";
        QTest::newRow("series") << QStringList{"flow_0001.nrrd", "flow_0002.nrrd", "flow_0010.nrrd"}
                                << QString() << "flow";
        QTest::newRow("series sharing nothing") << QStringList{"a1.nrrd", "b2.nrrd"} << QString() << "a1";
        QTest::newRow("unknown suffix") << QStringList{"scan.raw"} << QString() << "scan";
    }

    void theNameLeavesOutTheVolumeSuffix()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, variable);
        QFETCH(QString, base);
        const DataSource source = files(names, variable);
        QVERIFY(!source.isEmpty());
        QCOMPARE(TransferFunctionPlace::baseName(source), base);
        QCOMPARE(
            TransferFunctionPlace::besideData(source),
            QDir(m_dir.filePath(QStringLiteral("data"))).filePath(base + QStringLiteral(".velk-tf.toml")));
    }

    // Beside the data when its folder may be written, else in the user's data folder; a data tree
    // keeps its own table, so there is none of these for it.
    void savingGoesBesideTheDataWhenItsFolderIsWritable_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("writable folder") << true;
        QTest::newRow("read-only folder") << false;
    }

    void savingGoesBesideTheDataWhenItsFolderIsWritable()
    {
        QFETCH(bool, writable);
        const DataSource source = files({QStringLiteral("ch2.nii.gz")});
        QString asked;
        const QString path = TransferFunctionPlace::forSaving(source, [&](const QString& folder) {
            asked = folder;
            return writable;
        });
        QCOMPARE(asked, QFileInfo(source.paths().front()).absolutePath());
        if (writable) {
            QCOMPARE(path, TransferFunctionPlace::besideData(source));
            return;
        }
        const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(dataFolder.startsWith(m_dir.filePath(QStringLiteral("share"))));
        QCOMPARE(path, TransferFunctionPlace::inDataFolder(source));
        QCOMPARE(QFileInfo(path).absolutePath(),
                 QDir(dataFolder).filePath(QStringLiteral("transfer-functions")));
        QVERIFY2(QFileInfo(path).fileName().startsWith(QStringLiteral("ch2-")) &&
                     path.endsWith(QStringLiteral(".velk-tf.toml")),
                 qPrintable(path));
    }

    // The folder's own permissions decide by default.
    void theFolderItselfSaysWhetherItIsWritable()
    {
        const DataSource source = files({QStringLiteral("mine.nrrd")}, QString(), QStringLiteral("mine"));
        QCOMPARE(TransferFunctionPlace::forSaving(source), TransferFunctionPlace::besideData(source));
        if (geteuid() == 0) QSKIP("a folder without write permission is still writable for root");
        const DataSource locked = files({QStringLiteral("theirs.nrrd")}, QString(), QStringLiteral("theirs"));
        QFile folder(m_dir.filePath(QStringLiteral("theirs")));
        QVERIFY(folder.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QString path = TransferFunctionPlace::forSaving(locked);
        QVERIFY(
            folder.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QCOMPARE(path, TransferFunctionPlace::inDataFolder(locked));
    }

    // Files of one name in two folders, or two variables of one file, get tables of their own in
    // the data folder.
    void theDataFolderKeepsOneTablePerData()
    {
        const DataSource a = files({QStringLiteral("ocean.nc")}, QStringLiteral("temp"), QStringLiteral("a"));
        const DataSource b = files({QStringLiteral("ocean.nc")}, QStringLiteral("temp"), QStringLiteral("b"));
        const DataSource salt =
            files({QStringLiteral("ocean.nc")}, QStringLiteral("salt"), QStringLiteral("a"));
        QVERIFY(!a.isEmpty() && !b.isEmpty() && !salt.isEmpty());
        QVERIFY(TransferFunctionPlace::inDataFolder(a) != TransferFunctionPlace::inDataFolder(b));
        QVERIFY(TransferFunctionPlace::inDataFolder(a) != TransferFunctionPlace::inDataFolder(salt));
        QCOMPARE(TransferFunctionPlace::inDataFolder(a), TransferFunctionPlace::inDataFolder(a));
    }

    // Opening loads the table beside the data, else the data folder's, else none.
    void theTableBesideTheDataIsLoadedFirst()
    {
        const DataSource source = files({QStringLiteral("brain.nii")}, QString(), QStringLiteral("brain"));
        QCOMPARE(TransferFunctionPlace::existing(source), QString());
        writeTable(TransferFunctionPlace::inDataFolder(source));
        QCOMPARE(TransferFunctionPlace::existing(source), TransferFunctionPlace::inDataFolder(source));
        writeTable(TransferFunctionPlace::besideData(source));
        QCOMPARE(TransferFunctionPlace::existing(source), TransferFunctionPlace::besideData(source));
    }

    void aTreeHasNone()
    {
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("tree/osgVelk/config"))));
        QFile config(m_dir.filePath(QStringLiteral("tree/osgVelk/config/velk.ozmConf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.close();
        QString error;
        const DataSource tree =
            DataSource::fromPaths({m_dir.filePath(QStringLiteral("tree"))}, QString(), error);
        QCOMPARE(tree.kind(), DataSource::TREE);
        QCOMPARE(TransferFunctionPlace::forSaving(tree), QString());
        QCOMPARE(TransferFunctionPlace::existing(tree), QString());
        QCOMPARE(TransferFunctionPlace::forSaving(DataSource()), QString());
    }
};

QTEST_GUILESS_MAIN(TransferFunctionPlaceTest)
#include "TransferFunctionPlaceTest.moc"
