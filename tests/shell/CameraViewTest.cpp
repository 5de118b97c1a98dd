// The View menu's camera: the standard views and their keys, the orthographic switch, the view
// angle, and the vertical exaggeration that the data tree keeps.
#include "ShellFixture.h"

#include "ozmUtil/SimulationStamp.h"
#include "raycast/Raycaster.h"
#include "shell/QPlaybackBar.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"

#include "NotifyCapture.h"

#include <osgGA/OrbitManipulator>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>

using velktest::ShellFixture;

Q_DECLARE_METATYPE(osg::Vec3d)

class CameraViewTest : public QObject
{
    Q_OBJECT

private:
    void openWindow()
    {
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(QRect(30, 30, 320, 240));
        m_pWindow = new ozmGUI::QWindow;
        m_pWindow->setViewer(m_pViewer.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow));
        m_pWindow->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_pWindow));
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        nextFrame();
    }

    void closeWindow()
    {
        m_pViewer = nullptr;
        delete m_pWindow;
        m_pWindow = nullptr;
    }

    // Lets the viewer run one more frame (the camera and the projection follow in it).
    void nextFrame()
    {
        const unsigned int frame = m_pViewer->getFrameStamp()->getFrameNumber();
        QTRY_VERIFY(m_pViewer->getFrameStamp()->getFrameNumber() > frame + 1);
    }

    osgGA::OrbitManipulator* trackball()
    {
        return dynamic_cast<osgGA::OrbitManipulator*>(m_pViewer->getCameraManipulator());
    }

    // Where the camera looks and its up, as the frame drew them.
    void look(osg::Vec3d& direction, osg::Vec3d& up)
    {
        osg::Vec3d eye, centre;
        m_pViewer->getCamera()->getViewMatrix().getLookAt(eye, centre, up);
        direction = centre - eye;
        direction.normalize();
    }

    static bool near(const osg::Vec3d& a, const osg::Vec3d& b) { return (a - b).length() < 1e-6; }

    QMenu* viewMenu()
    {
        for (QAction* m : m_pWindow->menuBar()->actions())
            if (m->text() == QStringLiteral("&View")) return m->menu();
        return nullptr;
    }

    QAction* action(QMenu* menu, const QString& text)
    {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }

    QString configText() const
    {
        QFile file(QString::fromStdString(m_fixture->tree.root() + "/osgVelk/config/velk.ozmConf"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    std::unique_ptr<ShellFixture> m_fixture;
    std::unique_ptr<velktest::NotifyCapture> m_quiet;
    osg::ref_ptr<ozmGUI::QViewer> m_pViewer;
    ozmGUI::QWindow* m_pWindow = nullptr;

private slots:
    void init()
    {
        m_fixture = std::make_unique<ShellFixture>();
        m_fixture->writeConfig(ShellFixture::validConfig());
        m_quiet = std::make_unique<velktest::NotifyCapture>(osg::FATAL);
    }

    void cleanup()
    {
        closeWindow();
        m_quiet.reset();
        m_fixture.reset();
    }

    void presetKeysLookAlongTheirAxes_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<osg::Vec3d>("direction");
        QTest::addColumn<osg::Vec3d>("up");
        const double third = 1.0 / std::sqrt(3.0);
        const double sixth = 1.0 / std::sqrt(6.0);
        QTest::newRow("x") << int(Qt::Key_X) << int(Qt::NoModifier) << osg::Vec3d(1, 0, 0)
                           << osg::Vec3d(0, 0, 1);
        QTest::newRow("X") << int(Qt::Key_X) << int(Qt::ShiftModifier) << osg::Vec3d(-1, 0, 0)
                           << osg::Vec3d(0, 0, 1);
        QTest::newRow("y") << int(Qt::Key_Y) << int(Qt::NoModifier) << osg::Vec3d(0, 1, 0)
                           << osg::Vec3d(0, 0, 1);
        QTest::newRow("Y") << int(Qt::Key_Y) << int(Qt::ShiftModifier) << osg::Vec3d(0, -1, 0)
                           << osg::Vec3d(0, 0, 1);
        QTest::newRow("z") << int(Qt::Key_Z) << int(Qt::NoModifier) << osg::Vec3d(0, 0, 1)
                           << osg::Vec3d(0, 1, 0);
        QTest::newRow("Z") << int(Qt::Key_Z) << int(Qt::ShiftModifier) << osg::Vec3d(0, 0, -1)
                           << osg::Vec3d(0, 1, 0);
        QTest::newRow("i") << int(Qt::Key_I) << int(Qt::NoModifier) << osg::Vec3d(-third, third, -third)
                           << osg::Vec3d(-sixth, sixth, 2.0 * sixth);
    }

    // Each preset's key turns the view to it, framed at the distance Reset keeps; r goes back
    // to the reset view (along +y).
    void presetKeysLookAlongTheirAxes()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(osg::Vec3d, direction);
        QFETCH(osg::Vec3d, up);
        openWindow();
        const double home = trackball()->getDistance();
        const osg::Vec3d centre = trackball()->getCenter();
        // A turned and zoomed view first: the preset does not depend on it.
        trackball()->setRotation(osg::Quat(0.7, osg::Vec3d(0.3, 0.5, 0.8)));
        trackball()->setDistance(home * 0.4);

        QTest::keyClick(m_pViewer.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        nextFrame();
        osg::Vec3d shownDirection, shownUp;
        look(shownDirection, shownUp);
        QVERIFY2(near(shownDirection, direction), "direction");
        QVERIFY2(near(shownUp, up), "up");
        QCOMPARE(trackball()->getDistance(), home);
        QVERIFY(near(trackball()->getCenter(), centre));

        QTest::keyClick(m_pViewer.get(), Qt::Key_R);
        nextFrame();
        look(shownDirection, shownUp);
        QVERIFY(near(shownDirection, osg::Vec3d(0, 1, 0)));
        QVERIFY(near(shownUp, osg::Vec3d(0, 0, 1)));
    }

    // The View menu holds the presets with their keys, the switch, the view angle and the
    // vertical exaggeration.
    void theViewMenuOffersTheCamera()
    {
        openWindow();
        QMenu* view = viewMenu();
        QVERIFY(view != nullptr);
        QAction* presets = action(view, QStringLiteral("Look Alon&g"));
        QVERIFY(presets != nullptr && presets->menu() != nullptr);
        QStringList keys;
        for (QAction* a : presets->menu()->actions())
            keys << a->shortcut().toString();
        QCOMPARE(keys, QStringList({"X", "Shift+X", "Y", "Shift+Y", "Z", "Shift+Z", "I"}));
        QAction* ortho = action(view, QStringLiteral("&Orthographic"));
        QVERIFY(ortho != nullptr && ortho->isCheckable());
        QCOMPARE(ortho->shortcut(), QKeySequence(Qt::Key_O));
        QVERIFY(action(view, QStringLiteral("View &Angle…")) != nullptr);
        QAction* exaggeration = action(view, QStringLiteral("&Vertical Exaggeration"));
        QVERIFY(exaggeration != nullptr && exaggeration->menu() != nullptr);
        emit view->aboutToShow();
        QVERIFY(exaggeration->isEnabled());
        QStringList factors;
        for (QAction* a : exaggeration->menu()->actions())
            if (!a->isSeparator()) factors << a->text();
        QCOMPARE(factors, QStringList({"1×", "2×", "5×", "10×", "100×", "1000×", "&Other…"}));

        // The preset of the menu is the one on screen.
        emit exaggeration->menu()->aboutToShow();
        QVERIFY(exaggeration->menu()->actions().at(0)->isChecked());
        exaggeration->menu()->actions().at(2)->trigger();
        QTRY_COMPARE(m_pWindow->getVerticalExaggeration(), 5.0);
        emit exaggeration->menu()->aboutToShow();
        QVERIFY(exaggeration->menu()->actions().at(2)->isChecked());
        QVERIFY(!exaggeration->menu()->actions().at(0)->isChecked());
    }

    // Without data there is no factor to set.
    void withoutDataTheExaggerationIsOff()
    {
        m_fixture->writeConfig("NOT_A_TREE = true\n");
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pWindow = new ozmGUI::QWindow;
        m_pWindow->setViewer(m_pViewer.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow));
        QMenu* view = viewMenu();
        QAction* exaggeration = action(view, QStringLiteral("&Vertical Exaggeration"));
        QVERIFY(exaggeration != nullptr);
        emit view->aboutToShow();
        QVERIFY(!exaggeration->isEnabled());
        QVERIFY(!m_pWindow->setVerticalExaggeration(2.0));
        QVERIFY(!configText().contains(QStringLiteral("FLOWFIELD_VERTICAL_EXAGGERATION")));
    }

    // Orthographic: the view is as large as the perspective one at the distance the camera
    // turns about, frames the volume as Reset does, zooms with the wheel and settles to the full
    // picture; switched back, the perspective projection is the one before.
    void orthographicFollowsTheZoomAndSwitchesBack()
    {
        openWindow();
        osg::Camera* camera = m_pViewer->getCamera();
        double fovy = 0.0, aspect = 0.0, zNear = 0.0, zFar = 0.0;
        QVERIFY(camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar));
        const double home = trackball()->getDistance();

        QTest::keyClick(m_pViewer.get(), Qt::Key_O);
        QVERIFY(m_pViewer->isOrthographic());
        nextFrame();
        double left = 0.0, right = 0.0, bottom = 0.0, top = 0.0, n = 0.0, f = 0.0;
        QVERIFY(camera->getProjectionMatrixAsOrtho(left, right, bottom, top, n, f));
        const double tanHalf = std::tan(osg::DegreesToRadians(fovy / 2.0));
        QVERIFY(std::abs(top - home * tanHalf) < 1e-6);
        QVERIFY(std::abs(right / top - aspect) < 1e-6);

        // Reset keeps the perspective framing, not the depth range's.
        trackball()->setDistance(home * 3.0);
        nextFrame();
        QTest::keyClick(m_pViewer.get(), Qt::Key_R);
        nextFrame();
        QVERIFY(std::abs(trackball()->getDistance() - home) < 1e-6 * home);

        // Wheel forward brings the volume closer: a smaller part of the world fills the view.
        const QPointF middle(160, 120);
        QWheelEvent wheel(middle, m_pViewer->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_pViewer.get(), &wheel);
        QTRY_VERIFY(trackball()->getDistance() < home * 0.99);
        nextFrame();
        QVERIFY(camera->getProjectionMatrixAsOrtho(left, right, bottom, top, n, f));
        QVERIFY(std::abs(top - trackball()->getDistance() * tanHalf) < 1e-6);
        QTRY_VERIFY_WITH_TIMEOUT(m_pViewer->isFullPictureShown(), 10000);

        QTest::keyClick(m_pViewer.get(), Qt::Key_O);
        QVERIFY(!m_pViewer->isOrthographic());
        double fovy2 = 0.0, aspect2 = 0.0, zNear2 = 0.0, zFar2 = 0.0;
        QVERIFY(camera->getProjectionMatrixAsPerspective(fovy2, aspect2, zNear2, zFar2));
        QVERIFY(std::abs(fovy2 - fovy) < 1e-6);
        QVERIFY(std::abs(aspect2 - aspect) < 1e-6);
        QVERIFY(std::abs(zNear2 - zNear) < 1e-9);
        QVERIFY(std::abs(zFar2 - zFar) < 1e-6 * zFar);
    }

    // The view angle is the perspective's vertical angle, with the depth range it had.
    void viewAngleSetsThePerspective()
    {
        openWindow();
        osg::Camera* camera = m_pViewer->getCamera();
        double fovy = 0.0, aspect = 0.0, zNear = 0.0, zFar = 0.0;
        QVERIFY(camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar));
        m_pViewer->setFieldOfView(55.0);
        QCOMPARE(m_pViewer->getFieldOfView(), 55.0);
        double fovy2 = 0.0, aspect2 = 0.0, zNear2 = 0.0, zFar2 = 0.0;
        QVERIFY(camera->getProjectionMatrixAsPerspective(fovy2, aspect2, zNear2, zFar2));
        QVERIFY(std::abs(fovy2 - 55.0) < 1e-6);
        QVERIFY(std::abs(aspect2 - aspect) < 1e-6);
        QVERIFY(std::abs(zNear2 - zNear) < 1e-9);
        // A preset frames the volume for the new angle, as Reset does.
        QTest::keyClick(m_pViewer.get(), Qt::Key_Z);
        nextFrame();
        const double preset = trackball()->getDistance();
        QTest::keyClick(m_pViewer.get(), Qt::Key_R);
        nextFrame();
        QVERIFY(std::abs(trackball()->getDistance() - preset) < 1e-9);
        QVERIFY(preset < m_pViewer->getInstalledBound().radius() / std::sin(osg::DegreesToRadians(15.0)));
    }

    // The factor stretches the box's z at once and is saved in the tree's configuration, which
    // opens with it the next time; the view keeps its direction and the lighting.
    void verticalExaggerationIsAppliedAndSaved()
    {
        openWindow();
        QCOMPARE(*m_pViewer->getRaycaster()->getExtents(), osg::Vec3f(1.f, 1.f, 1.f));
        QCOMPARE(m_pWindow->getVerticalExaggeration(), 1.0);
        m_pViewer->getRaycaster()->setLighting(false);
        QTest::keyClick(m_pViewer.get(), Qt::Key_X);
        nextFrame();

        QVERIFY(m_pWindow->setVerticalExaggeration(2.0));
        QCOMPARE(*m_pViewer->getRaycaster()->getExtents(), osg::Vec3f(0.5f, 0.5f, 1.f));
        QCOMPARE(m_pWindow->getVerticalExaggeration(), 2.0);
        QVERIFY(!m_pViewer->getRaycaster()->getLighting());
        nextFrame();
        osg::Vec3d direction, up;
        look(direction, up);
        QVERIFY(near(direction, osg::Vec3d(1, 0, 0)));
        QVERIFY(configText().contains(QStringLiteral("\nFLOWFIELD_VERTICAL_EXAGGERATION = 2.0\n")));
        // The rest of the file is kept.
        QVERIFY(configText().startsWith(QString::fromStdString(ShellFixture::validConfig())));

        closeWindow();
        openWindow();
        QCOMPARE(*m_pViewer->getRaycaster()->getExtents(), osg::Vec3f(0.5f, 0.5f, 1.f));
        QCOMPARE(m_pWindow->getVerticalExaggeration(), 2.0);
    }

    // A series opens again at the step it showed, still paused.
    void verticalExaggerationKeepsTheStepOfASeries()
    {
        for (int i = 0; i < 6; ++i) {
            m_fixture->tree.writeImage("osgQuillOut/flow_000" + std::to_string(i) + ".osgb",
                                       *velktest::makeConstantVolume(8, 8, 8, 0.1f * float(i)));
        }
        m_fixture->writeConfig("USE_SINGLE_VOLUME_TEXTURE = false\n"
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
                               "FLOWFIELD_PRELOADTIME = 0.5\n");
        openWindow();
        ozmGUI::QPlaybackBar* bar = m_pWindow->getPlaybackBar();
        QTRY_VERIFY(bar->getClock() != nullptr);
        if (bar->isPlaying()) bar->togglePlay();
        bar->first();
        for (int i = 0; i < 3; ++i)
            bar->stepForward();
        QTRY_COMPARE(m_pWindow->getSession().getClock()->getStep(), 3u);

        QVERIFY(m_pWindow->setVerticalExaggeration(4.0));
        const ozmUtil::SimulationStamp* clock = m_pWindow->getSession().getClock();
        QCOMPARE(clock->getStep(), 3u);
        QCOMPARE(clock->getState(), ozmUtil::SimulationStamp::PAUSED);
        QCOMPARE(*m_pViewer->getRaycaster()->getExtents(), osg::Vec3f(0.25f, 0.25f, 1.f));
        nextFrame();
        QTRY_COMPARE(bar->getClock(), m_pWindow->getSession().getClock());
        QVERIFY(!bar->isPlaying());
    }

    void verticalExaggerationRefusesWhatTheConverterRefuses_data()
    {
        QTest::addColumn<double>("factor");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("negative") << -2.0 << "-2";
        QTest::newRow("infinite") << double(INFINITY) << "inf";
        QTest::newRow("beyond float") << 1e300 << "1e+300";
    }

    void verticalExaggerationRefusesWhatTheConverterRefuses()
    {
        QFETCH(double, factor);
        QFETCH(QString, shown);
        openWindow();
        const QString before = configText();
        const velktest::NotifyCapture capture(osg::WARN);
        QVERIFY(!m_pWindow->setVerticalExaggeration(factor));
        QCOMPARE(capture.count("QWindow::setVerticalExaggeration(): vertical exaggeration " +
                               shown.toStdString() + " is not a positive number a float can hold"),
                 1);
        QCOMPARE(configText(), before);
        QCOMPARE(*m_pViewer->getRaycaster()->getExtents(), osg::Vec3f(1.f, 1.f, 1.f));
    }
};

QTEST_MAIN(CameraViewTest)
#include "CameraViewTest.moc"
