#pragma once

#include "ozmUtil/SafeFileWriter.h"

#include <QSize>
#include <QString>

#include <functional>

namespace osg {
class Image;
}

namespace RayCaster {
class RingTexture3DCallback;
}

namespace ozmGUI {

class QPlaybackBar;
class QViewer;
class ViewDecorations;

// Pictures of the view written as PNG files: the view at a chosen size (in tiles when larger
// than the view), or one picture per step of the series on screen. A playing series holds its
// step while a picture is taken, and plays on afterwards. A file is there whole or not at all
// (written under a temporary name and renamed), and a failure says why ("No space left on
// device").
class ViewExport
{
public:
    // Called before step `done` of `total` is drawn; false stops the export.
    using Progress = std::function<bool(unsigned int done, unsigned int total)>;

    // How long a step may take to arrive before the export gives up on it.
    static constexpr double kStepWaitSeconds = 30.0;

    ViewExport(QViewer& viewer, ViewDecorations* decorations, QPlaybackBar* playback);

    // The view as `path`; false when it could not be drawn or written, with `error` saying
    // which and why.
    bool saveImage(const QString& path, const QSize& size, QString& error);

    // Each step of the series as `dir`/`base`_NNNN.png (from 0001), drawn at the view's size
    // once the ring shows it; the bar goes back to the step it showed. False with `failure`
    // saying which step or file failed; stopping by `progress` is no failure.
    bool exportSteps(const QString& dir, const QString& base, RayCaster::RingTexture3DCallback* ring,
                     const Progress& progress, QString& failure);

    // Draws frames until the ring shows `step`, at most `seconds` long (at once without a ring).
    bool waitForStep(RayCaster::RingTexture3DCallback* ring, unsigned int step, double seconds);

    // The file of step `index` (0-based) in `dir`.
    static QString stepFile(const QString& dir, const QString& base, unsigned int index);

    // How the bytes reach the disk (tests give one that fails as a full disk does).
    void setWriteFunction(ozmUtil::SafeFileWriter::WriteFunction write) { m_write = std::move(write); }

private:
    // Writes `image` as the PNG `path`; false with the reason.
    bool writePng(const osg::Image* image, const QString& path, QString& error) const;

    QViewer& m_viewer;
    ViewDecorations* m_pDecorations;
    QPlaybackBar* m_pPlayback;
    ozmUtil::SafeFileWriter::WriteFunction m_write;
};

} // namespace ozmGUI
