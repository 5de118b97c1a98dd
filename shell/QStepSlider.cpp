/*
 * Draws a horizontal slider with a thin band marking the loaded steps. setResidentSteps() stores
 * the set and schedules a repaint; paintEvent() then asks bandRects() for the geometry, which is
 * worked out afresh from the current style, size and range. The size hints reserve the room the
 * band needs.
 */
#include "shell/QStepSlider.h"

#include <QPainter>
#include <QRect>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace ozmGUI {

QStepSlider::QStepSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void QStepSlider::setResidentSteps(const std::set<unsigned int>& steps)
{
    if (steps == m_residentSteps) return;
    m_residentSteps = steps;
    update();
}

QVector<QRect> QStepSlider::bandRects() const
{
    QVector<QRect> rects;
    const int lo = minimum();
    const int hi = maximum();
    if (m_residentSteps.empty() || hi < lo) return rects;

    QStyleOptionSlider option;
    initStyleOption(&option);
    // Taken before centre() starts to change the shared option.
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    // Where the handle's centre stands on a step: the band lines up with it.
    auto centre = [&](int step) {
        option.sliderPosition = step;
        option.sliderValue = step;
        return style()
            ->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this)
            .center()
            .x();
    };
    // A step reaches halfway to each neighbour; the ends of the range reach the groove's ends.
    auto leftEdge = [&](int step) {
        // The extra pixel keeps neighbours from overlapping: with centres at 10 and 20, one step
        // ends at 15 and the next starts at 16.
        return step <= lo ? groove.left() : (centre(step - 1) + centre(step)) / 2 + 1;
    };
    auto rightEdge = [&](int step) {
        return step >= hi ? groove.right() : (centre(step) + centre(step + 1)) / 2;
    };

    // Two pixels below the groove, but moved up where the widget is too low to hold the whole
    // band.
    const int top = std::min(groove.bottom() + 2, height() - BandHeight);
    auto it = m_residentSteps.lower_bound(static_cast<unsigned int>(std::max(lo, 0)));
    // The set is sorted, so one pass finds the runs. In a range of 0 to 9, steps 2, 3, 4 and 7
    // give two rectangles, 2 to 4 and 7.
    while (it != m_residentSteps.end() && static_cast<int>(*it) <= hi) {
        const int first = static_cast<int>(*it);
        int last = first;
        while (++it != m_residentSteps.end() && static_cast<int>(*it) == last + 1 && last < hi)
            ++last;
        rects.append(QRect(QPoint(leftEdge(first), top), QPoint(rightEdge(last), top + BandHeight - 1)));
    }
    return rects;
}

// Adds 10 pixels, 5 on each side of a centred groove: a gap of 2 and the band's 3.
QSize QStepSlider::sizeHint() const
{
    return QSlider::sizeHint() + QSize(0, 2 * (BandHeight + 2));
}

QSize QStepSlider::minimumSizeHint() const
{
    return QSlider::minimumSizeHint() + QSize(0, 2 * (BandHeight + 2));
}

void QStepSlider::paintEvent(QPaintEvent* event)
{
    // The base class paints first and finishes with its own painter before another opens on this
    // widget; the band then lies on top.
    QSlider::paintEvent(event);
    const QVector<QRect> rects = bandRects();
    if (rects.isEmpty()) return;
    QPainter painter(this);
    const QColor colour =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Highlight);
    for (const QRect& rect : rects)
        painter.fillRect(rect, colour);
}

} // namespace ozmGUI
