// The data's own time in the window: a netCDF file whose time axis is "days since" a date in a
// calendar of its own shows each step's date beside its index, in the status bar and the
// playback bar; a single step shows its date alone. The status bar's tooltip tells what the
// stream does.
#include "NetCdfFixture.h"
#include "TestTree.h"

#include "ozmConf/ConfigManager.h"

#include "shell/QPlaybackBar.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"

#include "NotifyCapture.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <netcdf.h>

#include <memory>
#include <vector>

class DataTimeTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<velktest::ScopedEnv> m_cache;
    std::unique_ptr<velktest::ScopedEnv> m_config;
    std::unique_ptr<velktest::ScopedEnv> m_noTree;
    std::unique_ptr<velktest::NotifyCapture> m_quiet;
    osg::ref_ptr<ozmGUI::QViewer> m_pViewer;
    ozmGUI::QWindow* m_pWindow = nullptr;
    int m_iFiles = 0;

    // A file of one 4x4x4 variable over `times`, in days since 2000-01-01 of the 360-day year.
    QString writeFile(const std::vector<double>& times)
    {
        const QString file = m_dir.filePath(QStringLiteral("flow%1.nc").arg(++m_iFiles));
        const std::size_t cells = times.size() * 64;
        std::vector<double> values(cells);
        for (std::size_t i = 0; i < cells; ++i)
            values[i] = double(i % 64) / 64.0;
        velktest::NetCdfFixture::write(QFile::encodeName(file).toStdString(), int(times.size()), 4, 4, 4,
                                       {{"w", true, NC_FLOAT, values}}, {},
                                       {times, "days since 2000-01-01 00:00:00", "360_day"});
        return file;
    }

    QLabel* statusStep() { return m_pWindow->findChild<QLabel*>(QStringLiteral("statusStep")); }

private slots:
    void initTestCase()
    {
        m_config = std::make_unique<velktest::ScopedEnv>(
            "XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))).constData());
        m_cache = std::make_unique<velktest::ScopedEnv>(
            "XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))).constData());
        m_noTree = std::make_unique<velktest::ScopedEnv>("FARROW_FILE_PATH", nullptr);
    }

    void cleanupTestCase()
    {
        m_noTree.reset();
        m_cache.reset();
        m_config.reset();
    }

    void init()
    {
        ozmConf::ConfigManager::instance(true);
        m_quiet = std::make_unique<velktest::NotifyCapture>(osg::FATAL);
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(30, 30, 320, 240);
        m_pWindow = new ozmGUI::QWindow;
        m_pWindow->setViewer(m_pViewer.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow));
        QVERIFY(statusStep() != nullptr);
    }

    void cleanup()
    {
        m_pViewer = nullptr;
        delete m_pWindow;
        m_pWindow = nullptr;
        m_quiet.reset();
        ozmConf::ConfigManager::instance(true);
    }

    void aSeriesShowsTheDateOfEachStep()
    {
        QVERIFY(m_pWindow->openPaths({writeFile({0.0, 29.5, 359.75})}, QStringLiteral("w")));
        ozmGUI::QPlaybackBar* bar = m_pWindow->getPlaybackBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->getClock() != nullptr, 30000);
        auto* time = bar->findChild<QLabel*>(QStringLiteral("timeLabel"));
        QVERIFY(time != nullptr);
        const QStringList dates = {QStringLiteral("2000-01-01 00:00"), QStringLiteral("2000-01-30 12:00"),
                                   QStringLiteral("2000-12-30 18:00")};
        for (int step : {1, 2, 0}) {
            bar->showStep(step);
            QTRY_COMPARE(statusStep()->text(),
                         QStringLiteral("Step %1 / 3, %2").arg(step + 1).arg(dates.at(step)));
            QCOMPARE(time->text(), dates.at(step));
        }
        // Once a second of the stream has been seen, the tooltip tells what it did.
        QTRY_VERIFY_WITH_TIMEOUT(statusStep()->toolTip().startsWith(QStringLiteral("Stream: ")), 10000);
        QVERIFY2(statusStep()->toolTip().contains(QStringLiteral(" steps shown/s, ")),
                 qPrintable(statusStep()->toolTip()));
        QVERIFY2(statusStep()->toolTip().endsWith(QStringLiteral(" / 2 slots resident")),
                 qPrintable(statusStep()->toolTip()));
    }

    void aSingleStepShowsItsDate()
    {
        QVERIFY(m_pWindow->openPaths({writeFile({45.25})}, QStringLiteral("w")));
        QTRY_COMPARE_WITH_TIMEOUT(statusStep()->text(), QStringLiteral("2000-02-16 06:00"), 30000);
        QVERIFY(!m_pWindow->getPlaybackBar()->isVisible());
    }
};

QTEST_MAIN(DataTimeTest)
#include "DataTimeTest.moc"
