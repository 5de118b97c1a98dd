/*
 * Lets the pointer drag a four-cornered shape by its corners, its edges or as a whole, and paints
 * it with a painter passed in. A press picks a handle and at once runs a first move; each move
 * asks canMove, shifts m_corners, recomputes the edge centres and emits pointsMoving; the release
 * drops the handle and emits pointsChanged. Coordinates are canvas pixels with y growing
 * downwards, so the initial feet lie at y = height. Edge centres are kept in step with the
 * corners, while m_center is renewed only at construction, in setPoints and in draw. Without a
 * canvas, its width and height count as 0.
 */
#include "tfeditor/QTFEditTrapezoid.h"

#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRect>
#include <QRectF>

#include <algorithm>
#include <cstdlib>

namespace ozmGUI {

namespace {

const QColor kDraggedPen(150, 100, 50, 200);
const QColor kDraggedBrush(220, 200, 200, 120);
const QColor kCornerPen(50, 100, 120, 200);
const QColor kCornerBrush(200, 200, 220, 120);
const QColor kHandlePen(50, 120, 100, 200);
const QColor kHandleBrush(200, 220, 200, 120);

// A one-pixel line whatever the transform (width 0), as a pen made from a bare colour.
QPen hairlinePen(const QColor& color)
{
    QPen pen(color);
    pen.setWidth(0);
    return pen;
}

QPointF midpoint(const QPointF& a, const QPointF& b)
{
    return QPointF((a.x() + b.x()) * 0.5, (a.y() + b.y()) * 0.5);
}

} // namespace

QTFEditTrapezoid::QTFEditTrapezoid(QWidget* pCanvas)
    : QWidget(pCanvas), m_iHandleRadius(10), m_iSelectedHandle(NoHandle), m_color(230, 230, 230, 255),
      m_lastMousePos(0, 0), m_pCanvas(pCanvas)
{
    // Only the canvas paints it; hidden explicitly, it is not shown along with the canvas and
    // never takes the canvas's mouse events for itself.
    hide();
    // Must come before center(), which averages the corners.
    initPoints();
    m_center = center();
}

QTFEditTrapezoid::~QTFEditTrapezoid() = default;

void QTFEditTrapezoid::setColor(const QColor& color)
{
    m_color = color;
    if (m_pCanvas) m_pCanvas->update();
    emit colorChanged();
}

// The shape is laid out in fractions of the canvas's present size. On a canvas of 500 by 200 the
// corners are (100, 200), (200, 150), (300, 150) and (400, 200).
void QTFEditTrapezoid::initPoints()
{
    m_corners.clear();
    m_edgeCenters.clear();
    const int w = m_pCanvas ? m_pCanvas->width() : 0;
    const int h = m_pCanvas ? m_pCanvas->height() : 0;
    m_corners << QPointF(0.2 * w, h) << QPointF(0.4 * w, 0.75 * h) << QPointF(0.6 * w, 0.75 * h)
              << QPointF(0.8 * w, h);
    updateEdgeCenters();
}

// Needs all four corners. The order left, top, right matters: handleAt and draw turn index i into
// the handle code -1 - i.
void QTFEditTrapezoid::updateEdgeCenters()
{
    m_edgeCenters.clear();
    m_edgeCenters << midpoint(m_corners[0], m_corners[1]) << midpoint(m_corners[1], m_corners[2])
                  << midpoint(m_corners[2], m_corners[3]);
}

QPointF QTFEditTrapezoid::center() const
{
    QPointF sum(0.0, 0.0);
    for (const QPointF& p : m_corners)
        sum += p;
    return m_corners.isEmpty() ? sum : sum / double(m_corners.size());
}

// With a radius of 10, a corner or an edge is picked from less than 15 pixels away and the centre
// from less than 20. Where reaches overlap, the first match wins, so the lower index goes first
// within a group.
int QTFEditTrapezoid::handleAt(const QPointF& pos) const
{
    const double pickDistance = 1.5 * m_iHandleRadius;
    for (int i = 0; i < m_corners.size(); ++i) {
        if (QLineF(pos, m_corners[i]).length() < pickDistance) return i;
    }
    for (int i = 0; i < m_edgeCenters.size(); ++i) {
        // Index 0 gives -1 (LeftEdge), 1 gives -2 (TopEdge) and 2 gives -3 (RightEdge).
        if (QLineF(pos, m_edgeCenters[i]).length() < pickDistance) return -1 - i;
    }
    if (QLineF(pos, m_center).length() < 2.0 * m_iHandleRadius) return Whole;
    return NoHandle;
}

void QTFEditTrapezoid::mousePressEvent(QMouseEvent* pEvent)
{
    const QPoint pos = pEvent->position().toPoint();
    m_iSelectedHandle = handleAt(QPointF(pos));
    // Set before the move below, which measures displacement from this point; an old position here
    // would make the shape jump on the press.
    m_lastMousePos = pos;
    // A picked corner jumps to the pointer at once; other handles move by zero here.
    if (m_iSelectedHandle != NoHandle) mouseMoveEvent(pEvent);
}

void QTFEditTrapezoid::mouseMoveEvent(QMouseEvent* pEvent)
{
    const QPoint pos = pEvent->position().toPoint();
    const int handle = m_iSelectedHandle;
    // Whole is the lowest code that can be dragged and NoHandle lies just below it. Such a move
    // only records the position: no repaint, no signal.
    if (handle < Whole || handle >= m_corners.size()) {
        m_lastMousePos = pos;
        return;
    }
    if (handle >= 0) {
        // A corner goes to the pointer, or as near to it as the limits let it.
        QPointF p(pos);
        if (!canMove(handle, p)) p = nearestAllowed(handle, p);
        // Asked again because nearestAllowed may return the corner's own position, which canMove
        // can refuse too; the corner then stays where it is.
        if (canMove(handle, p)) {
            // A foot takes only the x of the pointer, so it keeps its height.
            if (handle == 0 || handle == 3) {
                m_corners[handle].setX(p.x());
            } else {
                m_corners[handle] = p;
                // The other top corner takes the same y, which keeps the top flat.
                m_corners[handle == 1 ? 2 : 1].setY(p.y());
            }
        }
        m_lastMousePos = pos;
    } else {
        // Edges and the whole shape move by the pointer's displacement. A step that would
        // cross a limit goes as far as the limit, and the rest is held back: the handle
        // stays under the pointer instead of drifting away from it on a quick drag.
        const bool vertical = (handle == TopEdge);
        // Old position minus new, so a positive value means left or up, and the corners subtract
        // it. A pointer going from 100 to 110 gives -10, and subtracting that moves the corners 10
        // to the right.
        const int full = vertical ? m_lastMousePos.y() - pos.y() : m_lastMousePos.x() - pos.x();
        auto step = [&](int k) { return vertical ? QPointF(0.0, k) : QPointF(k, 0.0); };
        int applied = full;
        if (!canMove(handle, step(full))) {
            const int sign = full < 0 ? -1 : 1;
            applied = 0;
            // Tries one pixel more at a time and stops at the first refusal. With the left foot at
            // x = 5 and full = 8, steps 1 to 5 pass, 6 would put the foot at -1, and applied ends
            // as 5.
            for (int k = 1; k <= std::abs(full) && canMove(handle, step(sign * k)); ++k)
                applied = sign * k;
        }
        if (applied != 0) {
            const double d = applied;
            switch (handle) {
            case LeftEdge:
                m_corners[0].rx() -= d;
                m_corners[1].rx() -= d;
                break;
            case TopEdge:
                m_corners[1].ry() -= d;
                m_corners[2].ry() -= d;
                break;
            case RightEdge:
                m_corners[2].rx() -= d;
                m_corners[3].rx() -= d;
                break;
            case Whole:
                // Only horizontal motion: the feet stay on the bottom line.
                for (QPointF& c : m_corners)
                    c.rx() -= d;
                break;
            default: break;
            }
        }
        // The reference point advances only by what was applied. If the pointer went from 100 to
        // 92 but only 5 was applied, the reference becomes 95, and the missing 3 count in the next
        // move. The other axis has no effect on this handle and simply follows the pointer.
        if (vertical) {
            m_lastMousePos = QPoint(pos.x(), m_lastMousePos.y() - applied);
        } else {
            m_lastMousePos = QPoint(m_lastMousePos.x() - applied, pos.y());
        }
    }
    updateEdgeCenters();
    if (m_pCanvas) m_pCanvas->update();
    emit pointsMoving();
}

// Clamps p to the span between the neighbouring corners and the canvas borders. With the radius at
// 10 and the top right corner at x = 300, the top left one may go up to 289. canMove cuts the
// distance to whole pixels and wants more than 10, so 11 is the smallest whole gap that passes.
QPointF QTFEditTrapezoid::nearestAllowed(int corner, const QPointF& p) const
{
    const double w = m_pCanvas ? m_pCanvas->width() : 0;
    const double h = m_pCanvas ? m_pCanvas->height() : 0;
    double lo = corner > 0 ? m_corners[corner - 1].x() : 0.0;
    double hi = corner < 3 ? m_corners[corner + 1].x() : w;
    lo = std::max(lo, 0.0);
    hi = std::min(hi, w);
    // The top corners keep more than a handle radius (in whole pixels) between them.
    const double gap = m_iHandleRadius + 1;
    if (corner == 1) hi = std::min(hi, m_corners[2].x() - gap);
    if (corner == 2) lo = std::max(lo, m_corners[1].x() + gap);
    // No room at all. std::clamp also requires lo <= hi, so this return has to come first.
    if (lo > hi) return QPointF(m_corners[corner]);
    QPointF q(std::clamp(p.x(), lo, hi), p.y());
    // Uses the same vertical limits as canMove. The y of a foot is left alone because the caller
    // ignores it.
    if (corner == 1 || corner == 2) q.setY(std::clamp(p.y(), 0.0, h + 1));
    return q;
}

void QTFEditTrapezoid::setPoints(const QPolygonF& corners, bool notify)
{
    // The other methods index corners 0 to 3 directly, so any other count is ignored and the old
    // shape stays.
    if (corners.size() != 4) return;
    m_corners = corners;
    updateEdgeCenters();
    // Renewed here so that a press before the next repaint finds the centre of the new shape.
    m_center = center();
    if (m_pCanvas) m_pCanvas->update();
    if (notify) emit pointsChanged();
}

void QTFEditTrapezoid::mouseReleaseEvent(QMouseEvent*)
{
    // Cleared before the signal, so that slots called directly by it already see NoHandle. The
    // signal goes out on each release, even if nothing was picked.
    m_iSelectedHandle = NoHandle;
    if (m_pCanvas) m_pCanvas->update();
    emit pointsChanged();
}

bool QTFEditTrapezoid::canMove(int handle, const QPointF& p) const
{
    const int w = m_pCanvas ? m_pCanvas->width() : 0;
    const int h = m_pCanvas ? m_pCanvas->height() : 0;

    // A corner may meet its neighbours but never pass them, and stays on the canvas.
    auto keepsOrder = [&](int corner) {
        for (int i = 0; i < m_corners.size(); ++i) {
            if (i > corner && m_corners[i].x() < p.x()) return false;
            if (i < corner && m_corners[i].x() > p.x()) return false;
        }
        return p.x() >= 0.0 && p.x() <= w;
    };

    switch (handle) {
    case 0:
    case 3: return keepsOrder(handle);
    case 1:
    case 2: {
        if (p.y() < 0.0 || p.y() > h + 1) return false;
        if (!keepsOrder(handle)) return false;
        const QPointF& other = m_corners[handle == 1 ? 2 : 1];
        // The cast drops the fraction, so a distance of 10.9 counts as 10 and is refused with a
        // radius of 10. keepsOrder has already made sure that the corner is on its own side.
        return std::abs(int(p.x() - other.x())) > m_iHandleRadius;
    }
    case LeftEdge:
        // The foot may reach x = 0, but the top left corner must stay strictly left of the top
        // right one. RightEdge mirrors this with the canvas width.
        if (m_corners[0].x() - p.x() < 0.0) return false;
        return m_corners[1].x() - p.x() < m_corners[2].x();
    case TopEdge: {
        const int y1 = int(m_corners[1].y() - p.y());
        const int y2 = int(m_corners[2].y() - p.y());
        // Both top corners must land on whole rows 1 to h, so the top can come down to the bottom
        // line but not reach row 0.
        return y1 > 0 && y1 < h + 1 && y2 > 0 && y2 < h + 1;
    }
    case RightEdge:
        if (m_corners[3].x() - p.x() > w) return false;
        return m_corners[2].x() - p.x() > m_corners[1].x();
    case Whole:
        for (const QPointF& c : m_corners) {
            const int x = int(c.x() - p.x());
            if (x < 0 || x > w) return false;
        }
        return true;
    default: return true;
    }
}

void QTFEditTrapezoid::draw(QPainter* pPainter)
{
    if (m_corners.isEmpty() || m_edgeCenters.isEmpty()) initPoints();
    m_center = center();

    QPainterPath body;
    body.moveTo(m_corners[0]);
    for (int i = 1; i < m_corners.size(); ++i)
        body.lineTo(m_corners[i]);
    body.closeSubpath();
    pPainter->setPen(hairlinePen(m_color.darker(150)));
    // The fill has a fixed alpha of 120, whatever alpha m_color carries, so what lies beneath
    // shows through.
    pPainter->setBrush(QBrush(QColor(m_color.red(), m_color.green(), m_color.blue(), 120)));
    pPainter->drawPath(body);

    const int r = m_iHandleRadius;
    for (int i = 0; i < m_corners.size(); ++i) {
        const bool dragged = (i == m_iSelectedHandle);
        pPainter->setPen(hairlinePen(dragged ? kDraggedPen : kCornerPen));
        pPainter->setBrush(QBrush(dragged ? kDraggedBrush : kCornerBrush));
        const QPointF& c = m_corners[i];
        pPainter->drawEllipse(QRectF(c.x() - r, c.y() - r, 2.0 * r, 2.0 * r));
    }

    auto setHandleColors = [&](int code) {
        const bool dragged = (code == m_iSelectedHandle);
        pPainter->setPen(hairlinePen(dragged ? kDraggedPen : kHandlePen));
        pPainter->setBrush(QBrush(dragged ? kDraggedBrush : kHandleBrush));
    };

    setHandleColors(Whole);
    const QRect whole(int(m_center.x() - r), int(m_center.y() - r), 2 * r, 2 * r);
    pPainter->drawRects(&whole, 1);

    for (int i = 0; i < m_edgeCenters.size(); ++i) {
        const int code = -1 - i;
        const QPointF& m = m_edgeCenters[i];
        setHandleColors(code);
        // The long side points the way the edge can be dragged: with r = 10 the top bar is 10 wide
        // and 20 high, the side bars 20 wide and 10 high.
        const QRect bar = (code == TopEdge) ? QRect(int(m.x() - r * 0.5), int(m.y() - r), r, 2 * r)
                                            : QRect(int(m.x() - r), int(m.y() - r * 0.5), 2 * r, r);
        pPainter->drawRects(&bar, 1);
    }
}

} // namespace ozmGUI
