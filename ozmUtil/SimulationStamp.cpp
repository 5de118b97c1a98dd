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
      _clock(steadySeconds), _loop(true), _startTime(0.0), _pauseTime(0.0)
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
    _loop = config->getOptionalBool("FLOWFIELD_LOOP", true);
    clear();
    return true;
}

void SimulationStamp::setElapsed(double elapsed)
{
    double t = elapsed < 0.0 ? 0.0 : elapsed;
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

void SimulationStamp::advance()
{
    switch (_state) {
    case RUNNING: setElapsed(_clock() - _startTime); break;
    case PAUSED: setElapsed(_pauseTime - _startTime); break;
    default: break;
    }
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

void SimulationStamp::seek(double simulationTime)
{
    double t = std::isfinite(simulationTime) ? simulationTime : 0.0;
    if (!_loop) {
        const double lastStart = double(stepCount() - 1) * double(_stepDuration);
        t = std::min(std::max(t, 0.0), lastStart);
    }
    switch (_state) {
    case RUNNING: _startTime = _clock() - t; break;
    case PAUSED: _startTime = _pauseTime - t; break;
    default: break;
    }
    setElapsed(t);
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
    _startTime = _pauseTime = _clock();
    setElapsed(0.0);
}

} // namespace ozmUtil
