#include "ozmUtil/SimulationStamp.h"

#include "ozmConf/ConfigManager.h"

#include <osg/Notify>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ozmUtil {

namespace {

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

SimulationStamp::SimulationStamp()
    : _sequenceLength(0.f), _stepDuration(0.1f), _step(0), _state(STOPPED), _stopInhibited(false),
      _clock(steadySeconds), _loop(false), _realTime(false), _held(false), _elapsed(0.0), _heldElapsed(0.0),
      _heldStep(0), _startTime(0.0), _pauseTime(0.0), _seekCount(0)
{
    setSimulationTime(0.0);
}

void SimulationStamp::setClock(Clock clock)
{
    _clock = clock ? std::move(clock) : Clock(steadySeconds);
}

bool SimulationStamp::init()
{
    return init(ozmConf::ConfigManager::instance(false)->getConfig());
}

bool SimulationStamp::init(const ozmConf::Configuration* config)
{
    if (config == nullptr) return false;
    const float duration = config->getOptionalFloat("FLOWFIELD_STEP_DURATION", 0.1f);
    if (!std::isfinite(duration) || duration <= 0.f) {
        osg::notify(osg::WARN) << "SimulationStamp::init(): \"FLOWFIELD_STEP_DURATION\" must be a "
                                  "positive number of seconds, not "
                               << duration << std::endl;
        return false;
    }
    const unsigned int files = config->getOptionalUInt("FLOWFIELD_DATA_NUM_FILES", 1u);
    _stepDuration = duration;
    _sequenceLength = static_cast<float>(files) * duration;
    // Without the key a series holds its last step; the tools write true into their trees.
    _loop = config->getOptionalBool("FLOWFIELD_LOOP", false);
    _realTime = config->getOptionalBool("FLOWFIELD_REAL_TIME", false);
    clear();
    return true;
}

void SimulationStamp::setElapsed(double elapsed)
{
    double t = elapsed < 0.0 ? 0.0 : elapsed;
    _elapsed = t;
    if (_loop && _sequenceLength > 0.f) t = std::fmod(t, static_cast<double>(_sequenceLength));
    setSimulationTime(t);
    // Whole steps in t; guarded so that rounding never puts the fraction outside [0, 1).
    double steps = std::floor(t / _stepDuration);
    if (steps * _stepDuration > t) steps -= 1.0;
    // And a time on a step's start (a seek to it) is that step, not the end of the one before.
    if ((steps + 1.0) * _stepDuration <= t) steps += 1.0;
    if (steps < 0.0) steps = 0.0;
    _step = steps >= 4294967295.0 ? 4294967295u : static_cast<unsigned int>(steps);
}

double SimulationStamp::stepStartElapsed() const
{
    const double intoStep =
        getSimulationTime() - static_cast<double>(_step) * static_cast<double>(_stepDuration);
    return std::max(0.0, _elapsed - std::max(0.0, intoStep));
}

void SimulationStamp::setAtStepStart(double elapsed, unsigned int step)
{
    _elapsed = std::max(0.0, elapsed);
    _step = step;
    // The same product the fraction of the step is computed with, so that it is exactly 0.
    setSimulationTime(static_cast<double>(step) * static_cast<double>(_stepDuration));
}

void SimulationStamp::advance()
{
    switch (_state) {
    case RUNNING:
        if (_held) {
            // Time stands still: the start moves on with the clock, so that the time goes on
            // from the held point once released.
            _startTime = _clock() - _heldElapsed;
            setAtStepStart(_heldElapsed, _heldStep);
        } else {
            setElapsed(_clock() - _startTime);
        }
        break;
    case PAUSED:
        if (_held) {
            setAtStepStart(_heldElapsed, _heldStep);
        } else {
            setElapsed(_pauseTime - _startTime);
        }
        break;
    default: break;
    }
}

void SimulationStamp::hold()
{
    if (_held) return;
    _held = true;
    _heldStep = _step;
    _heldElapsed = stepStartElapsed();
    const double now = _state == PAUSED ? _pauseTime : _clock();
    _startTime = now - _heldElapsed;
    setAtStepStart(_heldElapsed, _heldStep);
}

void SimulationStamp::release()
{
    _held = false;
}

void SimulationStamp::skipToStep(unsigned int step)
{
    const double d = static_cast<double>(_stepDuration);
    double offset = static_cast<double>(step) * d - getSimulationTime();
    if (_loop && step <= _step) offset += static_cast<double>(_sequenceLength);
    if (offset <= 0.0) return;
    const double elapsed = _elapsed + offset;
    _startTime -= offset;
    if (_held) {
        _heldElapsed = elapsed;
        _heldStep = step;
    }
    setAtStepStart(elapsed, step);
}

void SimulationStamp::start()
{
    const double now = _clock();
    if (_state == PAUSED) {
        _startTime += now - _pauseTime;
    } else if (_state == STOPPED) {
        _startTime = now;
    }
    _state = RUNNING;
    advance();
}

void SimulationStamp::stop()
{
    _state = STOPPED;
    _held = false;
}

void SimulationStamp::pause()
{
    if (_state != RUNNING) return;
    _pauseTime = _clock();
    _state = PAUSED;
    advance();
}

unsigned int SimulationStamp::stepCount() const
{
    if (!(_stepDuration > 0.f)) return 1u;
    const double steps = std::round(double(_sequenceLength) / double(_stepDuration));
    return steps >= 1.0 ? static_cast<unsigned int>(steps) : 1u;
}

unsigned int SimulationStamp::getShownStep() const
{
    const unsigned int steps = stepCount();
    return _loop ? _step % steps : std::min(_step, steps - 1);
}

double SimulationStamp::getShownTime() const
{
    const double t = getSimulationTime();
    if (_loop) return t;
    return std::min(t, static_cast<double>(stepCount() - 1) * static_cast<double>(_stepDuration));
}

void SimulationStamp::seek(double simulationTime)
{
    // A clock that does not loop may stand past the last step, as a running one comes to: the
    // series then shows its last step.
    const double t = std::isfinite(simulationTime) ? std::max(simulationTime, 0.0) : 0.0;
    _held = false;
    ++_seekCount;
    switch (_state) {
    case RUNNING: _startTime = _clock() - t; break;
    case PAUSED: _startTime = _pauseTime - t; break;
    default: break;
    }
    setElapsed(t);
}

void SimulationStamp::seekToStep(unsigned int step)
{
    seek(double(std::min(step, stepCount() - 1)) * double(_stepDuration));
}

void SimulationStamp::setStepDuration(float seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0.f) return;
    const unsigned int steps = stepCount();
    const double position = getSimulationTime() / double(_stepDuration);
    _stepDuration = seconds;
    _sequenceLength = static_cast<float>(steps) * seconds;
    seek(position * double(seconds));
}

void SimulationStamp::setLooping(bool loop)
{
    _loop = loop;
    seek(getSimulationTime());
}

void SimulationStamp::clear()
{
    _state = STOPPED;
    _held = false;
    _startTime = _pauseTime = _clock();
    setElapsed(0.0);
}

} // namespace ozmUtil
