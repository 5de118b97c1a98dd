#pragma once

#include "shell/DataSource.h"

#include <osg/Image>
#include <osg/Node>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <QColor>
#include <QMainWindow>

#include <memory>
#include <vector>

class HistogramLoader;
class QAction;
class QCloseEvent;
class QDockWidget;
class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTimer;
class QToolBar;
class TFLookupTable;

namespace RayCaster {
class Raycaster;
}

namespace ozmGUI {

class QPlaybackBar;
class ViewDecorations;
class QTFEditorDialog;
class QViewer;

// The main window: hosts the viewer widget as its central widget and offers the File, View,
// Editors and Help menus, a status bar (frame rate, step, data range, the last warning) and a
// log panel that shows what the program logs. Escape closes it, which ends the run.
class QWindow : public QMainWindow
{
    Q_OBJECT

public:
    QWindow();
    ~QWindow() override;

    // Lays the window out around the viewer and shows it; null only stores it.
    void setViewer(QViewer* viewer);
    QViewer* getViewer() const { return m_pViewer; }

    // The actions first (createActions), then the menus that hold them.
    virtual void createActions();
    virtual void createMenus();

    // Makes `source` the data to show: a tree is taken as it is, volume files are converted
    // into a tree in the cache first (with a progress dialog). Before the viewer's first frame
    // the data is only handed to it (its first frame shows it); afterwards the scene is
    // replaced in the running viewer, which keeps the camera when the new volume's box is the
    // old one's. False after a failure, which a message box names; the window stays usable.
    bool openData(const DataSource& source);
    const DataSource& getSource() const { return m_source; }
    // The data tree shown, or "" for the viewer's own (FARROW_FILE_PATH).
    const QString& getDataRoot() const { return m_sDataRoot; }

    // Writes the view as a PNG of `size` (drawn in tiles when larger than the view); a series
    // holds its step meanwhile. False when it could not be drawn or written.
    bool saveImageAs(const QString& path, const QSize& size);

    // Every key and mouse action of the program, as (key, what it does), for Help > Keys and
    // Mouse and the view's on-screen help (h).
    static QList<QPair<QString, QString>> keyBindings();

    // Most recent first; each entry is what fromPaths() takes, the variable as "--var=NAME".
    static QList<QStringList> recentEntries();

    // The editor dialog (null until it is first requested) and the lookup table it fills.
    QTFEditorDialog* getTFEditor() const { return m_pTFEditor; }
    QPlaybackBar* getPlaybackBar() const { return m_pPlaybackBar; }
    TFLookupTable* getTFTable() const { return m_pTFTable; }

    // Where the data tree keeps its transfer function ("osgVelk/config/transfer.toml" under
    // FARROW_FILE_PATH): loaded at start when it is there, the first place Save offers.
    QString treeTransferFunctionPath() const;

public slots:
    void showTransferFunctionEditorWindow();
    void saveTransferFunction();
    void loadTransferFunction();
    // File > Open…: volume files (several for a series), or a file inside a data tree.
    void openFiles();
    // File > Open Data Tree…
    void openTree();
    // File > Save Image…: the view as it is, as a PNG of the view's size or one chosen first.
    void saveImage();
    // File > Export Animation…: one PNG per step of the series, numbered, into a folder.
    void exportAnimation();
    // Help > Keys and Mouse.
    void showKeys();
    // A message of the log, on the window's thread: into the log panel, and a warning or an
    // error into the status bar too.
    void appendLog(int severity, const QString& message);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Files and folders dropped on the window open as from File > Open.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Watches the viewer's paint events while the editor waits for what realisation creates,
    // and takes the Alt+E shortcut from the menu bar and the Exit action (see createMenus).
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closing with unsaved transfer-function changes asks first.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void resetTransferFunctionEditorWindowPtr();
    void onUpdateTF();
    // Refreshes the status bar; after the first frame of new data, reports a failure to build
    // its scene.
    void updateStatus();
    void openRecent();
    void resetCamera();
    void chooseBackground();
    void setOutlineVisible(bool visible);
    void setAxesVisible(bool visible);
    void setLegendVisible(bool visible);
    void rebuildRecentMenu();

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
    void updateTitle();
    // Puts the decorations and the background into a scene that is new on screen.
    void decorateScene();
    // Builds the scene of `tree` and puts it in place of the running viewer's.
    void replaceScene(const QString& tree);
    // Opens paths as the command line would, reporting what is wrong with them.
    bool openPaths(const QStringList& paths, const QString& variable = QString());
    static void addRecent(const DataSource& source);
    // Draws one frame and returns it, or null when the view drew nothing.
    osg::ref_ptr<osg::Image> grabView();
    // Draws frames until the ring shows `step` (0-based), at most `seconds` long.
    bool waitForStep(unsigned int step, double seconds);
    // The view's camera manipulator, statistics and on-screen help.
    void addViewHandlers();
    void createStatusBar();
    void createLogPanel();
    void createPlaybackBar();
    // A message box naming what could not be opened and why; it does not block the window.
    void showOpenError(const QString& what, const QString& reason);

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
    // What is shown (NONE: the tree of FARROW_FILE_PATH).
    DataSource m_source;

    QString m_sDataRoot;

    QAction* m_pOpenAction;
    QAction* m_pOpenTreeAction;
    QMenu* m_pRecentMenu;
    QAction* m_pSaveImageAction;
    QAction* m_pExportAction;
    QAction* m_pExitAction;
    QAction* m_pEditorAction;
    QAction* m_pLogAction;
    QAction* m_pOutlineAction;
    QAction* m_pAxesAction;
    QAction* m_pLegendAction;
    QAction* m_pResetCameraAction;
    QAction* m_pBackgroundAction;
    osg::ref_ptr<ViewDecorations> m_pDecorations;
    // The scene the decorations were put into, to see when the viewer has a new one.
    osg::observer_ptr<osg::Node> m_pDecoratedScene;
    QColor m_background;
    QMenu* m_pViewMenu;

    QDockWidget* m_pLogDock;
    QPlainTextEdit* m_pLogView;
    QLabel* m_pMessageLabel;
    QLabel* m_pFrameRateLabel;
    QLabel* m_pStepLabel;
    QLabel* m_pRangeLabel;
    QTimer* m_pStatusTimer;
    QPlaybackBar* m_pPlaybackBar;
    QToolBar* m_pPlaybackToolBar;
    // Frame count and time of the last frame-rate reading.
    unsigned int m_uLastDrawCount;
    double m_fLastFrameTime;
    // The warnings and errors since the data was opened, for the report of a failure.
    QStringList m_lProblems;
    // The first frame of the current data has not been checked for a failure yet.
    bool m_bCheckPending;
};

} // namespace ozmGUI
