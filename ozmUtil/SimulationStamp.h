#pragma once

#include <osg/FrameStamp>

#include <functional>

namespace ozmConf {
class Configuration;
}

namespace ozmUtil {

// The simulation clock, installed as the view's frame stamp. Its simulation time runs in
// simulation seconds from start(), paused and held time excluded; with looping on it wraps at
// the sequence length so the animation repeats.
//
// The clock waits for the data: whoever streams the steps holds it at the start of a step
// whose data is not there yet (hold()); its time stands still, while the state stays RUNNING,
// until release(), and then goes on from there. In real-time mode the streaming side does not
// hold it: late steps are skipped instead, as for watching a live run.
class SimulationStamp : public osg::FrameStamp
{
public:
    enum State { STOPPED = 0, PAUSED = 1, RUNNING = 2 };

    // A monotonic clock in seconds; replaceable so tests can drive time.
    using Clock = std::function<double()>;

    SimulationStamp();

    // Reads "FLOWFIELD_STEP_DURATION" (0.1 when absent), "FLOWFIELD_DATA_NUM_FILES" (1 when
    // absent), "FLOWFIELD_LOOP" (false when absent: the picture holds the last step) and
    // "FLOWFIELD_REAL_TIME" (false when absent) from the loaded configuration. False when no
    // configuration is loaded or the duration is not a positive finite number.
    virtual bool init();
    // The same from the configuration given (false for null).
    bool init(const ozmConf::Configuration* config);
    // Brings the simulation time and _step up to date.
    virtual void advance();
    virtual void start();
    virtual void stop();
    virtual void pause();
    // Back to time 0, stopped.
    virtual void clear();

    void setClock(Clock clock);
    bool isLooping() const { return _loop; }

    // Holds the time at the start of the current step until release(); the current frame's
    // time goes back there at once. Holding again while held changes nothing.
    void hold();
    void release();
    bool isHeld() const { return _held; }
    // Moves the time on to the start of `step`: later in this pass, or in the next one of a
    // looping clock when `step` is not after the current one. A held clock stays held there.
    void skipToStep(unsigned int step);

    // Real-time mode: the streaming side skips late steps instead of holding the clock.
    void setRealTime(bool realTime) { _realTime = realTime; }
    bool isRealTime() const { return _realTime; }

    // Steps of the sequence (at least 1).
    unsigned int stepCount() const;
    // Moves the simulation time to `simulationTime` (0 at least), releases a hold and keeps the
    // state: a running clock runs on from there, a paused one holds it. Wrapped into the
    // sequence when looping; past the end of one that does not loop, the last step shows.
    virtual void seek(double simulationTime);
    // seek() to the start of `step`, the last step for one past it.
    void seekToStep(unsigned int step);
    // Moves of the time by hand (seek() and what calls it) since construction: steps passed
    // over by such a move were not skipped by the playback.
    unsigned long getSeekCount() const { return _seekCount; }
    // A new playback speed; the clock stays where it is in the sequence (same step, same
    // fraction of it). Not a positive finite number: ignored.
    virtual void setStepDuration(float seconds);
    // Looping on or off; the clock stays at its time.
    virtual void setLooping(bool loop);

    State getState() const { return _state; }
    // The step the simulation time is in; past the end of a sequence that does not loop it
    // counts on.
    unsigned int getStep() const { return _step; }
    float getStepDuration() const { return _stepDuration; }
    // Simulation seconds of one pass through the sequence.
    float getSequenceLength() const { return _sequenceLength; }
    // The step the picture shows (0-based, within the sequence) and its time: past the end of
    // a sequence that does not loop, the last step and the time of its start, where the
    // picture stands.
    unsigned int getShownStep() const;
    double getShownTime() const;

    // A clock whose stop is inhibited is not stopped by the viewer that shows it when that
    // viewer is reset or destroyed, for whoever shares it beyond that viewer.
    void setStopInhibited(bool inhibited) { _stopInhibited = inhibited; }
    bool isStopInhibited() const { return _stopInhibited; }

protected:
    ~SimulationStamp() override = default;

private:
    // Sets the simulation time to `elapsed` seconds of running, wrapped when looping.
    void setElapsed(double elapsed);
    // Running seconds at which the current step began.
    double stepStartElapsed() const;
    // Sets the time to the start of `step`, reached after `elapsed` running seconds.
    void setAtStepStart(double elapsed, unsigned int step);

    float _sequenceLength;
    float _stepDuration;
    unsigned int _step;
    State _state;
    bool _stopInhibited;
    Clock _clock;
    bool _loop;
    bool _realTime;
    bool _held;
    double _elapsed;     // running seconds at the last update of the time, not wrapped
    double _heldElapsed; // running seconds at which a held clock stands
    unsigned int _heldStep;
    double _startTime; // clock reading at start(), shifted forward by paused intervals
    double _pauseTime; // clock reading when pause() was called
    unsigned long _seekCount;
};

} // namespace ozmUtil
