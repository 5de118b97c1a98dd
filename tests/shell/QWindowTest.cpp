// The main window's shell: layout around the viewer, the menus, the keys that end a run, and
// what the log shows in the window.
#include "ShellFixture.h"

#include "ozmConf/Configuration.h"
#include "ozmUtil/SimulationStamp.h"
#include "raycast/Raycaster.h"
#include "readers/VolumeGeometry.h"
#include "shell/ClipHandles.h"
#include "shell/DataCache.h"
#include "shell/DataFacts.h"
#include "shell/DataSource.h"
#include "shell/KeyBindings.h"
#include "shell/NotifyRouter.h"
#include "shell/QClipPanel.h"
#include "shell/QDataPanel.h"
#include "shell/QPlaybackBar.h"
#include "shell/QProbe.h"
#include "shell/QSlicePanel.h"
#include "shell/QStepSlider.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"
#include "shell/Trackball.h"
#include "shell/ViewExport.h"
#include "streaming/RingTexture3DCallback.h"
#include "tfeditor/QTFEditorDialog.h"
#include "tfeditor/QTFEditorRenderArea.h"

#include "NotifyCapture.h"

#include <osg/NodeVisitor>
#include <osgDB/WriteFile>
#include <osgText/Text>
#include <osgViewer/ViewerEventHandlers>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

using velktest::ShellFixture;

namespace {

// The texts drawn under a node.
class TextCollector : public osg::NodeVisitor
{
public:
    TextCollector() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Drawable& drawable) override
    {
        if (const auto* text = dynamic_cast<const osgText::Text*>(&drawable))
            texts.push_back(text->getText().createUTF8EncodedString());
    }
    std::vector<std::string> texts;
};

// A series of six small volumes, two of them in the ring.
std::string seriesConfig()
{
    return "USE_SINGLE_VOLUME_TEXTURE = false\n"
           "FLOWFIELD_DATA_MIN = 0.0\n"
           "FLOWFIELD_DATA_MAX = 1.0\n"
           "FLOWFIELD_HIST_MIN = 0.0\n"
           "FLOWFIELD_HIST_MAX = 1000.0\n"
           "FLOWFIELD_HIST_DATA_FILE_NAME = \"hist.osgb\"\n"
           "FLOWFIELD_DATA_FILE_BASE_NAME = \"flow_\"\n"
           "FLOWFIELD_DATA_FILE_TOKEN = \"####.osgb\"\n"
           "FLOWFIELD_DATA_NUM_FILES = 6\n"
           "FLOWFIELD_DATA_DIM = [8.0, 8.0, 8.0]\n"
           "FLOWFIELD_RING_SIZE = 2\n"
           "FLOWFIELD_PRELOADTIME = 0.5\n";
}

} // namespace

class QWindowTest : public QObject
{
    Q_OBJECT

private:
    // The main window around a viewer on a tree without configuration (nothing to render).
    void openWindow(const QRect& geometry = QRect(30, 30, 320, 240))
    {
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(geometry);
        m_pWindow = new ozmGUI::QWindow;
        m_pWindow->setViewer(m_pViewer.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow));
        // The box that names a missing configuration would take the keyboard; these tests are
        // about the window. It comes up once the view is realised.
        QTRY_VERIFY_WITH_TIMEOUT(m_pViewer->isRealized(), 30000);
        QCoreApplication::processEvents();
        for (QMessageBox* box : m_pWindow->findChildren<QMessageBox*>())
            box->close();
        QCoreApplication::processEvents();
        m_pWindow->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_pWindow));
    }

    // The action of this text in the menu of this title, or null.
    QAction* menuAction(const QString& menu, const QString& text)
    {
        for (QAction* m : m_pWindow->menuBar()->actions()) {
            if (m->text() != menu || m->menu() == nullptr) continue;
            for (QAction* a : m->menu()->actions()) {
                if (a->text() == text) return a;
            }
        }
        return nullptr;
    }

    QAction* actionNamed(int menu, const QString& text)
    {
        const QList<QAction*> menus = m_pWindow->menuBar()->actions();
        if (menu >= menus.size() || menus.at(menu)->menu() == nullptr) return nullptr;
        for (QAction* a : menus.at(menu)->menu()->actions())
            if (a->text() == text) return a;
        return nullptr;
    }

    void writeSeries()
    {
        for (int i = 0; i < 6; ++i) {
            m_fixture->tree.writeImage("osgQuillOut/flow_000" + std::to_string(i) + ".osgb",
                                       *velktest::makeConstantVolume(8, 8, 8, 0.1f * float(i)));
        }
        m_fixture->writeConfig(seriesConfig());
    }

    osgViewer::HelpHandler* helpHandler()
    {
        for (osgGA::EventHandler* handler : m_pViewer->getEventHandlers()) {
            if (auto* help = dynamic_cast<osgViewer::HelpHandler*>(handler)) return help;
        }
        return nullptr;
    }

    std::unique_ptr<ShellFixture> m_fixture;
    std::unique_ptr<velktest::NotifyCapture> m_quiet;
    osg::ref_ptr<ozmGUI::QViewer> m_pViewer;
    ozmGUI::QWindow* m_pWindow = nullptr;

private slots:
    void init()
    {
        m_fixture = std::make_unique<ShellFixture>();
        m_quiet = std::make_unique<velktest::NotifyCapture>(osg::FATAL);
    }

    void cleanup()
    {
        // As at the end of a run: the last reference destroys the viewer widget, which leaves
        // the window (deleting the window first would delete the widget under the reference).
        m_pViewer = nullptr;
        delete m_pWindow;
        m_pWindow = nullptr;
        m_quiet.reset();
        m_fixture.reset();
    }

    void aWindowWithoutViewerStaysHidden()
    {
        m_pWindow = new ozmGUI::QWindow;
        m_pWindow->setViewer(nullptr);
        QVERIFY(!m_pWindow->isVisible());
        QCOMPARE(m_pWindow->getViewer(), nullptr);
        QVERIFY(m_pWindow->menuBar()->actions().isEmpty());
    }

    void takesTheViewersPlaceAndShape()
    {
        openWindow(QRect(30, 30, 360, 270));
        QVERIFY(m_pWindow->isVisible());
        QCOMPARE(m_pWindow->centralWidget(), static_cast<QWidget*>(m_pViewer.get()));
        QCOMPARE(m_pWindow->geometry(), QRect(30, 30, 360, 270));
        // The view fills the window between the menu bar and the status bar; the log panel is
        // closed.
        const int menuHeight = m_pWindow->menuBar()->height();
        const int statusHeight = m_pWindow->statusBar()->height();
        QVERIFY(menuHeight > 0);
        QVERIFY(m_pWindow->statusBar()->isVisible());
        QCOMPARE(m_pViewer->geometry(), QRect(0, menuHeight, 360, 270 - menuHeight - statusHeight));
        QCOMPARE(QString(m_pWindow->metaObject()->className()), QString("ozmGUI::QWindow"));
    }

    void buildsTheMenus()
    {
        openWindow();
        QStringList titles;
        for (QAction* m : m_pWindow->menuBar()->actions())
            titles << m->text();
        QCOMPARE(titles.mid(0, 3), QStringList({"&File", "&View", "&Editors"}));
        QCOMPARE(m_pWindow->windowTitle(), QString("velk"));

        QAction* exit = menuAction("&File", "E&xit");
        QVERIFY(menuAction("&File", "&Save Transfer Function…") != nullptr);
        QVERIFY(menuAction("&File", "&Load Transfer Function…") != nullptr);
        QVERIFY(exit != nullptr);
        QCOMPARE(exit->shortcut(), QKeySequence(Qt::ALT | Qt::Key_E));
        QCOMPARE(m_pWindow->menuBar()->actions().at(0)->menu()->actions().last(), exit);
        QAction* editor = menuAction("&Editors", "&Transfer Function Editor");
        QVERIFY(editor != nullptr);
        QCOMPARE(editor->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
        QVERIFY(menuAction("&View", "&Log") != nullptr);
    }

    // Each shortcut the key list names is the shortcut of the action it says.
    void listedShortcutsAreTheirActions_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("action");
        QTest::newRow("open") << "Ctrl+O"
                              << "&File"
                              << "&Open…";
        QTest::newRow("open tree") << "Ctrl+Shift+O"
                                   << "&File"
                                   << "Open &Data Tree…";
        QTest::newRow("save image") << "Ctrl+S"
                                    << "&File"
                                    << "&Save Image…";
        QTest::newRow("editor") << "Ctrl+T"
                                << "&Editors"
                                << "&Transfer Function Editor";
        QTest::newRow("lighting") << "Ctrl+L"
                                  << "&View"
                                  << "&Lighting";
        QTest::newRow("log") << "Ctrl+Shift+L"
                             << "&View"
                             << "&Log";
        QTest::newRow("reset camera") << "r"
                                      << "&View"
                                      << "&Reset Camera";
    }

    void listedShortcutsAreTheirActions()
    {
        QFETCH(QString, key);
        QFETCH(QString, menu);
        QFETCH(QString, action);
        openWindow();
        QString listed;
        for (const auto& binding : ozmGUI::KeyBindings::list()) {
            if (binding.first == key) listed = binding.second;
        }
        QVERIFY2(!listed.isEmpty(), qPrintable(key));
        QAction* a = menuAction(menu, action);
        QVERIFY(a != nullptr);
        QCOMPARE(a->shortcut(), QKeySequence::fromString(key.toUpper()));
        // The list says what the action does: a word of the action's name is in it.
        const QString name = QString(action).remove('&').remove(QStringLiteral("…"));
        bool named = false;
        for (const QString& word : name.split(' ', Qt::SkipEmptyParts))
            named = named || (word.size() >= 3 && listed.contains(word, Qt::CaseInsensitive));
        QVERIFY2(named, qPrintable(listed + " / " + name));
    }

    // A warning or an error shows in the status bar and the log panel, which View > Log opens;
    // other messages go to the panel only.
    void showsWhatIsLogged()
    {
        openWindow();
        auto* message = m_pWindow->findChild<QLabel*>("statusMessage");
        auto* log = m_pWindow->findChild<QPlainTextEdit*>("logView");
        auto* dock = m_pWindow->findChild<QDockWidget*>("logDock");
        QVERIFY(message != nullptr && log != nullptr && dock != nullptr);
        QVERIFY(!dock->isVisible());

        m_pWindow->appendLog(osg::WARN, "Reader::read(): a warning\n");
        QCOMPARE(message->text(), QString("warning: Reader::read(): a warning"));
        m_pWindow->appendLog(osg::NOTICE, "just a notice\n");
        QCOMPARE(message->text(), QString("warning: Reader::read(): a warning"));
        m_pWindow->appendLog(osg::FATAL, "Viewer::realize(): first line\nsecond line\n");
        QCOMPARE(message->text(), QString("error: Viewer::realize(): first line"));
        QCOMPARE(log->toPlainText(), QString("warning: Reader::read(): a warning\njust a notice\n"
                                             "error: Viewer::realize(): first line\nsecond line"));

        menuAction("&View", "&Log")->trigger();
        QTRY_VERIFY(dock->isVisible());
    }

    // The router writes each message to the terminal and hands it to the window, also when it
    // comes from another thread.
    void routesTheLibrarysMessages()
    {
        ozmGUI::NotifyRouter* router = ozmGUI::NotifyRouter::install();
        QVERIFY(router == ozmGUI::NotifyRouter::install());
        openWindow();
        auto* message = m_pWindow->findChild<QLabel*>("statusMessage");
        // The capture of the fixture replaced the handler; the window's sink is the router's.
        std::thread([router] { router->notify(osg::WARN, "Loader::run(): from a thread\n"); }).join();
        QTRY_COMPARE(message->text(), QString("warning: Loader::run(): from a thread"));
        router->setSink(ozmGUI::NotifyRouter::Sink());
    }

    // The frame rate counts pictures drawn: a still view draws none, though frames keep coming.
    void frameRateOfAStillViewIsZero()
    {
        m_fixture->writeConfig(ShellFixture::validConfig());
        openWindow();
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        auto* rate = m_pWindow->findChild<QLabel*>(QStringLiteral("statusFrameRate"));
        QVERIFY(rate != nullptr);
        const unsigned int frame = m_pViewer->getFrameStamp()->getFrameNumber();
        QTRY_VERIFY_WITH_TIMEOUT(rate->text() == QStringLiteral("0.0 fps"), 20000);
        QVERIFY(m_pViewer->getFrameStamp()->getFrameNumber() > frame);
    }

    void viewLightingSwitchesTheRayCastersLighting()
    {
        m_fixture->writeConfig(ShellFixture::validConfig());
        openWindow();
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        RayCaster::Raycaster* rc = m_pViewer->getRaycaster();
        QAction* lighting = menuAction("&View", "&Lighting");
        QVERIFY(lighting != nullptr);
        QCOMPARE(lighting->text(), QString("&Lighting"));
        QVERIFY(lighting->isCheckable());
        QVERIFY(lighting->isChecked());
        QVERIFY(rc->getLighting());
        lighting->trigger();
        QVERIFY(!rc->getLighting());
        lighting->trigger();
        QVERIFY(rc->getLighting());
    }

    // View > Slice shows the Slice panel; the keys switch the ray caster's planes and move the
    // current one, with the panel hidden too.
    void sliceKeysSetTheRayCastersPlanes()
    {
        m_fixture->writeConfig(ShellFixture::validConfig());
        openWindow();
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        RayCaster::Raycaster* rc = m_pViewer->getRaycaster();
        QTRY_VERIFY(m_pWindow->getSlicePanel()->isEnabled());
        RayCaster::SlicePlanes* slices = rc->getSlices();
        QVERIFY(slices != nullptr);
        QVERIFY(!slices->isAnyShown());
        QTest::keyClick(m_pWindow, Qt::Key_2);
        QVERIFY(slices->isShown(RayCaster::SlicePlanes::Y));
        // 8 voxels a side: the plane starts at 4, and ] moves the plane just switched on.
        QCOMPARE(slices->getIndex(RayCaster::SlicePlanes::Y), 4);
        QTest::keyClick(m_pWindow, Qt::Key_BracketRight);
        QCOMPARE(slices->getIndex(RayCaster::SlicePlanes::Y), 5);
        QTest::keyClick(m_pWindow, Qt::Key_V);
        QVERIFY(!slices->isVolumeShown());
        QTest::keyClick(m_pWindow, Qt::Key_G);
        QCOMPARE(slices->getColouring(), RayCaster::SlicePlanes::GreyWindow);
        QTest::keyClick(m_pWindow, Qt::Key_2);
        QVERIFY(!slices->isAnyShown());
        auto* dock = m_pWindow->findChild<QDockWidget*>(QStringLiteral("sliceDock"));
        QVERIFY(dock != nullptr);
        QVERIFY(!dock->isVisible());
        QAction* show = menuAction("&View", "&Slice");
        QVERIFY(show != nullptr);
        show->trigger();
        QVERIFY(dock->isVisible());
    }

    // View > Clip shows the panel; its voxel indices, data coordinates, plane and Reset Clip
    // reach the ray caster at once.
    void clipPanelSetsTheRayCastersClip()
    {
        m_fixture->writeConfig(ShellFixture::validConfig("FLOWFIELD_DATA_SPACING = [2.0, 1.0, 0.5]\n"));
        openWindow();
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        RayCaster::Raycaster* rc = m_pViewer->getRaycaster();
        ozmGUI::QClipPanel* panel = m_pWindow->getClipPanel();
        QVERIFY(panel != nullptr);
        auto* dock = m_pWindow->findChild<QDockWidget*>(QStringLiteral("clipDock"));
        QVERIFY(dock != nullptr);
        QVERIFY(!dock->isVisible());
        QAction* show = menuAction("&View", "&Clip");
        QVERIFY(show != nullptr);
        show->trigger();
        QVERIFY(dock->isVisible());
        // The decorations hand the panel the volume: 8 voxels a side, spacing 2, 1, 0.5.
        QTRY_COMPARE(panel->getBoundBox(0, true)->value(), 16.0);
        QCOMPARE(panel->getBoundBox(2, true)->value(), 4.0);
        QCOMPARE(panel->getIndexBox(1, true)->value(), 7);
        QVERIFY(!rc->getClip().isActive());

        // From voxel 2 of x: the box starts at 2/8 of the side, at data x = 4.
        panel->getIndexBox(0, false)->setValue(2);
        QCOMPARE(rc->getClip().getBoxMin().x(), 0.25f);
        QCOMPARE(panel->getBoundBox(0, false)->value(), 4.0);
        QVERIFY(rc->drawsClipped());
        // Up to data z = 3 (of 4): the last voxel whose centre is kept is 5.
        panel->getBoundBox(2, true)->setValue(3.0);
        QCOMPARE(rc->getClip().getBoxMax().z(), 0.75f);
        QCOMPARE(panel->getIndexBox(2, true)->value(), 5);
        // A lower bound past the upper one takes it along.
        panel->getIndexBox(1, false)->setValue(6);
        panel->getIndexBox(1, true)->setValue(3);
        QCOMPARE(rc->getClip().getBoxMin().y(), 3.f / 8.f);
        QCOMPARE(rc->getClip().getBoxMax().y(), 4.f / 8.f);

        // The plane: on, normal -x, 0.1 from the centre, keeping what lies behind.
        panel->getPlaneCheck()->setChecked(true);
        panel->getNormalBox(0)->setValue(-1.0);
        panel->getNormalBox(2)->setValue(0.0);
        panel->getOffsetBox()->setValue(0.1);
        panel->getSideBox()->setCurrentIndex(1);
        const RayCaster::ClipRegion& clip = rc->getClip();
        QVERIFY(clip.isPlaneEnabled());
        QVERIFY(!clip.getPlaneKeepsFront());
        QCOMPARE(clip.getPlaneNormal(), osg::Vec3f(-1.f, 0.f, 0.f));
        QCOMPARE(clip.getPlaneOffset(), 0.1f);
        QCOMPARE(clip.getPlaneUniform(), osg::Vec4f(1.f, 0.f, 0.f, -0.1f));

        QAction* reset = menuAction("&View", "Reset Cl&ip");
        QVERIFY(reset != nullptr);
        reset->trigger();
        QVERIFY(!rc->getClip().isActive());
        QVERIFY(!rc->drawsClipped());
        QCOMPARE(panel->getIndexBox(0, false)->value(), 0);
        QCOMPARE(panel->getBoundBox(2, true)->value(), 4.0);
        QVERIFY(!panel->getPlaneCheck()->isChecked());
    }

    // With the Clip panel shown, the box's faces have handles in the view: dragging the upper x
    // face's handle half way to the centre moves that bound there (the panel shows it), and the
    // camera stays; a drag that misses the handles turns the view as before.
    void clipHandlesDragTheBoxFaces()
    {
        m_fixture->writeConfig(ShellFixture::validConfig());
        openWindow(QRect(30, 30, 400, 320));
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        RayCaster::Raycaster* rc = m_pViewer->getRaycaster();
        ozmGUI::ClipHandles* handles = m_pWindow->getClipHandles();
        QVERIFY(handles != nullptr);
        QVERIFY(!handles->isVisible());
        menuAction("&View", "&Clip")->trigger();
        QTRY_VERIFY(handles->isVisible());
        const unsigned int frame = m_pViewer->getFrameStamp()->getFrameNumber();
        QTRY_VERIFY(m_pViewer->getFrameStamp()->getFrameNumber() > frame + 2);

        osg::Camera* camera = m_pViewer->getCamera();
        const osg::Matrixd before = camera->getViewMatrix();
        const osg::Matrixd toWindow =
            before * camera->getProjectionMatrix() * camera->getViewport()->computeWindowMatrix();
        // Widget rows count down from the top; the window's up from the bottom row.
        auto onScreen = [&](const osg::Vec3d& p) {
            const osg::Vec3d w = p * toWindow;
            return QPoint(int(std::lround(w.x())), m_pViewer->height() - 1 - int(std::lround(w.y())));
        };
        const osg::Vec3d face(handles->getHandlePosition(1));
        const osg::Vec3d centre = osg::Vec3d(*rc->getExtents()) * 0.5;
        const QPoint from = onScreen(face);
        const QPoint to = onScreen((face + centre) * 0.5);
        QVERIFY2((from - to).manhattanLength() > 20, "the x axis should run across the view");
        QTest::mousePress(m_pViewer.get(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::qWait(30);
        QTest::mouseMove(m_pViewer.get(), (from + to) / 2);
        QTest::qWait(30);
        QTest::mouseMove(m_pViewer.get(), to);
        QTest::qWait(30);
        QTest::mouseRelease(m_pViewer.get(), Qt::LeftButton, Qt::NoModifier, to);
        QTRY_VERIFY(rc->getClip().getBoxMax().x() < 0.9f);
        QTRY_VERIFY(handles->getDragged() < 0);
        // Pixels are whole: within two of them of the half way.
        QVERIFY2(std::abs(rc->getClip().getBoxMax().x() - 0.75f) < 0.05f,
                 qPrintable(QString::number(double(rc->getClip().getBoxMax().x()))));
        QCOMPARE(m_pWindow->getClipPanel()->getClip(), rc->getClip());
        QCOMPARE(m_pWindow->getClipPanel()->getIndexBox(0, true)->value(), 5);
        QCOMPARE(camera->getViewMatrix(), before);

        // Away from every handle the left button turns the view and leaves the clip.
        const RayCaster::ClipRegion clip = rc->getClip();
        const QPoint corner(10, 10);
        QTest::mousePress(m_pViewer.get(), Qt::LeftButton, Qt::NoModifier, corner);
        QTest::qWait(30);
        QTest::mouseMove(m_pViewer.get(), corner + QPoint(30, 5));
        QTest::qWait(30);
        QTest::mouseMove(m_pViewer.get(), corner + QPoint(60, 10));
        QTest::qWait(30);
        QTest::mouseRelease(m_pViewer.get(), Qt::LeftButton, Qt::NoModifier, corner + QPoint(60, 10));
        QTRY_VERIFY(camera->getViewMatrix() != before);
        QCOMPARE(rc->getClip(), clip);
    }

    // The on-screen help (h) lists the program's keys and mouse actions, as Help > Keys and
    // Mouse does, and nothing the trackball or the statistics would add of their own (Space
    // no longer resets the view: it plays and pauses).
    void onScreenHelpListsTheProgramsKeysOnly()
    {
        openWindow();
        QVERIFY(dynamic_cast<ozmGUI::Trackball*>(m_pViewer->getCameraManipulator()) != nullptr);
        osgViewer::HelpHandler* help = helpHandler();
        QVERIFY(help != nullptr);
        QTRY_VERIFY(m_pViewer->getFrameStamp()->getFrameNumber() > 0);
        QTest::keyClick(m_pViewer.get(), Qt::Key_H);
        QTRY_VERIFY(help->getCamera()->getNumChildren() > 0);
        TextCollector collect;
        help->getCamera()->accept(collect);
        const QString shown = QString::fromStdString(
            std::accumulate(collect.texts.begin(), collect.texts.end(), std::string(),
                            [](const std::string& all, const std::string& t) { return all + t + "\n"; }));
        for (const auto& binding : ozmGUI::KeyBindings::list()) {
            QVERIFY2(shown.contains(binding.first), qPrintable(binding.first));
            QVERIFY2(shown.contains(binding.second), qPrintable(shown));
        }
        QVERIFY2(!shown.contains("reset the viewing position", Qt::CaseInsensitive), qPrintable(shown));
        for (const char* stock : {"On screen stats", "Output stats to console", "Onscreen help"})
            QVERIFY2(!shown.contains(stock), stock);
    }

    // The view has the keyboard at start: Space plays and pauses without a click first.
    void theViewHasTheKeysAtStart()
    {
        writeSeries();
        openWindow();
        QCOMPARE(QApplication::focusWidget(), m_pViewer.get());
        ozmGUI::QPlaybackBar* bar = m_pWindow->getPlaybackBar();
        QTRY_VERIFY(bar->getClock() != nullptr);
        QCOMPARE(QApplication::focusWidget(), m_pViewer.get());
        const bool playing = bar->isPlaying();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(bar->isPlaying(), !playing);
    }

    // The playback slider marks the steps the ring holds, and follows them to a step shown.
    void theSliderMarksTheStepsTheRingHolds()
    {
        writeSeries();
        openWindow();
        ozmGUI::QPlaybackBar* bar = m_pWindow->getPlaybackBar();
        QTRY_VERIFY(bar->getClock() != nullptr);
        auto* slider = bar->findChild<ozmGUI::QStepSlider*>("stepSlider");
        QVERIFY(slider != nullptr);
        QTRY_VERIFY(!slider->residentSteps().empty());
        bar->showStep(4);
        QTRY_COMPARE(slider->residentSteps(), (std::set<unsigned int>{4, 5}));
        const RayCaster::RingTexture3DCallback* ring = m_pViewer->getRaycaster()->getRingCallback();
        QVERIFY(ring != nullptr);
        QCOMPARE(ring->getResidentSteps(), slider->residentSteps());
        // At the window's smallest width the slider is still one to drag.
        m_pWindow->resize(m_pWindow->minimumSizeHint().width(), m_pWindow->height());
        QTRY_VERIFY(m_pWindow->width() <= m_pWindow->minimumSizeHint().width() + 1);
        QTRY_VERIFY2(slider->width() >= ozmGUI::QPlaybackBar::kSliderMinimumWidth,
                     qPrintable(QString::number(slider->width())));
    }

    // A failure at the start (the tree named has no configuration, a volume file is broken)
    // comes up in a box over the shown window: titled short, the data named in its text, on
    // screen as it is drawn, with the keyboard.
    void aStartUpFailureBoxIsPaintedAndActive_data()
    {
        QTest::addColumn<bool>("file");
        QTest::newRow("tree without configuration") << false;
        QTest::newRow("broken volume file") << true;
    }

    void aStartUpFailureBoxIsPaintedAndActive()
    {
        QFETCH(bool, file);
        QTemporaryDir scratch;
        velktest::ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(scratch.filePath("cache")).constData());
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(30, 30, 320, 240);
        m_pWindow = new ozmGUI::QWindow;
        QString expected = QStringLiteral("Cannot open the data tree ");
        if (file) {
            const QString broken = scratch.filePath(QStringLiteral("broken.nrrd"));
            QFile out(broken);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("not a volume\n");
            out.close();
            QString error;
            QVERIFY(m_pWindow->openData(ozmGUI::DataSource::fromPaths({broken}, QString(), error)));
            expected = QStringLiteral("Cannot open broken.nrrd.");
        }
        m_pWindow->setViewer(m_pViewer.get());
        const auto openBox = [this]() -> QMessageBox* {
            for (QMessageBox* box : m_pWindow->findChildren<QMessageBox*>()) {
                if (box->isVisible()) return box;
            }
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(openBox() != nullptr, 30000);
        QMessageBox* box = openBox();
        QVERIFY(m_pWindow->isVisible());
        QCOMPARE(box->windowTitle(), QStringLiteral("Cannot open"));
        QVERIFY2(box->text().startsWith(expected), qPrintable(box->text()));
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY(QTest::qWaitForWindowActive(box));
        QCOMPARE(QApplication::activeWindow(), box);
        // What the X server shows of the box is what it draws: it was painted.
        const QImage drawn = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const auto unpainted = [&] {
            const QImage shown =
                box->screen()->grabWindow(box->winId()).toImage().convertToFormat(QImage::Format_RGB32);
            if (shown.size() != drawn.size()) return drawn.width() * drawn.height();
            int differing = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    if (shown.pixel(x, y) != drawn.pixel(x, y)) ++differing;
            return differing;
        };
        QTRY_VERIFY2(unpainted() < drawn.width() * drawn.height() / 100,
                     qPrintable(QStringLiteral("%1 pixels not as drawn").arg(unpainted())));
        // Return closes it; the window stays.
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(openBox() == nullptr);
        QVERIFY(m_pWindow->isVisible());
    }

    // Volume files that cannot be opened at the start are the one report: the view does not
    // try the tree of FARROW_FILE_PATH (or the current folder) behind their back.
    void aFileThatFailsAtTheStartIsTheOnlyReport()
    {
        QTemporaryDir scratch;
        velktest::ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(scratch.filePath("cache")).constData());
        const QString broken = scratch.filePath(QStringLiteral("broken.nrrd"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a volume\n");
        file.close();
        QString error;
        const ozmGUI::DataSource source = ozmGUI::DataSource::fromPaths({broken}, QString(), error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        velktest::NotifyCapture log(osg::WARN);
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(30, 30, 320, 240);
        m_pWindow = new ozmGUI::QWindow;
        QVERIFY(m_pWindow->openData(source));
        m_pWindow->setViewer(m_pViewer.get());
        auto* message = m_pWindow->findChild<QLabel*>(QStringLiteral("statusMessage"));
        QVERIFY(message != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(message->text().startsWith(QStringLiteral("Cannot open broken.nrrd: ")),
                                 30000);
        // Frames went on after the failure.
        QTRY_VERIFY(m_pViewer->isRealized() && m_pViewer->getFrameStamp()->getFrameNumber() > 2);
        QCOMPARE(m_pViewer->getSceneData(), nullptr);
        QCOMPARE(log.countContaining("No Config found"), 0);
        QCOMPARE(log.countContaining("ConfigManager::loadConfig()"), 0);
        QVERIFY2(message->text().startsWith(QStringLiteral("Cannot open broken.nrrd: ")),
                 qPrintable(message->text()));
    }

    // A series whose files give the box its shape (no spacing in the configuration): once the
    // first file is read, a view nobody moved frames the box as it is then.
    void aSeriesFramesTheBoxItsFirstFileGives()
    {
        for (int i = 0; i < 6; ++i) {
            osg::ref_ptr<osg::Image> step = velktest::makeConstantVolume(8, 8, 8, 0.5f);
            ozmIO::VolumeGeometry::setSpacing(*step, osg::Vec3d(1.0, 1.0, 4.0));
            m_fixture->tree.writeImage("osgQuillOut/flow_000" + std::to_string(i) + ".osgb", *step);
        }
        m_fixture->writeConfig(seriesConfig());
        // Before the first frame the box is the configuration's: no file has been handed over.
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(30, 30, 320, 240);
        m_pWindow = new ozmGUI::QWindow;
        m_pWindow->setViewer(m_pViewer.get());
        const RayCaster::RingTexture3DCallback* ring = m_pViewer->getRaycaster()->getRingCallback();
        QVERIFY(ring != nullptr);
        QCOMPARE(*m_pViewer->getRaycaster()->getExtents(), osg::Vec3f(1.f, 1.f, 1.f));
        const osg::BoundingSphere before = m_pViewer->getSceneData()->getBound();
        QTRY_VERIFY(ring->getImagesTaken() > 0 && m_pViewer->getDrawCount() > 1);
        QCOMPARE(*m_pViewer->getRaycaster()->getExtents(), osg::Vec3f(0.25f, 0.25f, 1.f));
        QVERIFY(m_pViewer->getSceneData()->getBound().radius() < before.radius());

        const osg::Matrixd shown = m_pViewer->getCameraManipulator()->getMatrix();
        m_pViewer->home();
        const osg::Matrixd framed = m_pViewer->getCameraManipulator()->getMatrix();
        for (int i = 0; i < 16; ++i)
            QVERIFY2(std::abs(shown.ptr()[i] - framed.ptr()[i]) < 1e-6, qPrintable(QString::number(i)));
    }

    // Volume files of a series play once the first is converted: the steps converted so far are
    // shown, the clock waits for the next one ("waiting for data", nothing reported), a step
    // converted later is shown when the clock comes to it, and the finished tree, with the
    // range of every step, takes over at the step shown.
    void aSeriesOfFilesPlaysWhileItIsConverted()
    {
        QTemporaryDir scratch;
        velktest::ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(scratch.filePath("cache")).constData());
        QStringList paths;
        for (int i = 0; i < 4; ++i) {
            paths << scratch.filePath(QStringLiteral("step%1.osgb").arg(i));
            QVERIFY(osgDB::writeImageFile(*velktest::makeConstantVolume(8, 8, 8, 0.2f * float(i + 1)),
                                          QFile::encodeName(paths.back()).toStdString()));
        }
        QString error;
        const ozmGUI::DataSource source = ozmGUI::DataSource::fromPaths(paths, QString(), error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // Step k is converted once `allowed` is past k.
        struct Gate
        {
            std::mutex mutex;
            std::condition_variable changed;
            unsigned int allowed = 2;
            void allow(unsigned int steps)
            {
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    allowed = steps;
                }
                changed.notify_all();
            }
        };
        auto gate = std::make_shared<Gate>();
        ozmGUI::DataCache::setStepGate([gate](unsigned int step) {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->changed.wait(lock, [&] { return step < gate->allowed; });
        });
        // Whatever the test's end, the conversion runs out before the window goes.
        const std::shared_ptr<void> openGate(nullptr, [gate](void*) {
            gate->allow(~0u);
            ozmGUI::DataCache::setStepGate(ozmGUI::DataCache::StepGate());
        });

        velktest::NotifyCapture log(osg::WARN);
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(30, 30, 320, 240);
        m_pWindow = new ozmGUI::QWindow;
        QVERIFY(m_pWindow->openData(source));
        m_pWindow->setViewer(m_pViewer.get());
        const auto ring = [this]() -> const RayCaster::RingTexture3DCallback* {
            const RayCaster::Raycaster* rc = m_pViewer->getRaycaster();
            return rc != nullptr ? rc->getRingCallback() : nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ring() != nullptr && ring()->hasPicture(), 30000);
        const QString early = m_pWindow->getDataRoot();
        const QString finished = ozmGUI::DataCache().treeFor(source);
        QVERIFY(!early.isEmpty());
        QVERIFY(early != finished);
        QVERIFY(!QFileInfo::exists(finished));
        auto* progress = m_pWindow->findChild<QProgressBar*>(QStringLiteral("statusProgress"));
        auto* stepLabel = m_pWindow->findChild<QLabel*>(QStringLiteral("statusStep"));
        auto* rangeLabel = m_pWindow->findChild<QLabel*>(QStringLiteral("statusRange"));
        QVERIFY(progress != nullptr && stepLabel != nullptr && rangeLabel != nullptr);
        QVERIFY(progress->isVisible());
        QTRY_VERIFY(m_pWindow->getPlaybackBar()->getClock() != nullptr);
        ozmUtil::SimulationStamp* clock = m_pWindow->getPlaybackBar()->getClock();
        QCOMPARE(clock->stepCount(), 4u);
        // The first step's range: a constant 0.2 gives 0.2 … 1.2.
        QTRY_COMPARE(rangeLabel->text(), QStringLiteral("Data 0.2 … 1.2"));

        // Steps 0 and 1 are converted: the clock plays them and waits at step 1.
        QTRY_VERIFY_WITH_TIMEOUT(ring()->showsStep(1), 30000);
        QTRY_VERIFY(stepLabel->text().contains(QStringLiteral("waiting for data")));
        QCOMPARE(clock->getStep(), 1u);
        QCOMPARE(m_pWindow->getDataRoot(), early);

        gate->allow(3);
        QTRY_VERIFY_WITH_TIMEOUT(ring()->showsStep(2), 30000);
        QCOMPARE(m_pWindow->getDataRoot(), early);
        QTRY_VERIFY(ring()->showsStep(2) && stepLabel->text().contains(QStringLiteral("waiting for data")));
        QCOMPARE(clock->getStep(), 2u);

        gate->allow(~0u);
        QTRY_VERIFY_WITH_TIMEOUT(m_pWindow->getDataRoot() == finished, 30000);
        QVERIFY(!progress->isVisible());
        QVERIFY(!QFileInfo::exists(early));
        // At the step it was on, with the range of the whole series.
        QTRY_VERIFY(m_pWindow->getPlaybackBar()->getClock() != nullptr);
        QVERIFY(m_pWindow->getPlaybackBar()->getClock()->getStep() >= 2u);
        QTRY_COMPARE(rangeLabel->text(), QStringLiteral("Data 0.2 … 0.8"));
        QTRY_VERIFY_WITH_TIMEOUT(ring() != nullptr && ring()->showsStep(3), 30000);
        // No step was given up on the way.
        QCOMPARE(log.countContaining("osgQuillOut"), 0);
        QCOMPARE(ring()->getSkippedSteps().size(), std::size_t(0));
    }

    // View > Data shows the series' facts, its spacing once the first step has given it; the
    // probe reads the values of the step on screen, from its file.
    void theDataPanelAndTheProbeFollowTheSeries()
    {
        for (int i = 0; i < 6; ++i) {
            osg::ref_ptr<osg::Image> step = velktest::makeConstantVolume(8, 8, 8, 0.1f * float(i + 1));
            ozmIO::VolumeGeometry::setSpacing(*step, osg::Vec3d(1.0, 1.0, 4.0));
            m_fixture->tree.writeImage("osgQuillOut/flow_000" + std::to_string(i) + ".osgb", *step);
        }
        m_fixture->writeConfig(seriesConfig());
        openWindow();
        QAction* data = menuAction("&View", "&Data");
        QVERIFY(data != nullptr);
        data->trigger();
        const ozmGUI::QDataPanel* panel = m_pWindow->getDataPanel();
        QTRY_VERIFY(panel->isVisible());
        const auto fact = [panel](const char* name) {
            return ozmGUI::DataFacts::find(panel->getFacts(), QString::fromUtf8(name));
        };
        QTRY_COMPARE(fact("Spacing"), QStringLiteral("1 × 1 × 4"));
        QCOMPARE(fact("Dimensions"), QStringLiteral("8 × 8 × 8 voxels"));
        QCOMPARE(fact("Steps"), QStringLiteral("6"));
        QCOMPARE(fact("Data range"), QStringLiteral("0 … 1"));
        QVERIFY(!fact("Memory (GPU)").isEmpty());

        auto* stamp = dynamic_cast<ozmUtil::SimulationStamp*>(m_pViewer->getFrameStamp());
        QVERIFY(stamp != nullptr);
        stamp->pause();
        stamp->seekToStep(3);
        QTest::mouseMove(m_pViewer.get(), QPoint(m_pViewer->width() / 2, m_pViewer->height() / 2));
        const ozmGUI::QProbe* probe = m_pWindow->getProbe();
        QTRY_VERIFY2(probe->getText().startsWith(QStringLiteral("Value 0.4 at voxel")),
                     qPrintable(probe->getText()));
        stamp->seekToStep(1);
        QTRY_VERIFY2(probe->getText().startsWith(QStringLiteral("Value 0.2 at voxel")),
                     qPrintable(probe->getText()));
    }

    // Export Animation's work: one PNG a step, each of its own step, the bar back where it was;
    // a stop after some steps keeps what was written; a file that cannot be written is named.
    void exportWritesOneFileAStep()
    {
        writeSeries();
        openWindow();
        ozmGUI::QPlaybackBar* bar = m_pWindow->getPlaybackBar();
        QTRY_VERIFY(bar->getClock() != nullptr);
        bar->showStep(2);
        RayCaster::RingTexture3DCallback* ring = m_pViewer->getRaycaster()->getRingCallback();
        QVERIFY(ring != nullptr);
        QTemporaryDir out;
        ozmGUI::ViewExport exporter(*m_pViewer, nullptr, bar);

        QList<unsigned int> asked;
        QString failure;
        QVERIFY(exporter.exportSteps(
            out.path(), QStringLiteral("flow"), ring,
            [&asked](unsigned int done, unsigned int total) {
                asked << done;
                return total == 6;
            },
            failure));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(asked, (QList<unsigned int>{0, 1, 2, 3, 4, 5}));
        QCOMPARE(bar->currentStep(), 2u);
        QList<QImage> pictures;
        for (unsigned int i = 0; i < 6; ++i) {
            const QString file = ozmGUI::ViewExport::stepFile(out.path(), QStringLiteral("flow"), i);
            QCOMPARE(QFileInfo(file).fileName(), QStringLiteral("flow_000%1.png").arg(i + 1));
            pictures << QImage(file);
            QCOMPARE(pictures.back().size(), m_pViewer->size());
        }
        // Below the iso value the default table shows nothing, above it the cube's surface.
        QCOMPARE(pictures.at(0), pictures.at(1));
        QVERIFY(pictures.at(1) != pictures.at(5));

        QTemporaryDir stopped;
        QVERIFY(exporter.exportSteps(
            stopped.path(), QStringLiteral("flow"), ring,
            [](unsigned int done, unsigned int) { return done < 2; }, failure));
        QCOMPARE(QDir(stopped.path()).entryList(QDir::Files).size(), 2);

        const QString missing = out.filePath(QStringLiteral("no-such-folder"));
        QVERIFY(!exporter.exportSteps(missing, QStringLiteral("flow"), ring, ozmGUI::ViewExport::Progress(),
                                      failure));
        QCOMPARE(failure, QStringLiteral("Cannot write %1: No such file or directory.")
                              .arg(ozmGUI::ViewExport::stepFile(missing, QStringLiteral("flow"), 0)));

        // A disk that fills up in the third picture: two whole files, the third named with the
        // system's reason, and no cut or empty file left.
        QTemporaryDir full;
        auto written = std::make_shared<std::size_t>(0);
        // The first three steps draw the same empty picture: room for two and a half of them.
        const std::size_t room =
            std::size_t(
                QFileInfo(ozmGUI::ViewExport::stepFile(out.path(), QStringLiteral("flow"), 0)).size()) *
            5 / 2;
        exporter.setWriteFunction([written, room](int fd, const void* data, std::size_t size) -> ssize_t {
            if (*written + size > room) {
                errno = ENOSPC;
                return -1;
            }
            const ssize_t n = ::write(fd, data, size);
            if (n > 0) *written += std::size_t(n);
            return n;
        });
        QVERIFY(!exporter.exportSteps(full.path(), QStringLiteral("flow"), ring,
                                      ozmGUI::ViewExport::Progress(), failure));
        const QString third = ozmGUI::ViewExport::stepFile(full.path(), QStringLiteral("flow"), 2);
        QCOMPARE(failure, QStringLiteral("Cannot write %1: No space left on device.").arg(third));
        const QStringList left = QDir(full.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, QStringList({QStringLiteral("flow_0001.png"), QStringLiteral("flow_0002.png")}));
        for (const QString& name : left)
            QVERIFY(!QImage(QDir(full.path()).filePath(name)).isNull());

        // Save Image the same way: no file, and the reason.
        const QString saved = full.filePath(QStringLiteral("view.png"));
        QVERIFY(!exporter.saveImage(saved, m_pViewer->size(), failure));
        QCOMPARE(failure, QStringLiteral("Cannot write %1: No space left on device.").arg(saved));
        QVERIFY(!QFileInfo::exists(saved));
        QCOMPARE(bar->currentStep(), 2u);
    }

    // The playback bar's real-time box switches the clock's mode, and shows what the clock does.
    void realTimeBoxDrivesTheClock()
    {
        osg::ref_ptr<ozmUtil::SimulationStamp> clock = new ozmUtil::SimulationStamp;
        ozmGUI::QPlaybackBar bar;
        bar.setClock(clock.get());
        bar.refresh();
        auto* box = bar.findChild<QCheckBox*>("realTimeBox");
        QVERIFY(box != nullptr);
        QVERIFY(!box->isChecked());
        box->click();
        QVERIFY(clock->isRealTime());
        clock->setRealTime(false);
        bar.refresh();
        QVERIFY(!box->isChecked());
    }

    // Without Loop the bar's time stops where the picture does, at the last step's start (6.2 s
    // for 32 steps of 0.2 s), however long the clock runs on past it.
    void theTimeHoldsAtTheEndWithoutLoop()
    {
        ozmConf::Configuration config;
        config.setUniform("FLOWFIELD_STEP_DURATION", new osg::Uniform("FLOWFIELD_STEP_DURATION", 0.2f));
        config.setUniform("FLOWFIELD_DATA_NUM_FILES", new osg::Uniform("FLOWFIELD_DATA_NUM_FILES", 32u));
        double now = 0.0;
        osg::ref_ptr<ozmUtil::SimulationStamp> clock = new ozmUtil::SimulationStamp;
        clock->setClock([&now] { return now; });
        QVERIFY(clock->init(&config));
        ozmGUI::QPlaybackBar bar;
        bar.setClock(clock.get());
        clock->start();
        auto* time = bar.findChild<QLabel*>("timeLabel");
        auto* step = bar.findChild<QLabel*>("stepLabel");
        QVERIFY(time != nullptr && step != nullptr);
        now = 3.1;
        clock->advance();
        bar.refresh();
        QCOMPARE(step->text(), QStringLiteral("16 / 32"));
        QCOMPARE(time->text(), QStringLiteral("t = 3.10 s"));
        now = 19.49;
        clock->advance();
        bar.refresh();
        QCOMPARE(step->text(), QStringLiteral("32 / 32"));
        QCOMPARE(time->text(), QStringLiteral("t = 6.20 s"));
    }

    // Each way of ending a run closes the window.
    void endsTheRun_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Escape in the view") << "escape-view";
        QTest::newRow("Alt+E") << "alt-e";
        QTest::newRow("File, Exit") << "menu";
    }

    void endsTheRun()
    {
        QFETCH(QString, how);
        openWindow();
        if (how == "escape") {
            QTest::keyClick(m_pWindow, Qt::Key_Escape);
        } else if (how == "escape-view") {
            // The view passes keys on after the scene-graph handlers have seen them.
            m_pViewer->setFocus();
            QTest::keyClick(m_pViewer.get(), Qt::Key_Escape);
        } else if (how == "alt-e") {
            QTest::keyClick(m_pWindow, Qt::Key_E, Qt::AltModifier);
        } else {
            menuAction("&File", "E&xit")->trigger();
        }
        // (That this ends the event loop and the program is checked on the real program.)
        QTRY_VERIFY(!m_pWindow->isVisible());
    }

    // Closing asks about the transfer function only when its trapezoids are not saved, and
    // the answer decides: Cancel keeps the window, Discard closes, Save writes the tree's table.
    void quitPromptOnlyWithUnsavedChanges_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("prompted");
        QTest::addColumn<bool>("closes");
        QTest::newRow("no editor") << "none" << int(QMessageBox::Cancel) << false << true;
        QTest::newRow("editor, nothing changed") << "open" << int(QMessageBox::Cancel) << false << true;
        QTest::newRow("added and removed again") << "add-remove" << int(QMessageBox::Cancel) << false << true;
        QTest::newRow("saved after the change") << "add-save" << int(QMessageBox::Cancel) << false << true;
        QTest::newRow("changed, Cancel") << "add" << int(QMessageBox::Cancel) << true << false;
        QTest::newRow("changed, Discard") << "add" << int(QMessageBox::Discard) << true << true;
        QTest::newRow("changed, Save") << "add" << int(QMessageBox::Save) << true << true;
    }

    void quitPromptOnlyWithUnsavedChanges()
    {
        QFETCH(QString, edit);
        QFETCH(int, answer);
        QFETCH(bool, prompted);
        QFETCH(bool, closes);
        openWindow();
        const QString tablePath = m_pWindow->treeTransferFunctionPath();
        QVERIFY(tablePath.startsWith(QString::fromStdString(m_fixture->tree.root())));
        if (edit != "none") {
            m_pWindow->showTransferFunctionEditorWindow();
            ozmGUI::QTFEditorRenderArea* canvas = m_pWindow->getTFEditor()->getRenderArea();
            if (edit.startsWith("add")) canvas->addTrapezoid();
            if (edit == "add-remove") canvas->removeTrapezoid();
            if (edit == "add-save") {
                QString error;
                QVERIFY2(m_pWindow->getTFEditor()->saveTransferFunction(tablePath, error), qPrintable(error));
            }
        }
        const bool savedBefore = QFileInfo::exists(tablePath);
        bool seen = false;
        QString asked;
        QMessageBox::StandardButtons offered;
        m_pWindow->setUnsavedQuestion([&](const QString& text, QMessageBox::StandardButtons buttons) {
            seen = true;
            asked = text;
            offered = buttons;
            return QMessageBox::StandardButton(answer);
        });
        QTest::keyClick(m_pWindow, Qt::Key_Escape);
        QCOMPARE(seen, prompted);
        if (prompted) {
            // It names where Save writes.
            QVERIFY2(asked.contains(QDir::toNativeSeparators(tablePath)), qPrintable(asked));
            QCOMPARE(offered, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        }
        if (closes) {
            QTRY_VERIFY(!m_pWindow->isVisible());
        } else {
            QTest::qWait(50);
            QVERIFY(m_pWindow->isVisible());
        }
        const bool saved = QFileInfo::exists(tablePath);
        QCOMPARE(saved, savedBefore || answer == QMessageBox::Save);
    }

    // Volume files opened directly keep their table beside them, not in the cache's tree (which
    // may be removed): Save and the quit prompt offer it there, and opening the same file again
    // loads it, also over a table the cache's tree holds.
    void aDirectlyOpenedFilesTableIsKeptBesideIt()
    {
        QTemporaryDir scratch;
        const QByteArray cacheHome = QFile::encodeName(scratch.filePath("cache"));
        const QByteArray dataHome = QFile::encodeName(scratch.filePath("share"));
        const QByteArray configHome = QFile::encodeName(scratch.filePath("config"));
        velktest::ScopedEnv cache("XDG_CACHE_HOME", cacheHome.constData());
        velktest::ScopedEnv data("XDG_DATA_HOME", dataHome.constData());
        velktest::ScopedEnv config("XDG_CONFIG_HOME", configHome.constData());
        QVERIFY(QDir().mkpath(scratch.filePath("data")));
        const QString file = scratch.filePath(QStringLiteral("data/ball.osgb"));
        QVERIFY(osgDB::writeImageFile(*velktest::makeConstantVolume(8, 8, 8, 0.5f),
                                      QFile::encodeName(file).toStdString()));
        QString error;
        const ozmGUI::DataSource source = ozmGUI::DataSource::fromPaths({file}, QString(), error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString beside = scratch.filePath(QStringLiteral("data/ball.velk-tf.toml"));

        const auto open = [&] {
            m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
            m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
            m_pViewer->setGeometry(30, 30, 320, 240);
            m_pWindow = new ozmGUI::QWindow;
            m_pWindow->openData(source);
            m_pWindow->setViewer(m_pViewer.get());
        };
        open();
        QTRY_VERIFY_WITH_TIMEOUT(m_pViewer->getRaycaster() != nullptr && m_pViewer->getRaycaster()->isValid(),
                                 30000);
        const QString tree = m_pWindow->getDataRoot();
        QVERIFY(tree.startsWith(QString::fromUtf8(cacheHome)));
        QCOMPARE(m_pWindow->transferFunctionPath(), beside);
        m_pWindow->showTransferFunctionEditorWindow();
        ozmGUI::QTFEditorDialog* editor = m_pWindow->getTFEditor();
        QCOMPARE(editor->filePath(), beside);
        editor->getRenderArea()->addTrapezoid();
        QString asked;
        m_pWindow->setUnsavedQuestion([&](const QString& text, QMessageBox::StandardButtons) {
            asked = text;
            return QMessageBox::Save;
        });
        QVERIFY(m_pWindow->close());
        QVERIFY2(asked.contains(QDir::toNativeSeparators(beside)), qPrintable(asked));
        QVERIFY(QFileInfo::exists(beside));
        QVERIFY(!QFileInfo::exists(QDir(tree).filePath(QStringLiteral("osgVelk/config/transfer.toml"))));

        // The cache's tree gets a table of two trapezoids of its own; the one beside the file wins.
        QFile treeTable(QDir(tree).filePath(QStringLiteral("osgVelk/config/transfer.toml")));
        QVERIFY(treeTable.open(QIODevice::WriteOnly));
        treeTable.write(
            "[[trapezoid]]\ncorners = [0.2, 0.4, 0.6, 0.8]\nopacity = 1.0\ncolor = [250, 0, 0]\n"
            "[[trapezoid]]\ncorners = [0.1, 0.3, 0.5, 0.9]\nopacity = 0.5\ncolor = [0, 0, 250]\n");
        treeTable.close();
        m_pViewer = nullptr;
        delete m_pWindow;
        m_pWindow = nullptr;
        open();
        QTRY_VERIFY_WITH_TIMEOUT(m_pViewer->getRaycaster() != nullptr && m_pViewer->getRaycaster()->isValid(),
                                 30000);
        QCOMPARE(m_pWindow->getDataRoot(), tree);
        editor = m_pWindow->getTFEditor();
        QVERIFY(editor != nullptr);
        QCOMPARE(editor->trapezoids().size(), std::size_t(1));
        QCOMPARE(editor->filePath(), beside);
        QVERIFY(!editor->isModified());
    }

    void otherKeysDoNothing_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // x looks along +x; q has no binding.
        QTest::newRow("q") << int(Qt::Key_Q) << int(Qt::NoModifier);
        QTest::newRow("E") << int(Qt::Key_E) << int(Qt::NoModifier);
        QTest::newRow("Alt+X") << int(Qt::Key_X) << int(Qt::AltModifier);
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    }

    void otherKeysDoNothing()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        openWindow();
        QTest::keyClick(m_pWindow, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTest::qWait(50);
        QVERIFY(m_pWindow->isVisible());
        QVERIFY(!m_pViewer->done());
    }
};

QTEST_MAIN(QWindowTest)
#include "QWindowTest.moc"
