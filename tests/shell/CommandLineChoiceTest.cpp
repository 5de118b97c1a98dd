// A netCDF file of several volumes named on the command line, as main() hands it to the window
// (openData() before setViewer()): without --var the variable chooser asks once the window is
// up, Cancel leaves the window waiting for data; a --var the file does not hold is named with
// the file's volumes.
#include "NetCdfFixture.h"
#include "TestTree.h"

#include "ozmConf/ConfigManager.h"

#include "shell/QCommandLine.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"

#include "NotifyCapture.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <netcdf.h>

#include <algorithm>
#include <memory>
#include <vector>

class CommandLineChoiceTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<velktest::ScopedEnv> m_config;
    std::unique_ptr<velktest::ScopedEnv> m_cache;
    int m_iCaches = 0;
    std::unique_ptr<velktest::ScopedEnv> m_noTree;
    std::unique_ptr<velktest::NotifyCapture> m_quiet;
    osg::ref_ptr<ozmGUI::QViewer> m_pViewer;
    ozmGUI::QWindow* m_pWindow = nullptr;
    QString m_file;
    // What the chooser was asked, and when: before the window had its viewer or after.
    int m_iAsked = 0;
    bool m_bAskedWithViewer = false;
    QStringList m_lOffered;

    // main(): the command line read, its source given to the window, then the viewer. The
    // chooser answers `answer`.
    void start(const QStringList& arguments, const QString& answer)
    {
        const ozmGUI::QCommandLine commandLine(QStringList{QStringLiteral("velk")} + arguments);
        QCOMPARE(commandLine.action(), ozmGUI::QCommandLine::RUN);
        m_pWindow->setVariableChooser(
            [this, answer](const QString&,
                           const std::vector<ozmTools::NetCdfVolumeSource::VolumeVariable>& variables) {
                ++m_iAsked;
                m_bAskedWithViewer = m_pWindow->getViewer() != nullptr;
                for (const auto& variable : variables)
                    m_lOffered << QString::fromStdString(variable.name);
                return answer;
            });
        QVERIFY(m_pWindow->openData(commandLine.source()));
        QCOMPARE(m_iAsked, 0);
        m_pWindow->setViewer(m_pViewer.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow));
    }

    QString statusMessage() const
    {
        const auto* label = m_pWindow->findChild<QLabel*>(QStringLiteral("statusMessage"));
        return label != nullptr ? label->text() : QString();
    }

    static bool openErrorShown()
    {
        const QWidgetList widgets = QApplication::topLevelWidgets();
        return std::any_of(widgets.begin(), widgets.end(), [](const QWidget* widget) {
            return qobject_cast<const QMessageBox*>(widget) != nullptr && widget->isVisible();
        });
    }

private slots:
    void initTestCase()
    {
        const QByteArray config = QFile::encodeName(m_dir.filePath(QStringLiteral("config")));
        m_config = std::make_unique<velktest::ScopedEnv>("XDG_CONFIG_HOME", config.constData());
        m_file = m_dir.filePath(QStringLiteral("ocean.nc"));
        const std::size_t steps = 2, nz = 4, ny = 4, nx = 4;
        velktest::NetCdfFixture::Variable temperature{"temp", true, NC_FLOAT,
                                                      std::vector<double>(steps * nz * ny * nx, 1.0)};
        velktest::NetCdfFixture::Variable salinity{"salt", false, NC_FLOAT,
                                                   std::vector<double>(nz * ny * nx, 2.0)};
        velktest::NetCdfFixture::write(QFile::encodeName(m_file).toStdString(), int(steps), int(nz), int(ny),
                                       int(nx), {temperature, salinity});
    }

    void cleanupTestCase() { m_config.reset(); }

    void init()
    {
        const QByteArray cache =
            QFile::encodeName(m_dir.filePath(QStringLiteral("cache-%1").arg(++m_iCaches)));
        m_cache = std::make_unique<velktest::ScopedEnv>("XDG_CACHE_HOME", cache.constData());
        m_noTree = std::make_unique<velktest::ScopedEnv>("FARROW_FILE_PATH", nullptr);
        ozmConf::ConfigManager::instance(true);
        m_quiet = std::make_unique<velktest::NotifyCapture>(osg::FATAL);
        m_iAsked = 0;
        m_bAskedWithViewer = false;
        m_lOffered.clear();
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(30, 30, 320, 240);
        m_pWindow = new ozmGUI::QWindow;
    }

    void cleanup()
    {
        m_pViewer = nullptr;
        delete m_pWindow;
        m_pWindow = nullptr;
        m_quiet.reset();
        m_noTree.reset();
        m_cache.reset();
        ozmConf::ConfigManager::instance(true);
    }

    // `velk ocean.nc`: the chooser asks once the window is up, offering both volumes; the one
    // chosen opens.
    void theChooserAsksOnceTheWindowIsUp()
    {
        start({m_file}, QStringLiteral("salt"));
        QCOMPARE(m_iAsked, 1);
        QVERIFY(m_bAskedWithViewer);
        QCOMPARE(m_lOffered, QStringList({QStringLiteral("temp"), QStringLiteral("salt")}));
        QTRY_VERIFY_WITH_TIMEOUT(m_pWindow->getSource().kind() == ozmGUI::DataSource::VOLUMES, 30000);
        QCOMPARE(m_pWindow->getSource().variable(), QStringLiteral("salt"));
        QCOMPARE(m_pWindow->windowTitle(), QStringLiteral("ocean.nc [salt] - velk"));
        QVERIFY2(m_pWindow->getSession().isShown(), qPrintable(statusMessage()));
        QVERIFY(!openErrorShown());
    }

    // Cancel: nothing opens, no error; the window waits for data as one started without any.
    void cancelLeavesTheWindowWaitingForData()
    {
        start({m_file}, QString());
        QCOMPARE(m_iAsked, 1);
        QVERIFY(m_pWindow->getSource().isEmpty());
        QVERIFY(!m_pWindow->getSession().isShown());
        QCOMPARE(m_pWindow->windowTitle(), QStringLiteral("velk"));
        QCOMPARE(
            statusMessage(),
            QStringLiteral(
                "No data: open volume files or a data tree with File > Open…, or drop them on the window."));
        QVERIFY(!openErrorShown());
    }

    // --var names the variable: nothing is asked; one the file does not hold is reported with
    // the volumes it does.
    void anUnknownVariableNamesTheFilesVolumes()
    {
        start({m_file, QStringLiteral("--var"), QStringLiteral("NOPE")}, QStringLiteral("temp"));
        QTRY_VERIFY_WITH_TIMEOUT(statusMessage().startsWith(QStringLiteral("Cannot open")), 30000);
        QCOMPARE(m_iAsked, 0);
        QCOMPARE(statusMessage(), QStringLiteral("Cannot open ocean.nc [NOPE]: %1: no variable \"NOPE\"; its "
                                                 "volumes are: temp, salt")
                                      .arg(QFileInfo(m_file).absoluteFilePath()));
        // The box comes up once the view is realised.
        QTRY_VERIFY_WITH_TIMEOUT(openErrorShown(), 30000);
        QVERIFY(m_pWindow->getSource().isEmpty());
    }
};

QTEST_MAIN(CommandLineChoiceTest)
#include "CommandLineChoiceTest.moc"
