#pragma once

#include "shell/DataSource.h"

#include <QMainWindow>

class HistogramLoader;
class QEvent;
class QKeyEvent;
class TFLookupTable;

namespace RayCaster {
class Raycaster;
}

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

    // Makes `source` the data to show: a tree is taken as it is, volume files are converted
    // into a tree in the cache first (with a progress dialog). Called before setViewer(), the
    // viewer's first frame then shows it. False after a failure, which a message box names;
    // the window stays usable.
    bool openData(const DataSource& source);
    const DataSource& getSource() const { return m_source; }

    // The editor dialog (null until it is first requested) and the lookup table it fills.
    QTFEditorDialog* getTFEditor() const { return m_pTFEditor; }
    TFLookupTable* getTFTable() const { return m_pTFTable; }

public slots:
    void showTransferFunctionEditorWindow();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Watches the viewer's paint events while the editor waits for what realisation creates,
    // and takes the Alt+E shortcut from the menu bar and the Exit action (see createMenus).
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void resetTransferFunctionEditorWindowPtr();
    void onUpdateTF();

private:
    // The viewer's objects, or null while it has none (not realised, or realisation failed).
    HistogramLoader* histogramLoader() const;
    RayCaster::Raycaster* raycaster() const;
    // Hands the editor what the viewer could not give it yet: the histogram once there is a
    // loader, the table size once there is a ray caster.
    void catchUpWithViewer();
    void updateTitle();
    // A message box naming what could not be opened and why; it does not block the window.
    void showOpenError(const QString& what, const QString& reason);

    QViewer* m_pViewer;
    // The transfer-function editor and its lookup table, wired in with the editor.
    QTFEditorDialog* m_pTFEditor;
    TFLookupTable* m_pTFTable;
    // The editor exists but the viewer had no histogram loader / ray caster to hand over to.
    bool m_bHistogramPending;
    bool m_bTFSizePending;
    // What is shown (NONE: the tree of FARROW_FILE_PATH).
    DataSource m_source;
};

} // namespace ozmGUI
