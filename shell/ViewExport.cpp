#include "shell/ViewExport.h"

#include "shell/QPlaybackBar.h"
#include "shell/QViewer.h"
#include "shell/TiledSnapshot.h"
#include "streaming/RingTexture3DCallback.h"

#include <osgDB/WriteFile>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

namespace ozmGUI {

namespace {

const int kStepDigits = 4;

bool writePng(const osg::Image* image, const QString& path)
{
    return image != nullptr && osgDB::writeImageFile(*image, QFile::encodeName(path).toStdString());
}

} // namespace

ViewExport::ViewExport(QViewer& viewer, ViewDecorations* decorations, QPlaybackBar* playback)
    : m_viewer(viewer), m_pDecorations(decorations), m_pPlayback(playback)
{
}

bool ViewExport::saveImage(const QString& path, const QSize& size)
{
    // The tiles show one step.
    const bool wasPlaying = m_pPlayback != nullptr && m_pPlayback->isPlaying();
    if (wasPlaying) m_pPlayback->togglePlay();
    osg::ref_ptr<osg::Image> image =
        TiledSnapshot(m_viewer, m_pDecorations).render(size.width(), size.height());
    if (wasPlaying) m_pPlayback->togglePlay();
    return writePng(image.get(), path);
}

QString ViewExport::stepFile(const QString& dir, const QString& base, unsigned int index)
{
    return QDir(dir).filePath(
        QStringLiteral("%1_%2.png").arg(base).arg(index + 1, kStepDigits, 10, QChar('0')));
}

bool ViewExport::exportSteps(const QString& dir, const QString& base, RayCaster::RingTexture3DCallback* ring,
                             const Progress& progress, QString& failure)
{
    failure.clear();
    if (m_pPlayback == nullptr) return false;
    const unsigned int steps = m_pPlayback->stepCount();
    const bool wasPlaying = m_pPlayback->isPlaying();
    const unsigned int wasAt = m_pPlayback->currentStep();
    for (unsigned int i = 0; i < steps; ++i) {
        if (progress && !progress(i, steps)) break;
        m_pPlayback->showStep(int(i));
        if (!waitForStep(ring, i, kStepWaitSeconds)) {
            failure = QCoreApplication::translate("ozmGUI::ViewExport", "Step %1 did not load.").arg(i + 1);
            break;
        }
        osg::ref_ptr<osg::Image> image = TiledSnapshot(m_viewer, m_pDecorations).grab();
        const QString path = stepFile(dir, base, i);
        if (!writePng(image.get(), path)) {
            failure = QCoreApplication::translate("ozmGUI::ViewExport", "Cannot write %1.").arg(path);
            break;
        }
    }
    m_pPlayback->showStep(int(wasAt));
    if (wasPlaying) m_pPlayback->togglePlay();
    return failure.isEmpty();
}

bool ViewExport::waitForStep(RayCaster::RingTexture3DCallback* ring, unsigned int step, double seconds)
{
    QElapsedTimer waited;
    waited.start();
    do {
        m_viewer.frame();
        if (ring == nullptr || ring->showsStep(step)) return true;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    } while (double(waited.elapsed()) < seconds * 1000.0);
    return false;
}

} // namespace ozmGUI
