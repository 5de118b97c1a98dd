#include "shell/QClipPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ozmGUI {

namespace {

const char* const kAxisNames[3] = {"X", "Y", "Z"};

std::size_t slot(int axis, bool upper)
{
    return 2 * static_cast<std::size_t>(axis) + (upper ? 1 : 0);
}

} // namespace

QClipPanel::QClipPanel(QWidget* parent)
    : QWidget(parent), m_dims(1.f, 1.f, 1.f), m_spacing(1.f, 1.f, 1.f), m_pPlaneCheck(nullptr),
      m_pOffsetBox(nullptr), m_pSideBox(nullptr), m_pResetButton(nullptr), m_pUnavailableLabel(nullptr),
      m_bAvailable(true), m_bShowing(false)
{
    auto* layout = new QVBoxLayout(this);
    m_pUnavailableLabel =
        new QLabel(tr("This data tree was written before clipping: convert the data again to "
                      "cut into it."));
    m_pUnavailableLabel->setWordWrap(true);
    m_pUnavailableLabel->hide();
    layout->addWidget(m_pUnavailableLabel);
    auto* box = new QGridLayout;
    box->addWidget(new QLabel(tr("Box")), 0, 0);
    box->addWidget(new QLabel(tr("from")), 0, 1);
    box->addWidget(new QLabel(tr("voxel")), 0, 2);
    box->addWidget(new QLabel(tr("to")), 0, 3);
    box->addWidget(new QLabel(tr("voxel")), 0, 4);
    for (int axis = 0; axis < 3; ++axis) {
        box->addWidget(new QLabel(tr(kAxisNames[axis])), axis + 1, 0);
        for (bool upper : {false, true}) {
            auto* bound = new QDoubleSpinBox;
            bound->setDecimals(3);
            bound->setKeyboardTracking(false);
            bound->setToolTip(tr("%1 bound in data coordinates").arg(upper ? tr("Upper") : tr("Lower")));
            auto* index = new QSpinBox;
            index->setKeyboardTracking(false);
            index->setToolTip(tr("%1 voxel kept").arg(upper ? tr("Last") : tr("First")));
            m_pBoundBoxes[slot(axis, upper)] = bound;
            m_pIndexBoxes[slot(axis, upper)] = index;
            box->addWidget(bound, axis + 1, upper ? 3 : 1);
            box->addWidget(index, axis + 1, upper ? 4 : 2);
            connect(bound, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                    [this, axis, upper](double) { boundEdited(axis, upper); });
            connect(index, QOverload<int>::of(&QSpinBox::valueChanged), this,
                    [this, axis, upper](int) { indexEdited(axis, upper); });
        }
    }
    layout->addLayout(box);

    auto* plane = new QGridLayout;
    m_pPlaneCheck = new QCheckBox(tr("Plane"));
    plane->addWidget(m_pPlaneCheck, 0, 0, 1, 2);
    m_pSideBox = new QComboBox;
    m_pSideBox->addItem(tr("keep in front"));
    m_pSideBox->addItem(tr("keep behind"));
    m_pSideBox->setToolTip(tr("The half-space kept: where the normal points, or the other"));
    plane->addWidget(m_pSideBox, 0, 2, 1, 2);
    plane->addWidget(new QLabel(tr("normal")), 1, 0);
    for (int axis = 0; axis < 3; ++axis) {
        auto* n = new QDoubleSpinBox;
        n->setRange(-1.0, 1.0);
        n->setSingleStep(0.1);
        n->setDecimals(3);
        n->setKeyboardTracking(false);
        n->setToolTip(tr("%1 of the plane's normal").arg(tr(kAxisNames[axis])));
        m_pNormalBoxes[static_cast<std::size_t>(axis)] = n;
        plane->addWidget(n, 1, axis + 1);
        connect(n, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                [this](double) { planeEdited(); });
    }
    plane->addWidget(new QLabel(tr("offset")), 2, 0);
    m_pOffsetBox = new QDoubleSpinBox;
    // Beyond half the box's diagonal (at most sqrt(3) / 2) the plane keeps all or nothing.
    m_pOffsetBox->setRange(-0.9, 0.9);
    m_pOffsetBox->setSingleStep(0.01);
    m_pOffsetBox->setDecimals(3);
    m_pOffsetBox->setKeyboardTracking(false);
    m_pOffsetBox->setToolTip(
        tr("Distance of the plane from the box's centre along the normal (longest side 1)"));
    plane->addWidget(m_pOffsetBox, 2, 1, 1, 3);
    connect(m_pOffsetBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this](double) { planeEdited(); });
    connect(m_pPlaneCheck, &QCheckBox::toggled, this, [this](bool) { planeEdited(); });
    connect(m_pSideBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { planeEdited(); });
    layout->addLayout(plane);

    m_pResetButton = new QPushButton(tr("Reset Clip"));
    connect(m_pResetButton, &QPushButton::clicked, this, &QClipPanel::reset);
    layout->addWidget(m_pResetButton);
    layout->addStretch(1);
    showClip();
}

QDoubleSpinBox* QClipPanel::getBoundBox(int axis, bool upper) const
{
    return m_pBoundBoxes[slot(axis, upper)];
}

QSpinBox* QClipPanel::getIndexBox(int axis, bool upper) const
{
    return m_pIndexBoxes[slot(axis, upper)];
}

QDoubleSpinBox* QClipPanel::getNormalBox(int axis) const
{
    return m_pNormalBoxes[static_cast<std::size_t>(axis)];
}

void QClipPanel::setVolume(const osg::Vec3f& dims, const osg::Vec3f& spacing)
{
    const bool sameSize = dims == m_dims;
    m_dims = osg::Vec3f(std::max(dims.x(), 1.f), std::max(dims.y(), 1.f), std::max(dims.z(), 1.f));
    m_spacing = spacing;
    if (!sameSize) {
        m_clip.setBox(osg::Vec3f(0.f, 0.f, 0.f), osg::Vec3f(1.f, 1.f, 1.f));
        emit clipChanged();
    }
    showClip();
}

void QClipPanel::setClip(const RayCaster::ClipRegion& clip)
{
    m_clip = clip;
    showClip();
}

void QClipPanel::reset()
{
    m_clip = RayCaster::ClipRegion();
    showClip();
    emit clipChanged();
}

double QClipPanel::toData(int axis, double fraction) const
{
    return fraction * double(m_dims[axis]) * double(m_spacing[axis]);
}

void QClipPanel::showClip(bool normal)
{
    m_bShowing = true;
    for (int axis = 0; axis < 3; ++axis) {
        const int voxels = static_cast<int>(m_dims[axis]);
        for (bool upper : {false, true}) {
            const double fraction = upper ? m_clip.getBoxMax()[axis] : m_clip.getBoxMin()[axis];
            QDoubleSpinBox* bound = m_pBoundBoxes[slot(axis, upper)];
            const QSignalBlocker blockBound(bound);
            bound->setRange(0.0, toData(axis, 1.0));
            bound->setSingleStep(toData(axis, 1.0) / voxels);
            bound->setValue(toData(axis, fraction));
            QSpinBox* index = m_pIndexBoxes[slot(axis, upper)];
            const QSignalBlocker blockIndex(index);
            index->setRange(0, voxels - 1);
            // The first voxel whose centre lies in the box, and the last.
            const double at = fraction * voxels;
            index->setValue(std::clamp(
                static_cast<int>(upper ? std::ceil(at - 0.5) - 1 : std::floor(at + 0.5)), 0, voxels - 1));
        }
    }
    const osg::Vec3f& n = m_clip.getPlaneNormal();
    for (int axis = 0; axis < 3 && normal; ++axis) {
        const QSignalBlocker block(m_pNormalBoxes[static_cast<std::size_t>(axis)]);
        m_pNormalBoxes[static_cast<std::size_t>(axis)]->setValue(double(n[axis]));
    }
    {
        const QSignalBlocker blockOffset(m_pOffsetBox);
        m_pOffsetBox->setValue(double(m_clip.getPlaneOffset()));
        const QSignalBlocker blockCheck(m_pPlaneCheck);
        m_pPlaneCheck->setChecked(m_clip.isPlaneEnabled());
        const QSignalBlocker blockSide(m_pSideBox);
        m_pSideBox->setCurrentIndex(m_clip.getPlaneKeepsFront() ? 0 : 1);
    }
    for (QDoubleSpinBox* box : m_pNormalBoxes)
        box->setEnabled(m_clip.isPlaneEnabled());
    m_pOffsetBox->setEnabled(m_clip.isPlaneEnabled());
    m_pSideBox->setEnabled(m_clip.isPlaneEnabled());
    m_bShowing = false;
}

void QClipPanel::boundEdited(int axis, bool upper)
{
    if (m_bShowing) return;
    osg::Vec3f lower = m_clip.getBoxMin();
    osg::Vec3f higher = m_clip.getBoxMax();
    const double full = toData(axis, 1.0);
    const float fraction =
        full > 0.0 ? static_cast<float>(m_pBoundBoxes[slot(axis, upper)]->value() / full) : 0.f;
    // A bound pushed past the other one takes that one along.
    if (upper) {
        higher[axis] = fraction;
        lower[axis] = std::min(lower[axis], fraction);
    } else {
        lower[axis] = fraction;
        higher[axis] = std::max(higher[axis], fraction);
    }
    m_clip.setBox(lower, higher);
    showClip();
    emit clipChanged();
}

void QClipPanel::indexEdited(int axis, bool upper)
{
    if (m_bShowing) return;
    // Voxel i spans [i, i + 1) of the axis: the box keeps whole voxels.
    const float voxels = m_dims[axis];
    const int index = m_pIndexBoxes[slot(axis, upper)]->value();
    osg::Vec3f lower = m_clip.getBoxMin();
    osg::Vec3f higher = m_clip.getBoxMax();
    if (upper) {
        higher[axis] = float(index + 1) / voxels;
        lower[axis] = std::min(lower[axis], float(index) / voxels);
    } else {
        lower[axis] = float(index) / voxels;
        higher[axis] = std::max(higher[axis], float(index + 1) / voxels);
    }
    m_clip.setBox(lower, higher);
    showClip();
    emit clipChanged();
}

void QClipPanel::planeEdited()
{
    if (m_bShowing) return;
    const osg::Vec3f normal(float(m_pNormalBoxes[0]->value()), float(m_pNormalBoxes[1]->value()),
                            float(m_pNormalBoxes[2]->value()));
    // A zero normal keeps the last direction (setPlane refuses it); the boxes show that one.
    m_clip.setPlane(normal, float(m_pOffsetBox->value()), m_pSideBox->currentIndex() == 0);
    m_clip.setPlaneEnabled(m_pPlaneCheck->isChecked());
    // The normal as typed, not as the unit vector it stands for: the next box is typed into it.
    showClip(false);
    emit clipChanged();
}

void QClipPanel::setAvailable(bool available)
{
    m_bAvailable = available;
    m_pUnavailableLabel->setVisible(!available);
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child != m_pUnavailableLabel) child->setEnabled(available);
    }
}

} // namespace ozmGUI
