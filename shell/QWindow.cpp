#include "shell/QWindow.h"

#include "ozmConf/ConfigManager.h"
#include "ozmConf/DataTree.h"
#include "raycast/HistogramLoader.h"
#include "raycast/Raycaster.h"
#include "shell/QViewer.h"
#include "tfeditor/QTFEditorDialog.h"
#include "tfeditor/QTFEditorRenderArea.h"
#include "tfeditor/TFLookupTable.h"

#include <osg/Notify>

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcutEvent>
#include <QUndoStack>

namespace ozmGUI {

namespace {

const int kBytesPerTexel = 4;

} // namespace

QWindow::QWindow()
    : QMainWindow(nullptr, Qt::WindowFlags()), m_pViewer(nullptr), m_pTFEditor(nullptr), m_pTFTable(nullptr),
      m_bHistogramPending(false), m_bTFSizePending(false), m_bTreeTablePending(false),
      m_pLightingAction(nullptr)
{
    m_pTFTable = new TFLookupTable;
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
    // The tree's own table is loaded (hidden in the editor) once the data range is known.
    if (QFileInfo::exists(treeTransferFunctionPath())) {
        m_bTreeTablePending = true;
        ensureTFEditor();
    }
}

void QWindow::createMenus()
{
    QMenu* fileMenu = new QMenu(this);
    fileMenu->setTitle(tr("&File"));
    QMenu* editorsMenu = new QMenu(this);
    editorsMenu->setTitle(tr("&Editors"));

    addTransferFunctionActions(fileMenu);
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

    // Lighting on/off: unlit is the X-ray-like picture, and faster.
    QMenu* viewMenu = menuBar()->addMenu(tr("&View"));
    m_pLightingAction = viewMenu->addAction(tr("&Lighting"));
    m_pLightingAction->setCheckable(true);
    m_pLightingAction->setChecked(true);
    m_pLightingAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(m_pLightingAction, &QAction::toggled, this, [this](bool on) {
        if (RayCaster::Raycaster* rc = raycaster()) rc->setLighting(on);
    });
    // The configuration decides the start; the menu shows what the ray caster does.
    connect(viewMenu, &QMenu::aboutToShow, this, [this]() {
        if (RayCaster::Raycaster* rc = raycaster()) m_pLightingAction->setChecked(rc->getLighting());
    });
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

void QWindow::ensureTFEditor()
{
    if (m_pTFEditor == nullptr) {
        m_pTFEditor = new QTFEditorDialog(this);
        connect(m_pTFEditor, SIGNAL(updateTF()), this, SLOT(onUpdateTF()));
        m_pTFEditor->setFilePath(treeTransferFunctionPath());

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
}

void QWindow::showTransferFunctionEditorWindow()
{
    ensureTFEditor();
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
            m_pHistogram = loader->shareHistogram();
            m_pTFEditor->setHistogram(m_pHistogram ? m_pHistogram->data() : nullptr);
            m_bHistogramPending = false;
        }
    }
    if (m_bTFSizePending) {
        if (RayCaster::Raycaster* rc = raycaster()) {
            rc->setTransferFunctionSize(m_pTFEditor->getRenderArea()->width() * kBytesPerTexel);
            m_bTFSizePending = false;
            handOverDataRange();
            loadTreeTransferFunction();
            // A table that was there before the scene (the tree's own) reaches it now.
            if (!m_pTFEditor->trapezoids().empty()) onUpdateTF();
        }
    }
}

void QWindow::addTransferFunctionActions(QMenu* fileMenu)
{
    fileMenu->addAction(tr("&Save Transfer Function…"), this, SLOT(saveTransferFunction()));
    fileMenu->addAction(tr("&Load Transfer Function…"), this, SLOT(loadTransferFunction()));
    fileMenu->addSeparator();
}

QString QWindow::treeTransferFunctionPath()
{
    const QString relative = QStringLiteral("osgVelk/config/transfer.toml");
    const std::string root = ozmConf::DataTree::rootFromEnvironment();
    return root.empty() ? relative : QDir(QString::fromStdString(root)).filePath(relative);
}

void QWindow::saveTransferFunction()
{
    ensureTFEditor();
    m_pTFEditor->onSaveButtonClicked();
}

void QWindow::loadTransferFunction()
{
    ensureTFEditor();
    m_pTFEditor->onLoadButtonClicked();
}

void QWindow::handOverDataRange()
{
    ozmConf::Configuration* config = ozmConf::ConfigManager::instance(false)->getConfig();
    if (config == nullptr || m_pTFEditor == nullptr) return;
    float lo = 0.f, hi = 0.f;
    osg::Uniform* min = config->getUniform("FLOWFIELD_DATA_MIN");
    osg::Uniform* max = config->getUniform("FLOWFIELD_DATA_MAX");
    // The scene reports a missing or reversed range; the editor then keeps 0 to 1.
    if (min != nullptr && max != nullptr && min->get(lo) && max->get(hi)) m_pTFEditor->setDataRange(lo, hi);
}

void QWindow::loadTreeTransferFunction()
{
    if (!m_bTreeTablePending || m_pTFEditor == nullptr) return;
    m_bTreeTablePending = false;
    QString error;
    if (m_pTFEditor->loadTransferFunction(treeTransferFunctionPath(), error)) {
        // Where the session starts, not a step to undo.
        m_pTFEditor->undoStack()->clear();
    } else {
        osg::notify(osg::WARN) << "QWindow::loadTreeTransferFunction(): " << error.toStdString() << std::endl;
    }
}

bool QWindow::confirmTransferFunctionSaved()
{
    if (m_pTFEditor == nullptr || !m_pTFEditor->isModified()) return true;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Unsaved Transfer Function"),
        tr("The transfer function has changes that are not saved.\nSave them to %1?")
            .arg(QDir::toNativeSeparators(m_pTFEditor->filePath())),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save) return m_pTFEditor->saveWithMessage(m_pTFEditor->filePath());
    return answer == QMessageBox::Discard;
}

void QWindow::closeEvent(QCloseEvent* event)
{
    if (!confirmTransferFunctionSaved()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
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
    // The ray caster's image shows the table's buffer without a copy, and the draw thread reads
    // it when it uploads the texture. This slot writes it on the GUI thread without a lock:
    // that is safe because, with the viewer's CullDrawThreadPerContext model, frame() returns
    // only after the draw has finished, so no draw runs while a slot does; the new table is
    // uploaded in the next frame, as the image was marked dirty.
    if (m_pTFTable->rasterize(trapezoids) && rc != nullptr) {
        rc->setTransferFunction(m_pTFTable->data());
        // An edit is drawn at interactive quality, like a drag.
        if (m_pViewer != nullptr) m_pViewer->noteInteraction();
    }
}

} // namespace ozmGUI
