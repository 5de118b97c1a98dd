#pragma once

#include <QString>

namespace ozmGUI {

class QCommandLine;
class QWindow;

// What the command line asks of the window beyond opening its data: the view of --view laid
// onto the first data opened, and for --screenshot the picture of it, after which the
// application ends with the run's exit code.
class CommandLineRun
{
public:
    // Exit code of a screenshot that could not be made (the reason is on standard error).
    static const int FailureExitCode = 1;

    // Before the window gets its viewer: for --screenshot the window is made not to show.
    static void attach(QWindow& window, const QCommandLine& commandLine);
    // The picture of --screenshot of the data on screen (its view laid on first): false with
    // the reason in `error`.
    static bool takeScreenshot(QWindow& window, const QCommandLine& commandLine, QString& error);
};

} // namespace ozmGUI
