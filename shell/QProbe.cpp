#include "shell/QProbe.h"

#include "ozmUtil/SimulationStamp.h"
#include "raycast/Raycaster.h"
#include "raycast/VolumeProbe.h"
#include "shell/QViewer.h"
#include "streaming/RingTexture3DCallback.h"

#include <osg/Camera>
#include <osgDB/ReadFile>

#include <QEvent>
#include <QMouseEvent>
#include <QTimer>

#include <chrono>

namespace ozmGUI {

namespace {

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

QProbe::QProbe(QViewer* viewer, std::function<RayCaster::Raycaster*()> raycaster, QObject* parent)
    : QObject(parent), m_pViewer(viewer), m_raycaster(std::move(raycaster)), m_pTimer(new QTimer(this))
{
    m_pTimer->setSingleShot(true);
    m_pTimer->setInterval(kIntervalMs);
    connect(m_pTimer, &QTimer::timeout, this, &QProbe::refresh);
    if (m_pViewer != nullptr) {
        m_pViewer->setMouseTracking(true);
        m_pViewer->installEventFilter(this);
    }
}

QProbe::~QProbe() = default;

bool QProbe::eventFilter(QObject* watched, QEvent* event)
{
    if (m_pViewer == nullptr || watched != m_pViewer.data()) return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        m_pointer = move->position() * m_pViewer->devicePixelRatioF();
        m_bInside = true;
        if (!m_pTimer->isActive()) m_pTimer->start();
        // Before the probe the view never saw a move without a button; it still does not.
        return move->buttons() == Qt::NoButton;
    }
    case QEvent::Leave:
        m_bInside = false;
        m_pTimer->stop();
        setText(QString());
        // The values read for the probe are not kept while it is not used.
        if (!m_reading.valid()) {
            m_pStepValues = nullptr;
            m_sStepFile.clear();
        }
        return false;
    default: return false;
    }
}

void QProbe::refresh()
{
    if (!m_bInside) return;
    const QString text = describeAt(m_pointer);
    // A step still being read keeps the last text until its values are there.
    if (!text.isEmpty()) setText(text);
    // A still pointer follows what changes under it: a playing series, the table, the clip.
    m_pTimer->start();
}

void QProbe::setText(const QString& text)
{
    if (text == m_sText) return;
    m_sText = text;
    emit textChanged(m_sText);
}

const osg::Image* QProbe::values(RayCaster::Raycaster& raycaster)
{
    if (raycaster.isSingleVolume() && raycaster.getVolumeImage() != nullptr)
        return raycaster.getVolumeImage();
    std::string file;
    if (raycaster.isSingleVolume()) {
        // Too large to be kept beside its texture: read from its file while it is probed.
        file = raycaster.getShownFile();
    } else {
        const RayCaster::RingTexture3DCallback* ring = raycaster.getRingCallback();
        const auto* stamp = dynamic_cast<const ozmUtil::SimulationStamp*>(m_pViewer->getFrameStamp());
        if (ring == nullptr || stamp == nullptr || stamp->getStep() >= ring->_fileNames.size())
            return nullptr;
        file = ring->_fileNames[stamp->getStep()];
    }
    if (file.empty()) return nullptr;
    osg::ref_ptr<const osgDB::Options> options =
        raycaster.isSingleVolume() ? raycaster.getVolumeOptions() : nullptr;
    // A read that has ended is taken up by the next probe (they follow each other while the
    // pointer is over the view); one read at a time.
    if (m_reading.valid() && m_reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        m_pStepValues = m_reading.get();
        m_sStepFile = m_sReading;
        m_sReading.clear();
    }
    if (file == m_sStepFile) return m_pStepValues.get();
    if (!m_reading.valid()) {
        m_sReading = file;
        m_reading = std::async(std::launch::async,
                               [file, options] { return osgDB::readRefImageFile(file, options.get()); });
    }
    return nullptr;
}

QString QProbe::describeAt(const QPointF& device)
{
    RayCaster::Raycaster* raycaster = m_raycaster ? m_raycaster() : nullptr;
    if (m_pViewer == nullptr) return QString();
    const osg::Camera* camera = m_pViewer->getCamera();
    QString none = tr("No data under the cursor");
    if (raycaster == nullptr || camera == nullptr || raycaster->getExtents() == nullptr) return none;
    const osg::Image* image = values(*raycaster);
    // A step still being read says nothing yet.
    if (image == nullptr) return m_reading.valid() ? QString() : none;
    RayCaster::VolumeProbe probe(*image, *raycaster->getExtents(), raycaster->getDataSpacing());
    const osg::Image* table = raycaster->getTransferFunctionImage();
    if (!probe.isValid() || table == nullptr || table->data() == nullptr) return none;
    float lo = 0.f, hi = 1.f;
    raycaster->getDataRange(lo, hi);
    probe.setTable(table->data(), table->s(), lo, hi);
    probe.setClip(raycaster->getClip());

    osg::Matrixd viewProjection = camera->getViewMatrix() * camera->getProjectionMatrix();
    // The box is drawn in its node's frame.
    if (osg::Node* node = raycaster->getRootNode()) {
        const osg::MatrixList frames = node->getWorldMatrices();
        if (!frames.empty()) viewProjection = frames.front() * viewProjection;
    }
    const QSize size = m_pViewer->getDeviceSize();
    double x = 0.0, y = 0.0;
    RayCaster::VolumeProbe::windowToNdc(device.x(), device.y(), size.width(), size.height(), x, y);
    osg::Vec3d origin, direction;
    RayCaster::VolumeProbe::Hit hit;
    if (!RayCaster::VolumeProbe::rayThrough(viewProjection, x, y, origin, direction) ||
        !probe.probe(origin, direction, hit))
        return none;
    return tr("Value %1 at voxel (%2, %3, %4), position (%5, %6, %7)")
        .arg(number(double(hit.value)))
        .arg(hit.index.x())
        .arg(hit.index.y())
        .arg(hit.index.z())
        .arg(number(hit.position.x()))
        .arg(number(hit.position.y()))
        .arg(number(hit.position.z()));
}

} // namespace ozmGUI
