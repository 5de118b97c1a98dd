#include "shell/QPlaybackBar.h"

#include "ozmUtil/SimulationStamp.h"
#include "shell/QStepSlider.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace ozmGUI {

namespace {

// In steps per second. The lower limit stays above zero because onSpeedChanged() divides by the
// speed: the range gives step durations from 0.001 s to 20 s.
const double kMinSpeed = 0.05;
const double kMaxSpeed = 1000.0;

// The parent owns the button, and its style supplies the icon.
QToolButton* makeButton(QWidget* parent, QStyle::StandardPixmap icon, const QString& name, const QString& tip)
{
    QToolButton* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    // The keys belong to the view and the window; a button keeps no focus that would take them.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

QPlaybackBar::QPlaybackBar(QWidget* parent) : QWidget(parent), m_fStepTime(1.0)
{
    m_pFirstButton = makeButton(this, QStyle::SP_MediaSkipBackward, "firstButton", tr("First step (Home)"));
    m_pBackButton = makeButton(this, QStyle::SP_MediaSeekBackward, "backButton", tr("Step back (Left)"));
    m_pPlayButton = makeButton(this, QStyle::SP_MediaPlay, "playButton", tr("Play / pause (Space)"));
    m_pForwardButton =
        makeButton(this, QStyle::SP_MediaSeekForward, "forwardButton", tr("Step forward (Right)"));
    m_pLastButton = makeButton(this, QStyle::SP_MediaSkipForward, "lastButton", tr("Last step (End)"));

    m_pSlider = new QStepSlider(this);
    m_pSlider->setObjectName("stepSlider");
    m_pSlider->setFocusPolicy(Qt::NoFocus);
    m_pSlider->setToolTip(tr("Drag to show a step"));
    m_pSlider->setTracking(true);
    // At the window's smallest width the slider stays a slider, not a stub.
    m_pSlider->setMinimumWidth(kSliderMinimumWidth);

    m_pStepLabel = new QLabel(this);
    m_pStepLabel->setObjectName("stepLabel");
    m_pTimeLabel = new QLabel(this);
    m_pTimeLabel->setObjectName("timeLabel");
    m_pTimeLabel->setToolTip(tr("Simulation time"));

    m_pSpeedBox = new QDoubleSpinBox(this);
    m_pSpeedBox->setObjectName("speedBox");
    m_pSpeedBox->setRange(kMinSpeed, kMaxSpeed);
    m_pSpeedBox->setDecimals(2);
    m_pSpeedBox->setSuffix(tr(" steps/s"));
    m_pSpeedBox->setToolTip(tr("Playback speed (+ / -)"));
    m_pSpeedBox->setKeyboardTracking(false);

    m_pLoopBox = new QCheckBox(tr("Loop"), this);
    m_pLoopBox->setObjectName("loopBox");
    m_pLoopBox->setFocusPolicy(Qt::NoFocus);
    // Real time: late steps are skipped instead of waited for, for watching a live run.
    m_pRealTimeBox = new QCheckBox(tr("Real time"), this);
    m_pRealTimeBox->setObjectName("realTimeBox");
    m_pRealTimeBox->setFocusPolicy(Qt::NoFocus);
    m_pRealTimeBox->setToolTip(tr("Skip steps whose files are late instead of waiting for them"));

    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    for (QWidget* w : {static_cast<QWidget*>(m_pFirstButton), static_cast<QWidget*>(m_pBackButton),
                       static_cast<QWidget*>(m_pPlayButton), static_cast<QWidget*>(m_pForwardButton),
                       static_cast<QWidget*>(m_pLastButton)}) {
        layout->addWidget(w);
    }
    layout->addWidget(m_pSlider, 1);
    layout->addWidget(m_pStepLabel);
    layout->addWidget(m_pTimeLabel);
    layout->addWidget(m_pSpeedBox);
    layout->addWidget(m_pLoopBox);
    layout->addWidget(m_pRealTimeBox);

    connect(m_pFirstButton, SIGNAL(clicked()), this, SLOT(first()));
    connect(m_pBackButton, SIGNAL(clicked()), this, SLOT(stepBack()));
    connect(m_pPlayButton, SIGNAL(clicked()), this, SLOT(togglePlay()));
    connect(m_pForwardButton, SIGNAL(clicked()), this, SLOT(stepForward()));
    connect(m_pLastButton, SIGNAL(clicked()), this, SLOT(last()));
    connect(m_pSlider, SIGNAL(sliderMoved(int)), this, SLOT(onSliderMoved(int)));
    connect(m_pSlider, SIGNAL(actionTriggered(int)), this, SLOT(refresh()));
    connect(m_pSpeedBox, SIGNAL(valueChanged(double)), this, SLOT(onSpeedChanged(double)));
    connect(m_pLoopBox, SIGNAL(toggled(bool)), this, SLOT(setLooping(bool)));
    connect(m_pRealTimeBox, SIGNAL(toggled(bool)), this, SLOT(setRealTime(bool)));
    refresh();
}

// The clock is only observed, so it is left alone here; Qt deletes the child widgets.
QPlaybackBar::~QPlaybackBar() = default;

void QPlaybackBar::setClock(ozmUtil::SimulationStamp* clock)
{
    m_pClock = clock;
    if (clock != nullptr) m_fStepTime = double(clock->getStepDuration());
    refresh();
}

// The lock yields null once the clock is deleted. The local reference ends with this call, so the
// result keeps nothing alive: use it at once and do not store it.
ozmUtil::SimulationStamp* QPlaybackBar::getClock() const
{
    osg::ref_ptr<ozmUtil::SimulationStamp> clock;
    return m_pClock.lock(clock) ? clock.get() : nullptr;
}

unsigned int QPlaybackBar::stepCount() const
{
    const ozmUtil::SimulationStamp* clock = getClock();
    return clock != nullptr ? clock->stepCount() : 0u;
}

unsigned int QPlaybackBar::currentStep() const
{
    const ozmUtil::SimulationStamp* clock = getClock();
    return clock != nullptr ? clock->getShownStep() : 0u;
}

double QPlaybackBar::simulationTime() const
{
    const ozmUtil::SimulationStamp* clock = getClock();
    if (clock == nullptr) return 0.0;
    return clock->getShownTime() / double(clock->getStepDuration()) * m_fStepTime;
}

bool QPlaybackBar::isPlaying() const
{
    const ozmUtil::SimulationStamp* clock = getClock();
    return clock != nullptr && clock->getState() == ozmUtil::SimulationStamp::RUNNING;
}

void QPlaybackBar::setStepTimes(const StepTimes& times)
{
    m_stepTimes = times;
    m_pTimeLabel->setToolTip(times.isEmpty() ? tr("Simulation time") : tr("The data's time of the step"));
    refresh();
}

QString QPlaybackBar::stepText() const
{
    const unsigned int steps = stepCount();
    return steps > 0 ? QStringLiteral("%1 / %2").arg(currentStep() + 1).arg(steps) : QString();
}

QString QPlaybackBar::timeText() const
{
    if (getClock() == nullptr) return QString();
    if (!m_stepTimes.isEmpty()) return m_stepTimes.label(currentStep());
    return tr("t = %1 s").arg(simulationTime(), 0, 'f', 2);
}

void QPlaybackBar::setResidentSteps(const std::set<unsigned int>& steps)
{
    m_pSlider->setResidentSteps(steps);
}

void QPlaybackBar::seekStep(unsigned int step)
{
    ozmUtil::SimulationStamp* clock = getClock();
    if (clock == nullptr) return;
    clock->seekToStep(step);
    refresh();
}

// Does not refresh the controls: the callers here follow it with seekStep(), which does.
void QPlaybackBar::pause()
{
    if (ozmUtil::SimulationStamp* clock = getClock()) clock->pause();
}

void QPlaybackBar::togglePlay()
{
    ozmUtil::SimulationStamp* clock = getClock();
    if (clock == nullptr) return;
    if (clock->getState() == ozmUtil::SimulationStamp::RUNNING) {
        clock->pause();
    } else {
        // At the end of a series that does not loop, play starts again from the first step.
        if (!clock->isLooping() && clock->getStep() + 1 >= clock->stepCount()) clock->seek(0.0);
        clock->start();
    }
    refresh();
}

// A step count of zero also covers a missing clock, which is why getClock() is used unchecked
// below. From step 0 of 10, a looping clock goes to step 9 and any other stays at 0.
void QPlaybackBar::stepBack()
{
    const unsigned int steps = stepCount();
    if (steps == 0) return;
    pause();
    const unsigned int step = currentStep();
    const bool loop = getClock()->isLooping();
    seekStep(step > 0 ? step - 1 : loop ? steps - 1 : 0);
}

// Mirrors stepBack(): from step 9 of 10, a looping clock goes to step 0 and any other stays at 9.
void QPlaybackBar::stepForward()
{
    const unsigned int steps = stepCount();
    if (steps == 0) return;
    pause();
    const unsigned int step = currentStep();
    const bool loop = getClock()->isLooping();
    seekStep(step + 1 < steps ? step + 1 : loop ? 0 : steps - 1);
}

void QPlaybackBar::first()
{
    if (stepCount() == 0) return;
    pause();
    seekStep(0);
}

void QPlaybackBar::last()
{
    if (stepCount() == 0) return;
    pause();
    seekStep(stepCount() - 1);
}

// Negative steps are raised to 0 before the conversion: as unsigned, -1 would be a huge number and
// seekStep() would show the last step instead.
void QPlaybackBar::showStep(int step)
{
    if (stepCount() == 0) return;
    pause();
    seekStep(unsigned(std::max(step, 0)));
}

// Unlike showStep(), this does not pause, so a running clock plays on from the dragged step.
void QPlaybackBar::onSliderMoved(int step)
{
    seekStep(unsigned(std::max(step, 0)));
}

// Goes through the speed box, whose change signal reaches onSpeedChanged(). The box limits the
// result, so 900 becomes 1000 rather than 1350, and at the limit nothing is signalled.
void QPlaybackBar::faster()
{
    m_pSpeedBox->setValue(m_pSpeedBox->value() * SpeedFactor);
}

void QPlaybackBar::slower()
{
    m_pSpeedBox->setValue(m_pSpeedBox->value() / SpeedFactor);
}

void QPlaybackBar::onSpeedChanged(double stepsPerSecond)
{
    if (ozmUtil::SimulationStamp* clock = getClock()) clock->setStepDuration(float(1.0 / stepsPerSecond));
    refresh();
}

// Serves both the check box and direct callers; refresh() brings the box in line in the second
// case.
void QPlaybackBar::setLooping(bool loop)
{
    if (ozmUtil::SimulationStamp* clock = getClock()) clock->setLooping(loop);
    refresh();
}

void QPlaybackBar::setRealTime(bool realTime)
{
    if (ozmUtil::SimulationStamp* clock = getClock()) clock->setRealTime(realTime);
    refresh();
}

void QPlaybackBar::refresh()
{
    const ozmUtil::SimulationStamp* clock = getClock();
    const unsigned int steps = stepCount();
    setEnabled(clock != nullptr);
    const unsigned int step = currentStep();
    {
        const QSignalBlocker blocker(m_pSlider);
        m_pSlider->setRange(0, steps > 0 ? int(steps) - 1 : 0);
        // While the user drags, the slider is where the hand is.
        if (!m_pSlider->isSliderDown()) m_pSlider->setValue(int(step));
    }
    m_pStepLabel->setText(stepText());
    m_pTimeLabel->setText(timeText());
    m_pPlayButton->setIcon(style()->standardIcon(isPlaying() ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    if (clock != nullptr) {
        const QSignalBlocker speedBlocker(m_pSpeedBox);
        if (!m_pSpeedBox->hasFocus()) m_pSpeedBox->setValue(1.0 / double(clock->getStepDuration()));
        const QSignalBlocker loopBlocker(m_pLoopBox);
        m_pLoopBox->setChecked(clock->isLooping());
        const QSignalBlocker realTimeBlocker(m_pRealTimeBox);
        m_pRealTimeBox->setChecked(clock->isRealTime());
    }
}

} // namespace ozmGUI
