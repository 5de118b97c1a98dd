#pragma once

#include "raycast/ClipRegion.h"

#include <osg/Vec3f>

#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace ozmGUI {

// The Clip panel: the clip box's six bounds, each in data coordinates (voxel index times the
// spacing, from the volume's lower corner) and as a voxel index (the first and the last voxel
// kept on the axis), and the clip plane's normal, its offset from the box's centre (box units,
// longest side 1), the side it keeps and whether it is on. Every edit is applied at once:
// clipChanged() follows it.
class QClipPanel : public QWidget
{
    Q_OBJECT

public:
    explicit QClipPanel(QWidget* parent = nullptr);

    // The volume the bounds refer to: its size in voxels and its spacing. The box stays as it
    // was for a volume of the same size; for another it becomes the whole volume.
    void setVolume(const osg::Vec3f& dims, const osg::Vec3f& spacing);
    const RayCaster::ClipRegion& getClip() const { return m_clip; }
    // Shows `clip` without reporting a change.
    void setClip(const RayCaster::ClipRegion& clip);
    // Off for a volume whose shaders cannot clip: the controls are disabled and a line says why.
    void setAvailable(bool available);
    bool isAvailable() const { return m_bAvailable; }

    // The widgets, for tests: axis 0..2, upper or lower bound.
    QDoubleSpinBox* getBoundBox(int axis, bool upper) const;
    QSpinBox* getIndexBox(int axis, bool upper) const;
    QCheckBox* getPlaneCheck() const { return m_pPlaneCheck; }
    QDoubleSpinBox* getNormalBox(int axis) const;
    QDoubleSpinBox* getOffsetBox() const { return m_pOffsetBox; }
    QComboBox* getSideBox() const { return m_pSideBox; }
    QPushButton* getResetButton() const { return m_pResetButton; }

public slots:
    // The whole volume and no plane.
    void reset();

signals:
    void clipChanged();

private:
    // The widgets from m_clip (the normal's boxes only with `normal`).
    void showClip(bool normal = true);
    void boundEdited(int axis, bool upper);
    void indexEdited(int axis, bool upper);
    void planeEdited();
    // The data coordinate of a fraction of the axis, and back.
    double toData(int axis, double fraction) const;

    RayCaster::ClipRegion m_clip;
    osg::Vec3f m_dims;
    osg::Vec3f m_spacing;
    std::array<QDoubleSpinBox*, 6> m_pBoundBoxes{};
    std::array<QSpinBox*, 6> m_pIndexBoxes{};
    std::array<QDoubleSpinBox*, 3> m_pNormalBoxes{};
    QCheckBox* m_pPlaneCheck;
    QDoubleSpinBox* m_pOffsetBox;
    QComboBox* m_pSideBox;
    QPushButton* m_pResetButton;
    QLabel* m_pUnavailableLabel;
    bool m_bAvailable;
    // Set while the widgets are filled from m_clip, whose own signals are not edits.
    bool m_bShowing;
};

} // namespace ozmGUI
