// The list of data opened last, in the user's settings: most recent first, each entry once, at
// most ten, the netCDF variable kept with its paths, and lists of earlier versions read the same.
#include "shell/RecentFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using ozmGUI::DataSource;
using ozmGUI::RecentFiles;

class RecentFilesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A data source of one existing file (fromPaths() refuses files that are not there).
    DataSource file(const QString& name, const QString& variable = QString())
    {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        if (!out.exists()) {
            out.open(QIODevice::WriteOnly);
            out.write("x");
        }
        QString error;
        DataSource source = DataSource::fromPaths({path}, variable, error);
        return error.isEmpty() ? source : DataSource();
    }

private slots:
    void initTestCase()
    {
        // The settings stay in the scratch folder, and start empty.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        QCoreApplication::setOrganizationName(QStringLiteral("velk-test"));
        QCoreApplication::setApplicationName(QStringLiteral("recent"));
    }

    void init() { QSettings().clear(); }

    void mostRecentFirstAndEachOnce()
    {
        QVERIFY(RecentFiles::entries().isEmpty());
        const DataSource a = file(QStringLiteral("a.nrrd"));
        const DataSource b = file(QStringLiteral("b.nrrd"));
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        RecentFiles::add(a);
        RecentFiles::add(b);
        RecentFiles::add(a);
        const QList<RecentFiles::Entry> entries = RecentFiles::entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).paths, a.paths());
        QCOMPARE(entries.at(1).paths, b.paths());
    }

    void theOldestGoBeyondTheLimit()
    {
        for (int i = 0; i < RecentFiles::kMaxEntries + 3; ++i)
            RecentFiles::add(file(QStringLiteral("step_%1.nrrd").arg(i)));
        const QList<RecentFiles::Entry> entries = RecentFiles::entries();
        QCOMPARE(entries.size(), RecentFiles::kMaxEntries);
        QCOMPARE(entries.front().paths, file(QStringLiteral("step_12.nrrd")).paths());
        QCOMPARE(entries.back().paths, file(QStringLiteral("step_3.nrrd")).paths());
    }

    // The same file with another variable is another entry; the variable comes back with it.
    void theVariableGoesWithItsFile()
    {
        RecentFiles::add(file(QStringLiteral("ocean.nc"), QStringLiteral("temp")));
        RecentFiles::add(file(QStringLiteral("ocean.nc"), QStringLiteral("salt")));
        RecentFiles::add(file(QStringLiteral("ocean.nc"), QStringLiteral("temp")));
        const QList<RecentFiles::Entry> entries = RecentFiles::entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).variable, QStringLiteral("temp"));
        QCOMPARE(entries.at(1).variable, QStringLiteral("salt"));
        QCOMPARE(entries.at(0).paths, file(QStringLiteral("ocean.nc")).paths());
    }

    // What earlier versions wrote: the paths with "--var=NAME" last.
    void readsTheStoredFormOfEarlierVersions()
    {
        QSettings settings;
        settings.beginWriteArray(QStringLiteral("recent"), 2);
        settings.setArrayIndex(0);
        settings.setValue(QStringLiteral("paths"), QStringList({"/data/ocean.nc", "--var=group/temp"}));
        settings.setArrayIndex(1);
        settings.setValue(QStringLiteral("paths"), QStringList({"/data/s_1.nrrd", "/data/s_2.nrrd"}));
        settings.endArray();
        settings.sync();

        const QList<RecentFiles::Entry> entries = RecentFiles::entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).paths, QStringList({"/data/ocean.nc"}));
        QCOMPARE(entries.at(0).variable, QStringLiteral("group/temp"));
        QCOMPARE(entries.at(1).paths, QStringList({"/data/s_1.nrrd", "/data/s_2.nrrd"}));
        QVERIFY(entries.at(1).variable.isEmpty());
        QCOMPARE(RecentFiles::toStored(entries.at(0)), QStringList({"/data/ocean.nc", "--var=group/temp"}));
    }
};

QTEST_GUILESS_MAIN(RecentFilesTest)
#include "RecentFilesTest.moc"
