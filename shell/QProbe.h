#pragma once

#include <osg/Image>
#include <osg/ref_ptr>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <functional>
#include <future>
#include <string>

class QTimer;

namespace RayCaster {
class Raycaster;
}

namespace ozmGUI {

class QViewer;

// The value under the mouse cursor while it is over the view: the first voxel along the
// pixel's ray that the transfer function shows (through the clip), with its index and its
// place in data coordinates, found on the CPU from the volume's values. A series is probed in
// its current step, whose values are read from its file on a thread of their own when the step
// changes. The pointer is followed every kIntervalMs while it is over the view, between frames
// (a probe reads a few voxels per side of the volume).
class QProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 50;

    // `raycaster` gives the ray caster on screen (null without data).
    QProbe(QViewer* viewer, std::function<RayCaster::Raycaster*()> raycaster, QObject* parent = nullptr);
    ~QProbe() override;

    // What lies under a point of the view, in device pixels from its top-left corner; "" while
    // a series step's values are still being read.
    QString describeAt(const QPointF& device);
    // The text shown now ("" while the pointer is not over the view).
    const QString& getText() const { return m_sText; }

signals:
    void textChanged(const QString& text);

protected:
    // Follows the view's pointer; moves without a button held are the probe's alone (the
    // view takes none).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void setText(const QString& text);
    // The values of what is on screen: a single volume's, or the current step's when read.
    const osg::Image* values(RayCaster::Raycaster& raycaster);

    // The view may go first when the window closes.
    QPointer<QViewer> m_pViewer;
    std::function<RayCaster::Raycaster*()> m_raycaster;
    QTimer* m_pTimer;
    QPointF m_pointer;
    bool m_bInside = false;
    QString m_sText;
    // The series step whose values are held (its file), and the file being read, if any, with
    // its read (which the probe waits for when it goes).
    std::string m_sStepFile;
    osg::ref_ptr<osg::Image> m_pStepValues;
    std::string m_sReading;
    std::future<osg::ref_ptr<osg::Image>> m_reading;
};

} // namespace ozmGUI
