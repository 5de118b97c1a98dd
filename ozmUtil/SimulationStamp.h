#pragma once

#include <osg/FrameStamp>

#include <functional>

namespace ozmConf {
class Configuration;
}

namespace ozmUtil {

// The simulation clock, installed as the view's frame stamp. Its simulation time runs in
// simulation seconds from start(), paused time excluded; with looping on it wraps at the
// sequence length so the animation repeats.
class SimulationStamp : public osg::FrameStamp
{
public:
    enum State { STOPPED = 0, PAUSED = 1, RUNNING = 2 };

    // A monotonic clock in seconds; replaceable so tests can drive time.
    using Clock = std::function<double()>;

    SimulationStamp();

    // Reads "FLOWFIELD_STEP_DURATION" (0.1 when absent), "FLOWFIELD_DATA_NUM_FILES" (1 when
    // absent) and "FLOWFIELD_LOOP" (true when absent) from the loaded configuration. False
    // when no configuration is loaded or the duration is not a positive finite number.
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

    // Steps of the sequence (at least 1).
    unsigned int stepCount() const;
    // Moves the simulation time to `simulationTime` and keeps the state: a running clock runs
    // on from there, a paused one holds it. Wrapped into the sequence when looping, else held
    // within the first and the last step.
    virtual void seek(double simulationTime);
    // A new playback speed; the clock stays where it is in the sequence (same step, same
    // fraction of it). Not a positive finite number: ignored.
    virtual void setStepDuration(float seconds);
    // Looping on or off; the clock stays at its time.
    virtual void setLooping(bool loop);

    float _sequenceLength;
    float _stepDuration;
    unsigned int _step;
    int _state;
    bool _stopInhibited;

protected:
    ~SimulationStamp() override = default;

    // Sets the simulation time to `elapsed` seconds of running, wrapped when looping.
    void setElapsed(double elapsed);

    Clock _clock;
    bool _loop;
    double _startTime; // clock reading at start(), shifted forward by paused intervals
    double _pauseTime; // clock reading when pause() was called
};

} // namespace ozmUtil
