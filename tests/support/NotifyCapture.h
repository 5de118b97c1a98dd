#pragma once

#include <osg/Notify>
#include <osg/ref_ptr>

#include <string>
#include <vector>

namespace velktest {

// Records every line written to the notify stream while it is alive (and restores the previous
// handler and level afterwards), so tests can check the exact texts and severities.
class NotifyCapture
{
public:
    struct Line
    {
        osg::NotifySeverity severity;
        std::string text; // without the trailing end of line
    };

    explicit NotifyCapture(osg::NotifySeverity level = osg::DEBUG_FP);
    ~NotifyCapture();
    NotifyCapture(const NotifyCapture&) = delete;
    NotifyCapture& operator=(const NotifyCapture&) = delete;

    const std::vector<Line>& lines() const;
    // Lines of exactly this text (and severity, unless any is given).
    int count(const std::string& text) const;
    int count(const std::string& text, osg::NotifySeverity severity) const;
    // Lines that contain `part`.
    int countContaining(const std::string& part) const;
    int countAtOrAbove(osg::NotifySeverity severity) const; // e.g. WARN: FATAL and WARN lines
    bool contains(const std::string& text, osg::NotifySeverity severity) const;
    void clear();
    // Everything captured, one "[severity] text" per line, for failure messages.
    std::string dump() const;

private:
    class Handler;
    osg::ref_ptr<Handler> _handler;
    osg::ref_ptr<osg::NotifyHandler> _previous;
    osg::NotifySeverity _previousLevel;
};

} // namespace velktest
