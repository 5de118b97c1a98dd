/*
 * Drives a real viewer widget, shown on screen with a graphics window, and checks when it draws,
 * at what quality, and how it hands Qt input on to the scene's event handlers. init() gives a test
 * function a fresh fixture tree with a valid config, a show helper builds the viewer on it, and
 * cleanup() takes both down. The tests then follow two paths: Qt events sent to the widget come
 * out in Recorder, and changes to the raycaster, camera or clock show in the viewer's counters of
 * frames, draws and bands. Frames come either from the event loop, where waiting helpers let the
 * viewer's timer work, or from direct frame() calls, where nothing else can slip a frame in
 * between two counter readings. Picture tests grab the drawn image and compare a picture built in
 * bands with one drawn whole.
 */
#include "ShellFixture.h"

#include "ozmUtil/SimulationStamp.h"
#include "raycast/Raycaster.h"
#include "raycast/ReducedView.h"
#include "shell/FrameGrabber.h"
#include "shell/QViewer.h"
#include "shell/ViewStatsHandler.h"
#include "streaming/RingTexture3DCallback.h"

#include "ImageCompare.h"
#include "NotifyCapture.h"

#include <osg/Viewport>
#include <osgGA/GUIEventHandler>
#include <osgGA/StandardManipulator>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using velktest::ShellFixture;
using GEA = osgGA::GUIEventAdapter;

// The data table of keysAreTranslated() carries these types in its columns, and both addColumn()
// and QFETCH need them known to Qt's meta-type system.
Q_DECLARE_METATYPE(Qt::Key)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// Records what reaches the viewer's event handlers.
class Recorder : public osgGA::GUIEventHandler
{
public:
    // Plain values copied out of the adapter, so a test can read them long after the event was
    // handled. handle() fills this by position, so a change to the member order must be made there
    // too.
    struct Event
    {
        int type;
        float x, y;
        int key, unmodifiedKey;
        int buttonMask;
        int scrolling;
        int width, height;
    };

    // Returns false for all events, so recording does not consume them and the manipulator and
    // other handlers still get their turn.
    bool handle(const GEA& ea, osgGA::GUIActionAdapter&) override
    {
        // FRAME events come with each frame the viewer runs and would bury the input the tests
        // look for.
        if (ea.getEventType() == GEA::FRAME) return false;
        events.push_back({ea.getEventType(), ea.getX(), ea.getY(), ea.getKey(), ea.getUnmodifiedKey(),
                          static_cast<int>(ea.getButtonMask()), ea.getScrollingMotion(), ea.getWindowWidth(),
                          ea.getWindowHeight()});
        return false;
    }

    // Gives null when no such event has arrived, which is why callers wait for it with
    // QTRY_VERIFY. The pointer goes into the vector: it is good until the next event is recorded
    // or the list is cleared, so read it before letting frames run again.
    const Event* first(int type) const
    {
        for (const Event& e : events) {
            if (e.type == type) return &e;
        }
        return nullptr;
    }

    // The first key event of this type that is not a modifier key itself.
    const Event* firstKey(int type) const
    {
        // A key pressed with Shift or Control may be preceded by an event for the modifier itself,
        // which would otherwise be found first. The modifiers are recognised by their left-hand
        // key codes.
        for (const Event& e : events) {
            if (e.type == type && e.key != GEA::KEY_Shift_L && e.key != GEA::KEY_Control_L &&
                e.key != GEA::KEY_Alt_L && e.key != GEA::KEY_Meta_L) {
                return &e;
            }
        }
        return nullptr;
    }

    // In order of arrival; wheelZooms() relies on that order and clears the list between its two
    // parts.
    std::vector<Event> events;
};

} // namespace

class QViewerTest : public QObject
{
    Q_OBJECT

private:
    // A shown viewer on the fixture's tree, realised by its first paint event.
    void showRealised(int width = 160, int height = 120)
    {
        // Threading model and recorder are set before show(), because the first paint event
        // realises the viewer. Single-threaded, a frame() call has finished drawing when it
        // returns, which the tests that read counters or a grabbed image right afterwards depend
        // on.
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pRecorder = new Recorder;
        m_pViewer->addEventHandler(m_pRecorder.get());
        m_pViewer->setGeometry(30, 30, width, height);
        m_pViewer->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pViewer.get()));
        QTRY_VERIFY(m_pViewer->isRealized());
    }

    osg::Matrixd viewAfterFrames()
    {
        // Input is turned into a new view matrix while frames run, so the event loop gets 100 ms
        // to take in whatever was just sent. The matrix is returned by value and can be compared
        // with a later one.
        QTest::qWait(100);
        return m_pViewer->getCamera()->getViewMatrix();
    }

    // Waits until `frames` frames pass without a draw; false if that does not happen.
    bool settles(unsigned int frames = 5)
    {
        // An attempt compares the draw count before and after a stretch of frames, and a draw
        // within the stretch starts a new attempt with fresh readings. With the default of 5 and a
        // start at frame 20, the stretch ends at frame 26 or later. It gives up after 50 attempts,
        // or at once if the frames themselves stop coming.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const unsigned int draws = m_pViewer->getDrawCount();
            const unsigned int start = m_pViewer->getFrameStamp()->getFrameNumber();
            if (!QTest::qWaitFor(
                    [&] { return m_pViewer->getFrameStamp()->getFrameNumber() > start + frames; }))
                return false;
            if (m_pViewer->getDrawCount() == draws) return true;
        }
        return false;
    }

    unsigned int frameNumber() const { return m_pViewer->getFrameStamp()->getFrameNumber(); }
    RayCaster::ReducedView* reducedView()
    {
        // Null when the viewer has no scene, as after a failed realisation, or when the scene's
        // root is of another type.
        return dynamic_cast<RayCaster::ReducedView*>(m_pViewer->getSceneData());
    }

    // Runs frames straight, without the event loop (so no timer adds any), until `done` holds
    // after one; false when it does not within a generous time.
    bool framesUntil(const std::function<bool()>& done)
    {
        QElapsedTimer limit;
        limit.start();
        // The condition is tested after a frame and not before the first, so at least one frame
        // runs even if it already holds. The limit is 30 seconds, checked between frames.
        while (limit.elapsed() < 30000) {
            m_pViewer->frame();
            if (done()) return true;
        }
        return false;
    }

    // The picture of the next frame, which is made to draw (a repaint of what is shown, or a
    // full frame when asked for).
    osg::ref_ptr<osg::Image> grabFrame(bool full)
    {
        osg::ref_ptr<ozmGUI::FrameGrabber> grabber = new ozmGUI::FrameGrabber;
        // The callback runs at the end of the camera's draw, when the picture is complete. It is
        // taken off again below so that later frames do not run it.
        m_pViewer->getCamera()->setFinalDrawCallback(grabber.get());
        const unsigned int draws = m_pViewer->getDrawCount();
        if (full) {
            m_pViewer->requestFullFrame();
        } else {
            m_pViewer->requestRedraw();
        }
        m_pViewer->frame();
        m_pViewer->getCamera()->setFinalDrawCallback(nullptr);
        // Null tells the caller that the frame did not draw exactly once or that no pixels were
        // read. Otherwise the returned reference keeps the image alive after the grabber goes out
        // of scope.
        if (m_pViewer->getDrawCount() != draws + 1 || grabber->getImage()->data() == nullptr) return nullptr;
        return grabber->getImage();
    }

    // A viewer whose every full picture is over its budget, the last one drawn whole.
    void showOverBudget()
    {
        showRealised(160, 120);
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        // The first full picture is finished before the budget is lowered, so a test starts with
        // nothing left to draw. From then on a full picture takes longer than the tiny budget and
        // is split into bands, unless a full frame is requested.
        QVERIFY(framesUntil([&] { return m_pViewer->isFullPictureShown(); }));
        m_pViewer->setFrameBudget(1e-3);
    }

    // Holds the tree and config the viewer works on, so it is created before the viewer and
    // released after it.
    std::unique_ptr<ShellFixture> m_fixture;
    osg::ref_ptr<ozmGUI::QViewer> m_pViewer;
    osg::ref_ptr<Recorder> m_pRecorder;

private slots:
    // statisticsPrintAboveTheNotifyLevel() counts on this level: it expects a NOTICE message to
    // come through in spite of it and the level to be WARN again afterwards.
    void initTestCase() { osg::setNotifyLevel(osg::WARN); }

    void init()
    {
        // Runs before each test function, and before each row of a data-driven one, so a test may
        // change or remove files without affecting the next.
        m_fixture = std::make_unique<ShellFixture>();
        m_fixture->writeConfig(ShellFixture::validConfig());
    }

    void cleanup()
    {
        // The viewer goes before the fixture, so its graphics window is closed while the tree it
        // was loaded from still exists.
        m_pRecorder = nullptr;
        m_pViewer = nullptr;
        m_fixture.reset();
    }

    void constructionAndFirstFrame()
    {
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        QVERIFY(m_pViewer->testAttribute(Qt::WA_PaintOnScreen));
        QVERIFY(m_pViewer->testAttribute(Qt::WA_NoSystemBackground));
        QCOMPARE(m_pViewer->focusPolicy(), Qt::ClickFocus);
        // No paint engine means QPainter has no part in this widget; its pixels come from OpenGL
        // alone, which also explains the two attributes above.
        QCOMPARE(m_pViewer->paintEngine(), nullptr);
        QCOMPARE(m_pViewer->getKeyEventSetsDone(), 0);

        // Shown, but the loop has not run: no frame, no graphics window yet.
        m_pViewer->setGeometry(30, 30, 150, 110);
        m_pViewer->show();
        // show() creates the native window, but the paint event that realises the viewer is
        // delivered by the event loop, which has not run since. Any wait put before these checks
        // would make them fail.
        QCOMPARE(m_pViewer->getGraphicsWindow(), nullptr);
        QVERIFY(!m_pViewer->isRealized());
        QCOMPARE(m_pViewer->getFrameStamp()->getFrameNumber(), 0u);

        QTRY_VERIFY(m_pViewer->isRealized());
        osgViewer::GraphicsWindow* gw = m_pViewer->getGraphicsWindow();
        QVERIFY(gw != nullptr);
        QCOMPARE(m_pViewer->getCamera()->getGraphicsContext(), gw);
        const osg::Viewport* vp = m_pViewer->getCamera()->getViewport();
        // The viewport covers the whole widget, with the size the widget really got rather than
        // the one asked for.
        QCOMPARE(static_cast<int>(vp->width()), m_pViewer->width());
        QCOMPARE(static_cast<int>(vp->height()), m_pViewer->height());
        QCOMPARE(gw->getTraits()->windowName, std::string("osgViewerQt"));
        QVERIFY(!gw->getTraits()->windowDecoration);
        QVERIFY(gw->getTraits()->doubleBuffer);
        QVERIFY(gw->getTraits()->displayNum >= 0);
        // The timer keeps frames coming.
        const unsigned int frames = m_pViewer->getFrameStamp()->getFrameNumber();
        QTRY_VERIFY(m_pViewer->getFrameStamp()->getFrameNumber() > frames + 2);
    }

    void aFailedRealisationLeavesAnEmptyViewRunning()
    {
        // The config written by init() is removed before the viewer is shown, since realisation
        // looks for it at the first paint.
        m_fixture->tree.remove("config/velk.ozmConf");
        velktest::NotifyCapture log(osg::WARN);
        showRealised();
        QTRY_COMPARE(log.count(" Viewer::realize(): No Config found.", osg::FATAL), 1);
        QCOMPARE(m_pViewer->getRaycaster(), nullptr);
        QCOMPARE(m_pViewer->getSceneData(), nullptr);
        // The graphics window is realised with no scene and frames go on drawing the empty view.
        QVERIFY(m_pViewer->getGraphicsWindow()->isRealized());
        const unsigned int frames = m_pViewer->getFrameStamp()->getFrameNumber();
        QTRY_VERIFY(m_pViewer->getFrameStamp()->getFrameNumber() > frames + 2);
        QVERIFY(!m_pViewer->done());
        // Counted again after more frames have run: the failure is reported once, not anew with
        // each frame.
        QCOMPARE(log.countContaining("Viewer::realize()"), 1);
    }

    void noGraphicsContextIsReported()
    {
        velktest::NotifyCapture log(osg::WARN);
        {
            // An X display that does not exist: the context cannot be created.
            velktest::ScopedEnv display("DISPLAY", ":4711");
            // Built by hand, as showRealised() would wait for a realised window that cannot come
            // here.
            m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
            m_pViewer->setGeometry(30, 30, 120, 90);
            m_pViewer->show();
            // A frame number above zero means the first paint, and with it the attempt to create
            // the context, is over. The wait has to stay inside the block, because DISPLAY gets
            // its old value back at the closing brace.
            QTRY_VERIFY(m_pViewer->getFrameStamp()->getFrameNumber() > 0);
        }
        QCOMPARE(log.count("Viewer::realize(): Cannot create GraphicsContext", osg::FATAL), 1);
        QCOMPARE(m_pViewer->getGraphicsWindow(), nullptr);
        QCOMPARE(m_pViewer->getCamera()->getGraphicsContext(), nullptr);
        // No window of the library's own was opened instead, and nothing else was built.
        osgViewer::ViewerBase::Contexts contexts;
        // The false asks for contexts that are not valid as well, so an empty list means there is
        // none of any kind, not just none that works.
        m_pViewer->getContexts(contexts, false);
        QVERIFY(contexts.empty());
        QCOMPARE(m_pViewer->getRaycaster(), nullptr);
        QVERIFY(m_pViewer->isVisible());
    }

    void framesAreDrawnOnlyWhenThePictureChanges()
    {
        showRealised();
        // Whatever the machine's load makes of the frame times, no picture goes into bands.
        m_pViewer->setFrameBudget(1e9);
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        QVERIFY(m_pViewer->getDrawCount() > 0);
        // With nothing changing, frames go on (the loop stays) but draw nothing.
        QVERIFY(settles());
        // Read after the view has settled, so that draws left over from start-up are not counted
        // as the answer to the change below.
        const unsigned int draws = m_pViewer->getDrawCount();
        // One change, one draw.
        m_pViewer->getRaycaster()->setLighting(false);
        // QTRY_COMPARE stops as soon as the count is reached and would miss a second draw coming
        // later. Hence the count is compared once more after the view has settled.
        QTRY_COMPARE(m_pViewer->getDrawCount(), draws + 1);
        QVERIFY(settles());
        QCOMPARE(m_pViewer->getDrawCount(), draws + 1);
        // A new camera is a change too.
        m_pViewer->getCameraManipulator()->setByMatrix(osg::Matrixd::translate(0.0, 0.0, 5.0));
        QTRY_COMPARE(m_pViewer->getDrawCount(), draws + 2);
        QVERIFY(settles());
    }

    void aDragDrawsCoarselyThenOnceAtFullQuality()
    {
        showRealised();
        m_pViewer->setFrameBudget(1e9);
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        RayCaster::Raycaster* rc = m_pViewer->getRaycaster();
        QVERIFY(settles());
        // The starting point for the comparison: 1 is full quality, and a larger step scale means
        // coarser sampling along the rays.
        QCOMPARE(rc->getStepScale(), 1.f);
        QTest::mousePress(m_pViewer.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 60));
        // A move has no button of its own, so the held left button is given in the buttons
        // argument, which makes it a drag. sendEvent() delivers it before returning.
        QMouseEvent move(QEvent::MouseMove, QPointF(70, 65), m_pViewer->mapToGlobal(QPointF(70, 65)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_pViewer.get(), &move);
        QTRY_COMPARE(rc->getStepScale(), RayCaster::Raycaster::kInteractiveStepScale);
        // The moving frame is drawn at reduced resolution, into the offscreen target.
        auto* view = dynamic_cast<RayCaster::ReducedView*>(m_pViewer->getSceneData());
        QVERIFY(view != nullptr);
        QVERIFY(view->isReduced());
        QTRY_VERIFY(view->getTargetWidth() > 0);
        QVERIFY(view->getTargetWidth() < m_pViewer->width());
        QVERIFY(view->getTargetHeight() < m_pViewer->height());
        // Still, then let go: no throw, and full quality once the input has settled.
        QTest::qWait(100);
        QTest::mouseRelease(m_pViewer.get(), Qt::LeftButton, Qt::NoModifier, QPoint(70, 65));
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE(rc->getStepScale(), 1.f);
        // The viewer waits kSettleMs after the last input before it goes back to full quality; the
        // 500 ms on top leave room for the event loop and the drawing.
        QVERIFY(clock.elapsed() < 500 + ozmGUI::QViewer::kSettleMs);
        // The settled frame at the window's full resolution.
        QCOMPARE(view->getScale(), 1.f);
        const unsigned int draws = m_pViewer->getDrawCount();
        QVERIFY(settles());
        // One more draw is allowed, because the settled picture may still have been on its way
        // when the count was read.
        QVERIFY(m_pViewer->getDrawCount() <= draws + 1);
    }

    // While the statistics are on screen (s) every frame is drawn, so that they show what the
    // view does; once s has gone through their pages and off, a still view draws nothing again.
    void statisticsOnScreenDrawEveryFrame()
    {
        showRealised();
        osg::ref_ptr<ozmGUI::ViewStatsHandler> stats = new ozmGUI::ViewStatsHandler;
        m_pViewer->addEventHandler(stats.get());
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        QVERIFY(settles());
        QTest::keyClick(m_pViewer.get(), Qt::Key_S);
        QTRY_VERIFY(stats->isShown());
        const unsigned int frame = frameNumber();
        const unsigned int draws = m_pViewer->getDrawCount();
        QVERIFY(QTest::qWaitFor([&] { return frameNumber() > frame + 10; }));
        // Both counters are read without returning to the event loop in between, so no frame can
        // fall between them and the two differences must match exactly.
        QCOMPARE(m_pViewer->getDrawCount() - draws, frameNumber() - frame);

        // Each press of s moves on by one page and the last one switches the display off. The
        // limit of 8 keeps the loop finite if it does not go off, in which case the check after it
        // fails.
        for (int page = 0; page < 8 && stats->isShown(); ++page) {
            const unsigned int before = frameNumber();
            QTest::keyClick(m_pViewer.get(), Qt::Key_S);
            // The key is handled in a later frame, so isShown() is up to date only after some
            // frames have passed.
            QVERIFY(QTest::qWaitFor([&] { return frameNumber() > before + 1; }));
        }
        QVERIFY(!stats->isShown());
        QVERIFY(settles());
    }

    // S prints the report of the frames the statistics were collected for (s shows them), which
    // the program's level (warnings) would hide, and leaves the level as it was.
    void statisticsPrintAboveTheNotifyLevel()
    {
        showRealised();
        m_pViewer->addEventHandler(new ozmGUI::ViewStatsHandler);
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        velktest::NotifyCapture log(osg::WARN);
        unsigned int frame = frameNumber();
        QTest::keyClick(m_pViewer.get(), Qt::Key_S);
        // Several frames must run with the statistics on before there is anything to report.
        QVERIFY(QTest::qWaitFor([&] { return frameNumber() > frame + 5; }));
        frame = frameNumber();
        // The overload taking a character types a capital S, while Qt::Key_S above types a small
        // s; the handler gives the two different meanings.
        QTest::keyClick(m_pViewer.get(), 'S');
        QVERIFY(QTest::qWaitFor([&] { return frameNumber() > frame + 1; }));
        QCOMPARE(log.count("Stats report:", osg::NOTICE), 1);
        QVERIFY2(log.countContaining("Frame rate") > 0, log.dump().c_str());
        QCOMPARE(osg::getNotifyLevel(), osg::WARN);
    }

    void aFullPictureOverBudgetArrivesInBandsAsDrawnInOneGo()
    {
        showOverBudget();
        RayCaster::ReducedView* view = reducedView();
        QVERIFY(view != nullptr);
        m_pViewer->getRaycaster()->setLighting(false);
        // The change first shows in the quick picture, then the bands follow, one a frame.
        const unsigned int draws = m_pViewer->getDrawCount();
        const unsigned int bands = m_pViewer->getBandsDrawn();
        // Called directly, so exactly one frame answers the change, and it has to be the quick
        // picture and not yet a band.
        m_pViewer->frame();
        QCOMPARE(m_pViewer->getDrawCount(), draws + 1);
        QVERIFY(view->isReduced());
        QVERIFY(!m_pViewer->isFullPictureShown());
        std::vector<std::pair<int, int>> drawn; // first row, rows
        QVERIFY(framesUntil([&] {
            // The band counter moves ahead of the list by one when a frame has drawn a band, and
            // that band is then recorded. With bands at 4 and an empty list, a count of 5 adds the
            // first entry; a frame without a band leaves 5 against 4 + 1 and adds nothing.
            if (m_pViewer->getBandsDrawn() > bands + drawn.size())
                drawn.emplace_back(view->getBandFirst(), view->getBandCount());
            return m_pViewer->isFullPictureShown();
        }));
        QVERIFY2(drawn.size() >= 2, "the picture was not drawn in bands");
        // Every row once, from the bottom up.
        int next = 0;
        for (const auto& [first, rows] : drawn) {
            // A band must start where the one before ended. In a window of 120 rows, bands of (0,
            // 50), (50, 50) and (100, 20) take next from 0 to 50, 100 and 120; a gap, an overlap
            // or a repeated row breaks the chain.
            QCOMPARE(first, next);
            next = first + rows;
        }
        QCOMPARE(next, m_pViewer->height());
        QCOMPARE(m_pViewer->getBandsDrawn(), bands + static_cast<unsigned int>(drawn.size()));
        // Nothing more to draw, and a repaint shows the same picture without drawing it again.
        const unsigned int finished = m_pViewer->getBandsDrawn();
        osg::ref_ptr<osg::Image> banded = grabFrame(false);
        QVERIFY(banded.valid());
        QCOMPARE(m_pViewer->getBandsDrawn(), finished);
        // A copy with pixels of its own, so that drawing the second picture cannot change the
        // first before they are compared.
        banded = new osg::Image(*banded, osg::CopyOp::DEEP_COPY_ALL);

        // The same picture drawn straight into the window in one frame.
        m_pViewer->setFrameBudget(1e9);
        osg::ref_ptr<osg::Image> whole = grabFrame(true);
        QVERIFY(whole.valid());
        QCOMPARE(view->getPass(), RayCaster::ReducedView::Pass::Window);
        velktest::ImageDifference difference;
        QVERIFY(velktest::compareImages(*whole, *banded, 0, difference));
        QCOMPARE(difference.outliers, 0);
        // Not the background alone: the volume is in it.
        const unsigned char* centre = whole->data(whole->s() / 2, whole->t() / 2);
        // One channel that differs from the background is enough. Without this check two empty
        // pictures would pass as equal.
        QVERIFY(centre[0] != 51 || centre[1] != 51 || centre[2] != 51);
    }

    void inputDuringTheBandsRestartsThem()
    {
        showOverBudget();
        RayCaster::ReducedView* view = reducedView();
        m_pViewer->getRaycaster()->setLighting(false);
        const unsigned int bands = m_pViewer->getBandsDrawn();
        // Stops right after the first band, so the drag below interrupts a picture that is partly
        // drawn.
        QVERIFY(framesUntil([&] { return m_pViewer->getBandsDrawn() == bands + 1; }));
        QVERIFY(!m_pViewer->isFullPictureShown());
        const int drawnRows = view->getBandFirst() + view->getBandCount();
        // The restart can be told from a continuation only if rows are left: going on would begin
        // at drawnRows, starting over begins at 0.
        QVERIFY(drawnRows < m_pViewer->height());
        // A drag: quick pictures again, no bands while it lasts. (Let go, the view stays where
        // the drag left it.)
        auto* trackball = dynamic_cast<osgGA::StandardManipulator*>(m_pViewer->getCameraManipulator());
        QVERIFY(trackball != nullptr);
        trackball->setAllowThrow(false);
        QTest::mousePress(m_pViewer.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 60));
        QMouseEvent move(QEvent::MouseMove, QPointF(70, 65), m_pViewer->mapToGlobal(QPointF(70, 65)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_pViewer.get(), &move);
        const unsigned int draws = m_pViewer->getDrawCount();
        QVERIFY(framesUntil([&] { return m_pViewer->getDrawCount() > draws; }));
        QVERIFY(!m_pViewer->isFullPictureShown());
        QVERIFY(m_pViewer->getRaycaster()->getStepScale() > 1.f);
        // Still the one band from before the drag, so the frames drawn since were quick pictures.
        QCOMPARE(m_pViewer->getBandsDrawn(), bands + 1);
        QTest::mouseRelease(m_pViewer.get(), Qt::LeftButton, Qt::NoModifier, QPoint(70, 65));
        // Once the input has settled the bands begin again from the first row.
        QVERIFY(framesUntil([&] { return m_pViewer->getBandsDrawn() > bands + 1; }));
        QCOMPARE(view->getBandFirst(), 0);
        QVERIFY(framesUntil([&] { return m_pViewer->isFullPictureShown(); }));
    }

    void aRequestedFullFrameIsWholeInOneFrame()
    {
        showOverBudget();
        RayCaster::ReducedView* view = reducedView();
        m_pViewer->getRaycaster()->setLighting(false);
        m_pViewer->frame();
        QVERIFY(view->isReduced());
        const unsigned int bands = m_pViewer->getBandsDrawn();
        osg::ref_ptr<osg::Image> full = grabFrame(true);
        QVERIFY(full.valid());
        QVERIFY(m_pViewer->isFullPictureShown());
        // A requested full frame counts as a single band that starts at row 0 and spans the height
        // of the window, whatever the budget.
        QCOMPARE(m_pViewer->getBandsDrawn(), bands + 1);
        QCOMPARE(view->getBandFirst(), 0);
        QCOMPARE(view->getBandCount(), m_pViewer->height());
        QCOMPARE(m_pViewer->getRaycaster()->getStepScale(), 1.f);
        full = new osg::Image(*full, osg::CopyOp::DEEP_COPY_ALL);
        // What the bands would have drawn, had they been left to it.
        m_pViewer->getRaycaster()->setLighting(true);
        // Lighting ends as it was, so the picture must come out the same, but the change makes the
        // viewer draw it afresh, this time in bands.
        m_pViewer->getRaycaster()->setLighting(false);
        // The requested frame brought the count to bands + 1, so more than bands + 2 means at
        // least two new bands. From 7, the requested frame gives 8 and the wait needs 10 or more,
        // which one whole draw could not reach.
        QVERIFY(framesUntil(
            [&] { return m_pViewer->getBandsDrawn() > bands + 2 && m_pViewer->isFullPictureShown(); }));
        osg::ref_ptr<osg::Image> banded = grabFrame(false);
        QVERIFY(banded.valid());
        velktest::ImageDifference difference;
        QVERIFY(velktest::compareImages(*full, *banded, 0, difference));
        QCOMPARE(difference.outliers, 0);
    }

    void aPlayingSeriesOverBudgetDrawsQuickPictures()
    {
        // Four steps named flow_0000 to flow_0003, each filled with one value: 0.2, 0.4, 0.6 and
        // 0.8. They differ, so each new step changes the picture, and they stay within the data
        // range of 0 to 1 set in the config.
        for (int i = 0; i < 4; ++i) {
            m_fixture->tree.writeImage("osgQuillOut/flow_000" + std::to_string(i) + ".osgb",
                                       *velktest::makeConstantVolume(16, 16, 16, 0.2f + 0.2f * float(i)));
        }
        // Takes the place of the config from init() and must be written before the viewer is
        // shown. The ring holds 2 of the 4 steps, so playing on in the loop has to keep loading
        // images.
        m_fixture->writeConfig("USE_SINGLE_VOLUME_TEXTURE = false\n"
                               "FLOWFIELD_DATA_MIN = 0.0\nFLOWFIELD_DATA_MAX = 1.0\n"
                               "FLOWFIELD_DATA_FILE_BASE_NAME = \"flow_\"\n"
                               "FLOWFIELD_DATA_FILE_TOKEN = \"####.osgb\"\n"
                               "FLOWFIELD_DATA_NUM_FILES = 4\n"
                               "FLOWFIELD_DATA_DIM = [16.0, 16.0, 16.0]\n"
                               "FLOWFIELD_RING_SIZE = 2\nFLOWFIELD_PRELOADTIME = 0.5\n"
                               "FLOWFIELD_STEP_DURATION = 0.1\nFLOWFIELD_LOOP = true\n"
                               "FLOWFIELD_HIST_MIN = 0.0\nFLOWFIELD_HIST_MAX = 1000.0\n"
                               "FLOWFIELD_HIST_DATA_FILE_NAME = \"hist.osgb\"\n");
        showRealised(160, 120);
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        RayCaster::RingTexture3DCallback* ring = m_pViewer->getRaycaster()->getRingCallback();
        QVERIFY(ring != nullptr);
        auto* clock = dynamic_cast<ozmUtil::SimulationStamp*>(m_pViewer->getFrameStamp());
        QVERIFY(clock != nullptr);
        m_pViewer->setFrameBudget(1e-3);
        // While the clock runs (and waits for no step) every picture drawn is a quick one.
        const unsigned int images = ring->getImagesTaken();
        int quick = 0, bandsWhilePlaying = 0;
        // The condition runs a frame of its own between two readings of the counters, so that one
        // frame can be judged alone. The frame that framesUntil() adds in each round is not
        // judged.
        QVERIFY(framesUntil([&] {
            const bool heldBefore = clock->isHeld();
            const unsigned int draws = m_pViewer->getDrawCount(), bands = m_pViewer->getBandsDrawn();
            m_pViewer->frame();
            // A frame is skipped if the clock was held before or after it, since a held clock
            // counts as standing still and full quality may then be drawn. Frames that drew
            // nothing say nothing either.
            if (heldBefore || clock->isHeld() || m_pViewer->getDrawCount() == draws) return false;
            if (m_pViewer->getBandsDrawn() != bands) ++bandsWhilePlaying;
            if (!m_pViewer->isFullPictureShown() && m_pViewer->getRaycaster()->getStepScale() > 1.f) ++quick;
            // Both are needed: four more images taken show that the series really advanced, and
            // eight quick pictures that enough frames were judged.
            return ring->getImagesTaken() >= images + 4 && quick >= 8;
        }));
        QCOMPARE(bandsWhilePlaying, 0);
        QVERIFY(!m_pViewer->isFullPictureShown());
        // Paused, it is drawn at full quality.
        clock->pause();
        QVERIFY(framesUntil([&] { return m_pViewer->isFullPictureShown(); }));
        QCOMPARE(m_pViewer->getRaycaster()->getStepScale(), 1.f);
    }

    void mouseDragReachesTheManipulator()
    {
        showRealised();
        const osg::Matrixd before = viewAfterFrames();
        QTest::mousePress(m_pViewer.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 60));
        // The pauses let frames run between the steps, so the press, the moves and the release are
        // not all taken in by one frame.
        QTest::qWait(30);
        QTest::mouseMove(m_pViewer.get(), QPoint(70, 65));
        QTest::qWait(30);
        QTest::mouseMove(m_pViewer.get(), QPoint(100, 70));
        QTest::qWait(30);
        QTest::mouseRelease(m_pViewer.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 70));

        QTRY_VERIFY(m_pRecorder->first(GEA::RELEASE) != nullptr);
        const Recorder::Event* push = m_pRecorder->first(GEA::PUSH);
        QVERIFY(push != nullptr);
        // The event traversal hands y over counted upwards from the viewport's bottom row.
        QCOMPARE(push->x, 40.f);
        // Qt counts rows down from the top and the handlers see them counted up from the bottom.
        // In a window of 120 rows, row 60 becomes 120 - 1 - 60 = 59.
        QCOMPARE(push->y, static_cast<float>(m_pViewer->height() - 1 - 60));
        QCOMPARE(push->buttonMask, static_cast<int>(GEA::LEFT_MOUSE_BUTTON));
        QVERIFY(m_pRecorder->first(GEA::DRAG) != nullptr);
        // Clicking gave the widget the keyboard focus.
        QVERIFY(m_pViewer->hasFocus());
        // The trackball turned the view.
        QVERIFY(viewAfterFrames() != before);
    }

    void wheelZooms()
    {
        showRealised();
        const osg::Matrixd before = viewAfterFrames();
        // An angle delta of 120 is one notch of a common wheel, positive for turning it away from
        // the user.
        for (int delta : {120, -120}) {
            QWheelEvent wheel(QPointF(80, 60), m_pViewer->mapToGlobal(QPointF(80, 60)), QPoint(),
                              QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(m_pViewer.get(), &wheel);
        }
        QTRY_VERIFY(m_pRecorder->first(GEA::SCROLL) != nullptr);
        std::vector<int> motions;
        for (const Recorder::Event& e : m_pRecorder->events) {
            if (e.type == GEA::SCROLL) motions.push_back(e.scrolling);
        }
        // Compares the whole list, so a lost, doubled or swapped scroll event fails here.
        QCOMPARE(motions, (std::vector<int>{GEA::SCROLL_UP, GEA::SCROLL_DOWN}));

        // One notch up and one down can cancel each other out in the view, so the change of view
        // is checked with one more notch on its own.
        m_pRecorder->events.clear();
        QWheelEvent wheel(QPointF(80, 60), m_pViewer->mapToGlobal(QPointF(80, 60)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_pViewer.get(), &wheel);
        QTRY_VERIFY(m_pRecorder->first(GEA::SCROLL) != nullptr);
        QVERIFY(viewAfterFrames() != before);
    }

    // The last two columns are what the handlers should see: the key with Shift applied, and the
    // key without any modifier.
    void keysAreTranslated_data()
    {
        QTest::addColumn<Qt::Key>("qtKey");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("unmodified");
        // Key, modifiers and the text the keyboard typed, as the window system delivers them.
        QTest::newRow("letter") << Qt::Key_S << Qt::KeyboardModifiers() << "s" << int('s') << int('s');
        // Shift changes the key to a capital but leaves the unmodified key small, so a handler can
        // tell the two apart.
        QTest::newRow("shifted letter")
            << Qt::Key_A << Qt::KeyboardModifiers(Qt::ShiftModifier) << "A" << int('A') << int('a');
        // With Control held the typed text is a control character, not a letter. The expected key
        // is still a plain t, so it cannot be taken from the text alone.
        QTest::newRow("control letter")
            << Qt::Key_T << Qt::KeyboardModifiers(Qt::ControlModifier) << "\x14" << int('t') << int('t');
        QTest::newRow("digit") << Qt::Key_5 << Qt::KeyboardModifiers() << "5" << int('5') << int('5');
        QTest::newRow("F1") << Qt::Key_F1 << Qt::KeyboardModifiers() << "" << int(GEA::KEY_F1)
                            << int(GEA::KEY_F1);
        QTest::newRow("F12") << Qt::Key_F12 << Qt::KeyboardModifiers() << "" << int(GEA::KEY_F12)
                             << int(GEA::KEY_F12);
        QTest::newRow("left") << Qt::Key_Left << Qt::KeyboardModifiers() << "" << int(GEA::KEY_Left)
                              << int(GEA::KEY_Left);
        QTest::newRow("page down") << Qt::Key_PageDown << Qt::KeyboardModifiers() << ""
                                   << int(GEA::KEY_Page_Down) << int(GEA::KEY_Page_Down);
        QTest::newRow("space") << Qt::Key_Space << Qt::KeyboardModifiers() << " " << int(GEA::KEY_Space)
                               << int(GEA::KEY_Space);
        QTest::newRow("escape") << Qt::Key_Escape << Qt::KeyboardModifiers() << "\x1b" << int(GEA::KEY_Escape)
                                << int(GEA::KEY_Escape);
    }

    void keysAreTranslated()
    {
        QFETCH(Qt::Key, qtKey);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(int, unmodified);
        showRealised();
        // The events are built by hand so that the typed text is exactly that of the row.
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
        QApplication::sendEvent(m_pViewer.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, text);
        QApplication::sendEvent(m_pViewer.get(), &release);
        // The release was sent after the press, so once it has arrived the press is in the list as
        // well.
        QTRY_VERIFY(m_pRecorder->firstKey(GEA::KEYUP) != nullptr);
        const Recorder::Event* down = m_pRecorder->firstKey(GEA::KEYDOWN);
        QVERIFY(down != nullptr);
        QCOMPARE(down->key, key);
        QCOMPARE(down->unmodifiedKey, unmodified);
        QCOMPARE(m_pRecorder->firstKey(GEA::KEYUP)->key, key);
        // Escape belongs to the main window: the view goes on.
        QTest::qWait(50);
        QVERIFY(!m_pViewer->done());
    }

    void resizeFollowsTheWidget()
    {
        showRealised(160, 120);
        m_pViewer->resize(220, 90);
        QTRY_VERIFY(m_pRecorder->first(GEA::RESIZE) != nullptr);
        // The first RESIZE recorded must already have the new size, so this also fails if showing
        // the window recorded one with the old size.
        const Recorder::Event* resize = m_pRecorder->first(GEA::RESIZE);
        QCOMPARE(resize->width, 220);
        QCOMPARE(resize->height, 90);
        QCOMPARE(m_pViewer->getGraphicsWindow()->getTraits()->width, 220);
        QCOMPARE(m_pViewer->getGraphicsWindow()->getTraits()->height, 90);
        const osg::Viewport* vp = m_pViewer->getCamera()->getViewport();
        QCOMPARE(static_cast<int>(vp->width()), 220);
        QCOMPARE(static_cast<int>(vp->height()), 90);
    }

    void closeEventClosesOnlyItsOwnWindow()
    {
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        // A second context on a slave camera.
        osg::ref_ptr<osg::GraphicsContext> other = ShellFixture::createPbuffer(32, 32);
        QVERIFY(other.valid());
        osg::ref_ptr<osg::Camera> slave = new osg::Camera;
        slave->setGraphicsContext(other.get());
        slave->setViewport(new osg::Viewport(0, 0, 32, 32));
        // Added before show(), so the second context already belongs to the viewer when it is
        // realised and when it is closed.
        m_pViewer->addSlave(slave.get());
        m_pViewer->setGeometry(30, 30, 160, 120);
        m_pViewer->show();
        QTRY_VERIFY(m_pViewer->isRealized());
        // This reference keeps the window object alive, so its state can still be asked for after
        // the close.
        osg::ref_ptr<osgViewer::GraphicsWindow> gw = m_pViewer->getGraphicsWindow();
        QVERIFY(gw->valid());

        QVERIFY(m_pViewer->close());
        QVERIFY(!gw->valid());
        QVERIFY(other->valid());
        QVERIFY(m_pViewer->isHidden());
        // The viewer keeps hold of the closed window; code that uses it has to ask valid() and not
        // just test for null.
        QCOMPARE(m_pViewer->getGraphicsWindow(), gw.get());
        // The viewer left this context open, so the test closes it itself.
        other->close();
    }

    void nativeWindowDestructionClosesTheGraphicsWindowFirst()
    {
        showRealised();
        osg::ref_ptr<osgViewer::GraphicsWindow> gw = m_pViewer->getGraphicsWindow();
        QVERIFY(gw->valid());
        // Destroys the native window underneath while the widget object lives on, a case that does
        // not pass through close().
        m_pViewer->windowHandle()->destroy();
        QVERIFY(!gw->valid());
        QVERIFY(m_pViewer->done());
        // Later paint requests run no frame on the dead window.
        const unsigned int frames = m_pViewer->getFrameStamp()->getFrameNumber();
        QTest::qWait(100);
        // An unchanged frame number shows that neither the timer nor a paint event has run a frame
        // in those 100 ms.
        QCOMPARE(m_pViewer->getFrameStamp()->getFrameNumber(), frames);
    }

    void destructionClosesTheGraphicsWindow()
    {
        showRealised();
        osg::ref_ptr<osgViewer::GraphicsWindow> gw = m_pViewer->getGraphicsWindow();
        QVERIFY(gw->valid());
        m_pRecorder = nullptr;
        // Drops the test's reference, which destroys the viewer. gw keeps the window object itself
        // alive, so the check below can see that it was closed and not merely forgotten.
        m_pViewer = nullptr;
        QVERIFY(!gw->valid());
    }
};

// Supplies main() with the QApplication that widgets need and runs the private slots as tests. The
// moc include below is needed because a Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(QViewerTest)
#include "QViewerTest.moc"
