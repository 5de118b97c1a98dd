#pragma once

#include <QColor>
#include <QPolygonF>

#include <memory>
#include <vector>

namespace ozmGUI {
class QTFEditTrapezoid;
}

// The RGBA lookup table the trapezoids are rasterised into: one entry of four bytes (red,
// green, blue, alpha) per canvas column. The buffer keeps its address between rasterisations,
// so a texture may refer to it without copying; only resize() replaces it.
class TFLookupTable
{
public:
    // A trapezoid as plain data: corners left foot, top left, top right, right foot (canvas
    // pixels), and its colour (alpha unused).
    struct Shape
    {
        QPolygonF corners;
        QColor color;
    };

    // Widths above this many entries are refused (far beyond any texture width).
    static constexpr int kMaxEntries = 1 << 20;

    TFLookupTable();

    // Sizes the table for a canvas; non-positive or non-finite sizes change nothing.
    void resize(float width, float height);
    // Fills the table from the trapezoids (ascending id order); false when the table is unsized.
    bool rasterize(const std::vector<ozmGUI::QTFEditTrapezoid*>& trapezoids);
    bool rasterize(const std::vector<Shape>& shapes);

    unsigned char* data() { return m_pData.get(); }
    const unsigned char* data() const { return m_pData.get(); }
    // Frees the buffer (the destructor frees it as well); the sizes stay as they were.
    void release();

    int numEntries() const { return m_iNumEntries; }
    int numBytes() const { return m_iNumBytes; }
    float width() const { return m_fWidth; }
    float height() const { return m_fHeight; }

private:
    bool clear();
    void addShape(const QPolygonF& corners, const QColor& color, float weight);

    std::unique_ptr<unsigned char[]> m_pData;
    int m_iNumBytes;
    int m_iNumEntries;
    float m_fWidth;
    float m_fHeight;
};
