// The view kept with the data: saved into the tree and restored when it is opened again, laid
// onto other data of the same size and, for another size, without its clip; and the picture
// `velk --screenshot` writes of a view, which is the one Save Image writes.
#include "ShellFixture.h"

#include "raycast/Raycaster.h"
#include "raycast/SlicePlanes.h"
#include "shell/QClipPanel.h"
#include "shell/QSlicePanel.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"
#include "shell/ViewFile.h"
#include "tfeditor/QTFEditorDialog.h"

#include "ChildProcess.h"
#include "ImageCompare.h"
#include "NotifyCapture.h"
#include "VelkRun.h"

#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

using velktest::ShellFixture;

namespace {

// A ball whose value falls from 1 in the middle to 0 at its rim.
float ball(int x, int y, int z)
{
    const float c = 11.5f;
    const float d = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
    return std::max(0.f, 1.f - d / 10.f);
}

bool near(const osg::Vec3d& a, const osg::Vec3d& b)
{
    return (a - b).length() < 1e-9 * std::max(1.0, a.length());
}

struct Run
{
    int code = -100;
    std::string log;
};

} // namespace

class ViewStateTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ShellFixture> m_fixture;
    std::unique_ptr<velktest::NotifyCapture> m_quiet;
    osg::ref_ptr<ozmGUI::QViewer> m_pViewer;
    ozmGUI::QWindow* m_pWindow = nullptr;
    QTemporaryDir m_dir;

    QString treeRoot() const { return QString::fromStdString(m_fixture->tree.root()); }

    void nextFrame()
    {
        const unsigned int frame = m_pViewer->getFrameStamp()->getFrameNumber();
        QTRY_VERIFY(m_pViewer->getFrameStamp()->getFrameNumber() > frame + 1);
    }

    // Opens the fixture's tree again, as File > Open Data Tree does.
    void reopen()
    {
        QVERIFY(m_pWindow->openPaths({treeRoot()}));
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        nextFrame();
    }

    // A view unlike the default one in every part, on the data on screen.
    // With `slices`, a plane through the volume too (which covers the ball in the pictures).
    ozmGUI::ViewFile someView(bool slices = false)
    {
        ozmGUI::ViewFile view;
        const osg::Vec3d centre = m_pViewer->getSceneData()->getBound().center();
        const double radius = m_pViewer->getSceneData()->getBound().radius();
        view.centre = centre;
        view.eye = centre + osg::Vec3d(1.0, -2.0, 1.5) * radius;
        view.up = osg::Vec3d(0.0, 0.0, 1.0);
        view.orthographic = true;
        view.fieldOfView = 40.0;
        view.volumeSize = m_pViewer->getRaycaster()->getVolumeDims();
        view.clip.setBox(osg::Vec3f(0.f, 0.f, 0.f), osg::Vec3f(0.6f, 1.f, 1.f));
        view.hasSlices = slices;
        view.slices.shown = {{false, false, true}};
        view.slices.index = {{12, 12, 7}};
        view.lighting = false;
        view.background = QColor(20, 40, 90);
        view.hasTable = true;
        view.table.dataMin = 0.0;
        view.table.dataMax = 1.0;
        TFFunctionFile::Trapezoid t;
        const double corners[4] = {0.2, 0.3, 0.7, 0.9};
        std::copy(corners, corners + 4, t.corners);
        t.opacity = 0.6;
        t.color = QColor(240, 160, 20);
        view.table.trapezoids.push_back(t);
        return view;
    }

    // velk with `arguments`, its standard output and error in the log; the user's folders in
    // the scratch folder.
    Run velk(const std::vector<std::string>& arguments)
    {
        Run run;
        const std::string scratch = m_dir.path().toStdString();
        const std::string log = scratch + "/velk.log";
        velktest::ChildProcess process;
        if (!process.start(velktest::VelkRun::program(), arguments,
                           {{"XDG_CACHE_HOME", scratch + "/cache"},
                            {"XDG_CONFIG_HOME", scratch + "/config"},
                            {"XDG_DATA_HOME", scratch + "/share"},
                            {"FARROW_FILE_PATH", ""}},
                           scratch, log))
            return run;
        if (!process.waitForExit(120, run.code)) process.kill();
        std::ifstream in(log);
        run.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return run;
    }

private slots:
    void init()
    {
        m_fixture = std::make_unique<ShellFixture>();
        m_fixture->tree.writeImage("images/volume.osgb", *velktest::makeFloatVolume(24, 24, 24, ball));
        m_fixture->writeConfig(ShellFixture::validConfig());
        m_quiet = std::make_unique<velktest::NotifyCapture>(osg::FATAL);
        openWindow();
    }

    void cleanup()
    {
        closeWindow();
        m_quiet.reset();
        m_fixture.reset();
    }

private:
    void openWindow()
    {
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(30, 30, 260, 220);
        m_pWindow = new ozmGUI::QWindow;
        m_pWindow->setViewer(m_pViewer.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow));
        QTRY_VERIFY(m_pViewer->getRaycaster() != nullptr);
        nextFrame();
    }

    void closeWindow()
    {
        m_pViewer = nullptr;
        delete m_pWindow;
        m_pWindow = nullptr;
    }

private slots:

    // Saved where the tree keeps it, the view is the one on screen, and it is all back when
    // the tree is opened again after everything was changed.
    void aSavedViewIsRestoredOnReopening()
    {
        const ozmGUI::ViewFile view = someView(true);
        QVERIFY(m_pWindow->applyView(view));
        nextFrame();
        const QString path = m_pWindow->viewFilePath();
        QCOMPARE(path, treeRoot() + QStringLiteral("/osgVelk/config/view.toml"));
        QString error;
        QVERIFY2(m_pWindow->saveViewAs(path, &error), qPrintable(error));
        ozmGUI::ViewFile written;
        QVERIFY2(ozmGUI::ViewFile::read(path, written, error), qPrintable(error));
        QVERIFY(near(written.eye, view.eye) && near(written.centre, view.centre));
        QCOMPARE(written.clip, view.clip);
        QVERIFY(written.hasSlices && written.slices == view.slices);
        QCOMPARE(written.table.toText(), view.table.toText());

        // Everything else, then the tree once more.
        m_pViewer->home();
        m_pWindow->getClipPanel()->reset();
        m_pWindow->getSlicePanel()->setState(ozmGUI::ViewFile::Slices());
        QVERIFY(!m_pViewer->getRaycaster()->getSlices()->isAnyShown());
        m_pWindow->setBackground(QColor(0, 0, 0));
        m_pViewer->setOrthographic(false);
        m_pViewer->getRaycaster()->setLighting(true);
        m_pWindow->getTFEditor()->setFunction(TFFunctionFile(), QStringLiteral("clear"));
        reopen();

        osg::Vec3d eye, centre, up;
        QVERIFY(m_pViewer->getCameraView(eye, centre, up));
        QVERIFY(near(eye, view.eye));
        QVERIFY(near(centre, view.centre));
        QVERIFY(m_pViewer->isOrthographic());
        QCOMPARE(m_pViewer->getFieldOfView(), 40.0);
        QCOMPARE(m_pWindow->getClipPanel()->getClip(), view.clip);
        QCOMPARE(m_pViewer->getRaycaster()->getClip(), view.clip);
        const RayCaster::SlicePlanes* slices = m_pViewer->getRaycaster()->getSlices();
        QVERIFY(slices != nullptr && slices->isShown(RayCaster::SlicePlanes::Z) &&
                !slices->isShown(RayCaster::SlicePlanes::X));
        QCOMPARE(slices->getIndex(RayCaster::SlicePlanes::Z), 7);
        QVERIFY(m_pWindow->getSlicePanel()->getState() == view.slices);
        QVERIFY(!m_pViewer->getRaycaster()->getLighting());
        QCOMPARE(m_pWindow->getBackground(), QColor(20, 40, 90));
        QCOMPARE(m_pWindow->getTFEditor()->function().toText(), view.table.toText());
        // The view it opened with is no change to save.
        QVERIFY(!m_pWindow->getTFEditor()->isModified());
        // The trackball keeps its up square to the view: the one written is the one it has.
        QVERIFY(near(up, written.up));

        // A window started on the tree opens with it too, the clip with it (the panel learns
        // the volume at the first frame, which comes after the view).
        closeWindow();
        openWindow();
        QVERIFY(QFileInfo::exists(m_pWindow->viewFilePath()));
        QVERIFY(m_pViewer->getCameraView(eye, centre, up));
        QVERIFY(near(eye, view.eye));
        QCOMPARE(m_pViewer->getRaycaster()->getClip(), view.clip);
        QCOMPARE(m_pWindow->getBackground(), QColor(20, 40, 90));
    }

    // Data of another size takes the camera, the lighting and the table, not the clip, and
    // says why; data of the same size takes the clip too.
    void aViewOfAnotherSizeLeavesTheClip()
    {
        const ozmGUI::ViewFile view = someView();
        const QString path = m_dir.filePath(QStringLiteral("ball.toml"));
        QString error;
        QVERIFY(view.write(path, error));

        m_fixture->tree.writeImage("images/volume.osgb", *velktest::makeFloatVolume(16, 16, 12, ball));
        reopen();
        QCOMPARE(m_pViewer->getRaycaster()->getVolumeDims(), osg::Vec3f(16.f, 16.f, 12.f));
        QString message;
        QVERIFY(m_pWindow->loadViewFrom(path, &message));
        QVERIFY2(message.contains(QStringLiteral("24x24x24")) && message.contains(QStringLiteral("16x16x12")),
                 qPrintable(message));
        QVERIFY(!m_pWindow->getClipPanel()->getClip().isActive());
        QVERIFY(!m_pViewer->getRaycaster()->getClip().isActive());
        osg::Vec3d eye, centre, up;
        QVERIFY(m_pViewer->getCameraView(eye, centre, up));
        QVERIFY(near(eye, view.eye));
        QVERIFY(!m_pViewer->getRaycaster()->getLighting());
        QCOMPARE(m_pWindow->getTFEditor()->function().toText(), view.table.toText());

        ozmGUI::ViewFile same = view;
        same.volumeSize = osg::Vec3f(16.f, 16.f, 12.f);
        message.clear();
        QVERIFY(m_pWindow->applyView(same, &message));
        QVERIFY(message.isEmpty());
        QCOMPARE(m_pViewer->getRaycaster()->getClip(), view.clip);

        // A file that is no view changes nothing.
        const QString broken = m_dir.filePath(QStringLiteral("broken.toml"));
        QFile out(broken);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("lighting = maybe\n");
        out.close();
        QVERIFY(!m_pWindow->loadViewFrom(broken, &message));
        QVERIFY2(message.startsWith(broken + QStringLiteral(":1:")), qPrintable(message));
        QCOMPARE(m_pViewer->getRaycaster()->getClip(), view.clip);
    }

    // The program's picture of a view, drawn without a window, is the one Save Image writes
    // of that view at that size.
    void theScreenshotIsTheSavedImage()
    {
        QVERIFY(m_pWindow->applyView(someView()));
        nextFrame();
        const QString viewPath = m_dir.filePath(QStringLiteral("shot.toml"));
        QString error;
        QVERIFY2(m_pWindow->saveViewAs(viewPath, &error), qPrintable(error));
        // The view's size: the picture is then the view as the window shows it, legend and all.
        const osg::Viewport* viewport = m_pViewer->getCamera()->getViewport();
        QVERIFY(viewport != nullptr);
        const QSize size(int(viewport->width()), int(viewport->height()));
        QVERIFY(size.width() > 100 && size.height() > 100);
        const QString saved = m_dir.filePath(QStringLiteral("saved.png"));
        QVERIFY2(m_pWindow->saveImageAs(saved, size, &error), qPrintable(error));
        // Not the tree's own view: the one named.
        QVERIFY(!QFileInfo::exists(m_pWindow->viewFilePath()));

        const QString shot = m_dir.filePath(QStringLiteral("shot.png"));
        const std::string sizeText = std::to_string(size.width()) + "x" + std::to_string(size.height());
        const Run run = velk({"--screenshot", shot.toStdString(), "--size", sizeText, "--view",
                              viewPath.toStdString(), m_fixture->tree.root()});
        QVERIFY2(run.code == 0, run.log.c_str());
        osg::ref_ptr<osg::Image> expected = osgDB::readRefImageFile(saved.toStdString());
        osg::ref_ptr<osg::Image> actual = osgDB::readRefImageFile(shot.toStdString());
        QVERIFY(expected.valid() && actual.valid());
        QCOMPARE(actual->s(), size.width());
        QCOMPARE(actual->t(), size.height());
        velktest::ImageDifference difference;
        QVERIFY(velktest::compareImages(*expected, *actual, 2, difference));
        if (difference.outliers != 0)
            osgDB::writeImageFile(*velktest::differenceImage(*expected, *actual),
                                  m_dir.filePath(QStringLiteral("difference.png")).toStdString());
        QCOMPARE(difference.outliers, 0);
        // Something of the view is in it: its background, and the lit-less orange ball.
        const unsigned char* corner = actual->data(2, 2);
        QCOMPARE(QColor(corner[0], corner[1], corner[2]), QColor(20, 40, 90));
        const unsigned char* middle = actual->data(size.width() / 2, size.height() / 2);
        QVERIFY2(middle[0] > middle[2] + 40, "the ball is not in the middle");
    }

    // A series draws the step asked for, once it is read: the first by default, another step
    // another picture.
    void aScreenshotOfASeriesDrawsTheStepAskedFor()
    {
        const std::string series = m_dir.filePath(QStringLiteral("series")).toStdString();
        const std::string missing = velktest::VelkRun::prepare(series, "series --size 16 --steps 3");
        QVERIFY2(missing.empty(), missing.c_str());
        std::vector<osg::ref_ptr<osg::Image>> pictures;
        for (const char* step : {"", "1", "3"}) {
            const std::string shot = m_dir.filePath(QStringLiteral("step%1.png").arg(step)).toStdString();
            std::vector<std::string> arguments{"--screenshot", shot, "--size", "128x96"};
            if (*step != '\0') arguments.insert(arguments.end(), {"--step", step});
            arguments.push_back(series);
            const Run run = velk(arguments);
            QVERIFY2(run.code == 0, run.log.c_str());
            pictures.push_back(osgDB::readRefImageFile(shot));
            QVERIFY(pictures.back().valid());
        }
        velktest::ImageDifference difference;
        QVERIFY(velktest::compareImages(*pictures[0], *pictures[1], 2, difference));
        QCOMPARE(difference.outliers, 0);
        QVERIFY(velktest::compareImages(*pictures[1], *pictures[2], 2, difference));
        QVERIFY2(difference.outliers > 50, "step 3 draws as step 1 does");
    }

    // What cannot be drawn ends the run with code 1 and the reason, and writes no picture.
    void aScreenshotThatCannotBeMadeSaysWhy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("broken volume") << "volume"
                                       << "broken.nrrd";
        QTest::newRow("broken view") << "view"
                                     << "view.toml:1:";
        QTest::newRow("step past the end") << "step"
                                           << "There is no step 3";
    }

    void aScreenshotThatCannotBeMadeSaysWhy()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString shot = m_dir.filePath(QStringLiteral("failed.png"));
        QFile::remove(shot);
        std::vector<std::string> arguments{"--screenshot", shot.toStdString()};
        if (kind == QStringLiteral("volume")) {
            const QString broken = m_dir.filePath(QStringLiteral("broken.nrrd"));
            QFile out(broken);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("NRRD0004\ntype: float\ndimension: 3\nsizes: 8 8 8\nencoding: raw\n\nshort");
            out.close();
            arguments.push_back(broken.toStdString());
        } else if (kind == QStringLiteral("view")) {
            const QString view = m_dir.filePath(QStringLiteral("view.toml"));
            QFile out(view);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("[camera\n");
            out.close();
            arguments.insert(arguments.end(), {"--view", view.toStdString(), m_fixture->tree.root()});
        } else {
            arguments.insert(arguments.end(), {"--step", "3", m_fixture->tree.root()});
        }
        const Run run = velk(arguments);
        QVERIFY2(run.code == 1, run.log.c_str());
        QVERIFY2(run.log.find("velk: " + shot.toStdString() + ": ") != std::string::npos, run.log.c_str());
        QVERIFY2(run.log.find(reason.toStdString()) != std::string::npos, run.log.c_str());
        QVERIFY(!QFileInfo::exists(shot));
    }
};

QTEST_MAIN(ViewStateTest)
#include "ViewStateTest.moc"
