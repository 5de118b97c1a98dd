#pragma once

#include "convert/NetCdfVolumeSource.h"
#include "shell/DataSource.h"
#include "shell/Session.h"
#include "shell/StepTimes.h"
#include "shell/TerminalProgress.h"

#include <osg/Image>
#include <osg/Node>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <QColor>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <functional>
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
class QProgressBar;
class QToolButton;
class QTimer;
class QToolBar;
class TFLookupTable;

namespace RayCaster {
class Raycaster;
}

namespace ozmGUI {

class ClipHandles;
class QClipPanel;
class QSlicePanel;
class QDataPanel;
class QProbe;
class QConversion;
class QPlaybackBar;
class StreamReport;
class ViewDecorations;
class QTFEditorDialog;
class QViewer;
class ViewFile;

// The main window: hosts the viewer widget as its central widget and offers the File, View,
// Editors, Quantity and Help menus, a status bar (frame rate, step, data range, the last
// warning) and a log panel that shows what the program logs. Escape closes it, which ends the
// run.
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

    // Makes `requested` the data to show: a tree is opened at once, volume files are converted
    // into a tree in the cache first, on a thread of their own with the progress in the status
    // bar, and opened when that is done (true then means the conversion started). The camera is
    // kept when the new volume's box is the old one's. Before setViewer() the source is only
    // kept: setViewer() opens it before the window shows (and without one, the tree of
    // FARROW_FILE_PATH); a netCDF file of several volumes with no variable named asks the
    // variable chooser first, as openPaths() does, and after Cancel the window waits for data.
    // A velocity field named without a quantity shows its speed. False after a failure, which
    // the status bar and a message box name at once; the window stays usable.
    bool openData(const DataSource& requested);
    // Opens paths as the command line would, reporting what is wrong with them. A netCDF file
    // of several volumes, with no variable named, asks the variable chooser which one to open;
    // false after Cancel.
    bool openPaths(const QStringList& paths, const QString& variable = QString());
    // Which variable of `file` to open ("" for none); by default the variable dialog asks.
    using VariableChooser = std::function<QString(
        const QString& file, const std::vector<ozmTools::NetCdfVolumeSource::VolumeVariable>& variables)>;
    void setVariableChooser(VariableChooser chooser) { m_variableChooser = std::move(chooser); }
    // The name filters of File > Open: the volume files (ozmIO::VolumeSuffixes, in both cases),
    // then all files.
    static QString openFilter();
    // What to do with unsaved transfer-function changes when the window closes: Save, Discard
    // or Cancel, asked with `text` among the `offered` buttons; by default a message box asks.
    using UnsavedQuestion =
        std::function<QMessageBox::StandardButton(const QString& text, QMessageBox::StandardButtons offered)>;
    void setUnsavedQuestion(UnsavedQuestion question) { m_unsavedQuestion = std::move(question); }
    // What is on screen.
    const Session& getSession() const { return m_session; }
    const DataSource& getSource() const { return m_source; }
    // The data tree shown, or "" for the viewer's own (FARROW_FILE_PATH).
    const QString& getDataRoot() const { return m_sDataRoot; }

    // Writes the view as a PNG of `size` (drawn in tiles when larger than the view); a series
    // holds its step meanwhile. False when it could not be drawn or written, with the reason in
    // `error` when it is given.
    bool saveImageAs(const QString& path, const QSize& size, QString* error = nullptr);
    // The same picture of step `step` (0-based) of a series, once the step is on screen; the
    // series stays paused there. Step 0 of a single volume is the volume.
    bool saveStepImageAs(const QString& path, const QSize& size, unsigned int step, QString* error = nullptr);

    // The view on screen as a view file: the camera, the clip, the lighting, the background and
    // the editor's table (created for it when there is none yet).
    ViewFile captureView();
    // Lays `view` onto the data on screen. The clip is made for a volume of one size: for data
    // of another it is not applied, and `refused` says so. False when nothing is shown.
    bool applyView(const ViewFile& view, QString* refused = nullptr);
    // File > Save View… and Load View… without asking. Loading is false when the file cannot be
    // read or nothing is shown, with the reason in `message`; when the clip is refused it is
    // true, and `message` says why the clip was left.
    bool saveViewAs(const QString& path, QString* error = nullptr);
    bool loadViewFrom(const QString& path, QString* message = nullptr);
    // Where the view of the data on screen is kept (ViewFilePlace): offered by Save View,
    // restored on opening the same data.
    QString viewFilePath() const;
    void setBackground(const QColor& colour);
    const QColor& getBackground() const { return m_background; }

    // The editor dialog (null until it is first requested) and the lookup table it fills.
    QTFEditorDialog* getTFEditor() const { return m_pTFEditor; }
    QPlaybackBar* getPlaybackBar() const { return m_pPlaybackBar; }
    TFLookupTable* getTFTable() const { return m_pTFTable; }
    // The Clip panel (a dock, hidden at start; View > Clip shows it) and View > Reset Clip.
    QClipPanel* getClipPanel() const { return m_pClipPanel; }
    QSlicePanel* getSlicePanel() const { return m_pSlicePanel; }
    QAction* getResetClipAction() const { return m_pResetClipAction; }
    // The Data panel (a dock, hidden at start; View > Data shows it): the facts of the data on
    // screen, renewed when they change.
    QDataPanel* getDataPanel() const { return m_pDataPanel; }
    // The value under the cursor, shown in the status bar (null before setViewer()).
    QProbe* getProbe() const { return m_pProbe; }
    // The clip box's handles in the view, shown while the Clip panel is.
    ClipHandles* getClipHandles() const { return m_pClipHandles.get(); }
    // The Quantity menu: one checkable action a flow quantity (ozmFlow::FlowQuantity::all()'s
    // order, its name as the action's data), enabled while a velocity field is on screen.
    // Choosing one opens that quantity of the same files (converted once, then from the cache).
    QMenu* getQuantityMenu() const { return m_pQuantityMenu; }
    // Over the legend: the quantity's title, else the converted variable's name and units
    // ("temp (K)"); "" when the tree names neither.
    QString legendTitle() const;
    // The quantity on screen as the title and the legend name it ("Vorticity (1/s)"); "" when
    // the data is no velocity field.
    QString quantityTitle() const;

    // View > Vertical Exaggeration: the factor on the z spacing of the data on screen, shown at
    // once and saved in its tree's configuration (FLOWFIELD_VERTICAL_EXAGGERATION), so that
    // the tree opens with it next time. The view keeps its direction, the table, the lighting
    // and a series' step. A factor that is not a positive number a float can hold is refused,
    // as the converter refuses it; false then, and when nothing is shown or the configuration
    // cannot be written (the log says why).
    bool setVerticalExaggeration(double factor);
    // The factor of the data on screen (1 without data or key).
    double getVerticalExaggeration() const;

    // Where the data tree keeps its transfer function ("osgVelk/config/transfer.toml" under
    // FARROW_FILE_PATH): loaded at start when it is there, the first place Save offers.
    QString treeTransferFunctionPath() const;
    // The place of the transfer function of what is on screen, which Save and the quit prompt
    // offer: for volume files opened directly their own table (TransferFunctionPlace: beside the
    // files, else the user's data folder), not the cache's tree, which may be removed; for a
    // data tree its own.
    QString transferFunctionPath() const;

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
    // File > Save View… and File > Load View…
    void saveView();
    void loadView();
    // Help > Keys and Mouse.
    void showKeys();
    // A message of the log, on the window's thread: into the log panel, and a warning or an
    // error into the status bar too.
    void appendLog(int severity, const QString& message);

signals:
    // An opening asked for has ended: the data is on screen, or `reason` says why not.
    void dataOpened(bool ok, const QString& reason);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Files and folders dropped on the window open as from File > Open.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Takes the Alt+E shortcut from the menu bar and the Exit action (see createActions).
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closing with unsaved transfer-function changes asks first.
    void closeEvent(QCloseEvent* event) override;
    // Brings up, once the window is there, the boxes of failures that came before it showed.
    void showEvent(QShowEvent* event) override;

private slots:
    void resetTransferFunctionEditorWindowPtr();
    void onUpdateTF();
    // Refreshes the status bar.
    void updateStatus();
    void openRecent();
    void resetCamera();
    // View > View Angle… and View > Vertical Exaggeration > Other…
    void chooseFieldOfView();
    void chooseVerticalExaggeration();
    void chooseBackground();
    void setOutlineVisible(bool visible);
    void setAxesVisible(bool visible);
    void setLegendVisible(bool visible);
    void rebuildRecentMenu();
    // Stops the conversion running for the last opening, if there is one.
    void cancelConversion();
    // Brings up the boxes of failures that came before the window was shown.
    void presentPendingBoxes();

private:
    // The session's objects, or null while it has none (nothing opened, or the opening failed).
    HistogramLoader* histogramLoader() const;
    RayCaster::Raycaster* raycaster() const;
    // Hands the editor what the data on screen has: its histogram, and to the ray caster the
    // table size first and then the editor's table; a `table` given (the data's own, or the
    // tree's) is loaded on the way.
    void giveEditorTheScene(const QString& table);
    // Creates the editor (hidden) on first use.
    void ensureTFEditor();
    void addTransferFunctionActions(QMenu* fileMenu);
    // The data range of the configuration for the editor's axis, numbers and files; then the
    // tree's own table, laid onto that range.
    void handOverDataRange();
    void loadTreeTransferFunction(const QString& path);
    // Save / Discard / Cancel when the trapezoids differ from those saved; true to go on.
    bool confirmTransferFunctionSaved();
    void updateTitle();
    // The data's own view (viewFilePath()), when there is one, onto data just opened.
    void restoreView();
    // The Quantity menu's check and state follow the source on screen.
    void updateQuantityMenu();
    // Puts the decorations and the background into a scene that is new on screen.
    void decorateScene();
    // Opens the data tree `tree` ("" for FARROW_FILE_PATH's) in the session, as the data
    // `source` stands for, and reports a failure.
    bool showTree(const QString& tree, const DataSource& source);
    // showTree() without ending a conversion that runs (the early tree of a series is shown so).
    bool presentTree(const QString& tree, const DataSource& source);
    // The finished tree of the series shown early, at the step shown.
    bool showFinishedTree(const QString& tree);
    // Stops showing the early tree of a conversion that ended without its tree.
    void closeEarlyTree();
    // Volume files naming no variable, of which the first is a netCDF file of several volumes,
    // get the variable the chooser picks; false after Cancel. Other sources are kept as they are.
    bool askVariable(DataSource& source);
    // The status bar of a window that has no data and waits for some.
    void showWaitingForData();
    // The view's camera manipulator, statistics and on-screen help.
    void addViewHandlers();
    void createStatusBar();
    void createLogPanel();
    void createClipPanel();
    void createSlicePanel();
    void createDataPanel();
    // The Data panel's facts of what is on screen, when they have changed.
    void updateDataPanel();
    // The panel's clip to the ray caster on screen.
    void applyClip();
    void createPlaybackBar();
    // The status bar and a message box name what could not be opened and why (the reason's first
    // line is its first cause); the box does not block the window, but takes the keyboard. A box
    // of a failure before the window shows (the command line's data) comes up after the window,
    // over it.
    void showOpenError(const QString& what, const QString& reason);
    static void presentBox(QMessageBox* box);

    QViewer* m_pViewer;
    // The transfer-function editor and its lookup table, wired in with the editor.
    QTFEditorDialog* m_pTFEditor;
    TFLookupTable* m_pTFTable;
    // The histogram bins the editor's canvas draws from, shared with the loader that made them:
    // they outlive the loader, which the viewer deletes on reset().
    std::shared_ptr<std::vector<float>> m_pHistogram;
    // View > Lighting
    QAction* m_pLightingAction;
    // What is shown (NONE: the tree of FARROW_FILE_PATH).
    DataSource m_source;
    // What openData() was given before the viewer.
    DataSource m_startSource;
    // The data on screen.
    Session m_session;
    VariableChooser m_variableChooser;
    UnsavedQuestion m_unsavedQuestion;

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
    // View > Look Along: one action a preset, in ViewPreset::all()'s order.
    QList<QAction*> m_lPresetActions;
    QAction* m_pOrthographicAction;
    QAction* m_pFieldOfViewAction;
    QMenu* m_pExaggerationMenu;
    QMenu* m_pQuantityMenu = nullptr;
    osg::ref_ptr<ViewDecorations> m_pDecorations;
    // The scene the decorations were put into, to see when the viewer has a new one.
    osg::observer_ptr<osg::Node> m_pDecoratedScene;
    QColor m_background;
    QMenu* m_pViewMenu;

    QDockWidget* m_pLogDock;
    QDockWidget* m_pClipDock = nullptr;
    QClipPanel* m_pClipPanel = nullptr;
    // The Slice panel (a dock, hidden at start; View > Slice shows it).
    QDockWidget* m_pSliceDock = nullptr;
    QSlicePanel* m_pSlicePanel = nullptr;
    QDockWidget* m_pDataDock = nullptr;
    QDataPanel* m_pDataPanel = nullptr;
    QAction* m_pResetClipAction = nullptr;
    osg::ref_ptr<ClipHandles> m_pClipHandles;
    QPlainTextEdit* m_pLogView;
    QLabel* m_pMessageLabel;
    QLabel* m_pFrameRateLabel;
    QLabel* m_pStepLabel;
    QLabel* m_pRangeLabel;
    QLabel* m_pProbeLabel = nullptr;
    QProbe* m_pProbe = nullptr;
    QTimer* m_pStatusTimer;
    QProgressBar* m_pProgressBar;
    QToolButton* m_pCancelButton;
    // The conversion of the last opening, while it runs.
    QPointer<QConversion> m_pConversion;
    // The unfinished tree of that conversion, while it is on screen.
    QString m_sEarlyTree;
    // The conversion's progress also on the terminal the viewer was started from.
    TerminalProgress m_terminalProgress;
    QPlaybackBar* m_pPlaybackBar;
    QToolBar* m_pPlaybackToolBar;
    // The data's time of each step of the tree on screen, and what its stream does.
    StepTimes m_stepTimes;
    std::unique_ptr<StreamReport> m_pStreamReport;
    // Frame count and time of the last frame-rate reading.
    unsigned int m_uLastDrawCount;
    double m_fLastFrameTime;
    // The warnings and errors since the data was opened, for the report of a failure.
    QStringList m_lProblems;
    // Boxes of failures waiting for the window to show.
    QList<QPointer<QMessageBox>> m_lPendingBoxes;
    // Counts the openings asked for: a conversion that finishes after a later request opens
    // nothing.
    unsigned int m_uOpening;
};

} // namespace ozmGUI
