#include "tfeditor/TFPresets.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// A trapezoid from fractions of the canvas width (feet and top corners) and the top's opacity.
TFLookupTable::Shape trapezoid(double width, double height, double x0, double x1, double x2, double x3,
                               double opacity, const QColor& color)
{
    const double top = height * (1.0 - opacity);
    TFLookupTable::Shape shape;
    shape.corners << QPointF(x0 * width, height) << QPointF(x1 * width, top) << QPointF(x2 * width, top)
                  << QPointF(x3 * width, height);
    shape.color = color;
    return shape;
}

} // namespace

QString TFPresets::name(Preset preset)
{
    switch (preset) {
    case GreyRamp: return QCoreApplication::translate("TFPresets", "Grey Ramp");
    case BlackBody: return QCoreApplication::translate("TFPresets", "Black-Body (Hot)");
    case CoolToWarm: return QCoreApplication::translate("TFPresets", "Cool to Warm");
    case IsoSurfaceAtPeak: return QCoreApplication::translate("TFPresets", "Iso-Surface at Histogram Peak");
    default: return QString();
    }
}

std::vector<TFLookupTable::Shape> TFPresets::shapes(Preset preset, double width, double height,
                                                    const std::vector<float>& histogram)
{
    // The table weighs every trapezoid by one over their number, so presets of several
    // colours overlap their neighbours to stay bright where two meet.
    switch (preset) {
    case GreyRamp: return {trapezoid(width, height, 0.0, 0.97, 1.0, 1.0, 1.0, QColor(255, 255, 255))};
    case BlackBody:
        return {trapezoid(width, height, 0.05, 0.3, 0.55, 0.7, 0.35, QColor(255, 40, 0)),
                trapezoid(width, height, 0.4, 0.6, 0.8, 0.95, 0.7, QColor(255, 190, 0)),
                trapezoid(width, height, 0.65, 0.9, 1.0, 1.0, 1.0, QColor(255, 255, 220))};
    case CoolToWarm:
        return {trapezoid(width, height, 0.0, 0.0, 0.3, 0.5, 0.6, QColor(59, 76, 192)),
                trapezoid(width, height, 0.3, 0.45, 0.55, 0.7, 0.3, QColor(221, 221, 221)),
                trapezoid(width, height, 0.5, 0.7, 1.0, 1.0, 0.6, QColor(180, 4, 38))};
    case IsoSurfaceAtPeak: {
        const int peak = prominentPeak(histogram);
        const double x = peak >= 0 ? double(peak) : width * 0.5;
        // A narrow opaque band around the peak's value; the top stays wider than a handle.
        const double half = 6.0, foot = 14.0;
        TFLookupTable::Shape shape;
        shape.corners << QPointF(std::max(0.0, x - foot), height) << QPointF(std::max(0.0, x - half), 0.0)
                      << QPointF(std::min(width, std::max(0.0, x - half) + 2.0 * half), 0.0)
                      << QPointF(std::min(width, x + foot), height);
        if (shape.corners[2].x() > shape.corners[3].x()) shape.corners[3].setX(shape.corners[2].x());
        if (shape.corners[2].x() >= width) {
            shape.corners[2].setX(width);
            shape.corners[1].setX(width - 2.0 * half);
            shape.corners[0].setX(std::min(shape.corners[0].x(), width - 2.0 * half));
        }
        shape.color = QColor(235, 215, 185);
        return {shape};
    }
    default: return {};
    }
}

int TFPresets::prominentPeak(const std::vector<float>& histogram)
{
    const int n = int(histogram.size());
    const int margin = std::max(1, n / 64);
    if (n < 2 * margin + 3) return -1;
    // Lightly smoothed, so that noise on a broad peak does not split it.
    std::vector<float> h(size_t(n), 0.0f);
    for (int i = 0; i < n; ++i) {
        float sum = 0.0f;
        int count = 0;
        for (int k = std::max(0, i - 2); k <= std::min(n - 1, i + 2); ++k, ++count)
            sum += histogram[size_t(k)] > 0.0f ? histogram[size_t(k)] : 0.0f;
        h[size_t(i)] = sum / float(count);
    }
    int best = -1;
    float bestProminence = 0.0f;
    for (int i = margin; i < n - margin; ++i) {
        const float v = h[size_t(i)];
        if (!(v > h[size_t(i - 1)] && v >= h[size_t(i) + 1])) continue;
        // Prominence: how far the peak rises above the higher of the two lowest points
        // between it and higher ground (or the ends) on either side.
        float leftMin = v, rightMin = v;
        for (int k = i - 1; k >= margin && h[size_t(k)] <= v; --k)
            leftMin = std::min(leftMin, h[size_t(k)]);
        for (int k = i + 1; k < n - margin && h[size_t(k)] <= v; ++k)
            rightMin = std::min(rightMin, h[size_t(k)]);
        const float prominence = v - std::max(leftMin, rightMin);
        if (prominence > bestProminence) {
            bestProminence = prominence;
            best = i;
        }
    }
    return best;
}
