#pragma once

#include "raycast/ViewPreset.h"
#include "raycast/ViewProjection.h"
#include "shell/FrameCost.h"
#include "shell/Viewer.h"

#include <osg/BoundingSphere>
#include <osg/observer_ptr>
#include <osg/ref_ptr>
#include <osgViewer/GraphicsWindow>

#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace RayCaster {
class ReducedView;
}

#include <functional>

namespace ozmGUI {

// A widget that is at the same time the simulation viewer: the scene-graph library draws
// straight into the widget's native window, and each paint event runs one frame. Qt's input
// events on the widget are passed on to the graphics window's event queue, because the library
// cannot take input from a window it did not create itself.
class QViewer : public RayCaster::Viewer, public QWidget
{
public:
    QViewer(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~QViewer() override;

    void realize() override;
    void eventTraversal() override;
    // Draws only when the picture would change: a frame whose camera, table, step, clock and
    // window are those of the last drawn one keeps the picture on the screen. While the user
    // moves the view or edits the table the ray caster samples more coarsely and the view is
    // drawn at reduced resolution (the quick picture); kSettleMs after the last such input it
    // draws the picture at full quality and full resolution. No frame should hold the window
    // much longer than the frame budget: a full picture expected to take longer is drawn in
    // bands, one a frame, behind the quick picture, and shown when complete; a playing series
    // that slow plays as quick pictures. After input to the rest of the window (menus,
    // dialogs, the table editor) the next frame waits up to kYieldMs, so the window answers
    // first.
    void renderingTraversals() override;

    // Input that changes the picture from outside the view (the table editor).
    void noteInteraction();
    // The next frame is drawn whatever changed (the window lost its picture).
    void requestRedraw() override { m_bExposed = true; }
    // The next frames are drawn at full quality even right after input, as a settled view is
    // (a picture is taken of them).
    void settle() { m_lastInput.invalidate(); }
    // The next frame draws the full-quality picture whole, however long it takes (a picture is
    // wanted of it: Save Image, Export Animation).
    void requestFullFrame();
    // Called at the end of each realisation of the view's graphics window, which takes the
    // keyboard focus when the pointer is over it (what a box shown before then has to take back).
    void setRealizedCallback(std::function<void()> callback) { m_realizedCallback = std::move(callback); }
    // Frames actually drawn, and bands among them (for tests and benchmarks).
    unsigned int getDrawCount() const { return m_uDrawCount; }
    unsigned int getBandsDrawn() const { return m_uBandsDrawn; }
    // The last frame drawn left the full-quality picture on the screen (not a quick one, nor
    // a part of the bands).
    bool isFullPictureShown() const { return m_shown == Shown::Full; }
    const FrameCost& getFrameCost() const { return m_cost; }
    static const int kSettleMs = 300;
    static constexpr double kFrameBudgetMs = 60.0;
    static const int kYieldMs = 40;
    // The time a frame should take at most (tests force bands on small views with a small one).
    void setFrameBudget(double milliseconds) { m_budgetMs = milliseconds; }
    double getFrameBudget() const { return m_budgetMs; }

    // The camera's projection: perspective or orthographic, and the view angle (the
    // orthographic view is as large as the perspective one at the distance the camera turns
    // about, and follows it as the view zooms).
    void setOrthographic(bool orthographic);
    bool isOrthographic() const { return m_projection.isOrthographic(); }
    void setFieldOfView(double degrees);
    double getFieldOfView() const { return m_projection.getFieldOfView(); }
    // Looks at the volume along a preset, framed as the camera's reset frames it.
    void showPreset(RayCaster::ViewPreset::Preset preset);
    // The camera's place (world coordinates). A place set is kept when the scene that comes
    // next frames itself, as a series does when its first step arrives.
    bool getCameraView(osg::Vec3d& eye, osg::Vec3d& centre, osg::Vec3d& up) const;
    void setCameraView(const osg::Vec3d& eye, const osg::Vec3d& centre, const osg::Vec3d& up);

    QPaintEngine* paintEngine() const override;

    osgViewer::GraphicsWindow* getGraphicsWindow() { return m_pGraphicsWindow.get(); }
    // The view's size in the native window's pixels (the widget's size times the screen's
    // scale): the size of the picture drawn, of the viewport and of the mouse's coordinates.
    QSize getDeviceSize() const;

    // The scene-graph key for a Qt key and the text it typed (0 when there is none).
    static int toOsgKey(int qtKey, const QString& text);
    // The key without modifiers (letters in lower case).
    static int toUnmodifiedOsgKey(int qtKey, const QString& text);

    // Qt keys that belong to the main window alone (its playback keys): the scene-graph
    // handlers do not see them (the trackball would go home on Space).
    void setWindowKeys(const QSet<int>& keys) { m_windowKeys = keys; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

    // Watches the native window so the graphics window is closed before X destroys it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Stops the rendering threads and closes this widget's graphics window.
    void closeGraphicsWindow();
    // Gives the graphics window the native window's size in pixels when it has changed.
    void followDeviceSize();
    osgGA::EventQueue* eventQueue();
    void updateModifiers(Qt::KeyboardModifiers modifiers);

    // The group that draws the scene at reduced resolution while the view moves (null without
    // a scene).
    RayCaster::ReducedView* reducedView();
    enum class Shown { Nothing, Quick, Full };
    enum class Draw { Nothing, Quick, Window, Band, Present };
    // What the picture depends on (camera, window, table, step, the series' textures); the
    // step and scale this viewer sets for a quick picture are not part of it.
    std::vector<double> pictureState(RayCaster::Raycaster* rc);
    // What the head-up displays depend on (their text changes every frame while shown).
    std::vector<double> overlayState();
    // Forgets the frame times of what was shown before: a new scene, or the first step of a
    // series that has arrived.
    void noteContent(RayCaster::Raycaster* rc, RayCaster::ReducedView* view);
    // What this frame should draw.
    Draw nextDraw(bool changed, bool repaint, int rows);
    // The rows [first, first + count) of a picture `height` rows high that the volume's box
    // covers (all of them when it reaches behind the eye).
    void volumeRows(RayCaster::ReducedView* view, int height, int& first, int& count);
    // A series whose clock runs and whose picture keeps changing.
    bool isPlaying() const;
    // Input to the rest of the window came in a moment ago: wait (at most kYieldMs a frame).
    bool yieldsToInput();
    void setStepScale(RayCaster::Raycaster* rc, float scale);
    // Draws the frame and returns the milliseconds it took.
    double drawFrame();
    // Sets the camera's projection from m_projection. An orthographic one follows the
    // trackball's distance and the viewport's shape; it is set again only when they changed,
    // so a projection set for a part of a picture (a tile of Save Image) stays for its frame.
    void applyProjection(bool always);

    osg::ref_ptr<osgViewer::GraphicsWindow> m_pGraphicsWindow;
    QTimer m_timer;
    QElapsedTimer m_lastInput;
    std::function<void()> m_realizedCallback;
    // The last change of the picture, the last input to the rest of the window, and since
    // when the next frame waits for it.
    QElapsedTimer m_lastChange;
    QElapsedTimer m_foreignInput;
    QElapsedTimer m_yield;
    std::vector<double> m_drawnState;
    std::vector<double> m_drawnOverlay;
    bool m_bExposed;
    bool m_bFullRequested;
    unsigned int m_uDrawCount;
    unsigned int m_uBandsDrawn;
    // The ray caster's changes that came from this viewer's step scale.
    unsigned int m_uOwnChanges;
    Shown m_shown;
    // The full picture on the screen is the one the full-size target holds.
    bool m_bFullInTarget;
    // The next band's first row, and the height of the last one.
    int m_iBandNext;
    int m_iLastBand;
    // The interactive scale of the quick picture on the screen.
    float m_fQuickScale;
    // A full frame's time as the last quick picture suggests it (0: none yet).
    double m_dQuickFullMs;
    FrameCost m_cost;
    double m_budgetMs;
    // The scene the frame times belong to, and whether its series had any step.
    osg::observer_ptr<osg::Node> m_pTimedScene;
    bool m_bTimedSeriesData;
    // The next frame is the first of new data.
    bool m_bUntimedFrame;
    // The user turned or zoomed the view since the scene came; the box was compared with the
    // one the camera was placed for once the series' first step was there.
    bool m_bViewMoved;
    bool m_bBoxChecked;
    // A camera place was set since the last frame (for a new scene: before its first).
    bool m_bViewKept = false;
    QSet<int> m_windowKeys;
    RayCaster::ViewProjection m_projection;
    // The depth range of the perspective view, and what the orthographic one was set for.
    double m_dNear;
    double m_dFar;
    double m_dOrthoDistance;
    double m_dOrthoAspect;
};

} // namespace ozmGUI
