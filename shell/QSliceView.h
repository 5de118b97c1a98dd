#pragma once

#include "raycast/SliceValues.h"

#include <osg/Vec3f>

#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

namespace ozmGUI {

// A 2D picture of one slice's values, coloured as the 3D view colours the slice planes (the
// transfer function's colour at full opacity, or the grey window), each voxel a rectangle of
// the data's proportions, the lowest row at the bottom. The value under the mouse pointer is
// told by readoutChanged().
class QSliceView : public QWidget
{
    Q_OBJECT

public:
    explicit QSliceView(QWidget* parent = nullptr);

    // `table`: the 512-entry RGBA table; [lo, hi] the data range it spans; `spacing` the voxel
    // spacing (world positions and the voxels' proportions).
    void setSlice(const RayCaster::SliceValues& slice, const std::vector<unsigned char>& table, float lo,
                  float hi, const osg::Vec3f& spacing);
    // Grey from level - width / 2 (black) to level + width / 2 (white) instead of the table.
    void setGrey(bool grey, float level, float width);
    void clear();

    const RayCaster::SliceValues& getSlice() const { return m_slice; }
    const QImage& getImage() const { return m_image; }
    // What is told of the voxel under a point of the widget (empty outside the slice).
    QString readoutAt(const QPoint& point) const;
    // The widget's point at the centre of a voxel of the slice.
    QPoint pointOf(int column, int row) const;

signals:
    void readoutChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void renderImage();
    QRectF pictureRect() const;
    QRgb colourOf(float value) const;

    RayCaster::SliceValues m_slice;
    std::vector<unsigned char> m_table;
    float m_fLo = 0.f;
    float m_fHi = 1.f;
    osg::Vec3f m_spacing{1.f, 1.f, 1.f};
    bool m_bGrey = false;
    float m_fLevel = 0.5f;
    float m_fWidth = 1.f;
    QImage m_image;
};

} // namespace ozmGUI
