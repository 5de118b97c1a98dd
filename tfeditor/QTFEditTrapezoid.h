#pragma once

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QPolygonF>
#include <QWidget>

class QMouseEvent;
class QPainter;

namespace ozmGUI {

// One component of the transfer function: a colour with an opacity profile that rises from a
// left foot to a flat top and falls back to a right foot. It lives as a hidden child of the
// canvas, which paints it with its own painter and forwards its mouse events to the active one.
class QTFEditTrapezoid : public QWidget
{
    Q_OBJECT

public:
    // Handle codes: 0..3 are the corners (left foot, top left, top right, right foot).
    enum Handle { LeftEdge = -1, TopEdge = -2, RightEdge = -3, Whole = -4, NoHandle = -5 };

    explicit QTFEditTrapezoid(QWidget* pCanvas);
    ~QTFEditTrapezoid() override;

    // Corners in canvas pixels: left foot, top left, top right, right foot.
    const QPolygonF& points() const { return m_corners; }
    // Midpoints of the left, top and right edges.
    const QPolygonF& edgeCenters() const { return m_edgeCenters; }
    const QColor& color() const { return m_color; }
    void setColor(const QColor& color);
    // Replaces the four corners (left foot, top left, top right, right foot) as they are; the
    // caller keeps them in order. With `notify`, announces the change like a finished drag.
    void setPoints(const QPolygonF& corners, bool notify = true);

    int handleRadius() const { return m_iHandleRadius; }
    int selectedHandle() const { return m_iSelectedHandle; }
    // The handle a press at `pos` would pick (corners before edges before the whole shape),
    // or NoHandle. Uses the centre cached at the last draw, as the press does.
    int handleAt(const QPointF& pos) const;

    void draw(QPainter* pPainter);

    // The canvas hands its own events over, so positions are canvas coordinates.
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;

signals:
    void pointsChanged();
    void colorChanged();
    // Every drag step that reached the shape, before the release announces the result.
    void pointsMoving();

private:
    void initPoints();
    QPointF center() const;
    // p is the proposed position for a corner, the displacement of this step otherwise.
    bool canMove(int handle, const QPointF& p) const;
    void updateEdgeCenters();
    // The allowed position of a corner nearest to p (the corner's own position when none).
    QPointF nearestAllowed(int corner, const QPointF& p) const;

    int m_iHandleRadius;
    int m_iSelectedHandle;
    QPointF m_center;
    QPolygonF m_corners;
    QPolygonF m_edgeCenters;
    QColor m_color;
    QPoint m_lastMousePos;
    QWidget* m_pCanvas;
};

} // namespace ozmGUI
