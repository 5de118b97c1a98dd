#pragma once

#include "streaming/RingTexture3DCallback.h"

#include <QCoreApplication>
#include <QString>

namespace ozmGUI {

// The status bar's line about a playing series: the step, and what the stream does (waiting for
// a late file, steps it had to skip). In real-time mode the picture can stay on a step the clock
// has left, so the line names the step the picture shows and how far behind the clock it is.
class StepLabel
{
    Q_DECLARE_TR_FUNCTIONS(StepLabel)

public:
    // `clockStep` is 0-based; `count` the steps of the series.
    static QString text(unsigned int clockStep, unsigned int count, const RayCaster::StreamStatistics& stream,
                        const RayCaster::RingTexture3DCallback::ShownStep& shown);
};

} // namespace ozmGUI
