/*
 * Swaps its own handler into OSG's process-wide notify stream and stores what arrives as lines
 * with their severity. The counting and dumping methods all read that one list through lines().
 * Since handler and level are global, nested captures must end in reverse order of creation.
 */
#include "NotifyCapture.h"

#include <mutex>
#include <sstream>

namespace velktest {

class NotifyCapture::Handler : public osg::NotifyHandler
{
public:
    void notify(osg::NotifySeverity severity, const char* message) override
    {
        // The notify stream hands over whole buffers; split them into lines.
        std::lock_guard<std::mutex> lock(mutex);
        // "a\n\nb" gives "a", an empty line and "b"; a final end of line adds no empty entry, and
        // an empty message adds nothing.
        std::string text(message);
        std::string::size_type start = 0;
        while (start < text.size()) {
            std::string::size_type end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            lines.push_back({severity, text.substr(start, end - start)});
            start = end + 1;
        }
    }

    std::mutex mutex;
    std::vector<Line> lines;
};

// The old handler and level are read before the body replaces them; the ref_ptr keeps that handler
// alive meanwhile.
NotifyCapture::NotifyCapture(osg::NotifySeverity level)
    : _handler(new Handler), _previous(osg::getNotifyHandler()), _previousLevel(osg::getNotifyLevel())
{
    osg::setNotifyLevel(level);
    osg::setNotifyHandler(_handler.get());
}

NotifyCapture::~NotifyCapture()
{
    // Text still buffered in the stream must reach this handler before the previous one is back.
    osg::notify(osg::ALWAYS).flush();
    osg::setNotifyHandler(_previous.get());
    osg::setNotifyLevel(_previousLevel);
}

const std::vector<NotifyCapture::Line>& NotifyCapture::lines() const
{
    // A live reference: later messages extend the list and clear() empties it.
    return _handler->lines;
}

int NotifyCapture::count(const std::string& text) const
{
    int n = 0;
    for (const Line& l : lines())
        n += l.text == text ? 1 : 0;
    return n;
}

int NotifyCapture::count(const std::string& text, osg::NotifySeverity severity) const
{
    int n = 0;
    for (const Line& l : lines())
        n += (l.text == text && l.severity == severity) ? 1 : 0;
    return n;
}

int NotifyCapture::countContaining(const std::string& part) const
{
    int n = 0;
    for (const Line& l : lines())
        n += l.text.find(part) != std::string::npos ? 1 : 0;
    return n;
}

int NotifyCapture::countAtOrAbove(osg::NotifySeverity severity) const
{
    int n = 0;
    // OSG numbers severities downwards, FATAL below WARN, hence <= for "at least as severe".
    for (const Line& l : lines())
        n += l.severity <= severity ? 1 : 0;
    return n;
}

bool NotifyCapture::contains(const std::string& text, osg::NotifySeverity severity) const
{
    return count(text, severity) > 0;
}

void NotifyCapture::clear()
{
    std::lock_guard<std::mutex> lock(_handler->mutex);
    _handler->lines.clear();
}

std::string NotifyCapture::dump() const
{
    std::ostringstream out;
    for (const Line& l : lines())
        out << "[" << l.severity << "] " << l.text << "\n";
    return out.str();
}

} // namespace velktest
