#pragma once

#include <QSlider>
#include <QVector>

#include <set>

class QRect;

namespace ozmGUI {

// The playback bar's slider over the steps of a series. Under its groove a band marks the steps
// whose images the stream holds, so the user sees how far ahead the series is loaded and which
// steps a drag reaches at once.
class QStepSlider : public QSlider
{
    Q_OBJECT

public:
    explicit QStepSlider(QWidget* parent = nullptr);

    // The steps (0-based) whose images are loaded; repaints only when they change.
    void setResidentSteps(const std::set<unsigned int>& steps);
    const std::set<unsigned int>& residentSteps() const { return m_residentSteps; }

    // What the band covers: one rectangle per run of consecutive loaded steps within the
    // slider's range, each step reaching halfway to its neighbours.
    QVector<QRect> bandRects() const;
    // Height of the band in pixels, below the groove.
    static constexpr int BandHeight = 3;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::set<unsigned int> m_residentSteps;
};

} // namespace ozmGUI
