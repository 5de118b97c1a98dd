/*
 * Paints tick marks and number labels for a value range along an axis of fixed length. stepParts
 * picks a round step for the range, ticks() lists its multiples inside the range, label() formats
 * them and paintEvent places them. The size hint measures the same labels, so a new range or font
 * calls updateGeometry to make layouts ask again.
 */
#include "tfeditor/QTFEditorAxis.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ozmGUI {

namespace {

const int kTickLength = 5;
// About this many ticks along the canvas.
const double kTicks = 6.0;

} // namespace

QTFEditorAxis::QTFEditorAxis(Qt::Orientation orientation, int length, QWidget* parent)
    : QWidget(parent), m_orientation(orientation), m_iLength(length), m_dMin(0.0), m_dMax(1.0)
{
    if (m_orientation == Qt::Horizontal) {
        setFixedWidth(m_iLength);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    } else {
        setFixedHeight(m_iLength);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
}

void QTFEditorAxis::setRange(double min, double max)
{
    // An empty, reversed or non-finite range is ignored and the old one stays. stepParts takes the
    // logarithm of the span and paintEvent divides by it, so it must be above zero.
    if (!std::isfinite(min) || !std::isfinite(max) || !(max > min)) return;
    m_dMin = min;
    m_dMax = max;
    updateGeometry();
    update();
}

double QTFEditorAxis::step() const
{
    int exponent = 0;
    const double mantissa = stepParts(exponent);
    // Divides by a positive power because 10 is exact in binary and 0.1 is not.
    return exponent < 0 ? mantissa / std::pow(10.0, -exponent) : mantissa * std::pow(10.0, exponent);
}

// Returns the smallest of 1, 2, 5 or 10 times a power of ten that is not below a sixth of the
// range. For 0 to 1, raw is about 0.167 and the exponent -1; 0.1 is too small, 0.2 is enough, so
// the mantissa is 2.
double QTFEditorAxis::stepParts(int& exponent) const
{
    const double raw = (m_dMax - m_dMin) / kTicks;
    exponent = int(std::floor(std::log10(raw)));
    const double power = std::pow(10.0, exponent);
    for (double m : {1.0, 2.0, 5.0}) {
        // The slack keeps a rounding error in raw from pushing an exact fit to the next larger
        // step.
        if (m * power >= raw * (1.0 - 1e-12)) return m;
    }
    return 10.0;
}

std::vector<double> QTFEditorAxis::ticks() const
{
    // k times (mantissa x 10^exponent), formed so that 3 x 0.2 is 0.6 and not 0.6000000000000001.
    int exponent = 0;
    const double mantissa = stepParts(exponent);
    const double s = step();
    std::vector<double> values;
    // Counting k instead of adding up s keeps errors from piling up. The slack at both ends keeps
    // a tick that falls on a limit of the range.
    for (double k = std::ceil(m_dMin / s - 1e-9); k * s <= m_dMax + s * 1e-9; k += 1.0) {
        const double v =
            exponent < 0 ? k * mantissa / std::pow(10.0, -exponent) : k * mantissa * std::pow(10.0, exponent);
        // ceil() of a tiny negative number is -0.0, which happens with a minimum of 0; this makes
        // it a plain zero, so no minus sign reaches the label.
        values.push_back(v == 0.0 ? 0.0 : v);
    }
    return values;
}

QString QTFEditorAxis::label(double value, double step)
{
    // As many decimals as the step needs, none for whole steps.
    const int decimals = std::max(0, int(std::ceil(-std::log10(step) - 1e-9)));
    // Very large or very small values use three significant digits, with an exponent where needed,
    // which keeps the labels short.
    if (std::abs(value) >= 1e6 || (value != 0.0 && std::abs(value) < 1e-4))
        return QString::number(value, 'g', 3);
    return QString::number(value, 'f', decimals);
}

int QTFEditorAxis::thickness() const
{
    const QFontMetrics fm(font());
    if (m_orientation == Qt::Horizontal) return kTickLength + 2 + fm.height();
    int widest = 0;
    for (double v : ticks())
        widest = std::max(widest, fm.horizontalAdvance(label(v, step())));
    return widest + kTickLength + 4;
}

QSize QTFEditorAxis::sizeHint() const
{
    return m_orientation == Qt::Horizontal ? QSize(m_iLength, thickness()) : QSize(thickness(), m_iLength);
}

QSize QTFEditorAxis::minimumSizeHint() const
{
    return sizeHint();
}

void QTFEditorAxis::changeEvent(QEvent* pEvent)
{
    if (pEvent->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(pEvent);
}

void QTFEditorAxis::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics fm(font());
    const double s = step();
    for (double v : ticks()) {
        const double t = (v - m_dMin) / (m_dMax - m_dMin);
        const QString text = label(v, s);
        const int tw = fm.horizontalAdvance(text);
        if (m_orientation == Qt::Horizontal) {
            // Column of the value; the end labels stay inside the axis.
            const int x = std::min(m_iLength - 1, int(std::lround(t * m_iLength)));
            painter.drawLine(x, 0, x, kTickLength);
            const int left = std::clamp(x - tw / 2, 0, width() - tw);
            painter.drawText(left, kTickLength + 2 + fm.ascent(), text);
        } else {
            // Opacity 1 at the top row, 0 at the bottom.
            const int y = std::min(m_iLength - 1, int(std::lround((1.0 - t) * m_iLength)));
            painter.drawLine(width() - kTickLength, y, width() - 1, y);
            // A baseline half an ascent below the tick roughly centres the text on it; the clamp
            // keeps the end labels from being cut off at the top or bottom.
            const int base = std::clamp(y + fm.ascent() / 2, fm.ascent(), height() - fm.descent());
            painter.drawText(width() - kTickLength - 3 - tw, base, text);
        }
    }
}

} // namespace ozmGUI
