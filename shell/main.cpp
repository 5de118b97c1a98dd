#include "shell/CommandLineRun.h"
#include "shell/NotifyRouter.h"
#include "shell/QCommandLine.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"

#include "readers/RegisterReaders.h"
#include "streaming/RingReadCallback.h"

#include <osg/Notify>
#include <osg/ref_ptr>

#include <QApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    // Read before anything needs a display, so --help and a wrong path answer on any terminal.
    const ozmGUI::QCommandLine commandLine(argc, argv);
    switch (commandLine.action()) {
    case ozmGUI::QCommandLine::SHOW_HELP:
    case ozmGUI::QCommandLine::SHOW_VERSION:
        std::cout << commandLine.text().toStdString() << std::flush;
        return 0;
    case ozmGUI::QCommandLine::FAIL:
        std::cerr << "velk: " << commandLine.text().toStdString()
                  << "\nTry 'velk --help' for more information.\n";
        return ozmGUI::QCommandLine::UsageExitCode;
    case ozmGUI::QCommandLine::RUN: break;
    }
    // Qt would abort without a display; the picture is drawn with OpenGL through X.
    const char* display = std::getenv("DISPLAY");
    if (commandLine.isScreenshot() && (display == nullptr || *display == '\0')) {
        std::cerr << "velk: --screenshot needs an X display to draw with (DISPLAY is not set); "
                     "without one, run it under xvfb-run -a\n";
        return ozmGUI::CommandLineRun::FailureExitCode;
    }

    // One handler for the library's messages: the terminal as before, and the window.
    ozmGUI::NotifyRouter::install();
    // Warnings and errors only, unless the scene-graph library's own variable asks for more;
    // the lower levels go to standard output, then line by line, also into a file or a pipe.
    if (std::getenv("OSG_NOTIFY_LEVEL") == nullptr) {
        osg::setNotifyLevel(osg::WARN);
    } else {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    }
    // Volume formats of our own (MetaImage, NRRD) next to the library's readers.
    ozmIO::registerReaders();

    // The view draws through GLX into the widget's X window, so Qt must run on X as well, also
    // in a session that would give it Wayland; an explicit platform choice is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") != nullptr) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velk"));
    QApplication::setOrganizationName(QStringLiteral("velk"));
    QObject::connect(&app, SIGNAL(lastWindowClosed()), &app, SLOT(quit()));

    osg::ref_ptr<ozmGUI::QViewer> viewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
    const QScreen* screen = QGuiApplication::primaryScreen();
    viewer->setGeometry(
        commandLine.isScreenshot()
            ? QRect(ozmGUI::QCommandLine::kDefaultPlace, commandLine.screenshotSize())
            : commandLine.windowGeometry(screen != nullptr ? screen->availableGeometry() : QRect()));

    // Lives until the process ends.
    ozmGUI::QWindow* window = new ozmGUI::QWindow;
    QApplication::setActiveWindow(window);
    // The data is settled before the viewer is shown: its first frame builds the scene.
    window->setGeometry(viewer->geometry());
    window->openData(commandLine.source());
    ozmGUI::CommandLineRun::attach(*window, commandLine);
    window->setViewer(viewer.get());
    if (commandLine.isScreenshot()) {
        // The view as large as the picture, so that it is drawn in one piece.
        window->resize(window->size() + commandLine.screenshotSize() - viewer->size());
    }

    viewer->setThreadingModel(osgViewer::ViewerBase::CullDrawThreadPerContext);
    viewer->setReleaseContextAtEndOfFrameHint(false);
    const int result = QApplication::exec();
    // The window is not deleted; messages from the shut-down go to the terminal only.
    ozmGUI::NotifyRouter::instance()->setSink(ozmGUI::NotifyRouter::Sink());
    // A pager thread still reading a series file (a large first step, a stalled disk) cannot be
    // interrupted, and the viewer's destruction would wait for that read to end. The window is
    // gone: end the process without it. Every other end goes through the destructors.
    if (RayCaster::RingReadCallback::stopReading()) {
        std::cout << std::flush;
        std::cerr << std::flush;
        std::fflush(nullptr);
        std::_Exit(result);
    }
    viewer = nullptr;
    return result;
}
