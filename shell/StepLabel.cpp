#include "shell/StepLabel.h"

namespace ozmGUI {

QString StepLabel::text(unsigned int clockStep, unsigned int count, const RayCaster::StreamStatistics& stream,
                        const RayCaster::RingTexture3DCallback::ShownStep& shown)
{
    // Waiting for its data, the clock stands on the step it shows; in real time it runs on.
    const bool lagging = stream.realTime && shown.shown && shown.behind > 0;
    QString text = tr("Step %1 / %2").arg((lagging ? shown.step : clockStep) + 1).arg(count);
    if (lagging) text += tr(", %n behind", nullptr, shown.behind);
    if (stream.waiting) text += tr(", waiting for data");
    if (stream.stepsSkipped > 0) text += tr(", %1 skipped").arg(stream.stepsSkipped);
    return text;
}

} // namespace ozmGUI
