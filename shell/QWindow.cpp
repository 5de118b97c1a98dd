#include "shell/QWindow.h"

#include "convert/Hdf5VolumeSource.h"
#include "convert/NetCdfVolumeSource.h"
#include "convert/VolumeConverter.h"
#include "flow/FlowQuantity.h"
#include "ozmConf/ConfigManager.h"
#include "ozmConf/DataTree.h"
#include "ozmUtil/SimulationStamp.h"
#include "raycast/HistogramLoader.h"
#include "raycast/Raycaster.h"
#include "raycast/SceneBuilder.h"
#include "readers/VolumeSuffixes.h"
#include "shell/ClipHandles.h"
#include "shell/ConfigKeyWriter.h"
#include "shell/DataCache.h"
#include "shell/DataFacts.h"
#include "shell/KeyBindings.h"
#include "shell/NotifyRouter.h"
#include "shell/QClipPanel.h"
#include "shell/QConversion.h"
#include "shell/QDataPanel.h"
#include "shell/QImageSizeDialog.h"
#include "shell/QPlaybackBar.h"
#include "shell/QProbe.h"
#include "shell/QSlicePanel.h"
#include "shell/QVariableDialog.h"
#include "shell/QViewer.h"
#include "shell/RecentFiles.h"
#include "shell/StreamReport.h"
#include "shell/Trackball.h"
#include "shell/TransferFunctionPlace.h"
#include "shell/VectorFieldProbe.h"
#include "shell/ViewDecorations.h"
#include "shell/ViewExport.h"
#include "shell/ViewFile.h"
#include "shell/ViewFilePlace.h"
#include "shell/ViewHelpHandler.h"
#include "shell/ViewStatsHandler.h"
#include "streaming/RingTexture3DCallback.h"
#include "tfeditor/DialogFolders.h"
#include "tfeditor/QTFEditorDialog.h"
#include "tfeditor/QTFEditorRenderArea.h"
#include "tfeditor/TFLookupTable.h"

#include <osg/Notify>

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScrollArea>
#include <QShortcutEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QUrl>

#include <osg/ApplicationUsage>
#include <osg/OperationThread>
#include <osg/Uniform>
#include <osg/Viewport>
#include <osgGA/CameraManipulator>
#include <osgGA/TrackballManipulator>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <iostream>
#include <set>

#include <unistd.h>

namespace ozmGUI {

namespace {

const int kBytesPerTexel = 4;
// Status refreshes per second, and the lines a failure report quotes at most.
const int kStatusIntervalMs = 100;
const int kReportedProblems = 8;
// Lines the log panel keeps.
const int kLogLines = 5000;
// The progress bar's width in the status bar.
const int kProgressWidth = 240;
// The file dialogs of File > Open (volume files, data trees) start where the last one was left.
const QString kOpenDialog = QStringLiteral("open");

// Runs a function in the viewer's update traversal.
class UpdateOperation : public osg::Operation
{
public:
    explicit UpdateOperation(std::function<void()> run)
        : osg::Operation("velk window update", true), m_run(std::move(run))
    {
    }
    void operator()(osg::Object*) override { m_run(); }

private:
    std::function<void()> m_run;
};

double nowSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString severityName(int severity)
{
    return severity <= osg::FATAL  ? QStringLiteral("error")
           : severity == osg::WARN ? QStringLiteral("warning")
                                   : QString();
}

// View > Vertical Exaggeration's factors, and the range the dialog offers.
const double kExaggerationPresets[] = {1.0, 2.0, 5.0, 10.0, 100.0, 1000.0};
const double kMinExaggeration = 0.001;
const double kMaxExaggeration = 1e6;
const char* const kExaggerationKey = "FLOWFIELD_VERTICAL_EXAGGERATION";

// The Quantity menu's names, in FlowQuantity::all()'s order.
QString quantityLabel(ozmFlow::FlowQuantity::Kind kind)
{
    switch (kind) {
    case ozmFlow::FlowQuantity::Speed: return QWindow::tr("Speed");
    case ozmFlow::FlowQuantity::U: return QWindow::tr("u");
    case ozmFlow::FlowQuantity::V: return QWindow::tr("v");
    case ozmFlow::FlowQuantity::W: return QWindow::tr("w");
    case ozmFlow::FlowQuantity::Vorticity: return QWindow::tr("Vorticity");
    case ozmFlow::FlowQuantity::Helicity: return QWindow::tr("Helicity");
    case ozmFlow::FlowQuantity::Divergence: return QWindow::tr("Divergence");
    case ozmFlow::FlowQuantity::QCriterion: return QWindow::tr("Q-criterion");
    case ozmFlow::FlowQuantity::Lambda2: return QWindow::tr("λ2");
    }
    return QString();
}

} // namespace

QWindow::QWindow()
    : QMainWindow(nullptr, Qt::WindowFlags()), m_pViewer(nullptr), m_pTFEditor(nullptr), m_pTFTable(nullptr),
      m_pLightingAction(nullptr), m_pOpenAction(nullptr), m_pOpenTreeAction(nullptr), m_pRecentMenu(nullptr),
      m_pSaveImageAction(nullptr), m_pExportAction(nullptr), m_pExitAction(nullptr), m_pEditorAction(nullptr),
      m_pLogAction(nullptr), m_pOutlineAction(nullptr), m_pAxesAction(nullptr), m_pLegendAction(nullptr),
      m_pResetCameraAction(nullptr), m_pBackgroundAction(nullptr), m_pOrthographicAction(nullptr),
      m_pFieldOfViewAction(nullptr), m_pExaggerationMenu(nullptr), m_pDecorations(new ViewDecorations),
      m_background(51, 51, 51), m_pViewMenu(nullptr), m_pLogDock(nullptr), m_pLogView(nullptr),
      m_pMessageLabel(nullptr), m_pFrameRateLabel(nullptr), m_pStepLabel(nullptr), m_pRangeLabel(nullptr),
      m_pStatusTimer(nullptr), m_pProgressBar(nullptr), m_pCancelButton(nullptr),
      m_terminalProgress(std::cout, isatty(STDOUT_FILENO) == 1), m_pPlaybackBar(nullptr),
      m_pPlaybackToolBar(nullptr), m_uLastDrawCount(0), m_fLastFrameTime(0.0), m_uOpening(0)
{
    m_pTFTable = new TFLookupTable;
    m_pStreamReport = std::make_unique<StreamReport>();
    updateTitle();
    setAcceptDrops(true);
    createLogPanel();
    createClipPanel();
    createSlicePanel();
    createDataPanel();
    // What the program logs reaches the window from whichever thread logged it.
    if (NotifyRouter* router = NotifyRouter::instance()) {
        QPointer<QWindow> self(this);
        router->setSink([self](osg::NotifySeverity severity, const std::string& message) {
            // Said on the window's own thread (opening data, a slot): shown at once, so a report
            // that follows it is not overwritten by it later.
            QMetaObject::invokeMethod(
                self.data(),
                [self, severity, text = QString::fromStdString(message)] {
                    if (self != nullptr) self->appendLog(int(severity), text);
                },
                Qt::AutoConnection);
        });
    }
}

QWindow::~QWindow()
{
    // The dock hides while the base class closes the window, after this class's members are gone.
    if (m_pClipDock != nullptr) disconnect(m_pClipDock, nullptr, this, nullptr);
    if (m_pSlicePanel != nullptr) disconnect(m_pSlicePanel, nullptr, this, nullptr);
    if (NotifyRouter* router = NotifyRouter::instance()) router->setSink(NotifyRouter::Sink());
    if (m_pTFTable != nullptr) {
        m_pTFTable->release();
        delete m_pTFTable;
        m_pTFTable = nullptr;
    }
}

void QWindow::setViewer(QViewer* viewer)
{
    m_pViewer = viewer;
    m_session.setViewer(viewer);
    if (m_pViewer == nullptr) return;
    m_pViewer->setRealizedCallback([self = QPointer<QWindow>(this)] {
        if (self != nullptr && !self->m_lPendingBoxes.isEmpty())
            QMetaObject::invokeMethod(self, "presentPendingBoxes", Qt::QueuedConnection);
    });
    // An empty view (no data yet, a conversion running, a failure) has the background the data
    // is drawn on, not the library's own.
    m_pViewer->getCamera()->setClearColor(osg::Vec4(float(m_background.redF()), float(m_background.greenF()),
                                                    float(m_background.blueF()), 1.f));
    setCentralWidget(m_pViewer);
    setGeometry(m_pViewer->geometry());
    createActions();
    createPlaybackBar();
    createMenus();
    createStatusBar();
    addViewHandlers();
    // Each frame's update (on this thread, inside the frame call) decorates a scene that is new,
    // so even the first frame of a scene shows its box and legend.
    QPointer<QWindow> self(this);
    m_pViewer->addUpdateOperation(new UpdateOperation([self] {
        if (self != nullptr) self->decorateScene();
    }));
    // The data is on screen (or its failure known) before the window shows: the first frame
    // draws it.
    DataSource start = m_startSource;
    m_startSource = DataSource();
    if (start.isEmpty()) {
        showTree(QString(), start);
    } else if (askVariable(start)) {
        openData(start);
    } else {
        // The command line's netCDF file of several volumes, and the chooser cancelled.
        showWaitingForData();
    }
    showNormal();
    // The keys (Space, the arrows) work at once, without a click into the view first.
    m_pViewer->setFocus(Qt::OtherFocusReason);
}

void QWindow::addViewHandlers()
{
    m_pViewer->setCameraManipulator(new Trackball);
    m_pViewer->addEventHandler(new ViewStatsHandler);
    // Before the camera: a press on a handle drags the face, not the view.
    m_pViewer->addEventHandler(m_pClipHandles.get());
    // The on-screen help (h) lists the program's own keys and mouse actions, those of
    // Help > Keys and Mouse; the trackball, the statistics and the help add none of their own.
    osg::ref_ptr<osg::ApplicationUsage> usage = new osg::ApplicationUsage;
    usage->setApplicationName("velk");
    for (const auto& binding : KeyBindings::list())
        usage->addKeyboardMouseBinding(binding.first.toStdString(), binding.second.toStdString());
    m_pViewer->addEventHandler(new ViewHelpHandler(usage.get()));
}

void QWindow::createActions()
{
    m_pOpenAction = new QAction(tr("&Open…"), this);
    m_pOpenAction->setShortcut(QKeySequence::Open);
    connect(m_pOpenAction, SIGNAL(triggered()), this, SLOT(openFiles()));
    m_pOpenTreeAction = new QAction(tr("Open &Data Tree…"), this);
    m_pOpenTreeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    connect(m_pOpenTreeAction, SIGNAL(triggered()), this, SLOT(openTree()));
    m_pSaveImageAction = new QAction(tr("&Save Image…"), this);
    m_pSaveImageAction->setShortcut(QKeySequence::Save);
    connect(m_pSaveImageAction, SIGNAL(triggered()), this, SLOT(saveImage()));
    m_pExportAction = new QAction(tr("Export &Animation…"), this);
    connect(m_pExportAction, SIGNAL(triggered()), this, SLOT(exportAnimation()));

    m_pExitAction = new QAction(tr("E&xit"), this);
    m_pExitAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_E));
    connect(m_pExitAction, SIGNAL(triggered()), this, SLOT(close()));
    // Alt+E is also the mnemonic of "&Editors"; the shortcut map then calls it ambiguous and
    // neither exits nor reliably opens the menu. Exit is the documented meaning, so both
    // receivers of the ambiguous shortcut pass it to close().
    m_pExitAction->installEventFilter(this);
    menuBar()->installEventFilter(this);

    m_pEditorAction = new QAction(tr("&Transfer Function Editor"), this);
    m_pEditorAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(m_pEditorAction, SIGNAL(triggered()), this, SLOT(showTransferFunctionEditorWindow()));

    m_pOutlineAction = new QAction(tr("&Bounding Box"), this);
    m_pOutlineAction->setCheckable(true);
    m_pOutlineAction->setChecked(m_pDecorations->isOutlineVisible());
    connect(m_pOutlineAction, SIGNAL(toggled(bool)), this, SLOT(setOutlineVisible(bool)));
    m_pAxesAction = new QAction(tr("&Axes"), this);
    m_pAxesAction->setCheckable(true);
    m_pAxesAction->setChecked(m_pDecorations->isAxesVisible());
    connect(m_pAxesAction, SIGNAL(toggled(bool)), this, SLOT(setAxesVisible(bool)));
    m_pLegendAction = new QAction(tr("Colour &Legend"), this);
    m_pLegendAction->setCheckable(true);
    m_pLegendAction->setChecked(m_pDecorations->isLegendVisible());
    connect(m_pLegendAction, SIGNAL(toggled(bool)), this, SLOT(setLegendVisible(bool)));
    m_pResetCameraAction = new QAction(tr("&Reset Camera"), this);
    m_pResetCameraAction->setShortcut(QKeySequence(Qt::Key_R));
    connect(m_pResetCameraAction, SIGNAL(triggered()), this, SLOT(resetCamera()));
    // The standard views; ±z looks with +y up, the others with +z up.
    const struct
    {
        RayCaster::ViewPreset::Preset preset;
        const char* text;
        const char* name;
        QKeySequence key;
    } presets[] = {
        {RayCaster::ViewPreset::PlusX, QT_TR_NOOP("Along +&X"), "viewAlongPlusX", QKeySequence(Qt::Key_X)},
        {RayCaster::ViewPreset::MinusX, QT_TR_NOOP("Along -X"), "viewAlongMinusX",
         QKeySequence(Qt::SHIFT | Qt::Key_X)},
        {RayCaster::ViewPreset::PlusY, QT_TR_NOOP("Along +&Y"), "viewAlongPlusY", QKeySequence(Qt::Key_Y)},
        {RayCaster::ViewPreset::MinusY, QT_TR_NOOP("Along -Y"), "viewAlongMinusY",
         QKeySequence(Qt::SHIFT | Qt::Key_Y)},
        {RayCaster::ViewPreset::PlusZ, QT_TR_NOOP("Along +&Z"), "viewAlongPlusZ", QKeySequence(Qt::Key_Z)},
        {RayCaster::ViewPreset::MinusZ, QT_TR_NOOP("Along -Z"), "viewAlongMinusZ",
         QKeySequence(Qt::SHIFT | Qt::Key_Z)},
        {RayCaster::ViewPreset::Isometric, QT_TR_NOOP("&Isometric"), "viewIsometric",
         QKeySequence(Qt::Key_I)},
    };
    for (const auto& p : presets) {
        auto* action = new QAction(tr(p.text), this);
        action->setObjectName(QString::fromLatin1(p.name));
        action->setShortcut(p.key);
        const RayCaster::ViewPreset::Preset preset = p.preset;
        connect(action, &QAction::triggered, this, [this, preset]() {
            if (m_pViewer != nullptr) m_pViewer->showPreset(preset);
        });
        m_lPresetActions << action;
    }
    m_pOrthographicAction = new QAction(tr("&Orthographic"), this);
    m_pOrthographicAction->setObjectName(QStringLiteral("orthographic"));
    m_pOrthographicAction->setCheckable(true);
    m_pOrthographicAction->setShortcut(QKeySequence(Qt::Key_O));
    connect(m_pOrthographicAction, &QAction::toggled, this, [this](bool on) {
        if (m_pViewer != nullptr) m_pViewer->setOrthographic(on);
    });
    m_pFieldOfViewAction = new QAction(tr("View &Angle…"), this);
    connect(m_pFieldOfViewAction, SIGNAL(triggered()), this, SLOT(chooseFieldOfView()));
    m_pBackgroundAction = new QAction(tr("Bac&kground Colour…"), this);
    connect(m_pBackgroundAction, SIGNAL(triggered()), this, SLOT(chooseBackground()));

    // Lighting on/off: unlit is the X-ray-like picture, and faster.
    m_pLightingAction = new QAction(tr("&Lighting"), this);
    m_pLightingAction->setCheckable(true);
    m_pLightingAction->setChecked(true);
    m_pLightingAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(m_pLightingAction, &QAction::toggled, this, [this](bool on) {
        if (RayCaster::Raycaster* rc = raycaster()) rc->setLighting(on);
    });

    m_pLogAction = m_pLogDock->toggleViewAction();
    m_pLogAction->setText(tr("&Log"));
    m_pLogAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
}

void QWindow::createMenus()
{
    QMenu* fileMenu = new QMenu(this);
    fileMenu->setTitle(tr("&File"));
    fileMenu->addAction(m_pOpenAction);
    fileMenu->addAction(m_pOpenTreeAction);
    m_pRecentMenu = fileMenu->addMenu(tr("Open &Recent"));
    connect(m_pRecentMenu, SIGNAL(aboutToShow()), this, SLOT(rebuildRecentMenu()));
    rebuildRecentMenu();
    fileMenu->addSeparator();
    fileMenu->addAction(m_pSaveImageAction);
    fileMenu->addAction(m_pExportAction);
    fileMenu->addSeparator();
    fileMenu->addAction(tr("Save &View…"), this, SLOT(saveView()));
    fileMenu->addAction(tr("Loa&d View…"), this, SLOT(loadView()));
    fileMenu->addSeparator();
    addTransferFunctionActions(fileMenu);
    fileMenu->addAction(m_pExitAction);
    menuBar()->addMenu(fileMenu);

    m_pViewMenu = new QMenu(this);
    m_pViewMenu->setTitle(tr("&View"));
    m_pViewMenu->addAction(m_pOutlineAction);
    m_pViewMenu->addAction(m_pAxesAction);
    m_pViewMenu->addAction(m_pLegendAction);
    m_pViewMenu->addAction(m_pLightingAction);
    // The configuration decides the start; the menu shows what the ray caster does.
    connect(m_pViewMenu, &QMenu::aboutToShow, this, [this]() {
        if (RayCaster::Raycaster* rc = raycaster()) m_pLightingAction->setChecked(rc->getLighting());
        // The factor belongs to the data on screen.
        if (m_pExaggerationMenu != nullptr) m_pExaggerationMenu->setEnabled(m_session.isShown());
    });
    m_pViewMenu->addSeparator();
    m_pViewMenu->addAction(m_pResetCameraAction);
    QMenu* presetMenu = m_pViewMenu->addMenu(tr("Look Alon&g"));
    presetMenu->addActions(m_lPresetActions);
    m_pViewMenu->addAction(m_pOrthographicAction);
    m_pViewMenu->addAction(m_pFieldOfViewAction);
    m_pExaggerationMenu = m_pViewMenu->addMenu(tr("&Vertical Exaggeration"));
    m_pExaggerationMenu->setObjectName(QStringLiteral("verticalExaggerationMenu"));
    auto* exaggerations = new QActionGroup(this);
    for (const double factor : kExaggerationPresets) {
        QAction* action = m_pExaggerationMenu->addAction(tr("%1×").arg(factor));
        action->setCheckable(true);
        action->setData(factor);
        exaggerations->addAction(action);
        connect(action, &QAction::triggered, this, [this, factor]() { setVerticalExaggeration(factor); });
    }
    m_pExaggerationMenu->addSeparator();
    m_pExaggerationMenu->addAction(tr("&Other…"), this, SLOT(chooseVerticalExaggeration()));
    // The factor on screen is checked, if it is one of the presets.
    connect(m_pExaggerationMenu, &QMenu::aboutToShow, this, [this, exaggerations]() {
        const double shown = getVerticalExaggeration();
        for (QAction* action : exaggerations->actions())
            action->setChecked(std::abs(action->data().toDouble() - shown) < 1e-6 * shown);
    });
    m_pViewMenu->addAction(m_pBackgroundAction);
    m_pViewMenu->addSeparator();
    QAction* dataAction = m_pDataDock->toggleViewAction();
    dataAction->setText(tr("&Data"));
    m_pViewMenu->addAction(dataAction);
    QAction* clipAction = m_pClipDock->toggleViewAction();
    clipAction->setText(tr("&Clip"));
    m_pViewMenu->addAction(clipAction);
    m_pViewMenu->addAction(m_pResetClipAction);
    QAction* sliceAction = m_pSliceDock->toggleViewAction();
    sliceAction->setText(tr("&Slice"));
    m_pViewMenu->addAction(sliceAction);
    QMenu* slicesMenu = m_pViewMenu->addMenu(tr("Slice Pla&nes"));
    slicesMenu->addActions(m_pSlicePanel->getActions());
    m_pViewMenu->addSeparator();
    m_pViewMenu->addAction(m_pPlaybackToolBar->toggleViewAction());
    m_pViewMenu->addAction(m_pLogAction);
    menuBar()->addMenu(m_pViewMenu);

    QMenu* editorsMenu = new QMenu(this);
    editorsMenu->setTitle(tr("&Editors"));
    editorsMenu->addAction(m_pEditorAction);
    menuBar()->addMenu(editorsMenu);

    // A velocity field's quantities; the source on screen says which one is shown.
    m_pQuantityMenu = new QMenu(this);
    m_pQuantityMenu->setTitle(tr("&Quantity"));
    m_pQuantityMenu->setObjectName(QStringLiteral("quantityMenu"));
    auto* quantities = new QActionGroup(this);
    for (const ozmFlow::FlowQuantity::Kind kind : ozmFlow::FlowQuantity::all()) {
        const QString name = QString::fromStdString(ozmFlow::FlowQuantity::name(kind));
        QAction* action = m_pQuantityMenu->addAction(quantityLabel(kind));
        action->setCheckable(true);
        action->setData(name);
        quantities->addAction(action);
        connect(action, &QAction::triggered, this, [this, name]() {
            if (m_source.quantity().isEmpty() || m_source.quantity() == name) return;
            openData(m_source.withQuantity(name));
            // Until the new quantity is shown (or its conversion fails), the menu shows the one
            // on screen.
            updateQuantityMenu();
        });
    }
    menuBar()->addMenu(m_pQuantityMenu);
    updateQuantityMenu();

    QMenu* helpMenu = new QMenu(this);
    helpMenu->setTitle(tr("&Help"));
    helpMenu->addAction(tr("&Keys and Mouse"), this, SLOT(showKeys()));
    menuBar()->addMenu(helpMenu);
}

void QWindow::createStatusBar()
{
    m_pMessageLabel = new QLabel(this);
    m_pMessageLabel->setObjectName(QStringLiteral("statusMessage"));
    m_pMessageLabel->setTextFormat(Qt::PlainText);
    m_pStepLabel = new QLabel(this);
    m_pStepLabel->setObjectName(QStringLiteral("statusStep"));
    m_pRangeLabel = new QLabel(this);
    m_pRangeLabel->setObjectName(QStringLiteral("statusRange"));
    m_pFrameRateLabel = new QLabel(this);
    m_pFrameRateLabel->setObjectName(QStringLiteral("statusFrameRate"));
    // A conversion's progress: the file read and how many are done.
    m_pProgressBar = new QProgressBar(this);
    m_pProgressBar->setObjectName(QStringLiteral("statusProgress"));
    m_pProgressBar->setMaximumWidth(kProgressWidth);
    m_pProgressBar->hide();
    m_pCancelButton = new QToolButton(this);
    m_pCancelButton->setObjectName(QStringLiteral("statusCancel"));
    m_pCancelButton->setText(tr("Cancel"));
    m_pCancelButton->setToolTip(tr("Stop converting; the view keeps what it shows"));
    m_pCancelButton->hide();
    connect(m_pCancelButton, &QToolButton::clicked, this, &QWindow::cancelConversion);
    m_pProbeLabel = new QLabel(this);
    m_pProbeLabel->setObjectName(QStringLiteral("statusProbe"));
    m_pProbeLabel->setTextFormat(Qt::PlainText);
    m_pProbe = new QProbe(
        m_pViewer, [this] { return raycaster(); }, this);
    connect(m_pProbe, &QProbe::textChanged, m_pProbeLabel, &QLabel::setText);
    statusBar()->addWidget(m_pMessageLabel, 1);
    statusBar()->addPermanentWidget(m_pProbeLabel);
    statusBar()->addPermanentWidget(m_pProgressBar);
    statusBar()->addPermanentWidget(m_pCancelButton);
    statusBar()->addPermanentWidget(m_pStepLabel);
    statusBar()->addPermanentWidget(m_pRangeLabel);
    statusBar()->addPermanentWidget(m_pFrameRateLabel);

    m_pStatusTimer = new QTimer(this);
    connect(m_pStatusTimer, SIGNAL(timeout()), this, SLOT(updateStatus()));
    m_pStatusTimer->start(kStatusIntervalMs);
    m_fLastFrameTime = nowSeconds();
}

void QWindow::createPlaybackBar()
{
    m_pPlaybackBar = new QPlaybackBar(this);
    m_pPlaybackToolBar = new QToolBar(tr("Playback"), this);
    m_pPlaybackToolBar->setObjectName(QStringLiteral("playbackToolBar"));
    m_pPlaybackToolBar->setMovable(false);
    m_pPlaybackToolBar->addWidget(m_pPlaybackBar);
    m_pPlaybackToolBar->toggleViewAction()->setText(tr("&Playback Controls"));
    addToolBar(Qt::BottomToolBarArea, m_pPlaybackToolBar);
    // Shown once a series is on screen.
    m_pPlaybackToolBar->hide();
    m_pViewer->setWindowKeys({Qt::Key_Space, Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End,
                              Qt::Key_Plus, Qt::Key_Minus, Qt::Key_Equal});
}

void QWindow::createLogPanel()
{
    m_pLogView = new QPlainTextEdit(this);
    m_pLogView->setObjectName(QStringLiteral("logView"));
    m_pLogView->setReadOnly(true);
    m_pLogView->setMaximumBlockCount(kLogLines);
    m_pLogView->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_pLogDock = new QDockWidget(tr("Log"), this);
    m_pLogDock->setObjectName(QStringLiteral("logDock"));
    m_pLogDock->setWidget(m_pLogView);
    addDockWidget(Qt::BottomDockWidgetArea, m_pLogDock);
    m_pLogDock->hide();
}

void QWindow::createDataPanel()
{
    m_pDataPanel = new QDataPanel(this);
    m_pDataPanel->setObjectName(QStringLiteral("dataPanel"));
    m_pDataDock = new QDockWidget(tr("Data"), this);
    m_pDataDock->setObjectName(QStringLiteral("dataDock"));
    // The notes of a conversion can be long: the panel scrolls rather than cut them off.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_pDataPanel);
    m_pDataDock->setWidget(scroll);
    addDockWidget(Qt::RightDockWidgetArea, m_pDataDock);
    m_pDataDock->hide();
}

void QWindow::updateDataPanel()
{
    QList<DataFacts::Fact> facts;
    RayCaster::Raycaster* rc = raycaster();
    ozmConf::Configuration* config = m_session.getConfig();
    if (rc != nullptr && config != nullptr && m_pViewer != nullptr && m_pViewer->getSceneData() != nullptr) {
        const QString tree = !m_sDataRoot.isEmpty() ? m_sDataRoot : qEnvironmentVariable("FARROW_FILE_PATH");
        // Files opened are named ("first … last" for a series); a tree opened is the tree.
        const bool files = m_source.kind() == DataSource::VOLUMES;
        facts =
            DataFacts::collect(*config, *rc, files ? m_source.displayName() : QString(), tree, m_stepTimes);
    }
    const QList<DataFacts::Fact>& shown = m_pDataPanel->getFacts();
    const bool same = std::equal(facts.begin(), facts.end(), shown.begin(), shown.end(),
                                 [](const DataFacts::Fact& a, const DataFacts::Fact& b) {
                                     return a.name == b.name && a.text == b.text;
                                 });
    if (!same) m_pDataPanel->setFacts(facts);
}

void QWindow::createClipPanel()
{
    m_pClipPanel = new QClipPanel(this);
    m_pClipPanel->setObjectName(QStringLiteral("clipPanel"));
    m_pClipDock = new QDockWidget(tr("Clip"), this);
    m_pClipDock->setObjectName(QStringLiteral("clipDock"));
    m_pClipDock->setWidget(m_pClipPanel);
    addDockWidget(Qt::RightDockWidgetArea, m_pClipDock);
    m_pClipDock->hide();
    connect(m_pClipPanel, &QClipPanel::clipChanged, this, &QWindow::applyClip);
    m_pClipHandles = new ClipHandles;
    // A face dragged in the view moves the panel's bound, and the ray caster's.
    m_pClipHandles->setMoved([this](const RayCaster::ClipRegion& clip) {
        m_pClipPanel->setClip(clip);
        applyClip();
    });
    connect(m_pClipDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        m_pClipHandles->setVisible(visible && m_pClipPanel->isAvailable());
        if (m_pViewer != nullptr) m_pViewer->requestRedraw();
    });
    m_pResetClipAction = new QAction(tr("Reset Cl&ip"), this);
    connect(m_pResetClipAction, &QAction::triggered, m_pClipPanel, &QClipPanel::reset);
}

void QWindow::createSlicePanel()
{
    m_pSlicePanel = new QSlicePanel(this);
    m_pSlicePanel->setObjectName(QStringLiteral("slicePanel"));
    m_pSliceDock = new QDockWidget(tr("Slice"), this);
    m_pSliceDock->setObjectName(QStringLiteral("sliceDock"));
    m_pSliceDock->setWidget(m_pSlicePanel);
    addDockWidget(Qt::RightDockWidgetArea, m_pSliceDock);
    m_pSliceDock->hide();
    // The keys work with the panel hidden.
    addActions(m_pSlicePanel->getActions());
    connect(m_pSlicePanel, &QSlicePanel::slicesChanged, this, [this]() {
        if (m_pViewer != nullptr) m_pViewer->requestRedraw();
    });
}

void QWindow::applyClip()
{
    RayCaster::Raycaster* rc = raycaster();
    if (rc == nullptr) return;
    rc->setClip(m_pClipPanel->getClip());
    if (rc->getExtents() != nullptr) m_pClipHandles->setClip(rc->getClip(), *rc->getExtents());
}

void QWindow::appendLog(int severity, const QString& message)
{
    const QString text = message.trimmed();
    if (text.isEmpty()) return;
    const QString kind = severityName(severity);
    m_pLogView->appendPlainText(kind.isEmpty() ? text : kind + QStringLiteral(": ") + text);
    if (kind.isEmpty()) return;
    m_lProblems << text;
    if (m_pMessageLabel != nullptr) {
        // One line in the status bar; the panel has the rest.
        m_pMessageLabel->setText(kind + QStringLiteral(": ") + text.section('\n', 0, 0));
        m_pMessageLabel->setToolTip(text);
    }
}

void QWindow::updateStatus()
{
    if (m_pViewer == nullptr) return;

    // Frames the view actually drew since the last reading: frames on demand skip a still view,
    // so the frame number would count the skipped ones too.
    const double now = nowSeconds();
    if (now - m_fLastFrameTime >= 1.0) {
        const unsigned int drawn = m_pViewer->getDrawCount();
        const double rate = double(drawn - m_uLastDrawCount) / (now - m_fLastFrameTime);
        m_pFrameRateLabel->setText(tr("%1 fps").arg(rate, 0, 'f', rate < 10.0 ? 1 : 0));
        m_uLastDrawCount = drawn;
        m_fLastFrameTime = now;
    }

    // The playback controls follow the clock of the scene on screen, for a series.
    auto* stamp = dynamic_cast<ozmUtil::SimulationStamp*>(m_pViewer->getFrameStamp());
    const bool series = stamp != nullptr && stamp->stepCount() > 1 && m_pViewer->getSceneData() != nullptr;
    if (m_pPlaybackBar->getClock() != (series ? stamp : nullptr)) {
        m_pPlaybackBar->setClock(series ? stamp : nullptr);
        m_pPlaybackToolBar->setVisible(series);
    }
    m_pPlaybackBar->refresh();
    if (series) {
        QString text =
            tr("Step %1 / %2").arg(m_pPlaybackBar->currentStep() + 1).arg(m_pPlaybackBar->stepCount());
        if (!m_stepTimes.isEmpty())
            text += QStringLiteral(", ") + m_stepTimes.label(m_pPlaybackBar->currentStep());
        // What the stream does: waiting for a late file, and the steps it had to skip.
        RayCaster::Raycaster* rc = raycaster();
        const RayCaster::RingTexture3DCallback* ring = rc != nullptr ? rc->getRingCallback() : nullptr;
        // The slider marks the steps the ring holds (it repaints only when they change).
        m_pPlaybackBar->setResidentSteps(ring != nullptr ? ring->getResidentSteps()
                                                         : std::set<unsigned int>());
        if (ring != nullptr) {
            const RayCaster::StreamStatistics stream = ring->getStatistics();
            if (stream.waiting) text += tr(", waiting for data");
            if (stream.stepsSkipped > 0) text += tr(", %1 skipped").arg(stream.stepsSkipped);
            // Playing: running, with steps ahead (a series that does not loop stops at its end).
            const bool playing = stamp->getState() == ozmUtil::SimulationStamp::RUNNING &&
                                 (stamp->isLooping() || stamp->getStep() + 1 < stamp->stepCount());
            m_pStreamReport->update(stream, playing);
        }
        m_pStepLabel->setText(text);
        m_pStepLabel->setToolTip(m_pStreamReport->text().empty()
                                     ? QString()
                                     : tr("Stream: %1").arg(QString::fromStdString(m_pStreamReport->text())));
    } else {
        // A single volume with a time of its own shows it.
        m_pStepLabel->setText(m_pViewer->getSceneData() != nullptr && m_stepTimes.size() == 1
                                  ? m_stepTimes.label(0)
                                  : QString());
        m_pStepLabel->setToolTip(QString());
    }
    float lo = 0.f, hi = 0.f;
    if (m_pViewer->getSceneData() != nullptr && m_session.getDataRange(lo, hi)) {
        m_pRangeLabel->setText(tr("Data %1 … %2").arg(double(lo), 0, 'g', 4).arg(double(hi), 0, 'g', 4));
    } else {
        m_pRangeLabel->clear();
    }
    // A series' spacing and the GPU's share follow the first step and the first frame.
    updateDataPanel();
}

bool QWindow::openData(const DataSource& requested)
{
    DataSource source = requested;
    if (m_pViewer == nullptr) {
        // Opened when the viewer comes, before the window shows.
        m_startSource = source;
        return true;
    }
    if (source.isEmpty()) return true;
    m_lProblems.clear();
    if (source.kind() == DataSource::TREE) return showTree(source.paths().front(), source);
    // A velocity field shows its speed first; the Quantity menu offers the rest.
    if (source.quantity().isEmpty() && VectorFieldProbe::isVectorField(source))
        source = source.withQuantity(
            QString::fromStdString(ozmFlow::FlowQuantity::name(ozmFlow::FlowQuantity::Speed)));

    // A conversion still running is overtaken: only the last request opens.
    const unsigned int request = ++m_uOpening;
    cancelConversion();
    const DataCache cache;
    if (cache.has(source)) return showTree(cache.treeFor(source), source);

    m_pMessageLabel->setText(tr("Converting %1…").arg(source.displayName()));
    m_pMessageLabel->setToolTip(QString());
    m_pProgressBar->setRange(0, int(source.paths().size()));
    m_pProgressBar->setValue(0);
    m_pProgressBar->setFormat(tr("%p%"));
    m_pProgressBar->show();
    m_pCancelButton->show();
    auto* conversion = new QConversion(source, cache, this);
    m_pConversion = conversion;
    connect(
        conversion, &QConversion::progressed, this,
        [this, request](int done, int total, const QString& file) {
            if (request != m_uOpening) return;
            m_pProgressBar->setRange(0, total);
            m_pProgressBar->setValue(done);
            if (!file.isEmpty())
                m_pMessageLabel->setText(tr("Converting %1…").arg(QFileInfo(file).fileName()));
            m_terminalProgress.update(done, total,
                                      QFile::encodeName(QFileInfo(file).fileName()).toStdString());
        },
        Qt::QueuedConnection);
    connect(
        conversion, &QConversion::earlyTree, this,
        [this, request, source](const QString& tree) {
            if (request != m_uOpening) return;
            // The series plays while it is converted; the progress and Cancel stay.
            if (presentTree(tree, source)) m_sEarlyTree = tree;
        },
        Qt::QueuedConnection);
    connect(
        conversion, &QConversion::finished, this,
        [this, request, conversion, source](bool ok, const QString& tree, const QString& error) {
            const bool cancelled = conversion->wasCancelled();
            const QString early = conversion->earlyTreeFolder();
            conversion->deleteLater();
            if (request != m_uOpening) {
                DataCache::releaseEarlyTree(early);
                return;
            }
            m_terminalProgress.finish();
            m_pProgressBar->hide();
            m_pCancelButton->hide();
            m_pMessageLabel->clear();
            if (cancelled) {
                // The view keeps what it had (an early tree is gone with the conversion);
                // nothing went wrong.
                closeEarlyTree();
                m_pMessageLabel->setText(tr("Opening %1 cancelled.").arg(source.displayName()));
                updateQuantityMenu();
                emit dataOpened(false, m_pMessageLabel->text());
                return;
            }
            if (!ok) {
                // The view keeps what it had.
                closeEarlyTree();
                showOpenError(source.displayName(), error);
                emit dataOpened(false, error);
                return;
            }
            if (!m_sEarlyTree.isEmpty()) {
                showFinishedTree(tree);
                DataCache::releaseEarlyTree(early);
                return;
            }
            showTree(tree, source);
            DataCache::releaseEarlyTree(early);
        },
        Qt::QueuedConnection);
    conversion->start();
    return true;
}

void QWindow::cancelConversion()
{
    if (m_pConversion != nullptr) m_pConversion->cancel();
    m_terminalProgress.finish();
    // The unfinished tree goes with its conversion.
    closeEarlyTree();
}

void QWindow::closeEarlyTree()
{
    if (m_sEarlyTree.isEmpty()) return;
    if (m_sDataRoot == m_sEarlyTree) {
        m_session.close();
        m_sDataRoot.clear();
        m_stepTimes = StepTimes();
        m_pPlaybackBar->setStepTimes(m_stepTimes);
        m_pStreamReport->reset();
        updateTitle();
    }
    m_sEarlyTree.clear();
}

bool QWindow::showFinishedTree(const QString& tree)
{
    // The finished tree in place of the early one, at the step shown, as the user set it up:
    // the same box, so the camera stays; the data range and histogram become the whole series'.
    RayCaster::Raycaster* rc = raycaster();
    const bool lighting = rc == nullptr || rc->getLighting();
    const ozmUtil::SimulationStamp* clock = m_session.getClock();
    const unsigned int step = clock != nullptr ? clock->getStep() : 0;
    const bool paused = clock != nullptr && clock->getState() == ozmUtil::SimulationStamp::PAUSED;
    m_sEarlyTree.clear();
    m_sDataRoot = tree;
    const Session::Status status = m_session.open(QFile::encodeName(tree).toStdString());
    const ozmUtil::SimulationStamp* opened = m_session.getClock();
    m_stepTimes =
        status.isOk() && m_session.getConfig() != nullptr
            ? StepTimes::fromConfig(*m_session.getConfig(), opened != nullptr ? opened->stepCount() : 1u)
            : StepTimes();
    m_pPlaybackBar->setStepTimes(m_stepTimes);
    m_pStreamReport->reset();
    updateTitle();
    if (m_pTFEditor != nullptr) giveEditorTheScene(QString());
    if (RayCaster::Raycaster* shown = raycaster()) shown->setLighting(lighting);
    if (ozmUtil::SimulationStamp* restarted = m_session.getClock(); restarted != nullptr) {
        if (step > 0) restarted->seekToStep(step);
        if (paused) restarted->pause();
    }
    if (!status.isOk()) {
        QStringList reasons;
        for (const std::string& message : status.messages)
            reasons << QString::fromStdString(message);
        if (reasons.isEmpty()) reasons << tr("The scene could not be built.");
        showOpenError(m_source.displayName(), reasons.mid(0, kReportedProblems).join('\n'));
    }
    return status.isOk();
}

bool QWindow::showTree(const QString& tree, const DataSource& source)
{
    ++m_uOpening;
    cancelConversion();
    m_pProgressBar->hide();
    m_pCancelButton->hide();
    return presentTree(tree, source);
}

bool QWindow::presentTree(const QString& tree, const DataSource& source)
{
    // "" is the tree of FARROW_FILE_PATH, or relative paths when it is not set.
    const std::string root =
        tree.isEmpty() ? ozmConf::DataTree::rootFromEnvironment() : QFile::encodeName(tree).toStdString();
    m_sDataRoot = tree;
    m_source = source;
    const Session::Status status = m_session.open(root);
    const ozmUtil::SimulationStamp* clock = m_session.getClock();
    m_stepTimes =
        status.isOk() && m_session.getConfig() != nullptr
            ? StepTimes::fromConfig(*m_session.getConfig(), clock != nullptr ? clock->stepCount() : 1u)
            : StepTimes();
    m_pPlaybackBar->setStepTimes(m_stepTimes);
    m_pStreamReport->reset();
    // The recent files keep paths and variable, not a raw layout, without which raw files open as
    // nothing: those are left out.
    if (!source.isEmpty() && source.rawLayout().isEmpty()) RecentFiles::add(source);
    updateTitle();
    updateQuantityMenu();
    // The editor, if there is one, gets the new histogram and gives its table to the new ray
    // caster; the data's own table (volume files' beside them, which wins over the one in the
    // cache's tree) or the tree's, when there is one, takes the place of the last one.
    QString table = TransferFunctionPlace::existing(m_source);
    if (table.isEmpty() && QFileInfo::exists(treeTransferFunctionPath())) table = treeTransferFunctionPath();
    if (!table.isEmpty()) ensureTFEditor();
    if (m_pTFEditor != nullptr) {
        giveEditorTheScene(table);
        m_pTFEditor->setFilePath(transferFunctionPath());
    }
    // The user's data folder, offered when the files' own cannot be written, is there for the
    // dialogs.
    if (m_source.kind() == DataSource::VOLUMES &&
        transferFunctionPath() == TransferFunctionPlace::inDataFolder(m_source))
        QDir().mkpath(QFileInfo(transferFunctionPath()).absolutePath());
    if (status.isOk()) {
        restoreView();
        emit dataOpened(true, QString());
        return true;
    }

    // A run without any data named (no PATH, no FARROW_FILE_PATH) is no failure: the view
    // waits for data to be opened.
    const bool named = !source.isEmpty() || qEnvironmentVariableIsSet("FARROW_FILE_PATH");
    if (!named && status.stage == RayCaster::SceneBuilder::NO_CONFIG) {
        showWaitingForData();
        emit dataOpened(false, m_pMessageLabel->text());
        return false;
    }
    const QString what =
        !source.isEmpty() ? source.displayName() : tr("the data tree %1").arg(QString::fromStdString(root));
    QStringList reasons;
    for (const std::string& message : status.messages)
        reasons << QString::fromStdString(message);
    if (reasons.isEmpty()) reasons << tr("The scene could not be built.");
    showOpenError(what, reasons.mid(0, kReportedProblems).join('\n'));
    emit dataOpened(false, tr("Cannot open %1: %2").arg(what, reasons.front()));
    return false;
}

void QWindow::showWaitingForData()
{
    m_pMessageLabel->setText(
        tr("No data: open volume files or a data tree with File > Open…, or drop them on the window."));
    m_pMessageLabel->setToolTip(QString());
}

void QWindow::decorateScene()
{
    const QSize device = m_pViewer->getDeviceSize();
    m_pDecorations->setViewSize(device.width(), device.height());
    m_pDecorations->setPixelRatio(float(m_pViewer->devicePixelRatioF()));
    // A series' box takes its first step's spacing once that step is read: the handles follow.
    if (RayCaster::Raycaster* shown = raycaster(); shown != nullptr && shown->getExtents() != nullptr)
        m_pClipHandles->setClip(shown->getClip(), *shown->getExtents());
    if (m_pViewer->getSceneData() == nullptr || m_pViewer->getSceneData() == m_pDecoratedScene.get()) return;
    osg::Group* group = m_pViewer->getSceneData()->asGroup();
    RayCaster::Raycaster* rc = raycaster();
    m_pDecoratedScene = m_pViewer->getSceneData();
    if (group == nullptr || rc == nullptr) return;
    float lo = 0.f, hi = 1.f;
    if (ozmConf::Configuration* config = m_session.getConfig()) {
        if (osg::Uniform* u = config->getUniform("FLOWFIELD_DATA_MIN")) u->get(lo);
        if (osg::Uniform* u = config->getUniform("FLOWFIELD_DATA_MAX")) u->get(hi);
    }
    // The legend's text is drawn in the scene-graph library's built-in font, of ASCII glyphs.
    m_pDecorations->setTitle(
        legendTitle().replace(QStringLiteral("λ2"), QStringLiteral("lambda2")).toStdString());
    m_pDecorations->attach(group, rc->getRootNode(), rc->getTransferFunctionTexture(), lo, hi);
    // The clip stays for data of the same size; the panel's bounds follow the new volume.
    m_pClipPanel->setVolume(rc->getVolumeDims(), rc->getDataSpacing());
    m_pClipPanel->setAvailable(rc->canClip());
    m_pClipHandles->setVisible(rc->canClip() && m_pClipDock->isVisible());
    rc->setClip(m_pClipPanel->getClip());
    // The planes stay for data of the same size, as the clip does.
    m_pSlicePanel->setRaycaster(rc);
    group->addChild(m_pClipHandles->getNode());
    m_pViewer->getCamera()->setClearColor(osg::Vec4(float(m_background.redF()), float(m_background.greenF()),
                                                    float(m_background.blueF()), 1.f));
}

bool QWindow::saveImageAs(const QString& path, const QSize& size, QString* error)
{
    if (m_pViewer == nullptr) return false;
    QString reason;
    // The clip's handles are for the hand, not for the picture.
    const bool handles = m_pClipHandles->isVisible();
    m_pClipHandles->setVisible(false);
    const bool saved =
        ViewExport(*m_pViewer, m_pDecorations.get(), m_pPlaybackBar).saveImage(path, size, reason);
    m_pClipHandles->setVisible(handles);
    if (error != nullptr) *error = reason;
    return saved;
}

bool QWindow::saveStepImageAs(const QString& path, const QSize& size, unsigned int step, QString* error)
{
    if (m_pViewer == nullptr) return false;
    // The bar takes the series' clock with the status, which a run without a window has not
    // refreshed yet.
    updateStatus();
    const unsigned int steps = std::max(1u, m_pPlaybackBar->stepCount());
    if (step >= steps) {
        if (error != nullptr)
            *error = tr("There is no step %1: the data has %n step(s).", nullptr, int(steps)).arg(step + 1);
        return false;
    }
    if (steps > 1) {
        if (m_pPlaybackBar->isPlaying()) m_pPlaybackBar->togglePlay();
        m_pPlaybackBar->showStep(int(step));
        RayCaster::Raycaster* rc = raycaster();
        ViewExport wait(*m_pViewer, m_pDecorations.get(), m_pPlaybackBar);
        if (!wait.waitForStep(rc != nullptr ? rc->getRingCallback() : nullptr, step,
                              ViewExport::kStepWaitSeconds)) {
            if (error != nullptr) *error = tr("Step %1 did not load.").arg(step + 1);
            return false;
        }
    }
    return saveImageAs(path, size, error);
}

ViewFile QWindow::captureView()
{
    ViewFile view;
    if (m_pViewer != nullptr) {
        m_pViewer->getCameraView(view.eye, view.centre, view.up);
        view.orthographic = m_pViewer->isOrthographic();
        view.fieldOfView = m_pViewer->getFieldOfView();
    }
    if (RayCaster::Raycaster* rc = raycaster()) {
        view.volumeSize = rc->getVolumeDims();
        view.lighting = rc->getLighting();
    }
    view.clip = m_pClipPanel->getClip();
    view.hasSlices = true;
    view.slices = m_pSlicePanel->getState();
    view.background = m_background;
    ensureTFEditor();
    view.hasTable = true;
    view.table = m_pTFEditor->function();
    return view;
}

bool QWindow::applyView(const ViewFile& view, QString* refused)
{
    RayCaster::Raycaster* rc = raycaster();
    if (m_pViewer == nullptr || rc == nullptr || !m_session.isShown()) return false;
    m_pViewer->setFieldOfView(view.fieldOfView);
    m_pOrthographicAction->setChecked(view.orthographic);
    m_pViewer->setOrthographic(view.orthographic);
    m_pViewer->setCameraView(view.eye, view.centre, view.up);
    rc->setLighting(view.lighting);
    m_pLightingAction->setChecked(view.lighting);
    setBackground(view.background);
    if (view.hasTable) {
        ensureTFEditor();
        m_pTFEditor->setFunction(view.table, tr("View"));
    }
    if (view.fitsVolume(rc->getVolumeDims())) {
        // The panel learns the volume now, not at the scene's first frame, which would take a
        // clip set before it for one of another volume.
        m_pClipPanel->setVolume(rc->getVolumeDims(), rc->getDataSpacing());
        m_pClipPanel->setClip(view.clip);
        applyClip();
        // The slices are voxel indices of that size too.
        if (view.hasSlices) {
            m_pSlicePanel->setRaycaster(rc);
            m_pSlicePanel->setState(view.slices);
        }
    } else if (refused != nullptr) {
        const osg::Vec3f& made = view.volumeSize;
        const osg::Vec3f& shown = rc->getVolumeDims();
        *refused = tr("The view's clip was made for a volume of %1x%2x%3 voxels, this one has %4x%5x%6: "
                      "the clip and the slices are left as they were.")
                       .arg(made.x())
                       .arg(made.y())
                       .arg(made.z())
                       .arg(shown.x())
                       .arg(shown.y())
                       .arg(shown.z());
    }
    m_pViewer->requestRedraw();
    return true;
}

bool QWindow::saveViewAs(const QString& path, QString* error)
{
    QString reason;
    if (!m_session.isShown()) {
        reason = tr("Nothing is shown to save the view of.");
    } else if (captureView().write(path, reason)) {
        return true;
    }
    if (error != nullptr) *error = reason;
    return false;
}

bool QWindow::loadViewFrom(const QString& path, QString* message)
{
    ViewFile view;
    QString reason;
    if (!ViewFile::read(path, view, reason)) {
        if (message != nullptr) *message = reason;
        return false;
    }
    QString refused;
    if (!applyView(view, &refused)) {
        if (message != nullptr) *message = tr("Nothing is shown to lay the view %1 onto.").arg(path);
        return false;
    }
    if (!refused.isEmpty())
        osg::notify(osg::WARN) << "QWindow::loadViewFrom(): " << path.toStdString() << ": "
                               << refused.toStdString() << std::endl;
    if (message != nullptr) *message = refused;
    return true;
}

QString QWindow::viewFilePath() const
{
    if (m_source.kind() != DataSource::VOLUMES) {
        const std::string root = !m_sDataRoot.isEmpty() ? QFile::encodeName(m_sDataRoot).toStdString()
                                                        : ozmConf::DataTree::rootFromEnvironment();
        return ViewFilePlace::inTree(QString::fromStdString(root));
    }
    const QString own = ViewFilePlace::existing(m_source);
    return !own.isEmpty() ? own : ViewFilePlace::forSaving(m_source);
}

void QWindow::restoreView()
{
    const QString path = viewFilePath();
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    QString message;
    if (!loadViewFrom(path, &message)) {
        osg::notify(osg::WARN) << "QWindow::restoreView(): " << message.toStdString() << std::endl;
        return;
    }
    // Where the data opens, not an edit to undo; the view keeps its table.
    if (m_pTFEditor != nullptr) {
        m_pTFEditor->undoStack()->clear();
        m_pTFEditor->setUnmodified();
    }
}

void QWindow::saveView()
{
    if (!m_session.isShown()) {
        QMessageBox::information(this, tr("Save View - velk"), tr("Open data to save its view."));
        return;
    }
    const QString start = viewFilePath();
    if (!start.isEmpty()) QDir().mkpath(QFileInfo(start).absolutePath());
    const QString path = QFileDialog::getSaveFileName(this, tr("Save View"), start, tr("Views (*.toml)"));
    if (path.isEmpty()) return;
    QString error;
    if (!saveViewAs(path, &error)) {
        QMessageBox::warning(this, tr("Save View - velk"), tr("The view was not saved.\n%1").arg(error));
        return;
    }
    m_pMessageLabel->setText(tr("Saved %1").arg(path));
}

void QWindow::loadView()
{
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Load View"), viewFilePath(), tr("Views (*.toml)"));
    if (path.isEmpty()) return;
    QString message;
    if (!loadViewFrom(path, &message)) {
        QMessageBox::warning(this, tr("Load View - velk"), tr("The view was not loaded.\n%1").arg(message));
        return;
    }
    if (!message.isEmpty()) QMessageBox::information(this, tr("Load View - velk"), message);
}

void QWindow::saveImage()
{
    if (m_pViewer == nullptr) return;
    const osg::Viewport* viewport = m_pViewer->getCamera()->getViewport();
    const QSize viewSize =
        viewport != nullptr ? QSize(int(viewport->width()), int(viewport->height())) : m_pViewer->size();
    QImageSizeDialog sizeDialog(viewSize, this);
    if (sizeDialog.exec() != QDialog::Accepted) return;
    QString path = QFileDialog::getSaveFileName(
        this, tr("Save Image"),
        m_source.isEmpty() ? QStringLiteral("velk.png")
                           : QFileInfo(m_source.paths().front()).completeBaseName() + QStringLiteral(".png"),
        tr("PNG images (*.png)"));
    if (path.isEmpty()) return;
    if (!path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) path += QStringLiteral(".png");
    QString error;
    if (!saveImageAs(path, sizeDialog.imageSize(), &error)) {
        QMessageBox::warning(this, tr("Save Image - velk"), error);
        return;
    }
    m_pMessageLabel->setText(tr("Saved %1").arg(path));
}

void QWindow::exportAnimation()
{
    const unsigned int steps = m_pPlaybackBar->stepCount();
    if (steps < 2) {
        QMessageBox::information(this, tr("Export Animation - velk"),
                                 tr("Open a time series to export its steps."));
        return;
    }
    const QString dir =
        QFileDialog::getExistingDirectory(this, tr("Export Animation: Folder for the Pictures"));
    if (dir.isEmpty()) return;
    const QString base =
        m_source.isEmpty() ? QStringLiteral("step") : QFileInfo(m_source.paths().front()).completeBaseName();

    QProgressDialog progress(tr("Exporting the steps…"), tr("Cancel"), 0, int(steps), this);
    progress.setWindowTitle(tr("Export Animation - velk"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    RayCaster::Raycaster* rc = raycaster();
    QString failure;
    const bool handles = m_pClipHandles->isVisible();
    m_pClipHandles->setVisible(false);
    ViewExport(*m_pViewer, m_pDecorations.get(), m_pPlaybackBar)
        .exportSteps(
            dir, base, rc != nullptr ? rc->getRingCallback() : nullptr,
            [&progress](unsigned int done, unsigned int) {
                progress.setValue(int(done));
                return !progress.wasCanceled();
            },
            failure);
    m_pClipHandles->setVisible(handles);
    progress.setValue(int(steps));
    if (!failure.isEmpty()) QMessageBox::warning(this, tr("Export Animation - velk"), failure);
}

void QWindow::showKeys()
{
    QMessageBox* box = new QMessageBox(QMessageBox::NoIcon, tr("Keys and Mouse - velk"),
                                       KeyBindings::toHtml(), QMessageBox::Close, this);
    box->setTextFormat(Qt::RichText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void QWindow::resetCamera()
{
    if (m_pViewer != nullptr) m_pViewer->home();
}

void QWindow::chooseFieldOfView()
{
    if (m_pViewer == nullptr) return;
    bool ok = false;
    const double degrees = QInputDialog::getDouble(
        this, tr("View Angle"), tr("Vertical view angle (degrees):"), m_pViewer->getFieldOfView(),
        RayCaster::ViewProjection::kMinFieldOfView, RayCaster::ViewProjection::kMaxFieldOfView, 1, &ok);
    if (ok) m_pViewer->setFieldOfView(degrees);
}

void QWindow::chooseVerticalExaggeration()
{
    bool ok = false;
    const double factor =
        QInputDialog::getDouble(this, tr("Vertical Exaggeration"), tr("Factor on the z spacing:"),
                                getVerticalExaggeration(), kMinExaggeration, kMaxExaggeration, 3, &ok);
    if (ok) setVerticalExaggeration(factor);
}

double QWindow::getVerticalExaggeration() const
{
    const ozmConf::Configuration* config = m_session.getConfig();
    return config != nullptr ? double(config->getOptionalFloat(kExaggerationKey, 1.f)) : 1.0;
}

bool QWindow::setVerticalExaggeration(double factor)
{
    if (!(std::isfinite(factor) && factor >= double(FLT_MIN) && factor <= double(FLT_MAX))) {
        osg::notify(osg::WARN) << "QWindow::setVerticalExaggeration(): vertical exaggeration " << factor
                               << " is not a positive number a float can hold" << std::endl;
        return false;
    }
    RayCaster::Raycaster* rc = raycaster();
    if (m_pViewer == nullptr || rc == nullptr || !m_session.isShown()) return false;
    const std::string root = m_session.getDataRoot();
    const std::string path = ozmConf::ConfigManager::resolvePath(RayCaster::SceneBuilder::CONFIG_FILE, root);
    std::string error;
    QString manifestError;
    if (path.empty() || !ConfigKeyWriter::setFloat(path, kExaggerationKey, factor, error) ||
        !DataCache::noteConfigChanged(QString::fromStdString(root), manifestError)) {
        osg::notify(osg::WARN) << "QWindow::setVerticalExaggeration(): "
                               << (!manifestError.isEmpty() ? manifestError.toStdString()
                                   : !error.empty()         ? error
                                                            : std::string("no configuration to change"))
                               << std::endl;
        return false;
    }

    // The tree opens again with the new box; what the user set up stays.
    const bool lighting = rc->getLighting();
    const ozmUtil::SimulationStamp* clock = m_session.getClock();
    const unsigned int step = clock != nullptr ? clock->getStep() : 0;
    const bool paused = clock != nullptr && clock->getState() == ozmUtil::SimulationStamp::PAUSED;
    osg::Quat rotation;
    auto* trackball = dynamic_cast<osgGA::TrackballManipulator*>(m_pViewer->getCameraManipulator());
    if (trackball != nullptr) rotation = trackball->getRotation();

    const Session::Status status = m_session.open(root);
    if (m_pTFEditor != nullptr) giveEditorTheScene(QString());
    if (RayCaster::Raycaster* shown = raycaster()) shown->setLighting(lighting);
    if (ozmUtil::SimulationStamp* restarted = m_session.getClock(); restarted != nullptr && step > 0) {
        restarted->seekToStep(step);
        if (paused) restarted->pause();
    }
    if (trackball != nullptr) {
        // Framed for the new box, from the same side.
        m_pViewer->home();
        trackball->setRotation(rotation);
    }
    return status.isOk();
}

void QWindow::chooseBackground()
{
    const QColor colour = QColorDialog::getColor(m_background, this, tr("Background Colour"));
    if (!colour.isValid() || m_pViewer == nullptr) return;
    setBackground(colour);
}

void QWindow::setBackground(const QColor& colour)
{
    m_background = colour;
    if (m_pViewer == nullptr) return;
    m_pViewer->getCamera()->setClearColor(
        osg::Vec4(float(colour.redF()), float(colour.greenF()), float(colour.blueF()), 1.f));
}

void QWindow::setOutlineVisible(bool visible)
{
    m_pDecorations->setOutlineVisible(visible);
}

void QWindow::setAxesVisible(bool visible)
{
    m_pDecorations->setAxesVisible(visible);
}

void QWindow::setLegendVisible(bool visible)
{
    m_pDecorations->setLegendVisible(visible);
}

bool QWindow::openPaths(const QStringList& paths, const QString& variable)
{
    QString error;
    DataSource source = DataSource::fromPaths(paths, variable, error);
    if (!error.isEmpty()) {
        showOpenError(paths.size() == 1 ? paths.front() : tr("the dropped files"), error);
        return false;
    }
    if (!askVariable(source)) return false;
    return source.isEmpty() || openData(source);
}

bool QWindow::askVariable(DataSource& source)
{
    if (source.kind() != DataSource::VOLUMES || !source.variable().isEmpty() ||
        !source.rawLayout().isEmpty() || !source.vectorVariables().isEmpty())
        return true;
    // A netCDF, HDF5 file or VTK image of several volumes, or an XDMF grid of several attributes:
    // the user picks one (a series, from its first file).
    const QString first = source.paths().front();
    const std::string file = QFile::encodeName(first).toStdString();
    std::vector<ozmTools::NetCdfVolumeSource::VolumeVariable> variables;
    std::string listError;
    // A file that cannot be listed is left to the conversion, which says why.
    if (!ozmTools::VolumeConverter::listVariables(file, variables, listError) || variables.size() < 2)
        return true;
    const QString chosen = m_variableChooser ? m_variableChooser(first, variables)
                                             : QVariableDialog::choose(first, variables, this);
    if (chosen.isEmpty()) return false;
    source = source.withVariable(chosen);
    return true;
}

QString QWindow::openFilter()
{
    // Both cases, for the desktops' own dialogs whose patterns match only the case they are given.
    QStringList patterns;
    for (const std::string& suffix : ozmIO::VolumeSuffixes::all()) {
        const QString pattern = QStringLiteral("*.") + QString::fromStdString(suffix);
        patterns << pattern << pattern.toUpper();
    }
    return tr("Volumes (%1);;All files (*)").arg(patterns.join(QLatin1Char(' ')));
}

void QWindow::openFiles()
{
    // The patterns, in both cases, are too many to show.
    const QStringList files =
        QFileDialog::getOpenFileNames(this, tr("Open Volume Files"), DialogFolders::last(kOpenDialog),
                                      openFilter(), nullptr, QFileDialog::HideNameFilterDetails);
    if (files.isEmpty()) return;
    DialogFolders::remember(kOpenDialog, files.front());
    // A file inside a data tree stands for the tree.
    if (files.size() == 1) {
        QDir dir = QFileInfo(files.front()).absoluteDir();
        do {
            if (dir.dirName() == QStringLiteral("osgVelk") && dir.cdUp() && DataSource::isTree(dir.path())) {
                openPaths({dir.path()});
                return;
            }
        } while (dir.cdUp());
    }
    openPaths(files);
}

void QWindow::openTree()
{
    const QString dir =
        QFileDialog::getExistingDirectory(this, tr("Open Data Tree"), DialogFolders::last(kOpenDialog));
    if (dir.isEmpty()) return;
    // The folder that holds the tree, where its neighbours are.
    DialogFolders::remember(kOpenDialog, dir);
    openPaths({dir});
}

void QWindow::rebuildRecentMenu()
{
    if (m_pRecentMenu == nullptr) return;
    m_pRecentMenu->clear();
    const QList<RecentFiles::Entry> entries = RecentFiles::entries();
    for (const RecentFiles::Entry& entry : entries) {
        QString error;
        const DataSource source = DataSource::fromPaths(entry.paths, entry.variable, error);
        QAction* action = m_pRecentMenu->addAction(
            error.isEmpty() ? source.displayName() : QFileInfo(entry.paths.value(0)).fileName(), this,
            SLOT(openRecent()));
        action->setData(RecentFiles::toStored(entry));
        action->setToolTip(entry.paths.join('\n'));
        // What has gone since stays listed, greyed.
        action->setEnabled(error.isEmpty());
    }
    m_pRecentMenu->setEnabled(!entries.isEmpty());
}

void QWindow::openRecent()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (action == nullptr) return;
    const RecentFiles::Entry entry = RecentFiles::fromStored(action->data().toStringList());
    openPaths(entry.paths, entry.variable);
}

void QWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Every local file is taken, not only the volume suffixes: the other 3D images the readers
    // take open too, and what none takes is refused by the opening, which says why.
    const QMimeData* data = event->mimeData();
    if (data != nullptr && data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (!url.isLocalFile()) return;
        }
        event->acceptProposedAction();
    }
}

void QWindow::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        paths << url.toLocalFile();
    event->acceptProposedAction();
    // Opening may take a while (a conversion); the drag source is not kept waiting.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): Qt queues the call and deletes it
    QMetaObject::invokeMethod(
        this, [this, paths] { openPaths(paths); }, Qt::QueuedConnection);
}

void QWindow::updateTitle()
{
    QString name = m_source.displayName();
    const QString quantity = quantityTitle();
    if (!quantity.isEmpty()) name += QStringLiteral(" — ") + quantity;
    setWindowTitle(name.isEmpty() ? QStringLiteral("velk") : tr("%1 - velk").arg(name));
}

QString QWindow::quantityTitle() const
{
    ozmFlow::FlowQuantity::Kind kind = ozmFlow::FlowQuantity::Speed;
    if (!ozmFlow::FlowQuantity::fromName(m_source.quantity().toStdString(), kind)) return QString();
    QString title = quantityLabel(kind);
    std::string units;
    if (const ozmConf::Configuration* config = m_session.getConfig();
        config != nullptr && config->getString("FLOWFIELD_DATA_UNITS", units) && !units.empty())
        title += QStringLiteral(" (%1)").arg(QString::fromStdString(units));
    return title;
}

QString QWindow::legendTitle() const
{
    QString quantity = quantityTitle();
    if (!quantity.isEmpty()) return quantity;
    // A converted variable is named with its units; a tree that does not know them has none.
    std::string variable, units;
    const ozmConf::Configuration* config = m_session.getConfig();
    if (config == nullptr || !config->getString("FLOWFIELD_DATA_VARIABLE", variable) || variable.empty())
        return QString();
    QString title = QString::fromStdString(variable);
    if (config->getString("FLOWFIELD_DATA_UNITS", units) && !units.empty())
        title += QStringLiteral(" (%1)").arg(QString::fromStdString(units));
    return title;
}

void QWindow::updateQuantityMenu()
{
    if (m_pQuantityMenu == nullptr) return;
    m_pQuantityMenu->setEnabled(!m_source.quantity().isEmpty());
    for (QAction* action : m_pQuantityMenu->actions())
        action->setChecked(action->data().toString() == m_source.quantity());
}

void QWindow::showOpenError(const QString& what, const QString& reason)
{
    if (m_pMessageLabel != nullptr) {
        // The status bar names the first cause, not the last consequence.
        m_pMessageLabel->setText(tr("Cannot open %1: %2").arg(what, reason.section('\n', 0, 0)));
        m_pMessageLabel->setToolTip(reason);
    }
    // A short title, which a window manager does not cut; the text names what failed.
    QMessageBox* box = new QMessageBox(QMessageBox::Critical, tr("Cannot open"),
                                       tr("Cannot open %1.").arg(what), QMessageBox::Ok, this);
    box->setInformativeText(reason);
    // What the readers said on the way, which often is more precise.
    if (!m_lProblems.isEmpty()) box->setDetailedText(m_lProblems.mid(0, kReportedProblems).join('\n'));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: the window stays usable (File > Open) once the box is read.
    box->setWindowModality(Qt::NonModal);
    // A box mapped before its window is left unpainted and behind it by some window managers,
    // and the view takes the keyboard when it is realised with the pointer over it.
    if (isVisible() && (m_pViewer == nullptr || m_pViewer->isRealized())) {
        presentBox(box);
    } else {
        m_lPendingBoxes << box;
    }
}

void QWindow::presentBox(QMessageBox* box)
{
    box->show();
    box->raise();
    box->activateWindow();
}

void QWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // After the window's own mapping, which the event loop does, and the view's realisation.
    if (!m_lPendingBoxes.isEmpty() && (m_pViewer == nullptr || m_pViewer->isRealized()))
        QMetaObject::invokeMethod(this, "presentPendingBoxes", Qt::QueuedConnection);
}

void QWindow::presentPendingBoxes()
{
    if (!isVisible()) return; // the window's showing presents them
    const QList<QPointer<QMessageBox>> pending = m_lPendingBoxes;
    m_lPendingBoxes.clear();
    for (const QPointer<QMessageBox>& box : pending) {
        if (box != nullptr) presentBox(box);
    }
}

void QWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) close();
    // The playback keys; they do nothing while no series is shown.
    switch (m_pPlaybackBar != nullptr ? event->key() : 0) {
    case Qt::Key_Space: m_pPlaybackBar->togglePlay(); break;
    case Qt::Key_Left: m_pPlaybackBar->stepBack(); break;
    case Qt::Key_Right: m_pPlaybackBar->stepForward(); break;
    case Qt::Key_Home: m_pPlaybackBar->first(); break;
    case Qt::Key_End: m_pPlaybackBar->last(); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: m_pPlaybackBar->faster(); break;
    case Qt::Key_Minus: m_pPlaybackBar->slower(); break;
    default: break;
    }
    // Every key ends here; the base class is not asked.
    event->accept();
}

HistogramLoader* QWindow::histogramLoader() const
{
    return m_session.getHistogramLoader();
}

RayCaster::Raycaster* QWindow::raycaster() const
{
    return m_session.getRaycaster();
}

void QWindow::ensureTFEditor()
{
    if (m_pTFEditor != nullptr) return;
    m_pTFEditor = new QTFEditorDialog(this);
    connect(m_pTFEditor, SIGNAL(updateTF()), this, SLOT(onUpdateTF()));
    m_pTFEditor->setFilePath(transferFunctionPath());

    const QTFEditorRenderArea* canvas = m_pTFEditor->getRenderArea();
    const float width = float(canvas->width());
    const float height = float(canvas->height());
    // The ray caster may still show the table's buffer, and resizing replaces it: a table
    // already sized for this canvas (by an editor that was forgotten) is kept.
    if (m_pTFTable->width() != width || m_pTFTable->height() != height) {
        m_pTFTable->resize(width, height);
    }
    giveEditorTheScene(QString());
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
    return QMainWindow::eventFilter(watched, event);
}

void QWindow::giveEditorTheScene(const QString& table)
{
    if (m_pTFEditor == nullptr) return;
    // Without a loader (the data could not be opened) the editor keeps what it showed; a null
    // histogram is ignored by the dialog, which then shows none.
    if (HistogramLoader* loader = histogramLoader()) {
        m_pHistogram = loader->shareHistogram();
        m_pTFEditor->setHistogram(m_pHistogram ? m_pHistogram->data() : nullptr);
    }
    RayCaster::Raycaster* rc = raycaster();
    if (rc == nullptr) return;
    // The ray caster learns the table size before it is given its first table.
    rc->setTransferFunctionSize(m_pTFEditor->getRenderArea()->width() * kBytesPerTexel);
    handOverDataRange();
    if (!table.isEmpty()) loadTreeTransferFunction(table);
    // A table that was there before the scene (the last data's, or the tree's own) reaches it.
    if (!m_pTFEditor->trapezoids().empty()) onUpdateTF();
}

void QWindow::addTransferFunctionActions(QMenu* fileMenu)
{
    fileMenu->addAction(tr("&Save Transfer Function…"), this, SLOT(saveTransferFunction()));
    fileMenu->addAction(tr("&Load Transfer Function…"), this, SLOT(loadTransferFunction()));
    fileMenu->addSeparator();
}

QString QWindow::treeTransferFunctionPath() const
{
    const QString relative = QStringLiteral("osgVelk/config/transfer.toml");
    // The tree on screen: the one opened, else FARROW_FILE_PATH's.
    const std::string root = !m_sDataRoot.isEmpty() ? QFile::encodeName(m_sDataRoot).toStdString()
                                                    : ozmConf::DataTree::rootFromEnvironment();
    return root.empty() ? relative : QDir(QString::fromStdString(root)).filePath(relative);
}

QString QWindow::transferFunctionPath() const
{
    if (m_source.kind() != DataSource::VOLUMES) return treeTransferFunctionPath();
    QString own = TransferFunctionPlace::existing(m_source);
    if (!own.isEmpty()) return own;
    return TransferFunctionPlace::forSaving(m_source);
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
    if (m_pTFEditor == nullptr) return;
    float lo = 0.f, hi = 0.f;
    // The scene reports a missing or reversed range; the editor then keeps 0 to 1.
    if (m_session.getDataRange(lo, hi)) m_pTFEditor->setDataRange(lo, hi);
}

void QWindow::loadTreeTransferFunction(const QString& path)
{
    if (m_pTFEditor == nullptr) return;
    QString error;
    if (m_pTFEditor->loadTransferFunction(path, error)) {
        // Where the session starts, not a step to undo.
        m_pTFEditor->undoStack()->clear();
    } else {
        osg::notify(osg::WARN) << "QWindow::loadTreeTransferFunction(): " << error.toStdString() << std::endl;
    }
}

bool QWindow::confirmTransferFunctionSaved()
{
    if (m_pTFEditor == nullptr || !m_pTFEditor->isModified()) return true;
    const QString text = tr("The transfer function has changes that are not saved.\nSave them to %1?")
                             .arg(QDir::toNativeSeparators(m_pTFEditor->filePath()));
    const QMessageBox::StandardButtons offered =
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
    const QMessageBox::StandardButton answer =
        m_unsavedQuestion
            ? m_unsavedQuestion(text, offered)
            : QMessageBox::question(this, tr("Unsaved Transfer Function"), text, offered, QMessageBox::Save);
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
