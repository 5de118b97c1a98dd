#include "shell/CommandLineRun.h"

#include "shell/QCommandLine.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"

#include <osg/Notify>

#include <QCoreApplication>

#include <iostream>
#include <memory>

namespace ozmGUI {

void CommandLineRun::attach(QWindow& window, const QCommandLine& commandLine)
{
    if (!commandLine.isScreenshot() && commandLine.viewFile().isEmpty()) return;
    // Only the data of the command line takes its view; later openings keep their own.
    auto first = std::make_shared<bool>(true);
    QWindow* target = &window;
    if (commandLine.isScreenshot()) {
        // Drawn into a window that is never mapped on the screen.
        window.setAttribute(Qt::WA_DontShowOnScreen, true);
        QObject::connect(
            &window, &QWindow::dataOpened, &window,
            [target, commandLine, first](bool ok, const QString& reason) {
                if (!*first) return;
                *first = false;
                QString error = reason;
                if (ok && takeScreenshot(*target, commandLine, error)) {
                    QCoreApplication::exit(0);
                    return;
                }
                std::cerr << "velk: " << commandLine.screenshotPath().toStdString() << ": "
                          << (error.isEmpty() ? std::string("no picture was drawn") : error.toStdString())
                          << std::endl;
                QCoreApplication::exit(FailureExitCode);
            },
            // After the opening is done with, so the picture's frames are not drawn inside it.
            Qt::QueuedConnection);
        return;
    }
    QObject::connect(&window, &QWindow::dataOpened, &window,
                     [target, path = commandLine.viewFile(), first](bool ok, const QString&) {
                         if (!ok || !*first) return;
                         *first = false;
                         QString message;
                         if (!target->loadViewFrom(path, &message))
                             osg::notify(osg::WARN) << "velk: --view " << message.toStdString() << std::endl;
                     });
}

bool CommandLineRun::takeScreenshot(QWindow& window, const QCommandLine& commandLine, QString& error)
{
    QViewer* viewer = window.getViewer();
    if (viewer == nullptr) return false;
    // The window is not exposed, so no paint realises the view; realised first, as the window's
    // view is, so that the view laid on keeps its projection.
    if (!viewer->isRealized()) viewer->realize();
    if (!viewer->isRealized()) {
        error = QStringLiteral("the view could not be drawn (no OpenGL context)");
        return false;
    }
    if (!commandLine.viewFile().isEmpty()) {
        QString message;
        if (!window.loadViewFrom(commandLine.viewFile(), &message)) {
            error = message;
            return false;
        }
    }
    return window.saveStepImageAs(commandLine.screenshotPath(), commandLine.screenshotSize(),
                                  commandLine.screenshotStep(), &error);
}

} // namespace ozmGUI
