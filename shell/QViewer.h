#pragma once

#include "shell/Viewer.h"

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
    // drawn at reduced resolution; kSettleMs after the last such input it draws one frame at
    // full quality and full resolution.
    void renderingTraversals() override;

    // Input that changes the picture from outside the view (the table editor).
    void noteInteraction();
    // The next frame is drawn whatever changed (a picture is wanted of it).
    void requestRedraw() override { m_bExposed = true; }
    // The next frames are drawn at full quality even right after input, as a settled view is
    // (a picture is taken of them).
    void settle() { m_lastInput.invalidate(); }
    // Frames actually drawn (for tests and benchmarks).
    unsigned int getDrawCount() const { return m_uDrawCount; }
    static const int kSettleMs = 300;

    QPaintEngine* paintEngine() const override;

    osgViewer::GraphicsWindow* getGraphicsWindow() { return m_pGraphicsWindow.get(); }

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
    osgGA::EventQueue* eventQueue();
    void updateModifiers(Qt::KeyboardModifiers modifiers);

    // The group that draws the scene at reduced resolution while the view moves (null without
    // a scene).
    RayCaster::ReducedView* reducedView();
    // What the picture depends on, as last drawn.
    std::vector<double> pictureState();

    osg::ref_ptr<osgViewer::GraphicsWindow> m_pGraphicsWindow;
    QTimer m_timer;
    QElapsedTimer m_lastInput;
    std::vector<double> m_drawnState;
    bool m_bExposed;
    unsigned int m_uDrawCount;
    QSet<int> m_windowKeys;
};

} // namespace ozmGUI
