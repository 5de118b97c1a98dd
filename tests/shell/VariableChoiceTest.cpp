// A netCDF file of several volumes opened as File > Open opens what the file dialog chose: the
// variable dialog lists them, the one chosen opens; Cancel opens nothing and the window goes on
// taking data. A VTK collection of several arrays is asked about the same way, and an HDF5
// file of several datasets is offered the same way.
#include "Hdf5Fixture.h"
#include "NetCdfFixture.h"
#include "TestTree.h"
#include "VolumeFixture.h"
#include "VtkFixture.h"

#include "ozmConf/ConfigManager.h"

#include "shell/DataCache.h"
#include "shell/QPlaybackBar.h"
#include "shell/QVariableDialog.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"

#include "NotifyCapture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <netcdf.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Answers the window's question which variable to open, noting what it was offered as the
// variable dialog lists it.
struct ChooserAnswer
{
    explicit ChooserAnswer(QString answer) : answer(std::move(answer)) {}

    ozmGUI::QWindow::VariableChooser chooser()
    {
        return [this](const QString& file,
                      const std::vector<ozmTools::NetCdfVolumeSource::VolumeVariable>& variables) {
            ++asked;
            askedFor = file;
            ozmGUI::QVariableDialog dialog(file, variables);
            for (int i = 0; i < dialog.list()->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* item = dialog.list()->topLevelItem(i);
                listed << item->text(0) + QLatin1Char('|') + item->text(1) + QLatin1Char('|') + item->text(2);
            }
            // The dialog's first row is its choice when the user just accepts.
            if (answer == QLatin1String("first")) return dialog.selectedVariable();
            return answer;
        };
    }

    QString answer;
    int asked = 0;
    QString askedFor;
    QStringList listed;
};

} // namespace

class VariableChoiceTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<velktest::ScopedEnv> m_cache;
    int m_iCaches = 0;
    std::unique_ptr<velktest::ScopedEnv> m_config;
    std::unique_ptr<velktest::ScopedEnv> m_noTree;
    std::unique_ptr<velktest::NotifyCapture> m_quiet;
    osg::ref_ptr<ozmGUI::QViewer> m_pViewer;
    ozmGUI::QWindow* m_pWindow = nullptr;
    QString m_file;

    // What File > Open does with the file chosen.
    bool open(ChooserAnswer& answer)
    {
        m_pWindow->setVariableChooser(answer.chooser());
        return m_pWindow->openPaths({m_file});
    }

    // No "Cannot open" box came up.
    static bool noOpenError()
    {
        // A message box is a top-level widget, so this list finds it whatever its parent; hidden
        // ones do not count.
        const QWidgetList widgets = QApplication::topLevelWidgets();
        return std::none_of(widgets.begin(), widgets.end(), [](const QWidget* widget) {
            return qobject_cast<const QMessageBox*>(widget) != nullptr && widget->isVisible();
        });
    }

private slots:
    void initTestCase()
    {
        // The recent files stay in the scratch folder, and so does the conversion's cache (a new
        // one for each test, so each converts).
        const QByteArray config = QFile::encodeName(m_dir.filePath(QStringLiteral("config")));
        m_config = std::make_unique<velktest::ScopedEnv>("XDG_CONFIG_HOME", config.constData());
        m_file = m_dir.filePath(QStringLiteral("ocean.nc"));
        const std::size_t steps = 2, nz = 4, ny = 4, nx = 4;
        velktest::NetCdfFixture::Variable temperature{"temp", true, NC_FLOAT,
                                                      std::vector<double>(steps * nz * ny * nx, 1.0)};
        temperature.longName = "sea water temperature";
        temperature.units = "degC";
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
        // No data at the start: the window waits for some.
        m_noTree = std::make_unique<velktest::ScopedEnv>("FARROW_FILE_PATH", nullptr);
        ozmConf::ConfigManager::instance(true);
        m_quiet = std::make_unique<velktest::NotifyCapture>(osg::FATAL);
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(30, 30, 320, 240);
        m_pWindow = new ozmGUI::QWindow;
        m_pWindow->setViewer(m_pViewer.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow));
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

    // Both volumes are listed with their dimensions and description; the one chosen opens.
    void theChosenVariableOpens()
    {
        ChooserAnswer answer(QStringLiteral("salt"));
        QVERIFY(open(answer));
        QTRY_VERIFY_WITH_TIMEOUT(m_pWindow->getSource().kind() == ozmGUI::DataSource::VOLUMES, 30000);
        QCOMPARE(answer.asked, 1);
        QCOMPARE(answer.askedFor, QFileInfo(m_file).absoluteFilePath());
        QCOMPARE(answer.listed,
                 QStringList({QStringLiteral("temp|time 2 × z 4 × y 4 × x 4|sea water temperature [degC]"),
                              QStringLiteral("salt|z 4 × y 4 × x 4|")}));
        QCOMPARE(m_pWindow->getSource().variable(), QStringLiteral("salt"));
        QCOMPARE(m_pWindow->getSource().paths(), QStringList({QFileInfo(m_file).absoluteFilePath()}));
        QCOMPARE(m_pWindow->windowTitle(), QStringLiteral("ocean.nc [salt] - velk"));
        QVERIFY(m_pWindow->getSession().isShown());
        QVERIFY(noOpenError());
    }

    // A collection's arrays are listed from its first data set; the one chosen opens as the
    // series of its steps.
    void aVtkCollectionAsksForItsArrayAndPlaysItsSteps()
    {
        std::vector<std::pair<double, std::string>> steps;
        for (int i = 0; i < 3; ++i) {
            velktest::VtkFixture::Image image;
            image.compressed = true;
            image.arrays = {{"pressure"}, {"velocity", ozmIO::ScalarType::Float32, 3}};
            image.shift = std::size_t(i);
            const std::string name = "flow" + std::to_string(i) + ".vti";
            velktest::VolumeFixture::writeFile(
                QFile::encodeName(m_dir.filePath(QString::fromStdString(name))).toStdString(),
                velktest::VtkFixture::vti(image));
            steps.emplace_back(0.5 * i, name);
        }
        const QString collection = m_dir.filePath(QStringLiteral("flow.pvd"));
        velktest::VolumeFixture::writeFile(QFile::encodeName(collection).toStdString(),
                                           velktest::VtkFixture::pvd(steps));
        ChooserAnswer answer(QStringLiteral("velocity"));
        m_pWindow->setVariableChooser(answer.chooser());
        QVERIFY(m_pWindow->openPaths({collection}));
        QTRY_VERIFY_WITH_TIMEOUT(m_pWindow->getSource().kind() == ozmGUI::DataSource::VOLUMES, 30000);
        QCOMPARE(answer.asked, 1);
        QCOMPARE(answer.listed, QStringList({QStringLiteral("pressure|z 5 × y 4 × x 3|"),
                                             QStringLiteral("velocity|z 5 × y 4 × x 3 × components 3|")}));
        QCOMPARE(m_pWindow->getSource().variable(), QStringLiteral("velocity"));
        QVERIFY(m_pWindow->getSession().isShown());
        QTRY_COMPARE_WITH_TIMEOUT(m_pWindow->getPlaybackBar()->stepCount(), 3u, 30000);
    }

    // The datasets of an HDF5 file are offered by their paths; a path given with the file
    // opens without a question.
    void theChosenHdf5DatasetOpens()
    {
        const QString file = m_dir.filePath(QStringLiteral("run.h5"));
        velktest::Hdf5Fixture::Dataset u;
        u.path = "/fields/u";
        u.values.assign(60, 1.0);
        u.textAttributes = {{"long_name", "eastward velocity"}, {"units", "m/s"}};
        velktest::Hdf5Fixture::Dataset v = u;
        v.path = "/fields/v";
        v.textAttributes.clear();
        v.values.assign(60, 2.0);
        std::string error;
        QVERIFY2(velktest::Hdf5Fixture::write(QFile::encodeName(file).toStdString(), {u, v}, error),
                 error.c_str());

        ChooserAnswer answer(QStringLiteral("/fields/v"));
        m_pWindow->setVariableChooser(answer.chooser());
        QVERIFY(m_pWindow->openPaths({file}));
        QTRY_VERIFY_WITH_TIMEOUT(m_pWindow->getSource().kind() == ozmGUI::DataSource::VOLUMES, 30000);
        QCOMPARE(answer.asked, 1);
        QCOMPARE(answer.listed,
                 QStringList({QStringLiteral("/fields/u|z 5 × y 4 × x 3|eastward velocity [m/s]"),
                              QStringLiteral("/fields/v|z 5 × y 4 × x 3|")}));
        QCOMPARE(m_pWindow->getSource().variable(), QStringLiteral("/fields/v"));
        float lo = 0.f, hi = 0.f;
        QVERIFY(m_pWindow->getSession().getDataRange(lo, hi));
        QCOMPARE(lo, 2.f);
        QVERIFY(noOpenError());

        ChooserAnswer never(QStringLiteral("/fields/v"));
        m_pWindow->setVariableChooser(never.chooser());
        QVERIFY(m_pWindow->openPaths({file + QStringLiteral(":/fields/u")}));
        QTRY_VERIFY_WITH_TIMEOUT(m_pWindow->getSource().variable() == QStringLiteral("/fields/u"), 30000);
        QCOMPARE(never.asked, 0);
        QCOMPARE(m_pWindow->getSource().paths(), QStringList({QFileInfo(file).absoluteFilePath()}));
        QVERIFY(m_pWindow->getSession().getDataRange(lo, hi));
        QCOMPARE(lo, 1.f);
        QVERIFY(noOpenError());
    }

    // Cancel opens nothing and says nothing; the next opening still opens.
    void cancelOpensNothing()
    {
        ChooserAnswer cancel{QString()};
        QVERIFY(!open(cancel));
        QCOMPARE(cancel.asked, 1);
        QVERIFY(m_pWindow->getSource().isEmpty());
        QCOMPARE(m_pWindow->windowTitle(), QStringLiteral("velk"));
        QVERIFY(noOpenError());

        ChooserAnswer accept(QStringLiteral("first"));
        QVERIFY(open(accept));
        QTRY_VERIFY_WITH_TIMEOUT(m_pWindow->getSource().kind() == ozmGUI::DataSource::VOLUMES, 30000);
        QCOMPARE(m_pWindow->getSource().variable(), QStringLiteral("temp"));
    }

    // The conversion runs behind the window: the call returns at once with the progress in the
    // status bar, and the data opens when the conversion is done.
    void theConversionRunsBehindTheWindow()
    {
        auto* progress = m_pWindow->findChild<QProgressBar*>(QStringLiteral("statusProgress"));
        QVERIFY(progress != nullptr);
        QVERIFY(!progress->isVisible());
        QVERIFY(m_pWindow->openPaths({m_file}, QStringLiteral("temp")));
        QVERIFY(m_pWindow->getSource().isEmpty());
        QVERIFY(progress->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(m_pWindow->getSource().kind() == ozmGUI::DataSource::VOLUMES, 30000);
        // A series shows its first step while the rest is converted: the bar goes when it is done.
        QTRY_VERIFY_WITH_TIMEOUT(!progress->isVisible(), 30000);
        QVERIFY(m_pWindow->getSession().isShown());
    }

    // Cancel in the status bar stops the conversion: nothing opens, nothing is left in the cache,
    // and the window says so without an error.
    void cancelStopsTheConversion()
    {
        // Another conversion, held in its first step, keeps the window's waiting until Cancel.
        QString error;
        const ozmGUI::DataSource other =
            ozmGUI::DataSource::fromPaths({m_file}, QStringLiteral("salt"), error);
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
        std::thread blocker([&] {
            QString tree, why;
            ozmGUI::DataCache().convert(
                other,
                [&](unsigned int, unsigned int, const QString&) {
                    std::unique_lock<std::mutex> lock(mutex);
                    holding = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return released; });
                },
                tree, why);
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return holding; });
        }

        const ozmGUI::DataSource temp =
            ozmGUI::DataSource::fromPaths({m_file}, QStringLiteral("temp"), error);
        QVERIFY(m_pWindow->openData(temp));
        auto* cancel = m_pWindow->findChild<QAbstractButton*>(QStringLiteral("statusCancel"));
        auto* progress = m_pWindow->findChild<QProgressBar*>(QStringLiteral("statusProgress"));
        QVERIFY(cancel != nullptr && progress != nullptr);
        QVERIFY(cancel->isVisible() && progress->isVisible());
        cancel->click();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
        blocker.join();

        auto* message = m_pWindow->findChild<QLabel*>(QStringLiteral("statusMessage"));
        QTRY_COMPARE(message->text(), QStringLiteral("Opening ocean.nc [temp] cancelled."));
        QVERIFY(!cancel->isVisible() && !progress->isVisible());
        QVERIFY(m_pWindow->getSource().isEmpty());
        QVERIFY(!ozmGUI::DataCache().has(temp));
        QVERIFY(ozmGUI::DataCache().has(other));
        QVERIFY(noOpenError());
    }

    // Asked for one variable and then another before the first conversion is done: the last
    // request is what opens, and stays open.
    void aLaterRequestOvertakesAConversion()
    {
        QVERIFY(m_pWindow->openPaths({m_file}, QStringLiteral("temp")));
        QVERIFY(m_pWindow->openPaths({m_file}, QStringLiteral("salt")));
        QTRY_VERIFY_WITH_TIMEOUT(m_pWindow->getSource().kind() == ozmGUI::DataSource::VOLUMES, 30000);
        QCOMPARE(m_pWindow->getSource().variable(), QStringLiteral("salt"));
        // The first conversion's end, whenever it comes, opens nothing.
        QTest::qWait(300);
        QCOMPARE(m_pWindow->getSource().variable(), QStringLiteral("salt"));
        QCOMPARE(m_pWindow->windowTitle(), QStringLiteral("ocean.nc [salt] - velk"));
    }

    // A variable named with the paths (--var, a recent entry) is opened without asking.
    void aNamedVariableIsNotAskedFor()
    {
        ChooserAnswer never(QStringLiteral("temp"));
        m_pWindow->setVariableChooser(never.chooser());
        QVERIFY(m_pWindow->openPaths({m_file}, QStringLiteral("salt")));
        QTRY_VERIFY_WITH_TIMEOUT(m_pWindow->getSource().kind() == ozmGUI::DataSource::VOLUMES, 30000);
        QCOMPARE(never.asked, 0);
        QCOMPARE(m_pWindow->getSource().variable(), QStringLiteral("salt"));
    }
};

// Supplies main() with the QApplication that widgets need and runs the private slots. The moc
// include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(VariableChoiceTest)
#include "VariableChoiceTest.moc"
