#pragma once

#include "tfeditor/TFLookupTable.h"

#include <QColor>
#include <QMap>
#include <QWidget>

#include <vector>

class QEvent;
class QMouseEvent;
class QPaintEvent;
class QPainter;

namespace ozmGUI {

class QTFEditTrapezoid;

// The fixed 512 x 512 drawing surface of the editor: the data histogram as a black
// silhouette with the trapezoids over it. Owns the trapezoids by id, keeps one active and
// forwards the mouse to that one only.
class QTFEditorRenderArea : public QWidget
{
    Q_OBJECT

public:
    // What the user has built: every trapezoid with its id, and the active id. Restoring one
    // gives the same table byte for byte.
    struct Snapshot
    {
        std::vector<int> ids;
        std::vector<TFLookupTable::Shape> shapes;
        int activeId = -1;
    };

    explicit QTFEditorRenderArea(QWidget* parent = nullptr);
    ~QTFEditorRenderArea() override;

    // The trapezoids in ascending id order; valid until the next call.
    const std::vector<QTFEditTrapezoid*>& trapezoids();
    void setActiveTrapezoidColor(const QColor& color);
    // Colour of the trapezoid with that id, or null when there is none.
    const QColor* trapezoidColor(int id) const;

    // The trapezoid with that id, or null.
    QTFEditTrapezoid* trapezoid(int id) const;
    // -1 when no trapezoid is active.
    int activeId() const { return m_activeId; }
    int numTrapezoids() const { return m_numTrapezoids; }
    float histogramScale() const { return m_fScale; }
    const float* histogram() const { return m_pHistogram; }

    Snapshot snapshot() const;
    // Replaces every trapezoid by those of the snapshot (same ids, shapes, colours and active
    // id); announces it with trapezoidsReset() and trapezoidsUpdated().
    void restore(const Snapshot& snapshot);
    // The trapezoids' shapes in ascending id order, as the table rasterises them.
    std::vector<TFLookupTable::Shape> shapes() const;

    // Bar heights on a logarithmic scale over four decades below the canvas height.
    void setLogScale(bool bLog);
    bool isLogScale() const { return m_bLogScale; }
    // The function the scene shows while there is no trapezoid (one colour, opaque), drawn
    // over the whole canvas then; an invalid colour draws none.
    void setDefaultColor(const QColor& color);
    const QColor& defaultColor() const { return m_defaultColor; }
    // The bar heights as drawn, before the scale: bins that quantised data cannot reach (the
    // empty teeth of a comb) take the height of their neighbours.
    std::vector<float> displayedHistogram() const;

public slots:
    void setHistogram(float* pHistogram, float fMaxVal, int numValues);
    void setHistogramScale(float fScale);
    void addTrapezoid();
    void removeTrapezoid();
    void onTrapezoidActivated(int no);
    void onTrapezoidChange();

signals:
    void trapezoidAdded(int);
    void trapezoidRemoved(int);
    void trapezoidsUpdated();
    // restore() replaced the whole set of trapezoids.
    void trapezoidsReset();
    // The active trapezoid moved during a drag (announced at the release as a change).
    void activeTrapezoidMoving();
    // The pointer over the canvas, in canvas pixels, and its leaving.
    void pointerMoved(QPointF);
    void pointerLeft();

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;

private:
    void drawHistogram(QPainter* pPainter);
    // The trapezoid that receives the mouse, or null.
    QTFEditTrapezoid* activeTrapezoid() const;
    QTFEditTrapezoid* createTrapezoid(int id);
    void drawDefault(QPainter* pPainter);

    float* m_pHistogram;
    float m_fMaxVal;
    int m_numValues;
    float m_fScale;
    int m_activeId;
    int m_numTrapezoids;
    int m_nextId;
    QMap<int, QTFEditTrapezoid*> m_trapezoids;
    std::vector<QTFEditTrapezoid*> m_trapezoidList;
    bool m_bLogScale;
    QColor m_defaultColor;
};

} // namespace ozmGUI
