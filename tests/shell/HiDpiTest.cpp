// The main window on a scaled screen (QT_SCALE_FACTOR, set by the test's environment): the view
// draws over the whole native window, in its pixels, with the overlays grown by the scale,
// Save Image writes those pixels, and the mouse reaches the view where it points.
#include "ShellFixture.h"

#include "raycast/Raycaster.h"
#include "shell/QProbe.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"

#include "ImageCompare.h"
#include "NotifyCapture.h"

#include <osg/ComputeBoundsVisitor>
#include <osg/Viewport>
#include <osgDB/ReadFile>
#include <osgGA/CameraManipulator>
#include <osgGA/GUIEventHandler>

#include <QAction>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

using velktest::ShellFixture;
using GEA = osgGA::GUIEventAdapter;

namespace {

float ball(int x, int y, int z)
{
    const float c = 11.5f;
    const float d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
    return std::max(0.f, 1.f - d / 10.f);
}

// Reads the whole native window (not the camera's viewport) before the buffers swap.
class WindowGrabber : public osg::Camera::DrawCallback
{
public:
    WindowGrabber(int width, int height) : _width(width), _height(height), _image(new osg::Image) {}

    void operator()(osg::RenderInfo&) const override
    {
        _image->readPixels(0, 0, _width, _height, GL_RGB, GL_UNSIGNED_BYTE);
    }

    osg::Image* getImage() const { return _image.get(); }

private:
    int _width;
    int _height;
    osg::ref_ptr<osg::Image> _image;
};

// The box (in image rows from the bottom) of the pixels within `tolerance` of the grey `level`.
QRect greyBox(const osg::Image& image, int level, int tolerance = 3)
{
    QRect box;
    for (int y = 0; y < image.t(); ++y) {
        for (int x = 0; x < image.s(); ++x) {
            const unsigned char* p = image.data(x, y);
            if (std::abs(p[0] - level) <= tolerance && std::abs(p[1] - level) <= tolerance &&
                std::abs(p[2] - level) <= tolerance)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

// The legend's frame from its upright sides, the columns with at least `run` pixels of the grey
// `level` (text beside it has none that long): their left and right, and the longer one's height.
// The frame's lower edge may lie under the bars, so the rows are not counted.
QRect frameSides(const osg::Image& image, int level, int run)
{
    int left = -1, right = -1, height = 0;
    for (int x = 0; x < image.s(); ++x) {
        int count = 0;
        for (int y = 0; y < image.t(); ++y) {
            const unsigned char* p = image.data(x, y);
            if (std::abs(p[0] - level) <= 3 && std::abs(p[1] - level) <= 3 && std::abs(p[2] - level) <= 3)
                ++count;
        }
        if (count < run) continue;
        if (left < 0) left = x;
        right = x;
        height = std::max(height, count);
    }
    return left < 0 ? QRect() : QRect(left, 0, right - left + 1, height);
}

QString describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

class Recorder : public osgGA::GUIEventHandler
{
public:
    bool handle(const GEA& ea, osgGA::GUIActionAdapter&) override
    {
        if (ea.getEventType() == GEA::PUSH) {
            pushes.push_back(
                {ea.getXnormalized(), ea.getYnormalized(), ea.getWindowWidth(), ea.getWindowHeight()});
        }
        return false;
    }

    struct Push
    {
        float x, y;
        int width, height;
    };
    std::vector<Push> pushes;
};

} // namespace

class HiDpiTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ShellFixture> m_fixture;
    std::unique_ptr<velktest::NotifyCapture> m_quiet;
    osg::ref_ptr<ozmGUI::QViewer> m_pViewer;
    ozmGUI::QWindow* m_pWindow = nullptr;
    std::vector<unsigned char> m_table;
    QTemporaryDir m_dir;
    double m_ratio = 1.0;
    // The native window's size in its own pixels, as Qt scales it.
    QSize m_native;

    osg::ref_ptr<osg::Image> captureWindow()
    {
        osg::Camera* camera = m_pViewer->getCamera();
        osg::ref_ptr<WindowGrabber> grabber = new WindowGrabber(m_native.width(), m_native.height());
        camera->setFinalDrawCallback(grabber.get());
        m_pViewer->requestFullFrame();
        m_pViewer->frame();
        camera->setFinalDrawCallback(nullptr);
        return grabber->getImage();
    }

    void setLegendVisible(bool visible)
    {
        for (QAction* action : m_pWindow->findChildren<QAction*>()) {
            if (action->text() == QStringLiteral("Colour &Legend")) action->setChecked(visible);
        }
    }

    // Where the volume's box lands in the window, in its pixels (rows from the bottom), from the
    // camera's matrices and the window's size alone.
    QRect projectedBox()
    {
        osg::ComputeBoundsVisitor bounds;
        m_pViewer->getRaycaster()->getRootNode()->accept(bounds);
        const osg::BoundingBox& box = bounds.getBoundingBox();
        const osg::Camera* camera = m_pViewer->getCamera();
        const osg::Matrixd toClip = camera->getViewMatrix() * camera->getProjectionMatrix();
        double left = 1e9, right = -1e9, bottom = 1e9, top = -1e9;
        for (unsigned int i = 0; i < 8; ++i) {
            const osg::Vec4d c = osg::Vec4d(osg::Vec3d(box.corner(i)), 1.0) * toClip;
            const double x = (c.x() / c.w() * 0.5 + 0.5) * m_native.width();
            const double y = (c.y() / c.w() * 0.5 + 0.5) * m_native.height();
            left = std::min(left, x);
            right = std::max(right, x);
            bottom = std::min(bottom, y);
            top = std::max(top, y);
        }
        return QRect(QPoint(int(std::lround(left)), int(std::lround(bottom))),
                     QPoint(int(std::lround(right)) - 1, int(std::lround(top)) - 1));
    }

private slots:
    void init()
    {
        // The probe reads a volume too large to be kept from its file: here, any volume.
        if (QByteArray(QTest::currentDataTag()) == "read from its file")
            RayCaster::Raycaster::setKeptValuesLimit(0);
        m_fixture = std::make_unique<ShellFixture>();
        m_fixture->tree.writeImage("images/volume.osgb", *velktest::makeFloatVolume(24, 24, 24, ball));
        m_fixture->writeConfig(ShellFixture::validConfig());
        m_quiet = std::make_unique<velktest::NotifyCapture>(osg::FATAL);
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(30, 30, 200, 160);
        m_pWindow = new ozmGUI::QWindow;
        m_pWindow->setViewer(m_pViewer.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow));
        QTRY_VERIFY(m_pViewer->getFrameStamp()->getFrameNumber() > 2);
        RayCaster::Raycaster* rc = m_pViewer->getRaycaster();
        QVERIFY(rc != nullptr && rc->isValid());
        m_table.assign(std::size_t(512) * 4, 0);
        for (std::size_t i = 0; i < 512; ++i) {
            const float v = float(i) / 511.f;
            m_table[4 * i] = 255;
            m_table[4 * i + 1] = static_cast<unsigned char>(255.f * v);
            m_table[4 * i + 2] = 40;
            m_table[4 * i + 3] = v > 0.35f ? 255 : 0;
        }
        rc->setTransferFunctionSize(512 * 4);
        rc->setTransferFunction(m_table.data());
        // Aslant, so the box's outline is not the frame of the picture.
        osgGA::CameraManipulator* manipulator = m_pViewer->getCameraManipulator();
        QVERIFY(manipulator != nullptr);
        const osg::Vec3d centre = m_pViewer->getSceneData()->getBound().center();
        manipulator->setByMatrix(manipulator->getMatrix() * osg::Matrixd::translate(-centre) *
                                 osg::Matrixd::rotate(0.5, osg::Vec3d(1.0, 0.6, 0.2)) *
                                 osg::Matrixd::translate(centre));
        m_ratio = m_pViewer->devicePixelRatioF();
        m_native = QSize(int(std::lround(m_pViewer->width() * m_ratio)),
                         int(std::lround(m_pViewer->height() * m_ratio)));
    }

    void cleanup()
    {
        RayCaster::Raycaster::setKeptValuesLimit(RayCaster::Raycaster::kKeptValuesBytes);
        m_pViewer = nullptr;
        delete m_pWindow;
        m_pWindow = nullptr;
        m_quiet.reset();
        m_fixture.reset();
    }

    // The screen is scaled as the environment asks: what the other cases measure is real.
    void theScreenIsScaled()
    {
        const double asked = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
        QVERIFY(asked > 1.0);
        QCOMPARE(m_ratio, asked);
    }

    // The viewport is the whole native window, and follows it when the window is resized.
    void theViewportIsTheNativeWindow()
    {
        const osg::Viewport* viewport = m_pViewer->getCamera()->getViewport();
        QVERIFY(viewport != nullptr);
        QCOMPARE(QSize(int(viewport->width()), int(viewport->height())), m_native);
        QCOMPARE(m_pViewer->getDeviceSize(), m_native);

        m_pWindow->resize(m_pWindow->size() + QSize(40, 20));
        QTRY_VERIFY(m_pViewer->width() * m_ratio > m_native.width() + 30);
        m_native = QSize(int(std::lround(m_pViewer->width() * m_ratio)),
                         int(std::lround(m_pViewer->height() * m_ratio)));
        QTRY_COMPARE(QSize(int(viewport->width()), int(viewport->height())), m_native);
    }

    // The box's outline lies where the camera puts the box in the whole window (not squeezed
    // into its lower left part).
    void thePictureFillsTheWindow()
    {
        setLegendVisible(false);
        osg::ref_ptr<osg::Image> shown = captureWindow();
        QVERIFY(shown.valid() && shown->s() == m_native.width());
        const QRect outline = greyBox(*shown, 217);
        const QRect expected = projectedBox();
        QVERIFY(expected.width() > m_native.width() / 4 && expected.height() > m_native.height() / 4);
        const int slack = int(std::ceil(2.0 * m_ratio));
        QVERIFY2(outline.isValid() && std::abs(outline.left() - expected.left()) <= slack &&
                     std::abs(outline.right() - expected.right()) <= slack &&
                     std::abs(outline.top() - expected.top()) <= slack &&
                     std::abs(outline.bottom() - expected.bottom()) <= slack,
                 qPrintable(QStringLiteral("outline at %1, the box projects to %2 in a window of %3x%4")
                                .arg(describe(outline), describe(expected))
                                .arg(m_native.width())
                                .arg(m_native.height())));
        // The volume itself shows in the window's upper right half too, where the old picture
        // never reached.
        int coloured = 0;
        for (int y = m_native.height() / 2; y < m_native.height(); ++y) {
            for (int x = m_native.width() / 2; x < m_native.width(); ++x) {
                const unsigned char* p = shown->data(x, y);
                if (p[0] > 200 && p[2] < 100) ++coloured;
            }
        }
        QVERIFY2(coloured > 0, "no volume in the window's upper right quarter");
    }

    // The legend is where an unscaled screen has it, in the same share of the window, and grown
    // by the scale.
    void theLegendGrowsWithTheScale()
    {
        osg::ref_ptr<osg::Image> shown = captureWindow();
        const QRect frame = frameSides(*shown, 230, int(30 * m_ratio));
        QVERIFY(frame.isValid());
        // Two bars of 22 and a gap of 4 inside a frame, 60 from the right edge, half as high as
        // the view, in the view's units.
        const double r = m_ratio;
        QVERIFY2(std::abs(frame.width() - (2 * 22 + 6) * r) <= 2 * r + 1 &&
                     std::abs(frame.left() - (m_native.width() - (60 + 1) * r)) <= 2 * r + 1 &&
                     std::abs(frame.height() - 0.5 * m_native.height()) <= 2 * r + 1,
                 qPrintable(QStringLiteral("legend frame at %1 in a window of %2x%3")
                                .arg(describe(frame))
                                .arg(m_native.width())
                                .arg(m_native.height())));
    }

    // Save Image at the view's size writes the native window's pixels, the frame on screen.
    void saveImageHasTheNativeSize()
    {
        osg::ref_ptr<osg::Image> shown = captureWindow();
        const QString path = m_dir.filePath(QStringLiteral("scaled.png"));
        const osg::Viewport* viewport = m_pViewer->getCamera()->getViewport();
        QVERIFY(m_pWindow->saveImageAs(path, QSize(int(viewport->width()), int(viewport->height()))));
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path.toStdString());
        QVERIFY(image.valid());
        QCOMPARE(QSize(image->s(), image->t()), m_native);
        velktest::ImageDifference difference;
        QVERIFY(velktest::compareImages(*shown, *image, 2, difference));
        QCOMPARE(difference.outliers, 0);
    }

    // A click reaches the view's handlers at the place it points to, in a window of the native
    // size, also after a resize: the trackball turns about the right point.
    void theMouseMeetsThePicture()
    {
        m_pWindow->resize(m_pWindow->size() + QSize(30, 10));
        QTRY_VERIFY(m_pViewer->width() * m_ratio > m_native.width() + 20);
        m_native = QSize(int(std::lround(m_pViewer->width() * m_ratio)),
                         int(std::lround(m_pViewer->height() * m_ratio)));
        osg::ref_ptr<Recorder> recorder = new Recorder;
        m_pViewer->addEventHandler(recorder.get());
        const QPoint at(m_pViewer->width() / 4, m_pViewer->height() / 4);
        QTest::mousePress(m_pViewer.get(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(m_pViewer.get(), Qt::LeftButton, Qt::NoModifier, at);
        QTRY_VERIFY(!recorder->pushes.empty());
        const Recorder::Push& push = recorder->pushes.front();
        QCOMPARE(QSize(push.width, push.height), m_native);
        // A quarter from the left and the top: -0.5 and +0.5 in the view's normalised units.
        QVERIFY2(std::abs(push.x + 0.5f) < 0.03f && std::abs(push.y - 0.5f) < 0.03f,
                 qPrintable(QStringLiteral("pressed at %1, %2").arg(push.x).arg(push.y)));
        m_pViewer->removeEventHandler(recorder.get());
    }

    // The value under the cursor, looking straight down on the ball from above: at the view's
    // centre the first voxel the table shows (above 0.35) is the ball's top one over the
    // middle, z 17, with the volume's own value at the index it names; beside the box there is
    // no data. The pointer is placed in the widget's units, the probe works in the window's.
    void theProbeFindsTheVoxelUnderTheCursor_data()
    {
        QTest::addColumn<bool>("kept");
        QTest::newRow("kept beside the texture") << true;
        QTest::newRow("read from its file") << false;
    }

    void theProbeFindsTheVoxelUnderTheCursor()
    {
        QFETCH(bool, kept);
        QCOMPARE(m_pViewer->getRaycaster()->getVolumeImage() != nullptr, kept);
        const osg::Vec3d centre = m_pViewer->getSceneData()->getBound().center();
        m_pViewer->getCameraManipulator()->setByMatrix(osg::Matrixd::inverse(
            osg::Matrixd::lookAt(centre + osg::Vec3d(0.0, 0.0, 4.0), centre, osg::Vec3d(0.0, 1.0, 0.0))));
        m_pViewer->requestFullFrame();
        m_pViewer->frame();
        const ozmGUI::QProbe* probe = m_pWindow->getProbe();
        QVERIFY(probe != nullptr);
        QTest::mouseMove(m_pViewer.get(), QPoint(m_pViewer->width() / 2, m_pViewer->height() / 2));
        QTRY_VERIFY(probe->getText().startsWith(QStringLiteral("Value ")));
        const QRegularExpression pattern(QStringLiteral(
            "^Value (\\S+) at voxel \\((\\d+), (\\d+), (\\d+)\\), position \\((\\S+), (\\S+), (\\S+)\\)$"));
        const QRegularExpressionMatch match = pattern.match(probe->getText());
        QVERIFY2(match.hasMatch(), qPrintable(probe->getText()));
        const int x = match.captured(2).toInt(), y = match.captured(3).toInt(), z = match.captured(4).toInt();
        QVERIFY2((x == 11 || x == 12) && (y == 11 || y == 12) && z == 17, qPrintable(probe->getText()));
        QVERIFY(std::abs(match.captured(1).toDouble() - double(ball(x, y, z))) < 1e-5);
        // Cubes of spacing 1: the position is the index.
        QCOMPARE(match.captured(7).toDouble(), 17.0);
        QTest::mouseMove(m_pViewer.get(), QPoint(2, 2));
        QTRY_COMPARE(probe->getText(), QStringLiteral("No data under the cursor"));
    }
};

QTEST_MAIN(HiDpiTest)
#include "HiDpiTest.moc"
