#pragma once

#include "raycast/Raycaster.h"
#include "raycast/SlicePlanes.h"
#include "shell/ViewFile.h"

#include <osg/Image>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <QList>
#include <QWidget>

#include <array>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSlider;
class QSpinBox;
class QTimer;

namespace ozmGUI {

class QSliceView;

// The Slice panel: the three slice planes of the 3D view (each on or off at a voxel index), the
// volume shown with them or not, their colouring and sampling, and a 2D view of one plane with
// the value under the mouse pointer. The planes stay as they are for data of the same size.
// The 2D view reads the values of the volume on screen (a series: of the step shown) from its
// file, while the panel is shown.
class QSlicePanel : public QWidget
{
    Q_OBJECT

public:
    explicit QSlicePanel(QWidget* parent = nullptr);

    // The ray caster whose planes the panel sets (null: none), given the panel's settings.
    void setRaycaster(RayCaster::Raycaster* raycaster);

    // The keys: planes x, y, z on/off, the current plane one voxel back and forward, the volume
    // shown, grey or table colours. For the window's menu.
    QList<QAction*> getActions() const { return m_lActions; }

    // The panel's settings as a view file keeps them, and back (applied to the planes at once).
    ViewFile::Slices getState() const;
    void setState(const ViewFile::Slices& state);

    // The plane of the 2D view, and the one the keys move.
    RayCaster::SlicePlanes::Axis getCurrentAxis() const;
    void setCurrentAxis(RayCaster::SlicePlanes::Axis axis);
    // Reads the current plane's values again if the volume, the step, the plane or the table
    // changed since the 2D view was drawn.
    void refreshView();

    // The widgets, for tests.
    QCheckBox* getShownCheck(int axis) const { return m_pShownChecks[axis]; }
    QSpinBox* getIndexBox(int axis) const { return m_pIndexBoxes[axis]; }
    QCheckBox* getVolumeCheck() const { return m_pVolumeCheck; }
    QComboBox* getColouringBox() const { return m_pColouringBox; }
    QSliceView* getView() const { return m_pView; }
    QLabel* getReadoutLabel() const { return m_pReadout; }

signals:
    // The 3D view's planes changed.
    void slicesChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The widgets' settings onto the ray caster's planes.
    void apply();
    void showVolumeSize();
    void createActions();
    void stepIndex(int delta);

    osg::observer_ptr<RayCaster::Raycaster> m_pRaycaster;
    std::array<QCheckBox*, 3> m_pShownChecks{};
    std::array<QSlider*, 3> m_pIndexSliders{};
    std::array<QSpinBox*, 3> m_pIndexBoxes{};
    QCheckBox* m_pVolumeCheck;
    QComboBox* m_pColouringBox;
    QDoubleSpinBox* m_pLevelBox;
    QDoubleSpinBox* m_pWidthBox;
    QCheckBox* m_pNearestCheck;
    QComboBox* m_pViewAxisBox;
    QSliceView* m_pView;
    QLabel* m_pReadout;
    QTimer* m_pRefreshTimer;
    QList<QAction*> m_lActions;
    // Set while the widgets are filled, whose own signals are not edits.
    bool m_bShowing = false;
    // What the 2D view shows: the file read, its values, and what they were drawn for.
    std::string m_sFile;
    osg::ref_ptr<osg::Image> m_pVolume;
    std::string m_sDrawnFile;
    int m_iDrawnAxis = -1;
    int m_iDrawnIndex = -1;
    unsigned int m_uDrawnChanges = 0;
    const RayCaster::Raycaster* m_pDrawnRaycaster = nullptr;
};

} // namespace ozmGUI
