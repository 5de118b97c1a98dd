// velk-bench-gui DATA_TREE [--size WxH] [--rounds N] [--drag] [--pause]
// Starts the viewer's main window on a data tree, as velk does, and posts input through the
// event loop while the volume is shown, the way a user's input arrives: each round first turns
// the view a little (so a new picture is being drawn), then opens the File menu and closes it
// with Escape, and drags a handle of the transfer-function editor. --drag also drags the view
// itself, --pause pauses a playing series. Prints the latency of each kind of response
// (milliseconds from posting the input to the response, median and max), the times of the
// frames that drew and the longest time the window's thread spent on a single event.

#include "cli/ToolArguments.h"
#include "ozmUtil/SimulationStamp.h"
#include "shell/NotifyRouter.h"
#include "shell/QCommandLine.h"
#include "shell/QPlaybackBar.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"
#include "tfeditor/QTFEditTrapezoid.h"
#include "tfeditor/QTFEditorDialog.h"
#include "tfeditor/QTFEditorRenderArea.h"
#include "tfeditor/TFPresets.h"

#include "readers/RegisterReaders.h"

#include <osg/Notify>
#include <osgGA/TrackballManipulator>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const Usage = "usage: velk-bench-gui DATA_TREE [--size WxH] [--rounds N] [--drag] [--pause]\n";

// Watches every event the window's thread delivers: how long each took, and when the
// responses the benchmark waits for happen.
class BenchApplication : public QApplication
{
public:
    BenchApplication(int& argc, char** argv) : QApplication(argc, argv) { clock.start(); }
    // Read from the thread that posts the input, too.
    qint64 now() const { return clock.nsecsElapsed(); }

    bool notify(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        const qint64 start = clock.nsecsElapsed();
        const unsigned int draws = viewer != nullptr ? viewer->getDrawCount() : 0;
        const bool result = QApplication::notify(receiver, event);
        const qint64 end = clock.nsecsElapsed();
        longestEventMs = std::max(longestEventMs, double(end - start) / 1e6);
        if (viewer != nullptr && receiver == viewer && type == QEvent::Paint &&
            viewer->getDrawCount() != draws) {
            frameMs.push_back(double(end - start) / 1e6);
            lastDrawEnd = end;
        }
        // A paint begun before the input was posted does not answer it.
        if (watchPaintOf != nullptr && receiver == watchPaintOf && type == QEvent::Paint && paintAt < 0 &&
            postedAt.load() >= 0 && start > postedAt.load())
            paintAt = end;
        if (afterEvent) afterEvent(end);
        return result;
    }

    QElapsedTimer clock;
    ozmGUI::QViewer* viewer = nullptr;
    std::vector<double> frameMs;
    double longestEventMs = 0.0;
    qint64 lastDrawEnd = 0;
    // When the input waited for was posted (-1: not yet), and the end of the first paint of
    // this widget begun after that.
    std::atomic<qint64> postedAt{-1};
    QObject* watchPaintOf = nullptr;
    qint64 paintAt = 0;
    std::function<void(qint64)> afterEvent;
};

BenchApplication* app()
{
    return static_cast<BenchApplication*>(QCoreApplication::instance());
}

// Runs the event loop until `done` holds or `seconds` have passed; false on the timeout.
bool waitUntil(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > seconds * 1000.0) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void runFor(double ms)
{
    waitUntil([] { return false; }, ms / 1000.0);
}

// Until the view has drawn nothing for `quietMs` (a playing series draws on: then `quietMs`
// after its first frame).
bool waitForQuietView(double quietMs, double seconds)
{
    ozmGUI::QViewer* viewer = app()->viewer;
    const auto* clock = dynamic_cast<const ozmUtil::SimulationStamp*>(viewer->getFrameStamp());
    if (clock != nullptr && clock->stepCount() > 1 &&
        clock->getState() == ozmUtil::SimulationStamp::RUNNING) {
        const bool drawn = waitUntil([&] { return viewer->getDrawCount() > 0; }, seconds);
        runFor(quietMs);
        return drawn;
    }
    QElapsedTimer quiet;
    quiet.start();
    unsigned int draws = viewer->getDrawCount();
    return waitUntil(
        [&] {
            if (viewer->getDrawCount() != draws) {
                draws = viewer->getDrawCount();
                quiet.restart();
            }
            return draws > 0 && quiet.elapsed() >= quietMs;
        },
        seconds);
}

struct Figures
{
    std::vector<double> ms;
    // A response that did not come counts as missing, not as a time.
    void add(double v)
    {
        if (v >= 0.0) {
            ms.push_back(v);
        } else {
            ++missing;
        }
    }
    int missing = 0;
};

void print(const std::string& name, std::vector<double> ms, int missing = 0)
{
    if (missing > 0) std::printf("%-26s %d responses did not come within 20 s\n", name.c_str(), missing);
    if (ms.empty()) {
        std::printf("%-26s      none\n", name.c_str());
        return;
    }
    std::sort(ms.begin(), ms.end());
    const double median =
        ms.size() % 2 == 1 ? ms[ms.size() / 2] : 0.5 * (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]);
    std::printf("%-26s n=%-4zu median %8.1f ms   max %8.1f ms\n", name.c_str(), ms.size(), median, ms.back());
}

// Posts `event` to `receiver` and returns when it was posted.
qint64 post(QObject* receiver, QEvent* event)
{
    const qint64 at = app()->now();
    QCoreApplication::postEvent(receiver, event);
    return at;
}

QMouseEvent* mouse(QEvent::Type type, QWidget* widget, QPointF pos, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    return new QMouseEvent(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
}

// Posts `event` to `receiver` from another thread `delayMs` from now, as input from the window
// system arrives whatever the window's thread is doing (in the middle of a frame, too), and
// runs the event loop until `done` holds after an event handled since. The milliseconds from
// posting to that event's end, or -1 when it does not come within `seconds`.
double untilDone(QObject* receiver, QEvent* event, double delayMs, const std::function<bool()>& done,
                 double seconds = 20.0)
{
    app()->postedAt = -1;
    qint64 doneAt = -1;
    app()->afterEvent = [&](qint64 end) {
        const qint64 at = app()->postedAt.load();
        if (doneAt < 0 && at >= 0 && end > at && done()) doneAt = end;
    };
    std::thread poster([receiver, event, delayMs] {
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(delayMs * 1000.0)));
        app()->postedAt = app()->now();
        QCoreApplication::postEvent(receiver, event);
    });
    waitUntil([&] { return doneAt >= 0; }, seconds + delayMs / 1000.0);
    poster.join();
    app()->afterEvent = nullptr;
    return doneAt >= 0 ? double(doneAt - app()->postedAt.load()) / 1e6 : -1.0;
}

// The same until `widget` has been painted.
double untilPainted(QWidget* widget, QEvent* event, QObject* receiver, double delayMs)
{
    app()->watchPaintOf = widget;
    app()->paintAt = -1;
    const double ms = untilDone(receiver, event, delayMs, [] { return app()->paintAt >= 0; });
    app()->watchPaintOf = nullptr;
    return ms;
}

// Turns the view a little, as a finished drag leaves it: the next frames draw a new picture.
void nudgeView(ozmGUI::QViewer* viewer, double degrees)
{
    osgGA::CameraManipulator* manipulator = viewer->getCameraManipulator();
    if (manipulator == nullptr) return;
    const osg::Matrixd m = manipulator->getMatrix();
    const osg::Vec3d centre = viewer->getSceneData() != nullptr
                                  ? osg::Vec3d(viewer->getSceneData()->getBound().center())
                                  : osg::Vec3d();
    manipulator->setByMatrix(m * osg::Matrixd::translate(-centre) *
                             osg::Matrixd::rotate(osg::DegreesToRadians(degrees), osg::Vec3d(0, 0, 1)) *
                             osg::Matrixd::translate(centre));
}

struct BenchGuiSettings
{
    QString tree;
    QString size = QStringLiteral("1440x1080");
    int rounds = 8;
    bool drag = false, pause = false;
};

// An exit code when the program ends here (a usage error).
std::optional<int> readArguments(int argc, char** argv, BenchGuiSettings& settings)
{
    ozmCli::ToolArguments args(argc, argv, "velk-bench-gui", Usage);
    if (args.atEnd()) return args.usage();
    settings.tree = QString::fromLocal8Bit(args.next().c_str());
    while (!args.atEnd()) {
        const std::string arg = args.next();
        if (arg == "--size" && args.hasValue()) {
            settings.size = QString::fromLocal8Bit(args.value().c_str());
        } else if (arg == "--rounds" && args.hasValue()) {
            settings.rounds = std::max(1, std::atoi(args.value().c_str()));
        } else if (arg == "--drag") {
            settings.drag = true;
        } else if (arg == "--pause") {
            settings.pause = true;
        } else {
            return args.usage();
        }
    }
    return std::nullopt;
}

// argc and argv are the application's.
int bench(const BenchGuiSettings& settings, int& argc, char** argv)
{
    const int rounds = settings.rounds;
    const bool drag = settings.drag, pause = settings.pause;
    const ozmGUI::QCommandLine commandLine(
        {QStringLiteral("velk"), QStringLiteral("--size"), settings.size, settings.tree});
    if (commandLine.action() != ozmGUI::QCommandLine::RUN) {
        std::cerr << "velk-bench-gui: " << commandLine.text().toStdString() << "\n";
        return 2;
    }
    ozmGUI::NotifyRouter::install();
    osg::setNotifyLevel(osg::WARN);
    ozmIO::registerReaders();
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "xcb", 1);

    BenchApplication application(argc, argv);
    osg::ref_ptr<ozmGUI::QViewer> viewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
    viewer->setGeometry(30, 30, commandLine.viewSize().width(), commandLine.viewSize().height());
    auto* window = new ozmGUI::QWindow;
    QApplication::setActiveWindow(window);
    window->setGeometry(viewer->geometry());
    if (!window->openData(commandLine.source())) return 1;
    window->setViewer(viewer.get());
    osg::ref_ptr<osgGA::TrackballManipulator> trackball = new osgGA::TrackballManipulator;
    viewer->setCameraManipulator(trackball.get());
    viewer->setThreadingModel(osgViewer::ViewerBase::CullDrawThreadPerContext);
    viewer->setReleaseContextAtEndOfFrameHint(false);
    application.viewer = viewer.get();

    QElapsedTimer startup;
    startup.start();
    if (!waitUntil([&] { return viewer->getDrawCount() > 0; }, 300.0) || !waitForQuietView(700.0, 300.0)) {
        std::cerr << "velk-bench-gui: the view did not settle\n";
        return 1;
    }
    std::printf("view %dx%d, first settled picture after %.1f s\n", viewer->width(), viewer->height(),
                double(startup.elapsed()) / 1000.0 - 0.7);
    const std::size_t startupFrames = application.frameMs.size();
    application.longestEventMs = 0.0;

    QMenuBar* bar = window->menuBar();
    QMenu* fileMenu = bar->actions().isEmpty() ? nullptr : bar->actions().front()->menu();
    if (fileMenu == nullptr) {
        std::cerr << "velk-bench-gui: no File menu\n";
        return 1;
    }
    const QPoint fileAt = bar->actionGeometry(bar->actions().front()).center();

    window->showTransferFunctionEditorWindow();
    ozmGUI::QTFEditorDialog* editor = window->getTFEditor();
    editor->applyPreset(TFPresets::GreyRamp);
    waitForQuietView(700.0, 120.0);

    std::map<std::string, Figures> figures;
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %d\n", round + 1);
        // A new picture on its way, and the input some time into it.
        nudgeView(viewer.get(), 3.0);
        figures["menu open"].add(untilPainted(
            fileMenu, mouse(QEvent::MouseButtonPress, bar, fileAt, Qt::LeftButton), bar, 45.0 * (round % 7)));
        post(bar, mouse(QEvent::MouseButtonRelease, bar, fileAt, Qt::NoButton));
        figures["menu close"].add(untilDone(fileMenu,
                                            new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier),
                                            100.0, [&] { return !fileMenu->isVisible(); }));
        post(fileMenu, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
        runFor(150.0);

        // The editor's top-left corner, dragged right and back in small steps.
        const std::vector<ozmGUI::QTFEditTrapezoid*>& trapezoids = editor->trapezoids();
        if (!trapezoids.empty()) {
            QWidget* canvas = editor->getRenderArea();
            QPointF at = trapezoids.front()->points()[1];
            post(canvas, mouse(QEvent::MouseButtonPress, canvas, at, Qt::LeftButton));
            for (int i = 0; i < 12; ++i) {
                at += QPointF(i < 6 ? 4.0 : -4.0, 0.0);
                figures["editor handle"].add(
                    untilPainted(canvas, mouse(QEvent::MouseMove, canvas, at, Qt::LeftButton), canvas, 16.0));
            }
            post(canvas, mouse(QEvent::MouseButtonRelease, canvas, at, Qt::NoButton));
        }
        runFor(100.0);

        if (drag) {
            // A turn of the view by the mouse: each move's latency until a frame has drawn it.
            QPointF at(viewer->width() / 2.0, viewer->height() / 2.0);
            post(viewer.get(), mouse(QEvent::MouseButtonPress, viewer.get(), at, Qt::LeftButton));
            for (int i = 0; i < 20; ++i) {
                at += QPointF(6.0, 1.0);
                const unsigned int draws = viewer->getDrawCount();
                figures["view drag"].add(untilDone(viewer.get(),
                                                   mouse(QEvent::MouseMove, viewer.get(), at, Qt::LeftButton),
                                                   16.0, [&] { return viewer->getDrawCount() != draws; }));
            }
            post(viewer.get(), mouse(QEvent::MouseButtonRelease, viewer.get(), at, Qt::NoButton));
            runFor(100.0);
        }
    }

    if (pause) {
        ozmGUI::QPlaybackBar* playback = window->getPlaybackBar();
        for (int round = 0; round < rounds && playback->stepCount() > 1; ++round) {
            if (!playback->isPlaying()) {
                playback->togglePlay();
                runFor(1500.0);
            }
            figures["pause"].add(untilDone(window,
                                           new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier),
                                           50.0 * (round % 5), [&] { return !playback->isPlaying(); }));
            post(window, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier));
            const qint64 paused = application.now();
            waitForQuietView(700.0, 120.0);
            figures["full picture after pause"].add(double(application.lastDrawEnd - paused) / 1e6);
        }
    }

    for (const char* name :
         {"menu open", "menu close", "editor handle", "view drag", "pause", "full picture after pause"}) {
        if (figures.count(name) != 0) print(name, figures[name].ms, figures[name].missing);
    }
    print("frames drawn", std::vector<double>(application.frameMs.begin() + std::ptrdiff_t(startupFrames),
                                              application.frameMs.end()));
    std::printf("%-26s %8.1f ms\n", "longest event", application.longestEventMs);
    std::fflush(stdout);
    // Not closed: closing would ask about the editor's unsaved table.
    viewer = nullptr;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    BenchGuiSettings settings;
    if (const std::optional<int> exitCode = readArguments(argc, argv, settings)) return *exitCode;
    return bench(settings, argc, argv);
}
