#pragma once

#include <osg/Notify>
#include <osg/ref_ptr>

#include <string>
#include <vector>

namespace ozmGUI {

// While alive, keeps the warnings and errors that the thread which made it writes to the notify
// stream, and passes every message on to the handler that was installed before (the terminal,
// the window's log), which it puts back when it goes. Opening data uses it to give the reasons of
// a failure with the result itself, instead of reading them back from the log later.
class NotifyRecorder
{
public:
    NotifyRecorder();
    ~NotifyRecorder();
    NotifyRecorder(const NotifyRecorder&) = delete;
    NotifyRecorder& operator=(const NotifyRecorder&) = delete;

    // The lines of the warnings and errors so far, without their end of line, oldest first.
    std::vector<std::string> lines() const;

private:
    class Handler;
    osg::ref_ptr<Handler> _handler;
    osg::ref_ptr<osg::NotifyHandler> _previous;
};

} // namespace ozmGUI
