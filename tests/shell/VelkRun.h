#pragma once

#include "ChildProcess.h"

#include <osg/Image>
#include <osg/ref_ptr>

#include <functional>
#include <map>
#include <string>

namespace velktest {

// One run of the real program (velk in the build root) under the X server, for the end-to-end
// tests: its log, its main window, the keys and the pointer sent to it, and captures of its
// windows. Logs and captures land in <build>/tests/velk-captures/<name>*, so they can be looked
// at after a run; the program is killed with the object if it is still running.
class VelkRun
{
public:
    // Screen position and size of a window.
    struct Geometry
    {
        int x = -1, y = -1, width = -1, height = -1;
    };

    // Starts velk on the data tree `farrowRoot` (FARROW_FILE_PATH), in `workingDir`, with
    // further environment variables `environment`.
    VelkRun(const std::string& farrowRoot, const std::string& workingDir, const std::string& name,
            const std::map<std::string, std::string>& environment = {});
    // Starts velk with these arguments and environment changes, in `workingDir`.
    VelkRun(const std::vector<std::string>& arguments,
            const std::vector<std::pair<std::string, std::string>>& env, const std::string& workingDir,
            const std::string& name);

    // A shell command that writes the X window `window` to the PNG file `png`.
    static std::string xwdToPng(const std::string& window, const std::string& png);

    bool started() const { return _started; }
    ChildProcess& process() { return _process; }
    // Everything the program wrote to standard error and output so far.
    std::string log() const;

    // Waits for the program's main window: the largest of its visible windows that are
    // children of the root (its menu bar and view are windows of their own).
    bool findWindow(double seconds);
    const std::string& window() const { return _window; }
    Geometry geometry() const { return geometryOf(_window); }

    // Captures the main window, or another window, to <name>-<label>.png and reads it back;
    // null when the capture failed.
    // The program's window; when it cannot be read, the window is looked for again first.
    osg::ref_ptr<osg::Image> capture(const std::string& label);
    osg::ref_ptr<osg::Image> capture(const std::string& window, const std::string& label) const;

    // Main-window coordinates to screen coordinates, as "x y" for xdotool.
    std::string at(int x, int y) const;
    // Clicks into the view first, which gives it the keyboard focus as a user's click would,
    // then sends `key` (xdotool's key names, e.g. "Escape", "ctrl+t").
    void pressInView(const std::string& key, int x = 720, int y = 600) const;
    // The keyboard focus is in the main window (or in its view).
    bool hasFocus() const;
    // Asks the main window to close, as a window manager's close button does (WM_DELETE_WINDOW);
    // false when the request could not be sent.
    bool closeWindow() const;

    // Why the end-to-end tests cannot run here (no X server, no sample-data generator), or "".
    static std::string skipReason();
    // The program, and the command that writes a sample tree (`arguments`: the kind and its
    // options, e.g. "static --size 32") under `out`.
    static std::string program();
    static std::string sampleCommand(const std::string& out, const std::string& arguments);
    // What an end-to-end test needs before it starts velk: the program built and a sample tree
    // written under `out`. "" when both are there, else what is missing.
    static std::string prepare(const std::string& out, const std::string& arguments);

    static Geometry geometryOf(const std::string& window);
    // A window's title.
    static std::string titleOf(const std::string& window);
    // The program's visible window of this title, or "".
    std::string windowTitled(const std::string& title) const;
    // The first visible window that xdotool finds for these search arguments, or "".
    static std::string searchWindow(const std::string& search);
    static std::string xdotool(const std::string& arguments);
    // A left click at screen coordinates.
    static void clickAt(int x, int y);
    // Whether the log shows an error of the X server.
    static bool hasXError(const std::string& log);

private:
    void setUp();

    std::string _name;
    std::string _captureDir;
    std::string _logFile;
    std::string _window;
    ChildProcess _process;
    bool _started = false;
};

// <build>, from the tests' environment.
std::string binaryDir();
void sleepFor(double seconds);
// Polls `condition` every 0.2 s until it holds or the time is up; false when it never held.
bool waitFor(double seconds, const std::function<bool()>& condition);

} // namespace velktest
