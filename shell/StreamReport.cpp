#include "shell/StreamReport.h"

#include <osg/Notify>

namespace ozmGUI {

void StreamReport::reset()
{
    *this = StreamReport();
}

void StreamReport::update(const RayCaster::StreamStatistics& reading, bool playing)
{
    // A ring laid out again counts from nothing.
    if (_started && reading.seconds < _last.seconds) reset();
    if (!_started) {
        _started = true;
        _rateStart = _playStart = reading;
    }
    _last = reading;
    if (reading.seconds - _rateStart.seconds >= RateSeconds) {
        _text = reading.summary(_rateStart);
        _rateStart = reading;
    }
    if (playing && !_playing) _playStart = reading;
    if (!playing && _playing) {
        _logged = "Stream: " + reading.summary(_playStart);
        // Said once a play, also when only warnings are shown otherwise (as the statistics key
        // does).
        const osg::NotifySeverity level = osg::getNotifyLevel();
        if (level < osg::NOTICE) osg::setNotifyLevel(osg::NOTICE);
        osg::notify(osg::NOTICE) << _logged << std::endl;
        osg::setNotifyLevel(level);
    }
    _playing = playing;
}

} // namespace ozmGUI
