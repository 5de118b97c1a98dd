// File > Save Image at a chosen size: the size dialog, and pictures larger than the view drawn
// in tiles that join without seams, with one legend laid out for the whole picture.
#include "ShellFixture.h"

#include "raycast/Raycaster.h"
#include "shell/ClipHandles.h"
#include "shell/FrameGrabber.h"
#include "shell/QClipPanel.h"
#include "shell/QImageSizeDialog.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"
#include "shell/TiledSnapshot.h"

#include "ImageCompare.h"
#include "NotifyCapture.h"

#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgGA/CameraManipulator>

#include <QCheckBox>
#include <QDockWidget>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

using velktest::ShellFixture;

namespace {

// A ball whose value falls from 1 in the middle to 0 at its rim.
float ball(int x, int y, int z)
{
    const float c = 11.5f;
    const float d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
    return std::max(0.f, 1.f - d / 10.f);
}

int channel(const osg::Image& image, int x, int y, int c)
{
    return image.data(x, y)[c];
}

// The picture halved on each side, each pixel the mean of four.
osg::ref_ptr<osg::Image> halved(const osg::Image& image)
{
    osg::ref_ptr<osg::Image> half = new osg::Image;
    half->allocateImage(image.s() / 2, image.t() / 2, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
    for (int y = 0; y < half->t(); ++y) {
        for (int x = 0; x < half->s(); ++x) {
            for (int c = 0; c < 3; ++c) {
                const int sum = channel(image, 2 * x, 2 * y, c) + channel(image, 2 * x + 1, 2 * y, c) +
                                channel(image, 2 * x, 2 * y + 1, c) + channel(image, 2 * x + 1, 2 * y + 1, c);
                half->data(x, y)[c] = static_cast<unsigned char>((sum + 2) / 4);
            }
        }
    }
    return half;
}

// Mean difference of all channels of two pictures of one size, within `area`.
double meanDifference(const osg::Image& a, const osg::Image& b, const QRect& area)
{
    double sum = 0.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(channel(a, x, y, c) - channel(b, x, y, c));
    return sum / (3.0 * area.width() * area.height());
}

// The largest difference of a channel between pixel i of column (or row) a and of b.
int pixelDifference(const osg::Image& image, bool columns, int a, int b, int i)
{
    int largest = 0;
    for (int c = 0; c < 3; ++c) {
        largest = std::max(largest, std::abs(columns ? channel(image, a, i, c) - channel(image, b, i, c)
                                                     : channel(image, i, a, c) - channel(image, i, b, c)));
    }
    return largest;
}

// The pixels along the line between column (or row) border - 1 and border where the picture
// jumps more than it does beside the line: the marks of a seam.
int seamPixels(const osg::Image& image, bool columns, int border)
{
    const int n = columns ? image.t() : image.s();
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const int across = pixelDifference(image, columns, border - 1, border, i);
        const int beside = std::max(pixelDifference(image, columns, border - 2, border - 1, i),
                                    pixelDifference(image, columns, border, border + 1, i));
        if (across > beside + 24) ++count;
    }
    return count;
}

// The box around the pixels of the legend's light grey frame; empty when there are none.
QRect legendFrame(const osg::Image& image)
{
    QRect box;
    for (int y = 0; y < image.t(); ++y) {
        for (int x = 0; x < image.s(); ++x) {
            const unsigned char* p = image.data(x, y);
            if (std::abs(p[0] - 230) <= 3 && std::abs(p[1] - 230) <= 3 && std::abs(p[2] - 230) <= 3)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

} // namespace

class SaveImageTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ShellFixture> m_fixture;
    std::unique_ptr<velktest::NotifyCapture> m_quiet;
    osg::ref_ptr<ozmGUI::QViewer> m_pViewer;
    ozmGUI::QWindow* m_pWindow = nullptr;
    // Red to yellow, opaque above a third of the range: a shaded ball with an edge.
    std::vector<unsigned char> m_table;

    // A frame read back straight from the view's camera, as the screen shows it.
    osg::ref_ptr<osg::Image> capture()
    {
        osg::Camera* camera = m_pViewer->getCamera();
        osg::ref_ptr<ozmGUI::FrameGrabber> grabber = new ozmGUI::FrameGrabber;
        camera->setFinalDrawCallback(grabber.get());
        m_pViewer->requestFullFrame();
        m_pViewer->frame();
        camera->setFinalDrawCallback(nullptr);
        return grabber->getImage();
    }

    osg::ref_ptr<osg::Image> saved(const QSize& size)
    {
        const QString path =
            m_dir.filePath(QStringLiteral("saved-%1x%2.png").arg(size.width()).arg(size.height()));
        if (!m_pWindow->saveImageAs(path, size)) return nullptr;
        return osgDB::readRefImageFile(path.toStdString());
    }

    QTemporaryDir m_dir;
    // The view's size (the window's less its bars), as its viewport has it.
    int m_viewWidth = 0;
    int m_viewHeight = 0;

private slots:
    void init()
    {
        m_fixture = std::make_unique<ShellFixture>();
        m_fixture->tree.writeImage("images/volume.osgb", *velktest::makeFloatVolume(24, 24, 24, ball));
        m_fixture->writeConfig(ShellFixture::validConfig());
        m_quiet = std::make_unique<velktest::NotifyCapture>(osg::FATAL);
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(30, 30, 240, 220);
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
        // Seen from aslant, so the box's edges cross the tiles' borders at an angle: a tile out of
        // place breaks them there.
        osgGA::CameraManipulator* manipulator = m_pViewer->getCameraManipulator();
        QVERIFY(manipulator != nullptr);
        const osg::Vec3d centre = m_pViewer->getSceneData()->getBound().center();
        manipulator->setByMatrix(manipulator->getMatrix() * osg::Matrixd::translate(-centre) *
                                 osg::Matrixd::rotate(0.5, osg::Vec3d(1.0, 0.6, 0.2)) *
                                 osg::Matrixd::translate(centre));
        const osg::Viewport* viewport = m_pViewer->getCamera()->getViewport();
        QVERIFY(viewport != nullptr);
        m_viewWidth = int(viewport->width());
        m_viewHeight = int(viewport->height());
        QVERIFY(m_viewWidth > 100 && m_viewHeight > 100);
    }

    void cleanup()
    {
        m_pViewer = nullptr;
        delete m_pWindow;
        m_pWindow = nullptr;
        m_quiet.reset();
        m_fixture.reset();
    }

    // The dialog starts at the view's size; with the aspect kept each side follows the other,
    // without it they are free; no side goes past the cap.
    void sizeDialogKeepsTheAspectRatio()
    {
        ozmGUI::QImageSizeDialog dialog(QSize(200, 150));
        QCOMPARE(dialog.imageSize(), QSize(200, 150));
        QVERIFY(dialog.keepsAspectRatio());
        dialog.widthBox()->setValue(400);
        QCOMPARE(dialog.imageSize(), QSize(400, 300));
        dialog.heightBox()->setValue(75);
        QCOMPARE(dialog.imageSize(), QSize(100, 75));
        dialog.setKeepAspectRatio(false);
        dialog.widthBox()->setValue(640);
        QCOMPARE(dialog.imageSize(), QSize(640, 75));
        dialog.heightBox()->setValue(100000);
        QCOMPARE(dialog.imageSize(), QSize(640, ozmGUI::TiledSnapshot::kMaxSide));
    }

    // At the view's size the PNG is the frame the view shows.
    void atTheViewsSizeTheImageIsTheView()
    {
        osg::ref_ptr<osg::Image> shown = capture();
        osg::ref_ptr<osg::Image> image = saved(QSize(m_viewWidth, m_viewHeight));
        QVERIFY(image.valid());
        velktest::ImageDifference difference;
        QVERIFY(velktest::compareImages(*shown, *image, 2, difference));
        QCOMPARE(difference.outliers, 0);
        QVERIFY(legendFrame(*image).isValid());
    }

    // A clip set in the Clip panel is in the saved picture as in the view.
    void aClippedViewIsSavedAsShown()
    {
        osg::ref_ptr<osg::Image> whole = capture();
        ozmGUI::QClipPanel* panel = m_pWindow->getClipPanel();
        QVERIFY(panel != nullptr);
        panel->getIndexBox(0, true)->setValue(11);
        QVERIFY(m_pViewer->getRaycaster()->drawsClipped());
        osg::ref_ptr<osg::Image> shown = capture();
        velktest::ImageDifference difference;
        QVERIFY(!velktest::compareImages(*whole, *shown, 2, difference) || difference.outliers > 100);
        osg::ref_ptr<osg::Image> image = saved(QSize(m_viewWidth, m_viewHeight));
        QVERIFY(image.valid());
        QVERIFY(velktest::compareImages(*shown, *image, 2, difference));
        QCOMPARE(difference.outliers, 0);
        // With the panel shown the view has the handles; the picture has not, and they stay.
        auto* dock = m_pWindow->findChild<QDockWidget*>(QStringLiteral("clipDock"));
        QVERIFY(dock != nullptr);
        dock->show();
        QTRY_VERIFY(m_pWindow->getClipHandles()->isVisible());
        m_viewWidth = int(m_pViewer->getCamera()->getViewport()->width());
        m_viewHeight = int(m_pViewer->getCamera()->getViewport()->height());
        m_pWindow->getClipHandles()->setVisible(false);
        osg::ref_ptr<osg::Image> bare = capture();
        m_pWindow->getClipHandles()->setVisible(true);
        osg::ref_ptr<osg::Image> withHandles = capture();
        QVERIFY(!velktest::compareImages(*bare, *withHandles, 2, difference) || difference.outliers > 20);
        osg::ref_ptr<osg::Image> withPanel = saved(QSize(m_viewWidth, m_viewHeight));
        QVERIFY(withPanel.valid());
        QVERIFY(velktest::compareImages(*bare, *withPanel, 2, difference));
        QCOMPARE(difference.outliers, 0);
        QVERIFY(m_pWindow->getClipHandles()->isVisible());
    }

    void twiceTheViewsSizeIsTheViewEnlarged_data()
    {
        QTest::addColumn<bool>("orthographic");
        QTest::newRow("perspective") << false;
        QTest::newRow("orthographic") << true;
    }

    // Twice the view's size, in four tiles: the picture halved again is the view; the tiles'
    // borders are no sharper than the lines beside them; one legend, where the view has it, twice
    // as large. The same in an orthographic view, whose projection the tiles narrow as well.
    void twiceTheViewsSizeIsTheViewEnlarged()
    {
        QFETCH(bool, orthographic);
        if (orthographic) {
            m_pViewer->setOrthographic(true);
            // Moved aside: the view of a box about its centre is symmetric, and its corners would
            // lie on the tiles' borders, where the meeting lines count as seams.
            osgGA::CameraManipulator* manipulator = m_pViewer->getCameraManipulator();
            manipulator->setByMatrix(manipulator->getMatrix() * osg::Matrixd::translate(0.11, 0.05, 0.07));
        }
        osg::ref_ptr<osg::Image> shown = capture();
        osg::ref_ptr<osg::Image> image = saved(QSize(2 * m_viewWidth, 2 * m_viewHeight));
        QVERIFY(image.valid());
        QCOMPARE(image->s(), 2 * m_viewWidth);
        QCOMPARE(image->t(), 2 * m_viewHeight);

        const QRect small = legendFrame(*shown);
        const QRect large = legendFrame(*image);
        QVERIFY(small.isValid() && large.isValid());
        QVERIFY2(std::abs(large.left() - 2 * small.left()) <= 4 &&
                     std::abs(large.right() - 2 * small.right()) <= 4 &&
                     std::abs(large.top() - 2 * small.top()) <= 4 &&
                     std::abs(large.bottom() - 2 * small.bottom()) <= 4,
                 qPrintable(QStringLiteral("legend at %1,%2 %3x%4 in the view, %5,%6 %7x%8 in the picture")
                                .arg(small.x())
                                .arg(small.y())
                                .arg(small.width())
                                .arg(small.height())
                                .arg(large.x())
                                .arg(large.y())
                                .arg(large.width())
                                .arg(large.height())));

        const int seamColumns = seamPixels(*image, true, m_viewWidth);
        const int seamRows = seamPixels(*image, false, m_viewHeight);
        QVERIFY2(
            seamColumns + seamRows <= 3,
            qPrintable(QStringLiteral("seams: %1 pixels between columns %2 and %3, %4 between rows %5 and %6")
                           .arg(seamColumns)
                           .arg(m_viewWidth - 1)
                           .arg(m_viewWidth)
                           .arg(seamRows)
                           .arg(m_viewHeight - 1)
                           .arg(m_viewHeight)));

        velktest::ImageDifference difference;
        osg::ref_ptr<osg::Image> half = halved(*image);
        QVERIFY(velktest::compareImages(*shown, *half, 40, difference));
        // Thin lines and text are drawn anew at the larger size, not enlarged: they differ by a
        // pixel here and there, which the mean and the structure hardly see. Each tile on its
        // own, so that one out of place does not hide in the mean.
        const double mean = meanDifference(*shown, *half, QRect(0, 0, shown->s(), shown->t()));
        QVERIFY2(difference.ssim > 0.9 && mean < 3.0,
                 qPrintable(QStringLiteral("ssim %1, mean difference %2").arg(difference.ssim).arg(mean)));
        const int w = m_viewWidth / 2, h = m_viewHeight / 2;
        for (const QRect& tile :
             {QRect(0, 0, w, h), QRect(w, 0, w, h), QRect(0, h, w, h), QRect(w, h, w, h)}) {
            const double tileMean = meanDifference(*shown, *half, tile);
            QVERIFY2(tileMean < 4.0, qPrintable(QStringLiteral("mean difference %1 in the tile at %2, %3")
                                                    .arg(tileMean)
                                                    .arg(tile.x() * 2)
                                                    .arg(tile.y() * 2)));
        }

        // The view is shown again as it was.
        osg::ref_ptr<osg::Image> after = capture();
        QVERIFY(velktest::compareImages(*shown, *after, 2, difference));
        QCOMPARE(difference.outliers, 0);
    }

    // A picture of another shape sees more to the sides, with the ball as high as in the view.
    void aWiderPictureKeepsTheVerticalField()
    {
        osg::ref_ptr<osg::Image> image = saved(QSize(3 * m_viewWidth, m_viewHeight));
        QVERIFY(image.valid());
        QCOMPARE(image->s(), 3 * m_viewWidth);
        QCOMPARE(image->t(), m_viewHeight);
        osg::ref_ptr<osg::Image> shown = capture();
        // The middle third of the wide picture is the view's middle, the legend aside.
        osg::ref_ptr<osg::Image> middle = new osg::Image;
        middle->allocateImage(m_viewWidth / 2, m_viewHeight, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
        osg::ref_ptr<osg::Image> viewMiddle = new osg::Image;
        viewMiddle->allocateImage(m_viewWidth / 2, m_viewHeight, 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
        const std::size_t rowBytes = std::size_t(3) * std::size_t(m_viewWidth / 2);
        for (int y = 0; y < m_viewHeight; ++y) {
            std::copy_n(image->data(3 * m_viewWidth / 2 - m_viewWidth / 4, y), rowBytes, middle->data(0, y));
            std::copy_n(shown->data(m_viewWidth / 4, y), rowBytes, viewMiddle->data(0, y));
        }
        velktest::ImageDifference difference;
        QVERIFY(velktest::compareImages(*viewMiddle, *middle, 40, difference));
        QVERIFY2(difference.ssim > 0.85, qPrintable(QString::number(difference.ssim)));
    }

    void sizesBeyondTheCapAreRefused()
    {
        QVERIFY(!m_pWindow->saveImageAs(m_dir.filePath(QStringLiteral("huge.png")),
                                        QSize(ozmGUI::TiledSnapshot::kMaxSide + 1, 10)));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("huge.png"))));
    }
};

QTEST_MAIN(SaveImageTest)
#include "SaveImageTest.moc"
