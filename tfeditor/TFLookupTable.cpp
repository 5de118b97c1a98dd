#include "tfeditor/TFLookupTable.h"

#include "tfeditor/QTFEditTrapezoid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Column bounds are held as ints; anything beyond this lies far outside every table and is
// held here so that the conversion stays defined (2^30 is exact as a float).
constexpr double kBoundLimit = 1073741824.0;

// Whole column of a corner, as a float and as that float truncated; false for NaN.
bool columnBound(double column, float& asFloat, int& asInt)
{
    if (std::isnan(column)) return false;
    asFloat = float(std::clamp(column, -kBoundLimit, kBoundLimit));
    asInt = int(asFloat);
    return true;
}

// Adds into a byte; the caller keeps the sum within 0..255 for canvas shapes, and the byte
// wraps rather than overflowing for anything else.
void addTo(unsigned char& byte, int value)
{
    byte = static_cast<unsigned char>((byte + value) & 0xff);
}

} // namespace

TFLookupTable::TFLookupTable()
    : m_pData(nullptr), m_iNumBytes(0), m_iNumEntries(0), m_fWidth(0.0f), m_fHeight(0.0f)
{
}

void TFLookupTable::resize(float width, float height)
{
    // "Not greater than 0" also catches NaN; infinite or absurd widths cannot be held.
    if (!(width > 0.0f) || !(height > 0.0f)) return;
    if (!std::isfinite(width) || !std::isfinite(height)) return;
    if (width >= float(kMaxEntries) + 1.0f) return;

    m_fWidth = width;
    m_fHeight = height;
    m_iNumEntries = int(width);
    m_iNumBytes = 4 * m_iNumEntries;
    // Value-initialised: every byte 0.
    m_pData = std::make_unique<unsigned char[]>(size_t(m_iNumBytes));
}

void TFLookupTable::release()
{
    m_pData.reset();
}

bool TFLookupTable::clear()
{
    if (m_fWidth == 0.0f || m_fHeight == 0.0f || !m_pData) return false;
    std::memset(m_pData.get(), 0, size_t(m_iNumBytes));
    return true;
}

bool TFLookupTable::rasterize(const std::vector<ozmGUI::QTFEditTrapezoid*>& trapezoids)
{
    if (!clear()) return false;
    const float weight = float(1.0 / double(trapezoids.size()));
    for (const ozmGUI::QTFEditTrapezoid* pTrapezoid : trapezoids) {
        if (pTrapezoid) addShape(pTrapezoid->points(), pTrapezoid->color(), weight);
    }
    return true;
}

bool TFLookupTable::rasterize(const std::vector<Shape>& shapes)
{
    if (!clear()) return false;
    const float weight = float(1.0 / double(shapes.size()));
    for (const Shape& shape : shapes)
        addShape(shape.corners, shape.color, weight);
    return true;
}

void TFLookupTable::addShape(const QPolygonF& corners, const QColor& color, float weight)
{
    if (corners.size() < 4) return;

    // Opacity of the flat top: canvas y 0 is opaque, y = height transparent. A top outside the
    // canvas is held to the nearest end of the scale.
    double peakScale = (double(m_fHeight) - corners[1].y()) / double(m_fHeight) * 255.0;
    if (std::isnan(peakScale)) return;
    const int peak = int(std::clamp(peakScale, 0.0, 255.0));

    // Feet outwards to whole columns, top corners inwards.
    float fx0, fx1, fx2, fx3;
    int x0, x1, x2, x3;
    if (!columnBound(std::floor(corners[0].x()), fx0, x0) ||
        !columnBound(std::ceil(corners[1].x()), fx1, x1) ||
        !columnBound(std::floor(corners[2].x()), fx2, x2) ||
        !columnBound(std::ceil(corners[3].x()), fx3, x3)) {
        return;
    }

    const double w = weight;
    const int red = int(color.red() * w);
    const int green = int(color.green() * w);
    const int blue = int(color.blue() * w);

    const int first = std::max(0, x0);
    const int last = std::min(m_iNumEntries - 1, x3);
    for (int i = first; i <= last; ++i) {
        unsigned char* entry = m_pData.get() + std::ptrdiff_t(4) * i;
        addTo(entry[0], red);
        addTo(entry[1], green);
        addTo(entry[2], blue);

        float ramp = 1.0f;
        if (i <= x1) {
            const float d = fx1 - fx0;
            if (d != 0.0f) ramp = (float(i) - fx0) / d;
        } else if (i < x2) {
            ramp = 1.0f;
        } else {
            const float d = fx3 - fx2;
            if (d != 0.0f) ramp = float(1.0 - double((float(i) - fx2) / d));
        }
        // Within [0, 1] for every canvas shape; held there for bounds far off the table.
        ramp = std::clamp(ramp, 0.0f, 1.0f);
        addTo(entry[3], int(double(peak) * double(ramp) * w));
    }
}
