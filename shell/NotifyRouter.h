#pragma once

#include <osg/Notify>

#include <functional>
#include <mutex>
#include <string>

namespace ozmGUI {

// The one handler of the scene-graph library's notify output: every message goes to the
// terminal as the library's own handler writes it (WARN and above to standard error, the rest
// to standard output), and to the sink, which the main window installs to show it. Messages
// come from any thread (the ring's readers, the draw thread); the sink is called on the thread
// that logged and must hand the message on to its own thread.
class NotifyRouter : public osg::NotifyHandler
{
public:
    using Sink = std::function<void(osg::NotifySeverity severity, const std::string& message)>;

    NotifyRouter() = default;

    void notify(osg::NotifySeverity severity, const char* message) override;

    // Replaces the sink; a null sink leaves the terminal alone.
    void setSink(Sink sink);

    // The router installed by install(), or null.
    static NotifyRouter* instance();
    // Makes a router the library's notify handler (once; later calls return the same one).
    static NotifyRouter* install();

protected:
    ~NotifyRouter() override = default;

private:
    std::mutex _mutex;
    Sink _sink;
};

} // namespace ozmGUI
