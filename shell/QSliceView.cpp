#include "shell/QSliceView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ozmGUI {

QSliceView::QSliceView(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setMinimumSize(160, 160);
}

void QSliceView::setSlice(const RayCaster::SliceValues& slice, const std::vector<unsigned char>& table,
                          float lo, float hi, const osg::Vec3f& spacing)
{
    m_slice = slice;
    m_table = table;
    m_fLo = lo;
    m_fHi = hi;
    m_spacing = spacing;
    renderImage();
}

void QSliceView::setGrey(bool grey, float level, float width)
{
    m_bGrey = grey;
    m_fLevel = level;
    m_fWidth = width > 0.f ? width : 1.f;
    renderImage();
}

void QSliceView::clear()
{
    m_slice = RayCaster::SliceValues();
    m_image = QImage();
    update();
}

QRgb QSliceView::colourOf(float value) const
{
    // Masked voxels are no data; the 3D planes leave them out too.
    if (std::isnan(value)) return qRgba(0, 0, 0, 0);
    if (m_bGrey) {
        const float g = std::clamp((value - m_fLevel) / m_fWidth + 0.5f, 0.f, 1.f);
        const int c = static_cast<int>(std::lround(g * 255.f));
        return qRgb(c, c, c);
    }
    const int entries = static_cast<int>(m_table.size() / 4);
    if (entries < 1) return qRgb(0, 0, 0);
    // As the shaders read the table: linearly between the entries' centres.
    const float range = m_fHi - m_fLo;
    const float at = std::clamp((value - m_fLo) / (range != 0.f ? range : 1e-30f), 0.f, 1.f) *
                     static_cast<float>(entries - 1);
    const int i = std::min(static_cast<int>(at), entries - 1);
    const int j = std::min(i + 1, entries - 1);
    const float f = at - static_cast<float>(i);
    int c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = static_cast<int>(std::lround((1.f - f) * m_table[4 * i + k] + f * m_table[4 * j + k]));
    }
    return qRgb(c[0], c[1], c[2]);
}

void QSliceView::renderImage()
{
    if (!m_slice.isValid()) {
        m_image = QImage();
        update();
        return;
    }
    m_image = QImage(m_slice.width(), m_slice.height(), QImage::Format_ARGB32);
    for (int row = 0; row < m_slice.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(m_image.scanLine(m_slice.height() - 1 - row));
        for (int column = 0; column < m_slice.width(); ++column)
            line[column] = colourOf(m_slice.at(column, row));
    }
    update();
}

QRectF QSliceView::pictureRect() const
{
    if (!m_slice.isValid()) return {};
    const RayCaster::SlicePlanes::Axis axis = m_slice.getAxis();
    const double w = m_slice.width() * double(m_spacing[RayCaster::SliceValues::columnAxis(axis)]);
    const double h = m_slice.height() * double(m_spacing[RayCaster::SliceValues::rowAxis(axis)]);
    if (!(w > 0.0) || !(h > 0.0)) return {};
    const double scale = std::min(width() / w, height() / h);
    const QSizeF size(w * scale, h * scale);
    return {QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size};
}

QPoint QSliceView::pointOf(int column, int row) const
{
    const QRectF r = pictureRect();
    if (r.isEmpty()) return {};
    const double x = r.left() + (column + 0.5) * r.width() / m_slice.width();
    const double y = r.bottom() - (row + 0.5) * r.height() / m_slice.height();
    return QPoint(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

QString QSliceView::readoutAt(const QPoint& point) const
{
    const QRectF r = pictureRect();
    if (r.isEmpty() || !r.contains(QPointF(point) + QPointF(0.5, 0.5))) return {};
    const int column = std::clamp(
        static_cast<int>((point.x() + 0.5 - r.left()) * m_slice.width() / r.width()), 0, m_slice.width() - 1);
    const int row =
        std::clamp(static_cast<int>((r.bottom() - point.y() - 0.5) * m_slice.height() / r.height()), 0,
                   m_slice.height() - 1);
    const osg::Vec3i v = m_slice.voxel(column, row);
    const float value = m_slice.at(column, row);
    return tr("voxel (%1, %2, %3)  position (%4, %5, %6)  value %7")
        .arg(v.x())
        .arg(v.y())
        .arg(v.z())
        .arg(double(v.x() * m_spacing.x()), 0, 'g', 6)
        .arg(double(v.y() * m_spacing.y()), 0, 'g', 6)
        .arg(double(v.z() * m_spacing.z()), 0, 'g', 6)
        .arg(std::isnan(value) ? tr("none (masked)") : QString::number(double(value), 'g', 6));
}

void QSliceView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (m_image.isNull()) {
        painter.drawText(rect(), Qt::AlignCenter, tr("No slice"));
        return;
    }
    // Each voxel a sharp rectangle: the values, not a smoothed picture of them.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(pictureRect(), m_image);
}

void QSliceView::mouseMoveEvent(QMouseEvent* event)
{
    emit readoutChanged(readoutAt(event->position().toPoint()));
    QWidget::mouseMoveEvent(event);
}

void QSliceView::leaveEvent(QEvent* event)
{
    emit readoutChanged(QString());
    QWidget::leaveEvent(event);
}

} // namespace ozmGUI
