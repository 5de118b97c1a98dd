#include "tfeditor/QTFEditorRenderArea.h"

#include "tfeditor/QTFEditTrapezoid.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QSignalBlocker>
#include <QSizePolicy>

#include <algorithm>
#include <cmath>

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
      m_activeId(-1), m_numTrapezoids(0), m_nextId(0), m_bLogScale(false), m_defaultColor(40, 230, 70)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFixedSize(m_numValues, int(m_fMaxVal));
    setSizePolicy(QSizePolicy());
    setAttribute(Qt::WA_DeleteOnClose, true);
    m_trapezoids.clear();
    m_trapezoidList.clear();
    // Moves without a button show the value under the pointer; only drags reach a trapezoid.
    setMouseTracking(true);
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

QTFEditTrapezoid* QTFEditorRenderArea::createTrapezoid(int id)
{
    auto* pTrapezoid = new QTFEditTrapezoid(this);
    m_trapezoids.insert(id, pTrapezoid);
    m_numTrapezoids = int(m_trapezoids.size());
    connect(pTrapezoid, SIGNAL(pointsChanged()), this, SLOT(onTrapezoidChange()));
    connect(pTrapezoid, SIGNAL(colorChanged()), this, SLOT(onTrapezoidChange()));
    connect(pTrapezoid, SIGNAL(pointsMoving()), this, SIGNAL(activeTrapezoidMoving()));
    return pTrapezoid;
}

void QTFEditorRenderArea::addTrapezoid()
{
    createTrapezoid(m_nextId);
    m_activeId = m_nextId;
    emit trapezoidAdded(m_activeId);
    emit trapezoidsUpdated();
    ++m_nextId;
    update();
}

void QTFEditorRenderArea::removeTrapezoid()
{
    const int removedId = m_activeId;
    delete m_trapezoids.value(removedId, nullptr);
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

QTFEditorRenderArea::Snapshot QTFEditorRenderArea::snapshot() const
{
    Snapshot snap;
    for (auto it = m_trapezoids.cbegin(); it != m_trapezoids.cend(); ++it) {
        snap.ids.push_back(it.key());
        snap.shapes.push_back(TFLookupTable::Shape{it.value()->points(), it.value()->color()});
    }
    snap.activeId = m_activeId;
    return snap;
}

void QTFEditorRenderArea::restore(const Snapshot& snapshot)
{
    qDeleteAll(m_trapezoids);
    m_trapezoids.clear();
    for (size_t i = 0; i < snapshot.ids.size() && i < snapshot.shapes.size(); ++i) {
        QTFEditTrapezoid* pTrapezoid = createTrapezoid(snapshot.ids[i]);
        // Quietly: the whole set is announced once below.
        const QSignalBlocker quiet(pTrapezoid);
        pTrapezoid->setPoints(snapshot.shapes[i].corners, false);
        pTrapezoid->setColor(snapshot.shapes[i].color);
        // Ids are never reused, also not after a restore.
        m_nextId = std::max(m_nextId, snapshot.ids[i] + 1);
    }
    m_numTrapezoids = int(m_trapezoids.size());
    m_activeId = m_trapezoids.contains(snapshot.activeId)
                     ? snapshot.activeId
                     : (m_trapezoids.isEmpty() ? -1 : m_trapezoids.firstKey());
    emit trapezoidsReset();
    emit trapezoidsUpdated();
    update();
}

std::vector<TFLookupTable::Shape> QTFEditorRenderArea::shapes() const
{
    return snapshot().shapes;
}

void QTFEditorRenderArea::setLogScale(bool bLog)
{
    m_bLogScale = bLog;
    update();
}

void QTFEditorRenderArea::setDefaultColor(const QColor& color)
{
    m_defaultColor = color;
    update();
}

void QTFEditorRenderArea::mousePressEvent(QMouseEvent* pEvent)
{
    if (QTFEditTrapezoid* pTrapezoid = activeTrapezoid()) pTrapezoid->mousePressEvent(pEvent);
}

void QTFEditorRenderArea::mouseMoveEvent(QMouseEvent* pEvent)
{
    emit pointerMoved(pEvent->position());
    if (pEvent->buttons() == Qt::NoButton) return;
    if (QTFEditTrapezoid* pTrapezoid = activeTrapezoid()) {
        pTrapezoid->mouseMoveEvent(pEvent);
        // Drawn now, not when the event loop next gets round to it: the handle keeps up with
        // the pointer however long the scene takes for a frame.
        repaint();
    }
}

void QTFEditorRenderArea::leaveEvent(QEvent* pEvent)
{
    emit pointerLeft();
    QWidget::leaveEvent(pEvent);
}

void QTFEditorRenderArea::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (QTFEditTrapezoid* pTrapezoid = activeTrapezoid()) pTrapezoid->mouseReleaseEvent(pEvent);
}

void QTFEditorRenderArea::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The default function lies under the histogram, which stays black over it.
    if (m_trapezoids.isEmpty() && m_defaultColor.isValid()) drawDefault(&painter);
    drawHistogram(&painter);

    // The active trapezoid goes last so that it lies on top.
    for (int id = 0; id < m_nextId; ++id) {
        if (id == m_activeId) continue;
        if (QTFEditTrapezoid* pTrapezoid = trapezoid(id)) pTrapezoid->draw(&painter);
    }
    if (QTFEditTrapezoid* pTrapezoid = trapezoid(m_activeId)) pTrapezoid->draw(&painter);
}

std::vector<float> QTFEditorRenderArea::displayedHistogram() const
{
    std::vector<float> bins;
    if (!m_pHistogram) return bins;
    bins.assign(m_pHistogram, m_pHistogram + std::max(0, m_numValues));
    const int n = int(bins.size());
    int first = 0, last = n - 1;
    while (first < n && !(bins[size_t(first)] > 0.0f))
        ++first;
    while (last > first && !(bins[size_t(last)] > 0.0f))
        --last;
    if (last - first < 16) return bins;

    // Data with fewer distinct values than bins (8-bit values over 512 bins) leave short runs
    // of empty bins between full ones, regularly. When such runs make up much of the range,
    // they are bins no value can reach, and they are drawn between their neighbours.
    const int kLongestGap = 7;
    struct Run
    {
        int begin, end;
    };
    std::vector<Run> gaps;
    int gapBins = 0;
    for (int i = first + 1; i < last; ++i) {
        if (bins[size_t(i)] > 0.0f) continue;
        int j = i;
        while (j < last && !(bins[size_t(j)] > 0.0f))
            ++j;
        if (j - i <= kLongestGap) {
            gaps.push_back(Run{i, j});
            gapBins += j - i;
        }
        i = j;
    }
    if (gaps.size() < 8 || gapBins * 10 < (last - first + 1) * 3) return bins;
    for (const Run& gap : gaps) {
        const float a = bins[size_t(gap.begin - 1)];
        const float b = bins[size_t(gap.end)];
        const int length = gap.end - gap.begin + 1;
        for (int i = gap.begin; i < gap.end; ++i)
            bins[size_t(i)] = a + (b - a) * float(i - gap.begin + 1) / float(length);
    }
    return bins;
}

void QTFEditorRenderArea::drawHistogram(QPainter* pPainter)
{
    if (!m_pHistogram) return;
    const int w = width();
    const int h = height();
    const std::vector<float> bins = displayedHistogram();

    // Bin values are already in canvas pixels: one column per bin, no horizontal scaling.
    QPainterPath path;
    path.moveTo(0, h);
    for (int i = 0; i < int(bins.size()); ++i) {
        float v = float(bins[size_t(i)] * m_fScale);
        if (m_bLogScale) {
            // Four decades below the canvas height; smaller values (and empty bins) draw nothing.
            const float kDecades = 4.0f;
            v = v > 0.0f ? float(h) * (1.0f + std::log10(v / float(h)) / kDecades) : 0.0f;
            if (v < 0.0f) v = 0.0f;
        }
        path.lineTo(i, h - binHeight(v));
    }
    path.lineTo(w, h);
    path.closeSubpath();

    pPainter->setPen(QPen(QBrush(QColor(0, 0, 0, 255)), 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    pPainter->setBrush(QBrush(QColor(0, 0, 0, 255)));
    pPainter->drawPath(path);
}

void QTFEditorRenderArea::drawDefault(QPainter* pPainter)
{
    // With no trapezoid the scene shows its default function: every value in one opaque colour.
    // It is drawn as such, so that the first trapezoid visibly takes its place.
    const QRectF band(1.0, 1.0, width() - 2.0, height() - 2.0);
    QColor fill = m_defaultColor;
    fill.setAlpha(60);
    pPainter->setPen(QPen(m_defaultColor.darker(130), 2.0, Qt::DashLine));
    pPainter->setBrush(fill);
    pPainter->drawRect(band);
    pPainter->setPen(palette().color(QPalette::Text));
    pPainter->drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                       tr("Default transfer function: every value in this colour, fully opaque.\n"
                          "Add a trapezoid or choose a preset to replace it."));
}

} // namespace ozmGUI
