#pragma once

#include <string>

namespace RayCaster {

// Figures of a streaming ring since it started, read with RingTexture3DCallback::getStatistics()
// (the ray caster's getRingCallback()) for a viewer to show and the streaming benchmark to
// print. Take a reading about once a second and show the rates between it and the one before;
// the counts are since the ring started. The real-time mode is switched on the clock, the
// view's frame stamp: ozmUtil::SimulationStamp::setRealTime().
struct StreamStatistics
{
    double seconds = 0.0;           // wall-clock seconds since the ring was initialised
    unsigned long stepsShown = 0;   // steps drawn as the current step
    unsigned long stepsWaited = 0;  // times the clock was held for a step's file
    unsigned long stepsSkipped = 0; // steps the clock went past without drawing them
    unsigned long stepsGivenUp = 0; // files reported and left out (missing, unreadable, late)
    double bytesRead = 0.0;         // bytes of the series' files read from disk
    double bytesUploaded = 0.0;     // bytes of volume data brought into the ring's textures
    unsigned int slotsResident = 0; // slots that hold the step of their ring position
    unsigned int ringSize = 0;
    bool waiting = false;  // the clock is held for a file right now
    bool realTime = false; // late steps are skipped instead of waited for
    int shownStep = -1;    // the step drawn as the current one, -1 before the first

    // Per second of wall-clock time between `earlier` and this reading (0 without time between).
    double stepsShownPerSecond(const StreamStatistics& earlier) const;
    double readMBPerSecond(const StreamStatistics& earlier) const;
    double uploadMBPerSecond(const StreamStatistics& earlier) const;
    // One line for the user: the rates since `earlier`, the counts since the ring started, e.g.
    // "24.0 steps shown/s, 1 wait, 0 skipped, 0 files given up, 96.1 MB/s read, 95.8 MB/s
    // uploaded, 2 / 2 slots resident".
    std::string summary(const StreamStatistics& earlier) const;
};

} // namespace RayCaster
