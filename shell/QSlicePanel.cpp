#include "shell/QSlicePanel.h"

#include "raycast/SliceValues.h"
#include "shell/QSliceView.h"

#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ozmGUI {

namespace {

const char* const kAxisNames[3] = {"X", "Y", "Z"};
// How often a shown panel looks for a new step or table to draw.
const int kRefreshMs = 250;

RayCaster::SlicePlanes::Axis toAxis(int a)
{
    return static_cast<RayCaster::SlicePlanes::Axis>(std::clamp(a, 0, 2));
}

} // namespace

QSlicePanel::QSlicePanel(QWidget* parent)
    : QWidget(parent), m_pVolumeCheck(nullptr), m_pColouringBox(nullptr), m_pLevelBox(nullptr),
      m_pWidthBox(nullptr), m_pNearestCheck(nullptr), m_pViewAxisBox(nullptr), m_pView(nullptr),
      m_pReadout(nullptr), m_pRefreshTimer(nullptr)
{
    auto* layout = new QVBoxLayout(this);
    auto* planes = new QGridLayout;
    for (int a = 0; a < 3; ++a) {
        auto* shown = new QCheckBox(tr(kAxisNames[a]));
        shown->setToolTip(tr("The plane at this voxel index along %1 in the 3D view").arg(tr(kAxisNames[a])));
        auto* slider = new QSlider(Qt::Horizontal);
        auto* index = new QSpinBox;
        index->setKeyboardTracking(false);
        m_pShownChecks[a] = shown;
        m_pIndexSliders[a] = slider;
        m_pIndexBoxes[a] = index;
        planes->addWidget(shown, a, 0);
        planes->addWidget(slider, a, 1);
        planes->addWidget(index, a, 2);
        connect(shown, &QCheckBox::toggled, this, [this, a](bool on) {
            if (m_bShowing) return;
            if (on) setCurrentAxis(toAxis(a));
            apply();
        });
        connect(slider, &QSlider::valueChanged, index, &QSpinBox::setValue);
        connect(index, QOverload<int>::of(&QSpinBox::valueChanged), this, [this, a](int value) {
            {
                const QSignalBlocker block(m_pIndexSliders[a]);
                m_pIndexSliders[a]->setValue(value);
            }
            if (!m_bShowing) apply();
        });
    }
    layout->addLayout(planes);

    auto* look = new QGridLayout;
    m_pVolumeCheck = new QCheckBox(tr("Volume"));
    m_pVolumeCheck->setChecked(true);
    m_pVolumeCheck->setToolTip(tr("The volume drawn with the planes, or the planes alone"));
    look->addWidget(m_pVolumeCheck, 0, 0);
    m_pNearestCheck = new QCheckBox(tr("Nearest voxel"));
    m_pNearestCheck->setToolTip(
        tr("Each voxel a flat square on the planes, not blended with its neighbours"));
    look->addWidget(m_pNearestCheck, 0, 1, 1, 2);
    m_pColouringBox = new QComboBox;
    m_pColouringBox->addItem(tr("Table colours"));
    m_pColouringBox->addItem(tr("Grey window"));
    look->addWidget(m_pColouringBox, 1, 0);
    m_pLevelBox = new QDoubleSpinBox;
    m_pLevelBox->setDecimals(4);
    m_pLevelBox->setRange(-1e30, 1e30);
    m_pLevelBox->setKeyboardTracking(false);
    m_pLevelBox->setToolTip(tr("Grey window: the value shown mid grey"));
    m_pWidthBox = new QDoubleSpinBox;
    m_pWidthBox->setDecimals(4);
    m_pWidthBox->setRange(1e-6, 1e30);
    m_pWidthBox->setKeyboardTracking(false);
    m_pWidthBox->setToolTip(tr("Grey window: the values from black to white"));
    look->addWidget(new QLabel(tr("level")), 2, 0);
    look->addWidget(m_pLevelBox, 2, 1);
    look->addWidget(new QLabel(tr("width")), 3, 0);
    look->addWidget(m_pWidthBox, 3, 1);
    layout->addLayout(look);
    for (QCheckBox* check : {m_pVolumeCheck, m_pNearestCheck}) {
        connect(check, &QCheckBox::toggled, this, [this](bool) {
            if (!m_bShowing) apply();
        });
    }
    connect(m_pColouringBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int) {
        if (!m_bShowing) apply();
    });
    for (QDoubleSpinBox* box : {m_pLevelBox, m_pWidthBox}) {
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this](double) {
            if (!m_bShowing) apply();
        });
    }

    auto* viewRow = new QHBoxLayout;
    viewRow->addWidget(new QLabel(tr("2D view of")));
    m_pViewAxisBox = new QComboBox;
    for (const char* name : kAxisNames)
        m_pViewAxisBox->addItem(tr(name));
    m_pViewAxisBox->setCurrentIndex(RayCaster::SlicePlanes::Z);
    viewRow->addWidget(m_pViewAxisBox);
    viewRow->addStretch();
    layout->addLayout(viewRow);
    connect(m_pViewAxisBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { refreshView(); });
    m_pView = new QSliceView;
    layout->addWidget(m_pView, 1);
    m_pReadout = new QLabel;
    m_pReadout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_pReadout);
    connect(m_pView, &QSliceView::readoutChanged, m_pReadout, &QLabel::setText);

    m_pRefreshTimer = new QTimer(this);
    m_pRefreshTimer->setInterval(kRefreshMs);
    connect(m_pRefreshTimer, &QTimer::timeout, this, &QSlicePanel::refreshView);
    createActions();
    setEnabled(false);
}

void QSlicePanel::createActions()
{
    const Qt::Key keys[3] = {Qt::Key_1, Qt::Key_2, Qt::Key_3};
    for (int a = 0; a < 3; ++a) {
        auto* action = new QAction(tr("Slice %1").arg(tr(kAxisNames[a])), this);
        action->setObjectName(QStringLiteral("slice%1").arg(QLatin1String(kAxisNames[a])));
        action->setShortcut(QKeySequence(keys[a]));
        connect(action, &QAction::triggered, this, [this, a]() { m_pShownChecks[a]->toggle(); });
        m_lActions << action;
    }
    auto* back = new QAction(tr("Slice Back"), this);
    back->setObjectName(QStringLiteral("sliceBack"));
    back->setShortcut(QKeySequence(Qt::Key_BracketLeft));
    connect(back, &QAction::triggered, this, [this]() { stepIndex(-1); });
    auto* forward = new QAction(tr("Slice Forward"), this);
    forward->setObjectName(QStringLiteral("sliceForward"));
    forward->setShortcut(QKeySequence(Qt::Key_BracketRight));
    connect(forward, &QAction::triggered, this, [this]() { stepIndex(1); });
    auto* volume = new QAction(tr("Volume with the Slices"), this);
    volume->setObjectName(QStringLiteral("sliceVolume"));
    volume->setShortcut(QKeySequence(Qt::Key_V));
    connect(volume, &QAction::triggered, m_pVolumeCheck, &QCheckBox::toggle);
    auto* grey = new QAction(tr("Grey Slices"), this);
    grey->setObjectName(QStringLiteral("sliceGrey"));
    grey->setShortcut(QKeySequence(Qt::Key_G));
    connect(grey, &QAction::triggered, this,
            [this]() { m_pColouringBox->setCurrentIndex(1 - m_pColouringBox->currentIndex()); });
    m_lActions << back << forward << volume << grey;
}

RayCaster::SlicePlanes::Axis QSlicePanel::getCurrentAxis() const
{
    return toAxis(m_pViewAxisBox->currentIndex());
}

void QSlicePanel::setCurrentAxis(RayCaster::SlicePlanes::Axis axis)
{
    m_pViewAxisBox->setCurrentIndex(axis);
}

void QSlicePanel::stepIndex(int delta)
{
    QSpinBox* box = m_pIndexBoxes[getCurrentAxis()];
    box->setValue(box->value() + delta);
}

void QSlicePanel::setRaycaster(RayCaster::Raycaster* raycaster)
{
    m_pRaycaster = raycaster;
    m_pVolume = nullptr;
    m_sFile.clear();
    m_pDrawnRaycaster = nullptr;
    RayCaster::SlicePlanes* slices = raycaster != nullptr ? raycaster->getSlices() : nullptr;
    setEnabled(slices != nullptr);
    for (QAction* action : m_lActions)
        action->setEnabled(slices != nullptr);
    if (slices == nullptr) {
        m_pView->clear();
        return;
    }
    showVolumeSize();
    apply();
    refreshView();
}

void QSlicePanel::showVolumeSize()
{
    RayCaster::SlicePlanes* slices = m_pRaycaster.valid() ? m_pRaycaster->getSlices() : nullptr;
    if (slices == nullptr) return;
    m_bShowing = true;
    for (int a = 0; a < 3; ++a) {
        const int size = slices->getSize(toAxis(a));
        // Another size: the plane starts in the middle, as the ray caster's does.
        const bool same = m_pIndexBoxes[a]->maximum() == size - 1;
        m_pIndexSliders[a]->setRange(0, size - 1);
        m_pIndexBoxes[a]->setRange(0, size - 1);
        if (!same) m_pIndexBoxes[a]->setValue(slices->getIndex(toAxis(a)));
        m_pIndexSliders[a]->setValue(m_pIndexBoxes[a]->value());
    }
    // The grey window starts on the new data's range.
    m_pLevelBox->setValue(double(slices->getGreyLevel()));
    m_pWidthBox->setValue(double(slices->getGreyWidth()));
    m_bShowing = false;
}

ViewFile::Slices QSlicePanel::getState() const
{
    ViewFile::Slices state;
    for (int a = 0; a < 3; ++a) {
        state.shown[std::size_t(a)] = m_pShownChecks[a]->isChecked();
        state.index[std::size_t(a)] = m_pIndexBoxes[a]->value();
    }
    state.volume = m_pVolumeCheck->isChecked();
    state.grey = m_pColouringBox->currentIndex() == 1;
    state.level = m_pLevelBox->value();
    state.width = m_pWidthBox->value();
    state.nearest = m_pNearestCheck->isChecked();
    return state;
}

void QSlicePanel::setState(const ViewFile::Slices& state)
{
    m_bShowing = true;
    for (int a = 0; a < 3; ++a) {
        m_pShownChecks[a]->setChecked(state.shown[std::size_t(a)]);
        m_pIndexBoxes[a]->setValue(state.index[std::size_t(a)]);
        m_pIndexSliders[a]->setValue(m_pIndexBoxes[a]->value());
    }
    m_pVolumeCheck->setChecked(state.volume);
    m_pColouringBox->setCurrentIndex(state.grey ? 1 : 0);
    m_pLevelBox->setValue(state.level);
    m_pWidthBox->setValue(state.width);
    m_pNearestCheck->setChecked(state.nearest);
    m_bShowing = false;
    apply();
}

void QSlicePanel::apply()
{
    RayCaster::SlicePlanes* slices = m_pRaycaster.valid() ? m_pRaycaster->getSlices() : nullptr;
    if (slices == nullptr) return;
    for (int a = 0; a < 3; ++a) {
        slices->setIndex(toAxis(a), m_pIndexBoxes[a]->value());
        slices->setShown(toAxis(a), m_pShownChecks[a]->isChecked());
    }
    slices->setVolumeShown(m_pVolumeCheck->isChecked());
    slices->setNearest(m_pNearestCheck->isChecked());
    slices->setColouring(m_pColouringBox->currentIndex() == 1 ? RayCaster::SlicePlanes::GreyWindow
                                                              : RayCaster::SlicePlanes::TableColours);
    slices->setGreyWindow(float(m_pLevelBox->value()), float(m_pWidthBox->value()));
    emit slicesChanged();
    refreshView();
}

void QSlicePanel::refreshView()
{
    if (!isVisible()) return;
    osg::ref_ptr<RayCaster::Raycaster> rc;
    if (!m_pRaycaster.lock(rc) || rc->getSlices() == nullptr) {
        m_pView->clear();
        return;
    }
    const RayCaster::SlicePlanes::Axis axis = getCurrentAxis();
    const int index = m_pIndexBoxes[axis]->value();
    const std::string file = rc->getShownFile();
    if (rc.get() == m_pDrawnRaycaster && file == m_sDrawnFile && axis == m_iDrawnAxis &&
        index == m_iDrawnIndex && rc->getChangeCount() == m_uDrawnChanges)
        return;
    if (file != m_sFile || !m_pVolume.valid()) {
        m_sFile = file;
        // Read as the volume was: a brick store at the level on screen.
        const osgDB::Options* options = rc->getVolumeOptions() != nullptr
                                            ? rc->getVolumeOptions()
                                            : osgDB::Registry::instance()->getOptions();
        m_pVolume = file.empty() ? nullptr : osgDB::readRefImageFile(file, options);
    }
    m_pDrawnRaycaster = rc.get();
    m_sDrawnFile = file;
    m_iDrawnAxis = axis;
    m_iDrawnIndex = index;
    m_uDrawnChanges = rc->getChangeCount();
    if (!m_pVolume.valid()) {
        m_pView->clear();
        return;
    }
    const RayCaster::SlicePlanes* slices = rc->getSlices();
    std::vector<unsigned char> table;
    if (const osg::Image* tf = rc->getTransferFunctionImage(); tf != nullptr && tf->data() != nullptr)
        table.assign(tf->data(), tf->data() + 4 * static_cast<std::size_t>(tf->s()));
    m_pView->setGrey(slices->getColouring() == RayCaster::SlicePlanes::GreyWindow, slices->getGreyLevel(),
                     slices->getGreyWidth());
    m_pView->setSlice(RayCaster::SliceValues(*m_pVolume, axis, index), table, slices->getDataMin(),
                      slices->getDataMax(), rc->getDataSpacing());
}

void QSlicePanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_pRefreshTimer->start();
    refreshView();
}

void QSlicePanel::hideEvent(QHideEvent* event)
{
    m_pRefreshTimer->stop();
    // The copy of the volume is only for the 2D view.
    m_pVolume = nullptr;
    m_sFile.clear();
    m_pDrawnRaycaster = nullptr;
    QWidget::hideEvent(event);
}

} // namespace ozmGUI
