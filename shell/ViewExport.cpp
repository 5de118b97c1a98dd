#include "shell/ViewExport.h"

#include "shell/QPlaybackBar.h"
#include "shell/QViewer.h"
#include "shell/TiledSnapshot.h"
#include "streaming/RingTexture3DCallback.h"

#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

namespace ozmGUI {

namespace {

const int kStepDigits = 4;

QString tr(const char* text)
{
    return QCoreApplication::translate("ozmGUI::ViewExport", text);
}

} // namespace

bool ViewExport::writePng(const osg::Image* image, const QString& path, QString& error) const
{
    osgDB::ReaderWriter* png = osgDB::Registry::instance()->getReaderWriterForExtension("png");
    if (image == nullptr || png == nullptr) {
        error = image == nullptr ? tr("Cannot draw the picture for %1.").arg(path)
                                 : tr("Cannot write %1: no PNG writer.").arg(path);
        return false;
    }
    std::string reason;
    const bool written = ozmUtil::SafeFileWriter::writeFile(
        QFile::encodeName(path).toStdString(),
        [&](std::ostream& out) { return png->writeImage(*image, out).success(); }, reason, m_write);
    if (written) return true;
    // "cannot write PATH: why", as a sentence.
    error = QString::fromStdString(reason);
    if (!error.isEmpty()) error[0] = error[0].toUpper();
    error += QLatin1Char('.');
    return false;
}

ViewExport::ViewExport(QViewer& viewer, ViewDecorations* decorations, QPlaybackBar* playback)
    : m_viewer(viewer), m_pDecorations(decorations), m_pPlayback(playback)
{
}

bool ViewExport::saveImage(const QString& path, const QSize& size, QString& error)
{
    // The tiles show one step.
    const bool wasPlaying = m_pPlayback != nullptr && m_pPlayback->isPlaying();
    if (wasPlaying) m_pPlayback->togglePlay();
    osg::ref_ptr<osg::Image> image =
        TiledSnapshot(m_viewer, m_pDecorations).render(size.width(), size.height());
    if (wasPlaying) m_pPlayback->togglePlay();
    return writePng(image.get(), path, error);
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
            failure = tr("Step %1 did not load.").arg(i + 1);
            break;
        }
        osg::ref_ptr<osg::Image> image = TiledSnapshot(m_viewer, m_pDecorations).grab();
        if (!writePng(image.get(), stepFile(dir, base, i), failure)) break;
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
