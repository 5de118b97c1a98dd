#include "shell/QViewer.h"
#include "shell/QWindow.h"

#include "readers/RegisterReaders.h"

#include <osg/ArgumentParser>
#include <osg/Notify>
#include <osg/ref_ptr>
#include <osgViewer/ViewerEventHandlers>

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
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
    QObject::connect(&app, SIGNAL(lastWindowClosed()), &app, SLOT(quit()));

    osg::ref_ptr<ozmGUI::QViewer> viewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
    viewer->setGeometry(30, 30, 1440, 1080);

    // Lives until the process ends.
    ozmGUI::QWindow* window = new ozmGUI::QWindow;
    QApplication::setActiveWindow(window);
    window->setViewer(viewer.get());

    int result = 0;
    {
        osg::ArgumentParser arguments(&argc, argv);
        viewer->setThreadingModel(osgViewer::ViewerBase::CullDrawThreadPerContext);
        viewer->addEventHandler(new osgViewer::StatsHandler);
        viewer->addEventHandler(new osgViewer::HelpHandler(arguments.getApplicationUsage()));
        viewer->setReleaseContextAtEndOfFrameHint(false);
        result = app.exec();
    }
    viewer = nullptr;
    return result;
}
