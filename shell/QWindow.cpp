#include "shell/QWindow.h"

#include "shell/QViewer.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QShortcutEvent>

namespace ozmGUI {

QWindow::QWindow()
    : QMainWindow(nullptr, Qt::WindowFlags()), m_pViewer(nullptr), m_pTFEditor(nullptr),
      m_pTFTable(nullptr)
{
    // TODO(tf-editor wiring): create the transfer-function lookup table here.
}

QWindow::~QWindow()
{
    // TODO(tf-editor wiring): release and delete the lookup table here.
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

void QWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) close();
    // Every key ends here; the base class is not asked.
    event->accept();
}

bool QWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Shortcut &&
        static_cast<QShortcutEvent*>(event)->key() == QKeySequence(Qt::ALT | Qt::Key_E)) {
        close();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void QWindow::showTransferFunctionEditorWindow()
{
    // TODO(tf-editor wiring): create the editor on first use, hand it the histogram, size the
    // lookup table and the transfer-function texture from its canvas, then show it.
}

void QWindow::resetTransferFunctionEditorWindowPtr()
{
    // TODO(tf-editor wiring): forget the editor dialog without deleting it.
}

void QWindow::onUpdateTF()
{
    // TODO(tf-editor wiring): rasterise the trapezoids and hand the table to the ray caster.
}

} // namespace ozmGUI
