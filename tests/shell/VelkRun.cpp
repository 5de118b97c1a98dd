#include "VelkRun.h"

#include <osgDB/ReadFile>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// Last: Xlib defines macros (Status, None, Bool) that other headers would trip over.
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace velktest {

namespace {

int field(const std::string& text, const std::string& label)
{
    std::smatch m;
    if (std::regex_search(text, m, std::regex(label + ":\\s+(-?\\d+)"))) return std::stoi(m[1]);
    return -1;
}

// An X server starts afresh whenever its last client has gone (unless it runs with -noreset)
// and refuses new clients for a moment while it does: the next velk, started right after the
// one before has ended, could then fail to open its display. A connection of our own, opened
// once (waiting out a reset in progress) and held until the test program ends, keeps the
// server from resetting between runs.
void holdTheDisplay()
{
    static Display* held = nullptr;
    if (held != nullptr) return;
    waitFor(10, [] {
        held = XOpenDisplay(nullptr);
        return held != nullptr;
    });
}

} // namespace

std::string binaryDir()
{
    const char* dir = std::getenv("VELK_BINARY_DIR");
    return dir != nullptr ? dir : "";
}

void sleepFor(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool waitFor(double seconds, const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        sleepFor(0.2);
    }
    return true;
}

VelkRun::VelkRun(const std::string& farrowRoot, const std::string& workingDir, const std::string& name,
                 const std::map<std::string, std::string>& environment)
    : _name(name)
{
    setUp();
    std::map<std::string, std::string> variables = environment;
    variables["FARROW_FILE_PATH"] = farrowRoot;
    variables["QT_QPA_PLATFORM"] = "xcb";
    _started = _process.start(program(), {}, {variables.begin(), variables.end()}, workingDir, _logFile);
}

VelkRun::VelkRun(const std::vector<std::string>& arguments,
                 const std::vector<std::pair<std::string, std::string>>& env, const std::string& workingDir,
                 const std::string& name)
    : _name(name)
{
    setUp();
    std::vector<std::pair<std::string, std::string>> all{{"QT_QPA_PLATFORM", "xcb"}};
    all.insert(all.end(), env.begin(), env.end());
    _started = _process.start(program(), arguments, all, workingDir, _logFile);
}

void VelkRun::setUp()
{
    holdTheDisplay();
    _captureDir = binaryDir() + "/tests/velk-captures";
    fs::create_directories(_captureDir);
    _logFile = _captureDir + "/" + _name + ".log";
}

std::string VelkRun::titleOf(const std::string& window)
{
    std::string title = xdotool("getwindowname " + window);
    while (!title.empty() && (title.back() == '\n' || title.back() == '\r'))
        title.pop_back();
    return title;
}

std::string VelkRun::windowTitled(const std::string& title) const
{
    std::istringstream ids(xdotool("search --onlyvisible --pid " + std::to_string(_process.pid())));
    std::string id;
    while (ids >> id) {
        if (titleOf(id) == title) return id;
    }
    return "";
}

std::string VelkRun::log() const
{
    std::ifstream in(_logFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool VelkRun::findWindow(double seconds)
{
    return waitFor(seconds, [this] {
        const std::string top = ChildProcess::output("xwininfo -root -children 2>/dev/null");
        std::istringstream ids(xdotool("search --onlyvisible --pid " + std::to_string(_process.pid())));
        std::string id;
        int bestArea = 0;
        while (ids >> id) {
            std::ostringstream hex;
            hex << "0x" << std::hex << std::stoul(id) << " ";
            if (top.find(hex.str()) == std::string::npos) continue;
            const Geometry g = geometryOf(id);
            if (g.width * g.height > bestArea) {
                bestArea = g.width * g.height;
                _window = id;
            }
        }
        return !_window.empty();
    });
}

std::string VelkRun::xwdToPng(const std::string& window, const std::string& png)
{
    // When xwd cannot read the window, import is tried, for at most 20 s.
    return "{ timeout -k 5 20 xwd -silent -id " + window + " -out '" + png +
           ".xwd' 2>/dev/null && timeout 20 " + "convert-im6.q16 '" + png + ".xwd' '" + png +
           "' 2>/dev/null; } || timeout -k 5 20 import -window " + window + " '" + png +
           "' 2>/dev/null; rm -f '" + png + ".xwd'";
}

osg::ref_ptr<osg::Image> VelkRun::capture(const std::string& label)
{
    osg::ref_ptr<osg::Image> image = capture(_window, label);
    // The window found first may have been a passing one (the progress of a conversion).
    if (!image.valid() && findWindow(5)) image = capture(_window, label);
    return image;
}

osg::ref_ptr<osg::Image> VelkRun::capture(const std::string& window, const std::string& label) const
{
    const std::string png = _captureDir + "/" + _name + "-" + label + ".png";
    fs::remove(png);
    // xwd reads the window without holding the server (ImageMagick's import grabs it, and under
    // load was seen never to let go, with the program's draw waiting for the server); a capture
    // that takes too long is given up all the same, and the callers, who wait for a picture,
    // try again.
    ChildProcess::output(xwdToPng(window, png));
    return osgDB::readImageFile(png);
}

std::string VelkRun::at(int x, int y) const
{
    const Geometry g = geometry();
    return std::to_string(g.x + x) + " " + std::to_string(g.y + y);
}

void VelkRun::pressInView(const std::string& key, int x, int y) const
{
    xdotool("mousemove " + at(x, y));
    xdotool("click 1");
    // The key goes to the window with the input focus: one of the program's, once the click has
    // reached it. The program then sees the click before the key, in the server's order.
    // With the main window known, the focus must be on it or a window inside it (the view), not
    // on another of the program's windows (a dialog that had it before the click).
    const std::string ours = "\n" + xdotool("search --pid " + std::to_string(_process.pid())) + "\n";
    const std::string inside =
        _window.empty() ? "" : ChildProcess::output("xwininfo -tree -id " + _window + " 2>/dev/null");
    waitFor(5, [&] {
        std::string focus = xdotool("getwindowfocus");
        focus.erase(std::remove(focus.begin(), focus.end(), '\n'), focus.end());
        if (focus.empty()) return false;
        if (_window.empty()) return ours.find("\n" + focus + "\n") != std::string::npos;
        std::ostringstream hex;
        hex << "0x" << std::hex << std::stoul(focus) << " ";
        return focus == _window || inside.find(hex.str()) != std::string::npos;
    });
    xdotool("key " + key);
}

bool VelkRun::hasFocus() const
{
    const std::string focus = xdotool("getwindowfocus -f");
    const long id = std::strtol(focus.c_str(), nullptr, 10);
    if (id <= 0 || _window.empty()) return false;
    if (focus.substr(0, focus.find_first_of("\r\n")) == _window) return true;
    // The view is a native window of its own inside the main window.
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx ", id);
    return ChildProcess::output("xwininfo -tree -id " + _window + " 2>/dev/null").find(hex) !=
           std::string::npos;
}

std::string VelkRun::skipReason()
{
    if (std::getenv("DISPLAY") == nullptr) return "needs an X server (DISPLAY)";
    if (access((binaryDir() + "/velk-sample").c_str(), X_OK) != 0) {
        return "the sample-data generator velk-sample is not built";
    }
    return "";
}

std::string VelkRun::program()
{
    return binaryDir() + "/velk";
}

std::string VelkRun::sampleCommand(const std::string& out, const std::string& arguments)
{
    return binaryDir() + "/velk-sample " + out + " " + arguments + " >/dev/null";
}

std::string VelkRun::prepare(const std::string& out, const std::string& arguments)
{
    if (access(program().c_str(), X_OK) != 0) return "velk is not built";
    const std::string command = sampleCommand(out, arguments);
    return std::system(command.c_str()) == 0 ? "" : "failed: " + command;
}

VelkRun::Geometry VelkRun::geometryOf(const std::string& window)
{
    const std::string info = ChildProcess::output("xwininfo -id " + window + " 2>/dev/null");
    return {field(info, "Absolute upper-left X"), field(info, "Absolute upper-left Y"), field(info, "Width"),
            field(info, "Height")};
}

std::string VelkRun::searchWindow(const std::string& search)
{
    std::istringstream ids(xdotool("search --onlyvisible " + search));
    std::string id;
    ids >> id;
    return id;
}

std::string VelkRun::xdotool(const std::string& arguments)
{
    return ChildProcess::output("xdotool " + arguments + " 2>/dev/null");
}

bool VelkRun::closeWindow() const
{
    if (_window.empty()) return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    // Xlib's events are a union; the client message is its member for this request.
    XEvent event{};
    XClientMessageEvent& message = event.xclient; // NOLINT(cppcoreguidelines-pro-type-union-access)
    message.type = ClientMessage;
    message.window = static_cast<Window>(std::stoul(_window));
    message.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.format = 32;
    message.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False)); // NOLINT
    message.data.l[1] = CurrentTime;                                                        // NOLINT
    const Status sent = XSendEvent(display, message.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

void VelkRun::clickAt(int x, int y)
{
    xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

bool VelkRun::hasXError(const std::string& log)
{
    return log.find("X Error") != std::string::npos || log.find("BadWindow") != std::string::npos ||
           log.find("BadDrawable") != std::string::npos;
}

} // namespace velktest
