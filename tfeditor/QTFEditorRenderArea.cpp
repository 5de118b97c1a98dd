#include "tfeditor/QTFEditorRenderArea.h"

#include "tfeditor/QTFEditTrapezoid.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QSizePolicy>

namespace ozmGUI {

namespace {

// Whole pixels of a bin, toward zero. Heights far past the canvas are clipped anyway, so they
// are held to a range that converts to int safely; a NaN bin draws nothing.
int binHeight(float v)
{
    const float limit = 1.0e7f;
    if (!(v == v)) return 0;
    if (v > limit) v = limit;
    if (v < -limit) v = -limit;
    return int(v);
}

} // namespace

QTFEditorRenderArea::QTFEditorRenderArea(QWidget* parent)
    : QWidget(parent), m_pHistogram(nullptr), m_fMaxVal(512.0f), m_numValues(512), m_fScale(1.0f),
      m_activeId(-1), m_numTrapezoids(0), m_nextId(0)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFixedSize(m_numValues, int(m_fMaxVal));
    setSizePolicy(QSizePolicy());
    setAttribute(Qt::WA_DeleteOnClose, true);
    m_trapezoids.clear();
    m_trapezoidList.clear();
}

// The trapezoids are child widgets and go with the canvas.
QTFEditorRenderArea::~QTFEditorRenderArea() = default;

void QTFEditorRenderArea::setHistogram(float* pHistogram, float fMaxVal, int numValues)
{
    if (!pHistogram) return;
    m_pHistogram = pHistogram;
    m_fMaxVal = fMaxVal;
    m_numValues = numValues;
    update();
}

void QTFEditorRenderArea::setHistogramScale(float fScale)
{
    m_fScale = fScale;
    update();
}

void QTFEditorRenderArea::addTrapezoid()
{
    auto* pTrapezoid = new QTFEditTrapezoid(this);
    m_trapezoids.insert(m_nextId, pTrapezoid);
    m_numTrapezoids = int(m_trapezoids.size());
    m_activeId = m_nextId;
    connect(pTrapezoid, SIGNAL(pointsChanged()), this, SLOT(onTrapezoidChange()));
    connect(pTrapezoid, SIGNAL(colorChanged()), this, SLOT(onTrapezoidChange()));
    emit trapezoidAdded(m_activeId);
    emit trapezoidsUpdated();
    ++m_nextId;
    update();
}

void QTFEditorRenderArea::removeTrapezoid()
{
    const int removedId = m_activeId;
    if (QTFEditTrapezoid* pTrapezoid = m_trapezoids.value(removedId, nullptr)) delete pTrapezoid;
    m_trapezoids.remove(removedId);
    m_numTrapezoids = int(m_trapezoids.size());
    emit trapezoidRemoved(removedId);
    emit trapezoidsUpdated();
    // The smallest id left becomes active; with none left, none is active until the next add.
    m_activeId = m_trapezoids.isEmpty() ? -1 : m_trapezoids.firstKey();
    update();
}

void QTFEditorRenderArea::onTrapezoidActivated(int no)
{
    m_activeId = no;
    update();
}

void QTFEditorRenderArea::onTrapezoidChange()
{
    emit trapezoidsUpdated();
}

const std::vector<QTFEditTrapezoid*>& QTFEditorRenderArea::trapezoids()
{
    m_trapezoidList.clear();
    for (auto it = m_trapezoids.cbegin(); it != m_trapezoids.cend(); ++it)
        m_trapezoidList.push_back(it.value());
    return m_trapezoidList;
}

void QTFEditorRenderArea::setActiveTrapezoidColor(const QColor& color)
{
    if (QTFEditTrapezoid* pTrapezoid = trapezoid(m_activeId)) pTrapezoid->setColor(color);
}

const QColor* QTFEditorRenderArea::trapezoidColor(int id) const
{
    const QTFEditTrapezoid* pTrapezoid = trapezoid(id);
    return pTrapezoid ? &pTrapezoid->color() : nullptr;
}

QTFEditTrapezoid* QTFEditorRenderArea::trapezoid(int id) const
{
    return m_trapezoids.value(id, nullptr);
}

QTFEditTrapezoid* QTFEditorRenderArea::activeTrapezoid() const
{
    if (m_activeId < 0 || m_activeId >= m_nextId) return nullptr;
    return trapezoid(m_activeId);
}

void QTFEditorRenderArea::mousePressEvent(QMouseEvent* pEvent)
{
    if (QTFEditTrapezoid* pTrapezoid = activeTrapezoid()) pTrapezoid->mousePressEvent(pEvent);
}

void QTFEditorRenderArea::mouseMoveEvent(QMouseEvent* pEvent)
{
    if (QTFEditTrapezoid* pTrapezoid = activeTrapezoid()) pTrapezoid->mouseMoveEvent(pEvent);
}

void QTFEditorRenderArea::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (QTFEditTrapezoid* pTrapezoid = activeTrapezoid()) pTrapezoid->mouseReleaseEvent(pEvent);
}

void QTFEditorRenderArea::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    drawHistogram(&painter);

    // The active trapezoid goes last so that it lies on top.
    for (int id = 0; id < m_nextId; ++id) {
        if (id == m_activeId) continue;
        if (QTFEditTrapezoid* pTrapezoid = trapezoid(id)) pTrapezoid->draw(&painter);
    }
    if (QTFEditTrapezoid* pTrapezoid = trapezoid(m_activeId)) pTrapezoid->draw(&painter);
}

void QTFEditorRenderArea::drawHistogram(QPainter* pPainter)
{
    if (!m_pHistogram) return;
    const int w = width();
    const int h = height();

    // Bin values are already in canvas pixels: one column per bin, no horizontal scaling.
    QPainterPath path;
    path.moveTo(0, h);
    for (int i = 0; i < m_numValues; ++i) {
        const float v = float(m_pHistogram[i] * m_fScale);
        path.lineTo(i, h - binHeight(v));
    }
    path.lineTo(w, h);
    path.closeSubpath();

    pPainter->setPen(QPen(QBrush(QColor(0, 0, 0, 255)), 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    pPainter->setBrush(QBrush(QColor(0, 0, 0, 255)));
    pPainter->drawPath(path);
}

} // namespace ozmGUI
