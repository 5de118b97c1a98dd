#pragma once

#include "shell/StepTimes.h"

#include <osg/observer_ptr>

#include <QWidget>

#include <set>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QToolButton;

namespace ozmUtil {
class SimulationStamp;
}

namespace ozmGUI {

class QStepSlider;

// The playback controls of a time series: first, step back, play/pause, step forward, last, a
// slider over the steps, the step "i / N", the simulation time, the speed in steps per second
// and looping. They drive the simulation clock through its own pause, start and seek; the
// clock stays the viewer's (the bar only watches it, and does nothing while there is none).
// Stepping and the ends pause the playback, as in other players; the slider seeks and keeps
// the clock as it was.
class QPlaybackBar : public QWidget
{
    Q_OBJECT

public:
    // The step slider's least width in pixels, however narrow the window.
    static constexpr int kSliderMinimumWidth = 120;

    explicit QPlaybackBar(QWidget* parent = nullptr);
    ~QPlaybackBar() override;

    // The clock to drive, or null. Its step duration at this moment (the data tree's) becomes
    // the simulation time of one step; a speed set later changes how fast steps go by, not
    // the time they stand for.
    void setClock(ozmUtil::SimulationStamp* clock);
    ozmUtil::SimulationStamp* getClock() const;

    // The simulation time of the step the picture shows: it stops at the last step of a series
    // that does not loop.
    double simulationTime() const;
    // The step the clock shows (0-based) and the number of steps.
    unsigned int currentStep() const;
    unsigned int stepCount() const;
    bool isPlaying() const;
    // The data's own time of each step, shown in place of the playback time when there is one.
    void setStepTimes(const StepTimes& times);
    // The step index and the time shown for it: the data's, else the playback time.
    QString stepText() const;
    QString timeText() const;
    // The steps whose images the stream holds, which the slider marks.
    void setResidentSteps(const std::set<unsigned int>& steps);

    // Speeds change by this factor per faster()/slower().
    static constexpr double SpeedFactor = 1.5;

public slots:
    void togglePlay();
    void stepBack();
    void stepForward();
    void first();
    void last();
    // Pauses and shows `step` (0-based).
    void showStep(int step);
    void faster();
    void slower();
    void setLooping(bool loop);
    // Real-time mode of the clock: late steps skipped, not waited for.
    void setRealTime(bool realTime);
    // Shows the clock's state in the controls.
    void refresh();

private slots:
    void onSliderMoved(int step);
    void onSpeedChanged(double stepsPerSecond);

private:
    // Moves the clock to the start of `step` (0-based), keeping its state.
    void seekStep(unsigned int step);
    void pause();

    osg::observer_ptr<ozmUtil::SimulationStamp> m_pClock;
    QToolButton* m_pFirstButton;
    QToolButton* m_pBackButton;
    QToolButton* m_pPlayButton;
    QToolButton* m_pForwardButton;
    QToolButton* m_pLastButton;
    QStepSlider* m_pSlider;
    QLabel* m_pStepLabel;
    QLabel* m_pTimeLabel;
    QDoubleSpinBox* m_pSpeedBox;
    QCheckBox* m_pLoopBox;
    QCheckBox* m_pRealTimeBox;
    double m_fStepTime;
    StepTimes m_stepTimes;
};

} // namespace ozmGUI
