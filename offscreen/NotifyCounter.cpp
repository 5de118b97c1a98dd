#include "offscreen/NotifyCounter.h"

#include <cstdio>

namespace ozmTools {

void NotifyCounter::notify(osg::NotifySeverity severity, const char* message)
{
    std::fputs(message, stderr);
    if (severity > osg::WARN) return;
    // The stream hands over whole buffers, which may hold several lines.
    const std::string text(message);
    std::lock_guard<std::mutex> lock(_mutex);
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            ++_count;
            if (_firstLines.size() < KeptLines) _firstLines.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
}

std::size_t NotifyCounter::count() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _count;
}

std::vector<std::string> NotifyCounter::firstLines() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _firstLines;
}

} // namespace ozmTools
