#pragma once

#include <osg/Notify>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace ozmTools {

// Counts the lines of WARN or worse written to the notify stream, from any thread (the
// draw thread and the image pager's threads write there too), and passes every line on to
// standard error so the run still shows them.
class NotifyCounter : public osg::NotifyHandler
{
public:
    void notify(osg::NotifySeverity severity, const char* message) override;

    std::size_t count() const;
    // The first few WARN-or-worse lines, for the reason of a failed run.
    std::vector<std::string> firstLines() const;

private:
    static constexpr std::size_t KeptLines = 5;

    mutable std::mutex _mutex;
    std::size_t _count = 0;
    std::vector<std::string> _firstLines;
};

} // namespace ozmTools
