#pragma once

#include <QColor>
#include <QMap>
#include <QWidget>

#include <vector>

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

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    void drawHistogram(QPainter* pPainter);
    // The trapezoid that receives the mouse, or null.
    QTFEditTrapezoid* activeTrapezoid() const;

    float* m_pHistogram;
    float m_fMaxVal;
    int m_numValues;
    float m_fScale;
    int m_activeId;
    int m_numTrapezoids;
    int m_nextId;
    QMap<int, QTFEditTrapezoid*> m_trapezoids;
    std::vector<QTFEditTrapezoid*> m_trapezoidList;
};

} // namespace ozmGUI
