#include "shell/NotifyRecorder.h"

#include <mutex>
#include <sstream>
#include <thread>

namespace ozmGUI {

class NotifyRecorder::Handler : public osg::NotifyHandler
{
public:
    explicit Handler(osg::NotifyHandler* next) : _next(next), _thread(std::this_thread::get_id()) {}

    void notify(osg::NotifySeverity severity, const char* message) override
    {
        if (_next.valid()) _next->notify(severity, message);
        // Other threads (a pager reading another series) say nothing about this opening.
        if (message == nullptr || severity > osg::WARN || std::this_thread::get_id() != _thread) return;
        std::istringstream text(message);
        std::string line;
        std::lock_guard<std::mutex> lock(_mutex);
        while (std::getline(text, line)) {
            if (!line.empty()) _lines.push_back(line);
        }
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }

private:
    osg::ref_ptr<osg::NotifyHandler> _next;
    const std::thread::id _thread;
    mutable std::mutex _mutex;
    std::vector<std::string> _lines;
};

NotifyRecorder::NotifyRecorder() : _previous(osg::getNotifyHandler())
{
    _handler = new Handler(_previous.get());
    osg::setNotifyHandler(_handler.get());
}

NotifyRecorder::~NotifyRecorder()
{
    // What is still in the stream's buffer belongs to the recording.
    osg::notify(osg::ALWAYS).flush();
    osg::setNotifyHandler(_previous.get());
}

std::vector<std::string> NotifyRecorder::lines() const
{
    osg::notify(osg::ALWAYS).flush();
    return _handler->lines();
}

} // namespace ozmGUI
