// The main window's transfer-function editor: opening it, handing it the histogram, sizing the
// table and the ray caster's texture, and applying the trapezoids, on a real viewer widget.
#include "ShellFixture.h"

#include "raycast/HistogramLoader.h"
#include "raycast/Raycaster.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"
#include "tfeditor/QTFEditorDialog.h"
#include "tfeditor/QTFEditorRenderArea.h"
#include "tfeditor/TFFunctionFile.h"
#include "tfeditor/TFLookupTable.h"

#include "NotifyCapture.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QUndoStack>

#include <algorithm>
#include <memory>
#include <vector>

using velktest::NotifyCapture;
using velktest::ShellFixture;

namespace {

// Reads the ray caster's transfer-function byte size, which it keeps to itself.
struct RaycasterProbe : public RayCaster::Raycaster
{
    static int byteSize(const RayCaster::Raycaster& raycaster)
    {
        return raycaster.*(&RaycasterProbe::_tfByteSize);
    }
};

const unsigned char kDefaultTexel[4] = {40, 230, 70, 255};

// True when all 512 texels the image shows are the ray caster's default colour.
bool showsDefault(const osg::Image& image)
{
    if (image.s() != 512 || image.data() == nullptr) return false;
    for (int i = 0; i < 512; ++i) {
        if (!std::equal(kDefaultTexel, kDefaultTexel + 4, image.data() + 4 * i)) return false;
    }
    return true;
}

std::vector<int> texel(const unsigned char* data, int i)
{
    return {data[4 * i], data[4 * i + 1], data[4 * i + 2], data[4 * i + 3]};
}

} // namespace

class EditorWiringTest : public QObject
{
    Q_OBJECT

private:
    // The main window around a viewer widget that has not run a frame yet (the window opened
    // the data before it showed).
    void openWindow()
    {
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(30, 30, 160, 120);
        m_pWindow = new ozmGUI::QWindow;
        m_pWindow->setViewer(m_pViewer.get());
    }

    // The same, after the first frame (which realises the viewer, or fails to).
    void openRealisedWindow()
    {
        openWindow();
        QTRY_VERIFY(m_pViewer->getFrameStamp()->getFrameNumber() > 1);
    }

    ozmGUI::QTFEditorDialog* openEditor()
    {
        m_pWindow->showTransferFunctionEditorWindow();
        return m_pWindow->getTFEditor();
    }

    RayCaster::Raycaster* raycaster() const { return m_pViewer->getRaycaster(); }

    std::unique_ptr<ShellFixture> m_fixture;
    osg::ref_ptr<ozmGUI::QViewer> m_pViewer;
    ozmGUI::QWindow* m_pWindow = nullptr;
    // A histogram that outlives the dialogs that draw it.
    std::vector<float> m_otherHistogram = std::vector<float>(512, 300.f);

private slots:
    void initTestCase() { osg::setNotifyLevel(osg::WARN); }

    void init()
    {
        m_fixture = std::make_unique<ShellFixture>();
        m_fixture->writeConfig(ShellFixture::validConfig());
    }

    void cleanup()
    {
        // As at the end of a run: the viewer goes first (it leaves the window's children by
        // itself), then the window with the dialog, before anything paints again.
        m_pViewer = nullptr;
        delete m_pWindow;
        m_pWindow = nullptr;
        m_fixture.reset();
    }

    void theTableExistsBeforeTheEditor()
    {
        ozmGUI::QWindow window;
        QVERIFY(window.getTFTable() != nullptr);
        QCOMPARE(window.getTFTable()->numEntries(), 0);
        QCOMPARE(window.getTFEditor(), nullptr);
        QVERIFY(window.findChildren<ozmGUI::QTFEditorDialog*>().isEmpty());
    }

    void treeTableLoadsAtStart_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<bool>("loads");
        QTest::newRow("made for this data range") << "data_min = 0.0\ndata_max = 1.0\n" << true;
        // Made for data up to 2, with a third trapezoid over values this data set does not have:
        // the first two sit at their values, the third beyond the canvas's right edge.
        QTest::newRow("made for another data range")
            << "data_min = 0.0\ndata_max = 2.0\n[[trapezoid]]\ncorners = [1.2, 1.4, 1.6, 1.8]\n"
               "opacity = 1.0\ncolor = [0, 250, 0]\n"
            << true;
        QTest::newRow("broken") << "data_min = 0.0\ndata_max = oops\n" << false;
    }

    // The data tree's own table is in the editor and on the volume from the first frames on,
    // without the editor being opened; a broken one is named in the log and the default stays.
    void treeTableLoadsAtStart()
    {
        QFETCH(QString, range);
        QFETCH(bool, loads);
        const std::string trapezoids = "[[trapezoid]]\ncorners = [0.2, 0.4, 0.6, 0.8]\nopacity = 1.0\n"
                                       "color = [250, 0, 0]\n"
                                       "[[trapezoid]]\ncorners = [0.1, 0.3, 0.5, 0.9]\nopacity = 0.5\n"
                                       "color = [0, 0, 250]\n";
        m_fixture->tree.writeText("config/transfer.toml", range.toStdString() + trapezoids);
        NotifyCapture log(osg::WARN);
        openRealisedWindow();
        QVERIFY(raycaster() != nullptr && raycaster()->isValid());
        ozmGUI::QTFEditorDialog* dialog = m_pWindow->getTFEditor();
        QVERIFY(dialog != nullptr);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->dataMin(), 0.0);
        QCOMPARE(dialog->dataMax(), 1.0);
        const osg::Image* image = raycaster()->getTransferFunctionImage();
        if (!loads) {
            QVERIFY(dialog->trapezoids().empty());
            QCOMPARE(log.countContaining("QWindow::loadTreeTransferFunction(): "), 1);
            QCOMPARE(log.countContaining("transfer.toml:2: "), 1);
            QVERIFY(showsDefault(*image));
            return;
        }
        QVERIFY2(log.countAtOrAbove(osg::WARN) == 0, log.dump().c_str());
        TFFunctionFile file;
        QString error;
        QVERIFY(TFFunctionFile::parse(range.toStdString() + trapezoids, "expected", file, error));
        TFLookupTable expected;
        expected.resize(512.f, 512.f);
        QVERIFY(expected.rasterize(file.toShapes(512, 512, 0.0, 1.0)));
        QCOMPARE(image->data(), m_pWindow->getTFTable()->data());
        QVERIFY(std::equal(expected.data(), expected.data() + 2048, image->data()));
        if (range.contains("2.0")) {
            // Three trapezoids weigh a third each; the green one adds nothing on this canvas.
            QCOMPARE(texel(image->data(), 300), std::vector<int>({83, 0, 83, 85 + 33}));
            QCOMPARE(texel(image->data(), 511), std::vector<int>({0, 0, 0, 0}));
        }
        expected.release();
        // Where the session starts: nothing to save, nothing to undo, Save offers the tree's file.
        QVERIFY(!dialog->isModified());
        QVERIFY(!dialog->undoStack()->canUndo());
        QCOMPARE(dialog->filePath(), m_pWindow->treeTransferFunctionPath());
    }

    // The editor's axis, numbers and files are in the data's own values.
    void dataRangeComesFromTheConfiguration()
    {
        std::string config = ShellFixture::validConfig();
        config.replace(config.find("FLOWFIELD_DATA_MIN = 0.0"), 24, "FLOWFIELD_DATA_MIN = -2.5");
        config.replace(config.find("FLOWFIELD_DATA_MAX = 1.0"), 24, "FLOWFIELD_DATA_MAX = 7.5");
        m_fixture->writeConfig(config);
        openRealisedWindow();
        ozmGUI::QTFEditorDialog* dialog = openEditor();
        QCOMPARE(dialog->dataMin(), -2.5);
        QCOMPARE(dialog->dataMax(), 7.5);
        QCOMPARE(dialog->valueAt(256.0), 2.5);
    }

    void firstRequestOpensHandsOverAndSizes()
    {
        openRealisedWindow();
        QVERIFY(raycaster() != nullptr && raycaster()->isValid());
        // Give the ray caster another size first, so that being told 2048 shows.
        raycaster()->setTransferFunctionSize(4096);
        const osg::Texture1D* before = raycaster()->getTransferFunctionTexture();

        ozmGUI::QTFEditorDialog* dialog = openEditor();
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->parent(), m_pWindow);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->windowTitle(), QString("Edit Transfer Function"));

        QVERIFY(dialog->isHistogramSet());
        QCOMPARE(dialog->getRenderArea()->histogram(), m_pViewer->getHistogramLoader()->getHistogram());
        QCOMPARE(dialog->getRenderArea()->histogram()[0], 128.f);

        const TFLookupTable* table = m_pWindow->getTFTable();
        QCOMPARE(table->width(), 512.f);
        QCOMPARE(table->height(), 512.f);
        QCOMPARE(table->numBytes(), 2048);
        QVERIFY(table->data() != nullptr);
        QCOMPARE(RaycasterProbe::byteSize(*raycaster()), 2048);
        QVERIFY(raycaster()->getTransferFunctionTexture() != before);
        QVERIFY(showsDefault(*raycaster()->getTransferFunctionImage()));
    }

    void secondRequestShowsTheSameDialogOnly()
    {
        openRealisedWindow();
        ozmGUI::QTFEditorDialog* dialog = openEditor();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY(dialog->close());
        QVERIFY(dialog->isHidden());

        // Anything the second request re-read or resized would overwrite these.
        dialog->getRenderArea()->setHistogram(m_otherHistogram.data(), 512.f, 512);
        raycaster()->setTransferFunctionSize(4096);
        const osg::Texture1D* texture = raycaster()->getTransferFunctionTexture();
        const unsigned char* buffer = m_pWindow->getTFTable()->data();

        QCOMPARE(openEditor(), dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(m_pWindow->findChildren<ozmGUI::QTFEditorDialog*>().size(), 1);
        QCOMPARE(dialog->getRenderArea()->histogram(), m_otherHistogram.data());
        QCOMPARE(m_pWindow->getTFTable()->data(), buffer);
        QCOMPARE(m_pWindow->getTFTable()->numBytes(), 2048);
        QCOMPARE(RaycasterProbe::byteSize(*raycaster()), 4096);
        QCOMPARE(raycaster()->getTransferFunctionTexture(), texture);
    }

    void updatesReachTheRaycaster_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("showsTable");
        // Steps are what the user does in the dialog: "add" and "remove" (trapezoids, with
        // Auto Apply on), "manual" (Auto Apply off), "apply" (the Apply button).
        QTest::newRow("added") << QStringList{"add"} << true;
        QTest::newRow("last one removed") << QStringList{"add", "remove"} << false;
        QTest::newRow("applied with none") << QStringList{"manual", "apply"} << false;
        QTest::newRow("removed, then applied") << QStringList{"add", "remove", "manual", "apply"} << false;
        QTest::newRow("one of two removed") << QStringList{"add", "add", "remove"} << true;
        QTest::newRow("applied by hand") << QStringList{"manual", "add", "apply"} << true;
    }

    void updatesReachTheRaycaster()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, showsTable);
        openRealisedWindow();
        ozmGUI::QTFEditorDialog* dialog = openEditor();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        osg::Image* image = raycaster()->getTransferFunctionImage();
        const TFLookupTable* table = m_pWindow->getTFTable();

        NotifyCapture log(osg::WARN);
        unsigned int modified = image->getModifiedCount();
        for (const QString& step : steps) {
            bool sends = true;
            if (step == "add") {
                QTest::mouseClick(dialog->m_wdgAddTrapezoidButton, Qt::LeftButton);
                sends = dialog->isAutoApply();
            } else if (step == "remove") {
                QTest::mouseClick(dialog->m_wdgRemoveTrapezoidButton, Qt::LeftButton);
            } else if (step == "manual") {
                QTest::mouseClick(dialog->m_wdgAutoApplyCheckBox, Qt::LeftButton);
                QVERIFY(!dialog->isAutoApply());
                sends = false;
            } else if (step == "apply") {
                QVERIFY(dialog->m_wgdApplyButton->isEnabled());
                QTest::mouseClick(dialog->m_wgdApplyButton, Qt::LeftButton);
            }
            // What is sent marks the image for the next upload; nothing else touches it.
            if (sends) {
                QVERIFY2(image->getModifiedCount() > modified, qPrintable(step));
            } else {
                QCOMPARE(image->getModifiedCount(), modified);
            }
            modified = image->getModifiedCount();
        }

        if (showsTable) {
            // The image shows the table's own buffer, not a copy of it.
            QCOMPARE(image->data(), table->data());
            QCOMPARE(image->s(), 512);
            QCOMPARE(texel(image->data(), 0), (std::vector<int>{0, 0, 0, 0}));
            const int n = int(dialog->trapezoids().size());
            QCOMPARE(texel(image->data(), 256)[0], 230 / n);
            QVERIFY(texel(image->data(), 256)[3] > 0);
        } else {
            QVERIFY(image->data() != table->data());
            QVERIFY(showsDefault(*image));
        }
        QCOMPARE(raycaster()->getTransferFunctionImage(), image);
        QCOMPARE(log.lines().size(), size_t(0));
    }

    void editorWithoutViewerObjects_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("raycasterExists");
        // Data without a configuration makes neither object, data whose volume is missing keeps
        // an invalid ray caster only.
        QTest::newRow("no configuration") << "no config" << false;
        QTest::newRow("volume missing") << "no volume" << true;
    }

    void editorWithoutViewerObjects()
    {
        QFETCH(QString, state);
        QFETCH(bool, raycasterExists);
        if (state == "no config") m_fixture->tree.remove("config/velk.ozmConf");
        if (state == "no volume") m_fixture->tree.remove("images/volume.osgb");
        {
            NotifyCapture opening(osg::WARN);
            openRealisedWindow();
            QVERIFY(opening.countAtOrAbove(osg::FATAL) > 0);
        }
        QCOMPARE(m_pViewer->getHistogramLoader(), nullptr);
        QCOMPARE(raycaster() != nullptr, raycasterExists);

        NotifyCapture log(osg::WARN);
        ozmGUI::QTFEditorDialog* dialog = openEditor();
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isHistogramSet());
        QCOMPARE(dialog->getRenderArea()->histogram(), nullptr);
        QVERIFY(!dialog->m_wdgAddTrapezoidButton->isEnabled());
        QCOMPARE(m_pWindow->getTFTable()->numBytes(), 2048);

        // Updates with and without trapezoids (the form offers no control without a
        // histogram, so they are sent as its Apply button would), then a second request.
        dialog->onApplyButtonClicked();
        dialog->getRenderArea()->addTrapezoid();
        dialog->onApplyButtonClicked();
        QCOMPARE(openEditor(), dialog);
        if (raycasterExists) {
            // The invalid ray caster draws nothing, but takes the table as a valid one would.
            QCOMPARE(raycaster()->getTransferFunctionImage()->data(), m_pWindow->getTFTable()->data());
        }
        QCOMPARE(log.lines().size(), size_t(0));
        // The opening is over for good: the editor stays without a histogram.
        QTest::qWait(100);
        QVERIFY(!dialog->isHistogramSet());
    }

    // The data is opened before the window shows: an editor asked for before the first frame
    // has the histogram at once and its table reaches the ray caster.
    void editorHasTheHistogramBeforeTheFirstFrame()
    {
        openWindow();
        QCOMPARE(m_pViewer->getFrameStamp()->getFrameNumber(), 0u);
        ozmGUI::QTFEditorDialog* dialog = openEditor();
        QVERIFY(dialog->isHistogramSet());
        QCOMPARE(dialog->getRenderArea()->histogram(), m_pViewer->getHistogramLoader()->getHistogram());
        QVERIFY(dialog->m_wdgAddTrapezoidButton->isEnabled());

        QTest::mouseClick(dialog->m_wdgAddTrapezoidButton, Qt::LeftButton);
        QCOMPARE(raycaster()->getTransferFunctionImage()->data(), m_pWindow->getTFTable()->data());
    }

    void theHistogramOutlivesTheViewersReset()
    {
        openRealisedWindow();
        ozmGUI::QTFEditorDialog* dialog = openEditor();
        QVERIFY(dialog->isHistogramSet());
        const float* bins = dialog->getRenderArea()->histogram();
        QVERIFY(bins != nullptr);

        // reset() deletes the histogram loader; blocks of the same size allocated afterwards
        // would take the place of bins that went with it.
        m_pViewer->reset();
        QCOMPARE(m_pViewer->getHistogramLoader(), nullptr);
        std::vector<std::vector<float>> reuse(16, std::vector<float>(512, -1.f));
        QCOMPARE(dialog->getRenderArea()->histogram(), bins);
        for (int i = 0; i < 512; ++i)
            QCOMPARE(bins[i], 128.f);
        dialog->getRenderArea()->repaint();
    }

    // Other data opened while the editor is up: its new ray caster is sized for the editor's
    // table before it is given it, and shows it at once, over the new histogram.
    void dataOpenedLaterIsSizedBeforeItsFirstTable()
    {
        openRealisedWindow();
        ozmGUI::QTFEditorDialog* dialog = openEditor();
        QTest::mouseClick(dialog->m_wdgAddTrapezoidButton, Qt::LeftButton);
        RayCaster::Raycaster* first = raycaster();
        first->setTransferFunctionSize(4096);

        ShellFixture other;
        other.writeConfig(ShellFixture::validConfig());
        QVERIFY(m_pWindow->openPaths({QString::fromStdString(other.tree.root())}));
        QVERIFY(raycaster() != nullptr && raycaster() != first && raycaster()->isValid());
        QCOMPARE(RaycasterProbe::byteSize(*raycaster()), 2048);
        QCOMPARE(raycaster()->getTransferFunctionImage()->data(), m_pWindow->getTFTable()->data());
        QCOMPARE(texel(raycaster()->getTransferFunctionImage()->data(), 256),
                 (std::vector<int>{230, 230, 230, 63}));
        QCOMPARE(dialog->getRenderArea()->histogram(), m_pViewer->getHistogramLoader()->getHistogram());
    }

    void forgottenEditorNoLongerDrivesTheTable()
    {
        openRealisedWindow();
        ozmGUI::QTFEditorDialog* first = openEditor();
        QTest::mouseClick(first->m_wdgAddTrapezoidButton, Qt::LeftButton);
        osg::Image* image = raycaster()->getTransferFunctionImage();
        const unsigned char* buffer = m_pWindow->getTFTable()->data();
        QCOMPARE(image->data(), buffer);

        QVERIFY(QMetaObject::invokeMethod(m_pWindow, "resetTransferFunctionEditorWindowPtr"));
        QCOMPARE(m_pWindow->getTFEditor(), nullptr);
        // Its updates are ignored, rather than read through the forgotten pointer.
        const unsigned int modified = image->getModifiedCount();
        QTest::mouseClick(first->m_wdgRemoveTrapezoidButton, Qt::LeftButton);
        first->onApplyButtonClicked();
        QCOMPARE(image->getModifiedCount(), modified);

        // The next request makes a new dialog; the old one is still there. The table keeps
        // the buffer the ray caster is drawing from.
        ozmGUI::QTFEditorDialog* second = openEditor();
        QVERIFY(second != nullptr && second != first);
        QCOMPARE(m_pWindow->findChildren<ozmGUI::QTFEditorDialog*>().size(), 2);
        QVERIFY(second->isHistogramSet());
        QCOMPARE(m_pWindow->getTFTable()->data(), buffer);
        QCOMPARE(image->data(), buffer);
        // ... and its content: the volume still shows the first dialog's trapezoid.
        QCOMPARE(texel(image->data(), 256), (std::vector<int>{230, 230, 230, 63}));

        second->onApplyButtonClicked();
        QVERIFY(showsDefault(*image));
        QTest::mouseClick(first->m_wdgAddTrapezoidButton, Qt::LeftButton);
        QVERIFY(showsDefault(*image));
    }
};

QTEST_MAIN(EditorWiringTest)
#include "EditorWiringTest.moc"
