#include "shell/QViewer.h"

#include "ozmUtil/SimulationStamp.h"
#include "raycast/Raycaster.h"
#include "raycast/ReducedView.h"
#include "streaming/RingTexture3DCallback.h"

#include <osg/ComputeBoundsVisitor>
#include <osg/DisplaySettings>
#include <osg/GraphicsContext>
#include <osg/Notify>
#include <osg/Viewport>
#include <osgGA/EventQueue>
#include <osgGA/GUIEventAdapter>
#include <osgGA/OrbitManipulator>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlatformSurfaceEvent>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

// Last: Xlib defines macros (None, KeyPress, ...) that clash with Qt's names.
#include <osgViewer/api/X11/GraphicsWindowX11>
#undef Expose
#undef KeyPress
#undef KeyRelease

namespace ozmGUI {

namespace {

using Key = osgGA::GUIEventAdapter::KeySymbol;

// Boxes closer than this are the same box.
const float kBoundTolerance = 1e-6f;

unsigned int toOsgButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return 0;
    }
}

// Keys that type no printable character.
int toOsgSpecialKey(int qtKey)
{
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35) return Key::KEY_F1 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
    case Qt::Key_Escape: return Key::KEY_Escape;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return Key::KEY_Tab;
    case Qt::Key_Backspace: return Key::KEY_BackSpace;
    case Qt::Key_Return: return Key::KEY_Return;
    case Qt::Key_Enter: return Key::KEY_KP_Enter;
    case Qt::Key_Insert: return Key::KEY_Insert;
    case Qt::Key_Delete: return Key::KEY_Delete;
    case Qt::Key_Pause: return Key::KEY_Pause;
    case Qt::Key_Print: return Key::KEY_Print;
    case Qt::Key_Home: return Key::KEY_Home;
    case Qt::Key_End: return Key::KEY_End;
    case Qt::Key_Left: return Key::KEY_Left;
    case Qt::Key_Up: return Key::KEY_Up;
    case Qt::Key_Right: return Key::KEY_Right;
    case Qt::Key_Down: return Key::KEY_Down;
    case Qt::Key_PageUp: return Key::KEY_Page_Up;
    case Qt::Key_PageDown: return Key::KEY_Page_Down;
    case Qt::Key_Shift: return Key::KEY_Shift_L;
    case Qt::Key_Control: return Key::KEY_Control_L;
    case Qt::Key_Meta: return Key::KEY_Meta_L;
    case Qt::Key_Alt: return Key::KEY_Alt_L;
    case Qt::Key_CapsLock: return Key::KEY_Caps_Lock;
    case Qt::Key_NumLock: return Key::KEY_Num_Lock;
    case Qt::Key_ScrollLock: return Key::KEY_Scroll_Lock;
    case Qt::Key_Space: return Key::KEY_Space;
    default: return 0;
    }
}

// Letters and digits by their key, whatever the modifiers made of the text.
int toOsgPlainKey(int qtKey)
{
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'a' + (qtKey - Qt::Key_A);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return '0' + (qtKey - Qt::Key_0);
    return 0;
}

int printable(const QString& text)
{
    if (text.size() != 1) return 0;
    const ushort c = text.at(0).unicode();
    return c >= 0x20 && c < 0x7f ? c : 0;
}

} // namespace

QViewer::QViewer(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_pGraphicsWindow(nullptr), m_timer(nullptr), m_bExposed(true),
      m_bFullRequested(false), m_uDrawCount(0), m_uBandsDrawn(0), m_uOwnChanges(0), m_shown(Shown::Nothing),
      m_bFullInTarget(false), m_iBandNext(0), m_iLastBand(0), m_fQuickScale(0.f), m_dQuickFullMs(0.0),
      m_budgetMs(kFrameBudgetMs), m_bTimedSeriesData(false), m_bUntimedFrame(false), m_bViewMoved(false),
      m_bBoxChecked(false), m_dNear(0.001), m_dFar(1000.0), m_dOrthoDistance(0.0), m_dOrthoAspect(0.0)
{
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    // Qt delivers paint events to a paint-on-screen widget only when it has a native window of
    // its own, which the graphics window then draws into.
    setAttribute(Qt::WA_NativeWindow);
    setFocusPolicy(Qt::ClickFocus);
    // Escape belongs to the main window, which closes on it; the view must not end by itself.
    setKeyEventSetsDone(0);
    QObject::connect(&m_timer, SIGNAL(timeout()), this, SLOT(update()));
    // A frame that draws nothing returns at once; a short pause keeps that loop from taking
    // a whole core while nothing changes.
    m_timer.start(10);
    // Input anywhere in the program: the rest of the window is answered before a long frame.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

QViewer::~QViewer()
{
    m_timer.stop();
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    // Close the graphics window while its native window still exists; the base viewer's
    // destructor runs only after QWidget has destroyed it.
    if (::QWindow* handle = windowHandle()) handle->removeEventFilter(this);
    closeGraphicsWindow();
    m_pGraphicsWindow = nullptr;
}

QPaintEngine* QViewer::paintEngine() const
{
    return nullptr;
}

void QViewer::paintEvent(QPaintEvent*)
{
    // A window moved to a screen of another scale keeps its size in the widget's units, so no
    // resize event tells of its new size in pixels.
    followDeviceSize();
    frame(USE_REFERENCE_TIME);
}

QSize QViewer::getDeviceSize() const
{
    const double ratio = devicePixelRatioF();
    return QSize(static_cast<int>(std::lround(width() * ratio)),
                 static_cast<int>(std::lround(height() * ratio)));
}

void QViewer::followDeviceSize()
{
    if (!m_pGraphicsWindow.valid() || !m_pGraphicsWindow->valid()) return;
    const osg::GraphicsContext::Traits* traits = m_pGraphicsWindow->getTraits();
    const QSize device = getDeviceSize();
    if (traits == nullptr || (traits->width == device.width() && traits->height == device.height())) return;
    m_bExposed = true;
    m_pGraphicsWindow->resized(traits->x, traits->y, device.width(), device.height());
    m_pGraphicsWindow->getEventQueue()->windowResize(traits->x, traits->y, device.width(), device.height());
}

void QViewer::realize()
{
    osg::DisplaySettings* ds = osg::DisplaySettings::instance().get();
    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    if (traits->displayNum < 0) traits->displayNum = 0;

    const WId window = winId();
    if (::QWindow* handle = windowHandle()) handle->installEventFilter(this);

    traits->windowName = "osgViewerQt";
    traits->screenNum = 0;
    // The graphics window works in the native window's pixels, which a scaled screen makes
    // more than the widget's.
    const QSize device = getDeviceSize();
    traits->x = x();
    traits->y = y();
    traits->width = device.width();
    traits->height = device.height();
    traits->alpha = ds->getMinimumNumAlphaBits();
    traits->stencil = ds->getMinimumNumStencilBits();
    traits->windowDecoration = false;
    traits->doubleBuffer = true;
    traits->sharedContext = nullptr;
    traits->sampleBuffers = ds->getMultiSamples() != 0 ? 1 : 0;
    traits->samples = ds->getNumMultiSamples();
    traits->inheritedWindowData = new osgViewer::GraphicsWindowX11::WindowData(static_cast<Window>(window));

    osg::ref_ptr<osg::GraphicsContext> gc = osg::GraphicsContext::createGraphicsContext(traits.get());
    m_pGraphicsWindow = dynamic_cast<osgViewer::GraphicsWindow*>(gc.get());
    if (!m_pGraphicsWindow.valid()) {
        // Without a context the base viewer would open a window of its own; keep the empty
        // widget instead.
        osg::notify(osg::FATAL) << "Viewer::realize(): Cannot create GraphicsContext" << std::endl;
        if (m_realizedCallback) m_realizedCallback();
        return;
    }

    osg::Camera* camera = getCamera();
    camera->setViewport(new osg::Viewport(0, 0, device.width(), device.height()));
    // Keep the default field of view but match the widget's shape, so the volume is not
    // stretched.
    double fovy = 0.0, aspect = 0.0, zNear = 0.0, zFar = 0.0;
    if (device.height() > 0 && camera->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar)) {
        camera->setProjectionMatrixAsPerspective(
            fovy, static_cast<double>(device.width()) / static_cast<double>(device.height()), zNear, zFar);
        // The angle the View menu starts from is the library's.
        m_projection.setFieldOfView(fovy);
    }
    camera->setGraphicsContext(m_pGraphicsWindow.get());
    setReleaseContextAtEndOfFrameHint(false);

    RayCaster::Viewer::realize();
    if (!isRealized()) {
        // Realisation failed and left the base viewer unrealised, yet the camera holds this
        // widget's graphics window: rendering into a context that was never realised crashes.
        // Realise it without a scene, so the widget goes on showing an empty, cleared view.
        osgViewer::Viewer::realize(); // NOLINT(bugprone-parent-virtual-call): the scene is what failed
    }
    if (m_realizedCallback) m_realizedCallback();
}

void QViewer::eventTraversal()
{
    osgViewer::Viewer::eventTraversal();
}

RayCaster::ReducedView* QViewer::reducedView()
{
    return dynamic_cast<RayCaster::ReducedView*>(getSceneData());
}

void QViewer::noteInteraction()
{
    m_lastInput.start();
}

void QViewer::requestFullFrame()
{
    m_bFullRequested = true;
    m_bExposed = true;
}

std::vector<double> QViewer::pictureState(RayCaster::Raycaster* rc)
{
    std::vector<double> state;
    const osg::Camera* camera = getCamera();
    const osg::Matrixd& view = camera->getViewMatrix();
    const osg::Matrixd& projection = camera->getProjectionMatrix();
    state.insert(state.end(), view.ptr(), view.ptr() + 16);
    state.insert(state.end(), projection.ptr(), projection.ptr() + 16);
    if (const osg::Viewport* vp = camera->getViewport()) {
        state.insert(state.end(), {vp->x(), vp->y(), vp->width(), vp->height()});
    }
    state.push_back(static_cast<double>(reinterpret_cast<std::uintptr_t>(getSceneData())));
    if (rc != nullptr) {
        state.push_back(rc->getChangeCount() - m_uOwnChanges);
        // A series' picture moves with the ring's textures and the blend between them (the
        // clock alone runs on for a single volume, too).
        if (osg::Node* root = rc->getRootNode(); root != nullptr && root->getStateSet() != nullptr) {
            const osg::StateSet* ss = root->getStateSet();
            for (unsigned int unit = 0; unit < 2; ++unit) {
                state.push_back(static_cast<double>(reinterpret_cast<std::uintptr_t>(
                    ss->getTextureAttribute(unit, osg::StateAttribute::TEXTURE))));
            }
            float fraction = 0.f;
            if (const osg::Uniform* u = ss->getUniform("timeBetweenSteps")) u->get(fraction);
            state.push_back(fraction);
            // A slot may take another step's image under the same binding (a jump of the ring's
            // size, a seek to the last step of a loop).
            if (const RayCaster::RingTexture3DCallback* ring = rc->getRingCallback())
                state.push_back(ring->getImagesTaken());
        }
    }
    return state;
}

std::vector<double> QViewer::overlayState()
{
    std::vector<double> state;
    // A head-up display (the statistics) changes its text every frame while it is shown.
    for (unsigned int i = 0; i < getNumSlaves(); ++i) {
        const osg::Camera* slave = getSlave(i)._camera.get();
        if (slave != nullptr && slave->getNodeMask() != 0 && getFrameStamp() != nullptr) {
            state.push_back(getFrameStamp()->getFrameNumber());
        }
    }
    return state;
}

void QViewer::noteContent(RayCaster::Raycaster* rc, RayCaster::ReducedView* view)
{
    const RayCaster::RingTexture3DCallback* ring = rc != nullptr ? rc->getRingCallback() : nullptr;
    const bool seriesData = ring != nullptr && ring->getImagesTaken() > 0;
    if (m_pTimedScene.get() != view) {
        m_pTimedScene = view;
        m_cost.clear();
        m_dQuickFullMs = 0.0;
        m_uOwnChanges = 0;
        m_shown = Shown::Nothing;
        m_bTimedSeriesData = seriesData;
        m_bUntimedFrame = true;
        m_bViewMoved = m_bViewKept;
        m_bBoxChecked = false;
    } else if (seriesData && !m_bTimedSeriesData) {
        // The empty series drew in no time; its first step is what costs.
        m_cost.clear();
        m_dQuickFullMs = 0.0;
        m_bTimedSeriesData = true;
        m_bUntimedFrame = true;
    }
    // The first file can give the box its shape (its spacing), also within the first frame: a
    // view that nobody has moved yet frames the box as it is then, not the one the camera was
    // placed for when the scene came.
    if (seriesData && !m_bBoxChecked) {
        m_bBoxChecked = true;
        const osg::BoundingSphere& placed = getInstalledBound();
        const osg::BoundingSphere& bound = view->getBound();
        if (!m_bViewMoved && bound.valid() && placed.valid() &&
            ((bound.center() - placed.center()).length() > kBoundTolerance ||
             std::abs(bound.radius() - placed.radius()) > kBoundTolerance)) {
            home();
        }
    }
    // Only the frame that first shows a scene keeps a place set before it.
    m_bViewKept = false;
}

void QViewer::volumeRows(RayCaster::ReducedView* view, int height, int& first, int& count)
{
    first = 0;
    count = height;
    const osg::Viewport* viewport = getCamera()->getViewport();
    if (viewport == nullptr || view->getNumChildren() == 0) return;
    osg::ComputeBoundsVisitor bounds;
    view->getChild(0)->accept(bounds);
    const osg::BoundingBox& box = bounds.getBoundingBox();
    if (!box.valid()) return;
    const osg::Matrixd toClip = getCamera()->getViewMatrix() * getCamera()->getProjectionMatrix();
    double lowest = viewport->height(), highest = 0.0;
    for (unsigned int i = 0; i < 8; ++i) {
        const osg::Vec4d corner = osg::Vec4d(osg::Vec3d(box.corner(i)), 1.0) * toClip;
        // A corner behind the eye: the volume may lie across any row.
        if (corner.w() <= 1e-9) return;
        const double y = (corner.y() / corner.w() * 0.5 + 0.5) * viewport->height();
        lowest = std::min(lowest, y);
        highest = std::max(highest, y);
    }
    first = std::clamp(static_cast<int>(std::floor(lowest)) - 1, 0, height);
    count = std::clamp(static_cast<int>(std::ceil(highest)) + 1, 0, height) - first;
}

bool QViewer::isPlaying() const
{
    const auto* stamp = dynamic_cast<const ozmUtil::SimulationStamp*>(getFrameStamp());
    return stamp != nullptr && stamp->getState() == ozmUtil::SimulationStamp::RUNNING &&
           stamp->stepCount() > 1 && !stamp->isHeld() && m_lastChange.isValid() &&
           m_lastChange.elapsed() < kSettleMs;
}

bool QViewer::yieldsToInput()
{
    if (!m_foreignInput.isValid() || m_foreignInput.elapsed() >= kYieldMs) {
        m_yield.invalidate();
        return false;
    }
    if (!m_yield.isValid()) m_yield.start();
    // Input that keeps coming (a drag in the editor) still lets a frame through now and then.
    if (m_yield.elapsed() < kYieldMs) return true;
    m_yield.invalidate();
    return false;
}

void QViewer::setStepScale(RayCaster::Raycaster* rc, float scale)
{
    const unsigned int before = rc->getChangeCount();
    rc->setStepScale(scale);
    m_uOwnChanges += rc->getChangeCount() - before;
}

QViewer::Draw QViewer::nextDraw(bool changed, bool repaint, int rows)
{
    const bool overBudget = !m_cost.isKnown() || m_cost.pictureMs(rows) > m_budgetMs;
    if (m_bFullRequested) return overBudget ? Draw::Band : Draw::Window;
    if (!changed && m_shown == Shown::Full) {
        if (!repaint) return Draw::Nothing;
        if (m_bFullInTarget) return Draw::Present;
        return overBudget ? Draw::Quick : Draw::Window;
    }
    const bool input = m_lastInput.isValid() && m_lastInput.elapsed() < kSettleMs;
    if (input || (overBudget && isPlaying())) {
        const bool rescaled = m_fQuickScale != reducedView()->getInteractiveScale();
        return changed || repaint || rescaled || m_shown != Shown::Quick ? Draw::Quick : Draw::Nothing;
    }
    if (!overBudget) return Draw::Window;
    // New data whose cost is not known yet shows once it is whole (a blurred first picture
    // would only be replaced); the first bands time it.
    if (m_shown == Shown::Nothing) return Draw::Band;
    // A change shows at once in the quick picture; the bands follow.
    if (changed || m_shown != Shown::Quick) return Draw::Quick;
    return Draw::Band;
}

double QViewer::drawFrame()
{
    QElapsedTimer drawing;
    drawing.start();
    ++m_uDrawCount;
    osgViewer::Viewer::renderingTraversals();
    return static_cast<double>(drawing.nsecsElapsed()) / 1e6;
}

void QViewer::setOrthographic(bool orthographic)
{
    if (orthographic == m_projection.isOrthographic()) return;
    double fovy = 0.0, aspect = 0.0, zNear = 0.0, zFar = 0.0;
    if (getCamera()->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar)) {
        m_dNear = zNear;
        m_dFar = zFar;
    }
    m_projection.setOrthographic(orthographic);
    applyProjection(true);
}

void QViewer::setFieldOfView(double degrees)
{
    double fovy = 0.0, aspect = 0.0, zNear = 0.0, zFar = 0.0;
    if (getCamera()->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar)) {
        m_dNear = zNear;
        m_dFar = zFar;
    }
    m_projection.setFieldOfView(degrees);
    applyProjection(true);
}

void QViewer::applyProjection(bool always)
{
    osg::Camera* camera = getCamera();
    const osg::Viewport* viewport = camera->getViewport();
    if (viewport == nullptr || viewport->height() <= 0) return;
    const double aspect = viewport->width() / viewport->height();
    double distance = 1.0;
    if (const auto* orbit = dynamic_cast<const osgGA::OrbitManipulator*>(getCameraManipulator()))
        distance = orbit->getDistance();
    if (m_projection.isOrthographic()) {
        if (!always && distance == m_dOrthoDistance && aspect == m_dOrthoAspect) return;
        m_dOrthoDistance = distance;
        m_dOrthoAspect = aspect;
    } else if (!always) {
        return;
    }
    camera->setProjectionMatrix(m_projection.matrix(aspect, distance, m_dNear, m_dFar));
}

void QViewer::showPreset(RayCaster::ViewPreset::Preset preset)
{
    auto* manipulator = dynamic_cast<osgGA::StandardManipulator*>(getCameraManipulator());
    if (manipulator == nullptr) return;
    // The reset's framing (it stops a spinning view, too); only the direction differs.
    home();
    osg::Vec3d eye, centre, up;
    manipulator->getHomePosition(eye, centre, up);
    const double distance = (eye - centre).length();
    manipulator->setTransformation(centre - RayCaster::ViewPreset::direction(preset) * distance, centre,
                                   RayCaster::ViewPreset::up(preset));
    m_bViewMoved = true;
}

bool QViewer::getCameraView(osg::Vec3d& eye, osg::Vec3d& centre, osg::Vec3d& up) const
{
    const auto* manipulator = dynamic_cast<const osgGA::OrbitManipulator*>(getCameraManipulator());
    if (manipulator == nullptr) return false;
    manipulator->getTransformation(eye, centre, up);
    return true;
}

void QViewer::setCameraView(const osg::Vec3d& eye, const osg::Vec3d& centre, const osg::Vec3d& up)
{
    auto* manipulator = dynamic_cast<osgGA::OrbitManipulator*>(getCameraManipulator());
    if (manipulator == nullptr) return;
    manipulator->setTransformation(eye, centre, up);
    m_bViewMoved = true;
    m_bViewKept = true;
    // An orthographic view is sized by the new distance.
    applyProjection(true);
}

void QViewer::renderingTraversals()
{
    // The orthographic view follows the zoom and the window's shape.
    if (m_projection.isOrthographic()) applyProjection(false);
    RayCaster::Raycaster* rc = getRaycaster();
    RayCaster::ReducedView* view = reducedView();
    if (rc != nullptr && view != nullptr) noteContent(rc, view);
    std::vector<double> state = pictureState(rc);
    std::vector<double> overlay = overlayState();
    const bool changed = state != m_drawnState;
    const bool repaint = m_bExposed || overlay != m_drawnOverlay;
    if (rc == nullptr || view == nullptr) {
        // Nothing but the background: drawn as it is.
        if (!changed && !repaint && !m_bFullRequested) return;
        m_drawnState.swap(state);
        m_drawnOverlay.swap(overlay);
        m_bExposed = m_bFullRequested = false;
        drawFrame();
        return;
    }
    if (changed) m_lastChange.start();
    const osg::Viewport* viewport = getCamera()->getViewport();
    const int height = viewport != nullptr ? static_cast<int>(viewport->height()) : 0;
    // The rows the volume covers cost what the quick picture suggests until a band has timed
    // them.
    int volumeFirst = 0, volumeCount = height;
    volumeRows(view, height, volumeFirst, volumeCount);
    m_cost.expectCostlyRows(volumeFirst, volumeCount, height, m_dQuickFullMs / std::max(volumeCount, 1));
    const Draw draw = nextDraw(changed, repaint, height);
    if (draw == Draw::Nothing) return;
    if (draw != Draw::Present && !m_bFullRequested && yieldsToInput()) return;

    int bandFirst = 0, bandRows = height;
    float quickScale = 1.f;
    switch (draw) {
    case Draw::Quick:
        // The first quick picture after a full one no slower than that suggests.
        if (m_shown != Shown::Quick && m_cost.isKnown()) {
            const double full = m_cost.pictureMs(height);
            view->seedInteractiveScale(std::isfinite(full) ? full : m_cost.estimate(height));
        }
        quickScale = view->getInteractiveScale();
        setStepScale(rc, RayCaster::ReducedView::stepScaleFor(quickScale));
        view->setScale(quickScale);
        break;
    case Draw::Window:
        setStepScale(rc, 1.f);
        view->setScale(1.f);
        break;
    case Draw::Band:
        setStepScale(rc, 1.f);
        // Bands of a picture that changed meanwhile start again (new data shows no quick one).
        if (changed) m_iBandNext = m_iLastBand = 0;
        if (!m_bFullRequested) {
            bandFirst = m_iBandNext;
            bandRows = m_cost.bandRows(m_budgetMs, bandFirst, height, m_iLastBand);
        }
        view->setBand(bandFirst, bandRows);
        break;
    case Draw::Present: view->showBanded(); break;
    case Draw::Nothing: break;
    }
    // Whatever the step change counted is now the viewer's own.
    state = pictureState(rc);
    m_drawnState.swap(state);
    m_drawnOverlay.swap(overlay);
    m_bExposed = m_bFullRequested = false;
    double ms = drawFrame();
    // The first frame of new data uploads it: its time says nothing about the next ones.
    if (m_bUntimedFrame && draw != Draw::Present) {
        m_bUntimedFrame = false;
        ms = 0.0;
    }

    switch (draw) {
    case Draw::Quick:
        m_shown = Shown::Quick;
        m_fQuickScale = quickScale;
        m_iBandNext = 0;
        m_iLastBand = 0;
        if (view->isReduced()) {
            // The moving frames' resolution follows the time they take.
            view->noteInteractiveFrame(ms);
            m_dQuickFullMs =
                ms * RayCaster::ReducedView::stepScaleFor(quickScale) / (quickScale * quickScale);
        }
        break;
    case Draw::Window:
        m_cost.note(0, height, height, ms);
        m_shown = Shown::Full;
        m_bFullInTarget = false;
        break;
    case Draw::Band:
        m_cost.note(bandFirst, bandRows, height, ms);
        ++m_uBandsDrawn;
        m_iBandNext = bandFirst + bandRows;
        m_iLastBand = bandRows;
        if (m_iBandNext >= height) {
            m_shown = Shown::Full;
            m_bFullInTarget = true;
        }
        break;
    case Draw::Present:
    case Draw::Nothing: break;
    }
}

void QViewer::closeGraphicsWindow()
{
    if (areThreadsRunning()) stopThreading();
    Contexts contexts;
    getContexts(contexts);
    for (osg::GraphicsContext* gc : contexts) {
        osgViewer::GraphicsWindow* gw = dynamic_cast<osgViewer::GraphicsWindow*>(gc);
        if (gw != nullptr && gw == m_pGraphicsWindow.get()) gw->close(true);
    }
    _currentContext = nullptr;
}

void QViewer::closeEvent(QCloseEvent* event)
{
    closeGraphicsWindow();
    event->accept();
}

bool QViewer::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // The view's own mouse and keys make its pictures; everywhere else they are the window's.
        if (watched != this && watched != windowHandle()) m_foreignInput.start();
        break;
    case QEvent::Shortcut: m_foreignInput.start(); break;
    default: break;
    }
    // The window system may have lost the picture: draw the next frame whatever it shows.
    if (watched == windowHandle() && (event->type() == QEvent::Expose || event->type() == QEvent::Show)) {
        m_bExposed = true;
    }
    if (event->type() == QEvent::PlatformSurface && watched == windowHandle() &&
        static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
        // Qt destroys the native window before the event loop returns; tearing the context
        // down afterwards would touch a dead X window.
        closeGraphicsWindow();
        setDone(true);
    }
    return QWidget::eventFilter(watched, event);
}

osgGA::EventQueue* QViewer::eventQueue()
{
    return m_pGraphicsWindow.valid() ? m_pGraphicsWindow->getEventQueue() : nullptr;
}

void QViewer::updateModifiers(Qt::KeyboardModifiers modifiers)
{
    osgGA::EventQueue* queue = eventQueue();
    if (queue == nullptr) return;
    unsigned int mask = 0;
    if (modifiers & Qt::ShiftModifier) mask |= osgGA::GUIEventAdapter::MODKEY_SHIFT;
    if (modifiers & Qt::ControlModifier) mask |= osgGA::GUIEventAdapter::MODKEY_CTRL;
    if (modifiers & Qt::AltModifier) mask |= osgGA::GUIEventAdapter::MODKEY_ALT;
    if (modifiers & Qt::MetaModifier) mask |= osgGA::GUIEventAdapter::MODKEY_META;
    queue->getCurrentEventState()->setModKeyMask(mask);
}

void QViewer::resizeEvent(QResizeEvent* event)
{
    m_bExposed = true;
    // The widget's geometry is already the new one.
    const QSize size = getDeviceSize();
    if (m_pGraphicsWindow.valid() && m_pGraphicsWindow->valid()) {
        m_pGraphicsWindow->resized(x(), y(), size.width(), size.height());
        m_pGraphicsWindow->getEventQueue()->windowResize(x(), y(), size.width(), size.height());
    }
    QWidget::resizeEvent(event);
}

void QViewer::mousePressEvent(QMouseEvent* event)
{
    osgGA::EventQueue* queue = eventQueue();
    const unsigned int button = toOsgButton(event->button());
    if (queue == nullptr || button == 0) return;
    updateModifiers(event->modifiers());
    noteInteraction();
    m_bViewMoved = true;
    const QPointF p = event->position() * devicePixelRatioF();
    queue->mouseButtonPress(p.x(), p.y(), button);
}

void QViewer::mouseReleaseEvent(QMouseEvent* event)
{
    osgGA::EventQueue* queue = eventQueue();
    const unsigned int button = toOsgButton(event->button());
    if (queue == nullptr || button == 0) return;
    updateModifiers(event->modifiers());
    const QPointF p = event->position() * devicePixelRatioF();
    queue->mouseButtonRelease(p.x(), p.y(), button);
}

void QViewer::mouseDoubleClickEvent(QMouseEvent* event)
{
    osgGA::EventQueue* queue = eventQueue();
    const unsigned int button = toOsgButton(event->button());
    if (queue == nullptr || button == 0) return;
    updateModifiers(event->modifiers());
    const QPointF p = event->position() * devicePixelRatioF();
    queue->mouseDoubleButtonPress(p.x(), p.y(), button);
}

void QViewer::mouseMoveEvent(QMouseEvent* event)
{
    osgGA::EventQueue* queue = eventQueue();
    if (queue == nullptr) return;
    updateModifiers(event->modifiers());
    if (event->buttons() != Qt::NoButton) noteInteraction();
    const QPointF p = event->position() * devicePixelRatioF();
    queue->mouseMotion(p.x(), p.y());
}

void QViewer::wheelEvent(QWheelEvent* event)
{
    osgGA::EventQueue* queue = eventQueue();
    const QPoint delta = event->angleDelta();
    if (queue == nullptr || delta.isNull()) {
        event->ignore();
        return;
    }
    updateModifiers(event->modifiers());
    noteInteraction();
    m_bViewMoved = true;
    using GEA = osgGA::GUIEventAdapter;
    if (std::abs(delta.y()) >= std::abs(delta.x())) {
        queue->mouseScroll(delta.y() > 0 ? GEA::SCROLL_UP : GEA::SCROLL_DOWN);
    } else {
        queue->mouseScroll(delta.x() > 0 ? GEA::SCROLL_LEFT : GEA::SCROLL_RIGHT);
    }
    event->accept();
}

int QViewer::toOsgKey(int qtKey, const QString& text)
{
    if (const int c = printable(text)) return c;
    if (const int key = toOsgSpecialKey(qtKey)) return key;
    return toOsgPlainKey(qtKey);
}

int QViewer::toUnmodifiedOsgKey(int qtKey, const QString& text)
{
    if (const int key = toOsgPlainKey(qtKey)) return key;
    return toOsgKey(qtKey, text);
}

void QViewer::keyPressEvent(QKeyEvent* event)
{
    osgGA::EventQueue* queue = eventQueue();
    const int key = toOsgKey(event->key(), event->text());
    if (queue != nullptr && key != 0 && !m_windowKeys.contains(event->key())) {
        updateModifiers(event->modifiers());
        queue->keyPress(key, toUnmodifiedOsgKey(event->key(), event->text()));
        // A key may switch what the handlers draw (statistics, modes): draw the next frame.
        m_bExposed = true;
    }
    // Let the main window see the key too (it closes on Escape).
    event->ignore();
}

void QViewer::keyReleaseEvent(QKeyEvent* event)
{
    osgGA::EventQueue* queue = eventQueue();
    const int key = toOsgKey(event->key(), event->text());
    if (queue != nullptr && key != 0 && !m_windowKeys.contains(event->key())) {
        updateModifiers(event->modifiers());
        queue->keyRelease(key, toUnmodifiedOsgKey(event->key(), event->text()));
    }
    event->ignore();
}

} // namespace ozmGUI
