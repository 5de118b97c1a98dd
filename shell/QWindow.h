#pragma once

#include <QMainWindow>

class QKeyEvent;
class TFLookupTable;

namespace ozmGUI {

class QTFEditorDialog;
class QViewer;

// The main window: hosts the viewer widget as its central widget and offers the File and
// Editors menus. Escape closes it, which ends the run.
class QWindow : public QMainWindow
{
    Q_OBJECT

public:
    QWindow();
    ~QWindow() override;

    // Lays the window out around the viewer and shows it; null only stores it.
    void setViewer(QViewer* viewer);
    QViewer* getViewer() const { return m_pViewer; }

    virtual void createMenus();

public slots:
    void showTransferFunctionEditorWindow();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Takes the Alt+E shortcut from the menu bar and the Exit action (see createMenus).
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void resetTransferFunctionEditorWindowPtr();
    void onUpdateTF();

private:
    QViewer* m_pViewer;
    // The transfer-function editor and its lookup table, wired in with the editor.
    QTFEditorDialog* m_pTFEditor;
    TFLookupTable* m_pTFTable;
};

} // namespace ozmGUI
