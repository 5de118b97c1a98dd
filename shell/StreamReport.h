#pragma once

#include "streaming/StreamStatistics.h"

#include <string>

namespace ozmGUI {

// What the window says about a streaming series, from readings of its ring's statistics taken
// several times a second: the rates over the last second or more (for the status bar's
// tooltip), and one line in the log each time the playback stops (paused, or at the end of a
// series that does not loop) with the rates over the whole play.
class StreamReport
{
public:
    static constexpr double RateSeconds = 1.0;

    // `playing`: the clock runs and has steps ahead.
    void update(const RayCaster::StreamStatistics& reading, bool playing);
    // Forgets the series (another one, or none, is on screen).
    void reset();

    // "" until a second has passed.
    const std::string& text() const { return _text; }
    // The line logged when the playback last stopped, "" before.
    const std::string& lastLogged() const { return _logged; }

private:
    bool _started = false;
    RayCaster::StreamStatistics _rateStart;
    RayCaster::StreamStatistics _playStart;
    RayCaster::StreamStatistics _last;
    bool _playing = false;
    std::string _text;
    std::string _logged;
};

} // namespace ozmGUI
