#include "shell/QWindow.h"

#include "raycast/HistogramLoader.h"
#include "raycast/Raycaster.h"
#include "shell/DataCache.h"
#include "shell/QViewer.h"
#include "tfeditor/QTFEditorDialog.h"
#include "tfeditor/QTFEditorRenderArea.h"
#include "tfeditor/TFLookupTable.h"

#include <QAction>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QShortcutEvent>

#include <cstdlib>
#include <thread>

namespace ozmGUI {

namespace {

const int kBytesPerTexel = 4;

} // namespace

QWindow::QWindow()
    : QMainWindow(nullptr, Qt::WindowFlags()), m_pViewer(nullptr), m_pTFEditor(nullptr), m_pTFTable(nullptr),
      m_bHistogramPending(false), m_bTFSizePending(false)
{
    m_pTFTable = new TFLookupTable;
    updateTitle();
}

QWindow::~QWindow()
{
    if (m_pTFTable != nullptr) {
        m_pTFTable->release();
        delete m_pTFTable;
        m_pTFTable = nullptr;
    }
}

void QWindow::setViewer(QViewer* viewer)
{
    m_pViewer = viewer;
    if (m_pViewer == nullptr) return;
    setCentralWidget(m_pViewer);
    setGeometry(m_pViewer->geometry());
    createMenus();
    showNormal();
}

void QWindow::createMenus()
{
    QMenu* fileMenu = new QMenu(this);
    fileMenu->setTitle(tr("&File"));
    QMenu* editorsMenu = new QMenu(this);
    editorsMenu->setTitle(tr("&Editors"));

    QAction* exitAction = fileMenu->addAction(tr("E&xit"), this, SLOT(close()));
    exitAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_E));
    menuBar()->addMenu(fileMenu);
    // Alt+E is also the mnemonic of "&Editors"; the shortcut map then calls it ambiguous and
    // neither exits nor reliably opens the menu. Exit is the documented meaning, so both
    // receivers of the ambiguous shortcut pass it to close().
    exitAction->installEventFilter(this);
    menuBar()->installEventFilter(this);

    QAction* editorAction = editorsMenu->addAction(tr("&Transfer Function Editor"), this,
                                                   SLOT(showTransferFunctionEditorWindow()));
    editorAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    menuBar()->addMenu(editorsMenu);
}

bool QWindow::openData(const DataSource& source)
{
    if (source.isEmpty()) return true;
    QString tree;
    if (source.kind() == DataSource::TREE) {
        tree = source.paths().front();
    } else {
        const DataCache cache;
        QString error;
        if (cache.has(source)) {
            cache.convert(source, DataCache::Progress(), tree, error);
        } else {
            QProgressDialog progress(tr("Converting %1…").arg(source.displayName()), QString(), 0,
                                     int(source.paths().size()), isVisible() ? this : nullptr);
            progress.setWindowTitle(tr("Opening - velk"));
            progress.setMinimumDuration(0);
            progress.setValue(0);
            // The conversion runs beside the event loop, so the window keeps repainting.
            QEventLoop loop;
            QPointer<QProgressDialog> dialog(&progress);
            bool ok = false;
            std::thread worker([&] {
                ok = cache.convert(
                    source,
                    [&](unsigned int done, unsigned int total, const QString& file) {
                        QMetaObject::invokeMethod(
                            &loop,
                            [dialog, done, total, file] {
                                if (dialog == nullptr) return;
                                dialog->setMaximum(int(total));
                                dialog->setValue(int(done));
                                if (!file.isEmpty())
                                    dialog->setLabelText(
                                        tr("Converting %1…").arg(QFileInfo(file).fileName()));
                            },
                            Qt::QueuedConnection);
                    },
                    tree, error);
                QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
            });
            loop.exec();
            worker.join();
            if (!ok) tree.clear();
        }
        if (tree.isEmpty()) {
            showOpenError(source.displayName(), error);
            return false;
        }
    }
    // The stored way a tree is read: every part of the scene finds its files under it.
    setenv("FARROW_FILE_PATH", QFile::encodeName(tree).constData(), 1);
    m_source = source;
    updateTitle();
    return true;
}

void QWindow::updateTitle()
{
    const QString name = m_source.displayName();
    setWindowTitle(name.isEmpty() ? QStringLiteral("velk") : tr("%1 - velk").arg(name));
}

void QWindow::showOpenError(const QString& what, const QString& reason)
{
    QMessageBox* box = new QMessageBox(QMessageBox::Critical, tr("Cannot open - velk"),
                                       tr("Cannot open %1.").arg(what), QMessageBox::Ok, this);
    box->setInformativeText(reason);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void QWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) close();
    // Every key ends here; the base class is not asked.
    event->accept();
}

HistogramLoader* QWindow::histogramLoader() const
{
    return m_pViewer != nullptr ? m_pViewer->getHistogramLoader() : nullptr;
}

RayCaster::Raycaster* QWindow::raycaster() const
{
    return m_pViewer != nullptr ? m_pViewer->getRaycaster() : nullptr;
}

void QWindow::showTransferFunctionEditorWindow()
{
    if (m_pTFEditor == nullptr) {
        m_pTFEditor = new QTFEditorDialog(this);
        connect(m_pTFEditor, SIGNAL(updateTF()), this, SLOT(onUpdateTF()));

        const QTFEditorRenderArea* canvas = m_pTFEditor->getRenderArea();
        const float width = float(canvas->width());
        const float height = float(canvas->height());
        // The ray caster may still show the table's buffer, and resizing replaces it: a table
        // already sized for this canvas (by an editor that was forgotten) is kept.
        if (m_pTFTable->width() != width || m_pTFTable->height() != height) {
            m_pTFTable->resize(width, height);
        }
        m_bHistogramPending = true;
        m_bTFSizePending = true;
    }
    // Before the first frame, or after a failed realisation, the viewer has no histogram
    // loader or ray caster: the editor opens without a histogram. If the viewer is realised
    // later, the histogram and the table size are handed over right after that frame, so the
    // editor fills in by itself and the ray caster knows the size before any table reaches it.
    catchUpWithViewer();
    if (m_pViewer != nullptr && (m_bHistogramPending || m_bTFSizePending)) {
        m_pViewer->installEventFilter(this);
    }
    m_pTFEditor->showNormal();
}

bool QWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Shortcut &&
        static_cast<QShortcutEvent*>(event)->key() == QKeySequence(Qt::ALT | Qt::Key_E)) {
        close();
        return true;
    }
    // Each paint of the viewer runs one frame, and the first frame realises it (or fails to,
    // for good): the paint after that finds the viewer in its final state.
    if (m_pViewer != nullptr && watched == m_pViewer && event->type() == QEvent::Paint &&
        m_pViewer->getFrameStamp() != nullptr && m_pViewer->getFrameStamp()->getFrameNumber() > 0) {
        catchUpWithViewer();
        m_pViewer->removeEventFilter(this);
    }
    return QMainWindow::eventFilter(watched, event);
}

void QWindow::catchUpWithViewer()
{
    if (m_pTFEditor == nullptr) return;
    if (m_bHistogramPending) {
        if (HistogramLoader* loader = histogramLoader()) {
            // A null histogram is ignored by the dialog, which then shows none.
            m_pTFEditor->setHistogram(loader->getHistogram());
            m_bHistogramPending = false;
        }
    }
    if (m_bTFSizePending) {
        if (RayCaster::Raycaster* rc = raycaster()) {
            rc->setTransferFunctionSize(m_pTFEditor->getRenderArea()->width() * kBytesPerTexel);
            m_bTFSizePending = false;
        }
    }
}

void QWindow::resetTransferFunctionEditorWindowPtr()
{
    // The dialog stays alive (it is a child of the window); onUpdateTF() ignores it from now on.
    m_pTFEditor = nullptr;
}

void QWindow::onUpdateTF()
{
    // Only the current editor drives the table: a forgotten one would otherwise be read
    // through a null pointer, or have another dialog's trapezoids applied in its name.
    if (m_pTFEditor == nullptr) return;
    if (sender() != nullptr && sender() != m_pTFEditor) return;

    // The ray caster learns the table size before it is given its first table.
    catchUpWithViewer();
    RayCaster::Raycaster* rc = raycaster();

    const std::vector<QTFEditTrapezoid*>& trapezoids = m_pTFEditor->trapezoids();
    if (trapezoids.empty()) {
        if (rc != nullptr) rc->resetTransferFunction();
        return;
    }
    if (m_pTFTable->rasterize(trapezoids) && rc != nullptr) {
        rc->setTransferFunction(m_pTFTable->data());
    }
}

} // namespace ozmGUI
