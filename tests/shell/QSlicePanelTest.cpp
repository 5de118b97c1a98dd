// The Slice panel and its 2D view: the readout and the colours at known voxels of a small
// volume on each axis, the panel's settings reaching the 3D planes, and a series' 2D view
// following the step the clock shows.
#include "shell/QSlicePanel.h"
#include "shell/QSliceView.h"

#include "ozmConf/ConfigManager.h"
#include "ozmUtil/SimulationStamp.h"
#include "raycast/Raycaster.h"
#include "raycast/SliceValues.h"
#include "streaming/RingTexture3DCallback.h"

#include "TestTree.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A value per voxel that names it: x + 10 y + 100 z, in a range of 0..500.
float named(int x, int y, int z)
{
    return static_cast<float>(x + 10 * y + 100 * z);
}

// Red rises with the entry, green falls, blue marks the odd ones.
std::vector<unsigned char> rampTable()
{
    std::vector<unsigned char> table(2048);
    for (int i = 0; i < 512; ++i) {
        table[4 * i] = static_cast<unsigned char>(i / 2);
        table[4 * i + 1] = static_cast<unsigned char>(255 - i / 2);
        table[4 * i + 2] = static_cast<unsigned char>(i % 2 == 0 ? 0 : 200);
        table[4 * i + 3] = 255;
    }
    return table;
}

} // namespace

class QSlicePanelTest : public QObject
{
    Q_OBJECT

private:
    osg::ref_ptr<RayCaster::Raycaster> build(velktest::TestTree& tree, const std::string& config)
    {
        ozmConf::ConfigManager* manager = ozmConf::ConfigManager::instance(true);
        manager->loadConfigFromString(config, "test.ozmConf");
        return new RayCaster::Raycaster(manager->getConfig(), 0.3f, tree.root());
    }

private slots:
    void readoutAndColourAtKnownVoxels_data()
    {
        QTest::addColumn<int>("axis");
        QTest::addColumn<int>("index");
        QTest::newRow("x") << int(RayCaster::SlicePlanes::X) << 4;
        QTest::newRow("y") << int(RayCaster::SlicePlanes::Y) << 1;
        QTest::newRow("z") << int(RayCaster::SlicePlanes::Z) << 2;
    }

    // Every voxel of the plane: the readout names its index, position (index times the
    // spacing) and value, and the picture shows the table's colour of that value.
    void readoutAndColourAtKnownVoxels()
    {
        QFETCH(int, axis);
        QFETCH(int, index);
        osg::ref_ptr<osg::Image> volume = velktest::makeFloatVolume(6, 5, 4, named);
        const auto a = static_cast<RayCaster::SlicePlanes::Axis>(axis);
        const RayCaster::SliceValues slice(*volume, a, index);
        QVERIFY(slice.isValid());
        const int sizes[3] = {6, 5, 4};
        QCOMPARE(slice.width(), sizes[RayCaster::SliceValues::columnAxis(a)]);
        QCOMPARE(slice.height(), sizes[RayCaster::SliceValues::rowAxis(a)]);
        const std::vector<unsigned char> table = rampTable();
        const osg::Vec3f spacing(0.5f, 2.f, 1.f);
        ozmGUI::QSliceView view;
        view.resize(300, 300);
        // The data range 0..511: value v is entry v.
        view.setSlice(slice, table, 0.f, 511.f, spacing);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage shown = view.grab().toImage();
        for (int row = 0; row < slice.height(); ++row) {
            for (int column = 0; column < slice.width(); ++column) {
                const osg::Vec3i v = slice.voxel(column, row);
                QCOMPARE(v[axis], index);
                const float value = named(v.x(), v.y(), v.z());
                QCOMPARE(slice.at(column, row), value);
                const QPoint p = view.pointOf(column, row);
                const QString expected = QStringLiteral("voxel (%1, %2, %3)  position (%4, %5, %6)  value %7")
                                             .arg(v.x())
                                             .arg(v.y())
                                             .arg(v.z())
                                             .arg(double(v.x() * spacing.x()))
                                             .arg(double(v.y() * spacing.y()))
                                             .arg(double(v.z() * spacing.z()))
                                             .arg(double(value));
                QCOMPARE(view.readoutAt(p), expected);
                const int entry = static_cast<int>(value);
                const QColor c = shown.pixelColor(p * shown.devicePixelRatio());
                QCOMPARE(c.red(), int(table[4 * entry]));
                QCOMPARE(c.green(), int(table[4 * entry + 1]));
                QCOMPARE(c.blue(), int(table[4 * entry + 2]));
            }
        }
        // Outside the picture nothing is told.
        QVERIFY(view.readoutAt(QPoint(-5, -5)).isEmpty());
    }

    // The panel's boxes set the ray caster's planes; its 2D view reads the volume's file.
    void panelSetsThePlanesAndReadsTheFile()
    {
        velktest::TestTree tree;
        tree.copyShaders();
        tree.writeImage("images/named.osgb", *velktest::makeFloatVolume(6, 5, 4, named));
        osg::ref_ptr<RayCaster::Raycaster> rc = build(tree, "USE_SINGLE_VOLUME_TEXTURE = true\n"
                                                            "SINGLE_VOLUME_TEXTURE = \"named.osgb\"\n"
                                                            "FLOWFIELD_DATA_MIN = 0.0\n"
                                                            "FLOWFIELD_DATA_MAX = 511.0\n");
        QVERIFY(rc->isValid());
        RayCaster::SlicePlanes* slices = rc->getSlices();
        ozmGUI::QSlicePanel panel;
        panel.setRaycaster(rc.get());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(!slices->isAnyShown());
        QCOMPARE(panel.getIndexBox(RayCaster::SlicePlanes::Y)->maximum(), 4);
        panel.getShownCheck(RayCaster::SlicePlanes::Y)->setChecked(true);
        panel.getIndexBox(RayCaster::SlicePlanes::Y)->setValue(3);
        QVERIFY(slices->isShown(RayCaster::SlicePlanes::Y));
        QCOMPARE(slices->getIndex(RayCaster::SlicePlanes::Y), 3);
        panel.getVolumeCheck()->setChecked(false);
        QVERIFY(!slices->isVolumeShown());
        panel.getColouringBox()->setCurrentIndex(1);
        QCOMPARE(slices->getColouring(), RayCaster::SlicePlanes::GreyWindow);
        // Turning a plane on makes it the 2D view's.
        QCOMPARE(panel.getCurrentAxis(), RayCaster::SlicePlanes::Y);
        const RayCaster::SliceValues& shown = panel.getView()->getSlice();
        QVERIFY(shown.isValid());
        QCOMPARE(shown.getAxis(), RayCaster::SlicePlanes::Y);
        QCOMPARE(shown.getIndex(), 3);
        QCOMPARE(shown.at(2, 1), named(2, 3, 1));
        // For a person to look at.
        if (const char* dir = std::getenv("VELK_TEST_IMAGES"))
            panel.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/slice-panel.png"));
        // The keys' actions: the plane back one voxel, the plane off.
        for (QAction* action : panel.getActions()) {
            if (action->objectName() == QLatin1String("sliceBack")) action->trigger();
        }
        QCOMPARE(slices->getIndex(RayCaster::SlicePlanes::Y), 2);
        QCOMPARE(panel.getView()->getSlice().getIndex(), 2);
        for (QAction* action : panel.getActions()) {
            if (action->objectName() == QLatin1String("sliceY")) action->trigger();
        }
        QVERIFY(!slices->isShown(RayCaster::SlicePlanes::Y));
    }

    // A series' 2D view shows the step the clock is at.
    void seriesViewFollowsTheStep()
    {
        velktest::TestTree tree;
        tree.copyShaders();
        const float values[2] = {0.25f, 0.75f};
        for (int i = 0; i < 2; ++i) {
            tree.writeImage("osgQuillOut/flow_000" + std::to_string(i) + ".osgb",
                            *velktest::makeConstantVolume(4, 4, 4, values[i]));
        }
        osg::ref_ptr<RayCaster::Raycaster> rc =
            build(tree, "USE_SINGLE_VOLUME_TEXTURE = false\n"
                        "FLOWFIELD_DATA_MIN = 0.0\nFLOWFIELD_DATA_MAX = 1.0\n"
                        "FLOWFIELD_DATA_FILE_BASE_NAME = \"flow_\"\n"
                        "FLOWFIELD_DATA_FILE_TOKEN = \"####.osgb\"\n"
                        "FLOWFIELD_DATA_NUM_FILES = 2\n"
                        "FLOWFIELD_DATA_DIM = [4.0, 4.0, 4.0]\n"
                        "FLOWFIELD_RING_SIZE = 2\nFLOWFIELD_PRELOADTIME = 0.5\n");
        QVERIFY(rc->isValid());
        osg::ref_ptr<ozmUtil::SimulationStamp> clock = new ozmUtil::SimulationStamp;
        QVERIFY(clock->init(ozmConf::ConfigManager::instance(false)->getConfig()));
        rc->getRingCallback()->setClock(clock.get());
        ozmGUI::QSlicePanel panel;
        panel.setRaycaster(rc.get());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        for (unsigned int step : {1u, 0u}) {
            clock->seekToStep(step);
            panel.refreshView();
            const RayCaster::SliceValues& shown = panel.getView()->getSlice();
            QVERIFY(shown.isValid());
            // The luminance files keep 8 bits: the value within one step of them.
            QVERIFY(std::abs(shown.at(1, 1) - values[step]) < 1.f / 255.f);
        }
    }
};

QTEST_MAIN(QSlicePanelTest)
#include "QSlicePanelTest.moc"
