#pragma once

#include <QMainWindow>

#include <memory>
#include <vector>

class HistogramLoader;
class QAction;
class QCloseEvent;
class QEvent;
class QMenu;
class QKeyEvent;
class TFLookupTable;

namespace RayCaster {
class Raycaster;
}

namespace ozmGUI {

class QTFEditorDialog;
class QViewer;

// The main window: hosts the viewer widget as its central widget and offers the File,
// Editors and View menus. Escape closes it, which ends the run.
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

    // The editor dialog (null until it is first requested) and the lookup table it fills.
    QTFEditorDialog* getTFEditor() const { return m_pTFEditor; }
    TFLookupTable* getTFTable() const { return m_pTFTable; }

    // Where the data tree keeps its transfer function ("osgVelk/config/transfer.toml" under
    // FARROW_FILE_PATH): loaded at start when it is there, the first place Save offers.
    static QString treeTransferFunctionPath();

public slots:
    void showTransferFunctionEditorWindow();
    void saveTransferFunction();
    void loadTransferFunction();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Watches the viewer's paint events while the editor waits for what realisation creates,
    // and takes the Alt+E shortcut from the menu bar and the Exit action (see createMenus).
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closing with unsaved transfer-function changes asks first.
    void closeEvent(QCloseEvent* event) override;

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
    // Creates the editor (hidden) on first use.
    void ensureTFEditor();
    void addTransferFunctionActions(QMenu* fileMenu);
    // The data range of the configuration for the editor's axis, numbers and files; then the
    // tree's own table, laid onto that range.
    void handOverDataRange();
    void loadTreeTransferFunction();
    // Save / Discard / Cancel when the trapezoids differ from those saved; true to go on.
    bool confirmTransferFunctionSaved();

    QViewer* m_pViewer;
    // The transfer-function editor and its lookup table, wired in with the editor.
    QTFEditorDialog* m_pTFEditor;
    TFLookupTable* m_pTFTable;
    // The histogram bins the editor's canvas draws from, shared with the loader that made them:
    // they outlive the loader, which the viewer deletes on reset().
    std::shared_ptr<std::vector<float>> m_pHistogram;
    // The editor exists but the viewer had no histogram loader / ray caster to hand over to.
    bool m_bHistogramPending;
    bool m_bTFSizePending;
    // The tree's table waits for the data range, which comes with realisation.
    bool m_bTreeTablePending;
    // View > Lighting
    QAction* m_pLightingAction;
};

} // namespace ozmGUI
