// The view file: what is written is read back equal, a file that is wrong is refused with its
// line and reason, and where the view of the data is kept.
#include "shell/ViewFile.h"
#include "shell/ViewFilePlace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <string>

using ozmGUI::DataSource;
using ozmGUI::ViewFile;
using ozmGUI::ViewFilePlace;

namespace {

// A view with every part away from its default.
ViewFile someView()
{
    ViewFile view;
    view.eye = osg::Vec3d(0.1234567890123, -3.75, 2.0 / 3.0);
    view.centre = osg::Vec3d(0.5, 0.25, -1e-3);
    view.up = osg::Vec3d(0.0, 0.6, 0.8);
    view.orthographic = true;
    view.fieldOfView = 42.5;
    view.volumeSize = osg::Vec3f(64.f, 32.f, 7.f);
    view.clip.setBox(osg::Vec3f(0.1f, 0.2f, 0.3f), osg::Vec3f(0.9f, 0.7f, 1.f));
    view.clip.setPlane(osg::Vec3f(1.f, 2.f, 2.f), -0.125f, false);
    view.clip.setPlaneEnabled(true);
    view.hasSlices = true;
    view.slices.shown = {{true, false, true}};
    view.slices.index = {{3, 31, 6}};
    view.slices.volume = false;
    view.slices.grey = true;
    view.slices.level = -0.25;
    view.slices.width = 2.5;
    view.slices.nearest = true;
    view.lighting = false;
    view.background = QColor(10, 200, 33);
    view.hasTable = true;
    view.table.dataMin = -2.0;
    view.table.dataMax = 5.5;
    TFFunctionFile::Trapezoid t;
    t.corners[0] = -1.0;
    t.corners[1] = 0.0;
    t.corners[2] = 1.5;
    t.corners[3] = 2.0;
    t.opacity = 0.375;
    t.color = QColor(250, 20, 0);
    view.table.trapezoids.push_back(t);
    t.corners[0] = 3.0;
    t.corners[1] = 3.5;
    t.corners[2] = 4.0;
    t.corners[3] = 5.0;
    t.opacity = 1.0;
    t.color = QColor(0, 0, 255);
    view.table.trapezoids.push_back(t);
    return view;
}

const char* const kValid = "lighting = true\n"
                           "background = [51, 51, 51]\n"
                           "[camera]\n"
                           "eye = [0.0, -3.0, 0.5]\n"
                           "centre = [0.0, 0.0, 0.5]\n"
                           "up = [0, 0, 1]\n"
                           "projection = \"perspective\"\n"
                           "view_angle = 30.0\n"
                           "[volume]\n"
                           "size = [8, 8, 8]\n"
                           "[clip]\n"
                           "box_min = [0.0, 0.0, 0.0]\n"
                           "box_max = [1.0, 1.0, 1.0]\n"
                           "plane = false\n"
                           "plane_normal = [0.0, 0.0, 1.0]\n"
                           "plane_offset = 0.0\n"
                           "plane_keeps = \"front\"\n";

// kValid with the line that starts with `key` replaced (or left out when `line` is empty).
std::string withLine(const std::string& key, const std::string& line)
{
    std::string text;
    size_t start = 0;
    const std::string valid = kValid;
    while (start < valid.size()) {
        const size_t end = valid.find('\n', start);
        const std::string current = valid.substr(start, end - start);
        if (current.rfind(key, 0) == 0) {
            if (!line.empty()) text += line + "\n";
        } else {
            text += current + "\n";
        }
        start = end + 1;
    }
    return text;
}

} // namespace

class ViewFileTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    DataSource file(const QString& folder, const QString& name)
    {
        QDir().mkpath(m_dir.filePath(folder));
        const QString path = QDir(m_dir.filePath(folder)).filePath(name);
        QFile out(path);
        if (out.open(QIODevice::WriteOnly)) out.write("x");
        QString error;
        DataSource source = DataSource::fromPaths({path}, QString(), error);
        return error.isEmpty() ? source : DataSource();
    }

private slots:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("share"))));
        QCoreApplication::setOrganizationName(QStringLiteral("velk-test"));
        QCoreApplication::setApplicationName(QStringLiteral("views"));
    }

    // Every part comes back as it was, the table's trapezoids in data units among them.
    void aWrittenViewReadsBackEqual()
    {
        const ViewFile view = someView();
        const QString path = m_dir.filePath(QStringLiteral("round.toml"));
        QString error;
        QVERIFY2(view.write(path, error), qPrintable(error));
        ViewFile back;
        QVERIFY2(ViewFile::read(path, back, error), qPrintable(error));
        QVERIFY(back == view);
        QCOMPARE(back.eye.x(), view.eye.x());
        QCOMPARE(back.clip.getPlaneNormal(), view.clip.getPlaneNormal());
        QVERIFY(!back.clip.getPlaneKeepsFront());
        QCOMPARE(back.table.trapezoids.size(), size_t(2));
        QCOMPARE(back.table.trapezoids[0].color, QColor(250, 20, 0));
        QCOMPARE(back.table.trapezoids[1].corners[3], 5.0);
        QVERIFY(back.hasSlices);
        QCOMPARE(back.slices.index[1], 31);
        QVERIFY(back.slices.grey && back.slices.nearest && !back.slices.volume);
        QCOMPARE(back.slices.level, -0.25);
        // A view written before there were slices leaves the planes as they are.
        ViewFile older = view;
        older.hasSlices = false;
        ViewFile olderBack;
        QVERIFY(ViewFile::parse(older.toText(), "older", olderBack, error));
        QVERIFY(!olderBack.hasSlices);
        QVERIFY(olderBack == older);
        // Without a table there is none after reading either.
        ViewFile bare = view;
        bare.hasTable = false;
        QVERIFY(bare != view);
        ViewFile bareBack;
        QVERIFY(ViewFile::parse(bare.toText(), "bare", bareBack, error));
        QVERIFY(!bareBack.hasTable);
        QVERIFY(bareBack == bare);
    }

    void aWrongFileIsRefusedWithItsLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not TOML") << "lighting = = true\n"
                                  << "bad.toml:1:";
        QTest::newRow("no camera") << QString::fromStdString(withLine("[camera]", "[camera_x]"))
                                   << "[camera] is missing";
        QTest::newRow("eye of two") << QString::fromStdString(withLine("eye", "eye = [1.0, 2.0]"))
                                    << "bad.toml:4: \"eye\" must hold three numbers";
        QTest::newRow("eye on centre") << QString::fromStdString(withLine("eye", "eye = [0.0, 0.0, 0.5]"))
                                       << "must differ from \"centre\"";
        QTest::newRow("projection") << QString::fromStdString(
                                           withLine("projection", "projection = \"fisheye\""))
                                    << "\"projection\" must be \"orthographic\" or \"perspective\"";
        QTest::newRow("no size") << QString::fromStdString(withLine("size", "")) << "\"size\" is missing";
        QTest::newRow("lighting word") << QString::fromStdString(withLine("lighting", "lighting = \"yes\""))
                                       << "bad.toml:1: \"lighting\" must be true or false";
        QTest::newRow("background") << QString::fromStdString(
                                           withLine("background", "background = [51, 51, 256]"))
                                    << "\"background\" must hold three whole numbers from 0 to 255";
        QTest::newRow("zero normal") << QString::fromStdString(
                                            withLine("plane_normal", "plane_normal = [0, 0, 0]"))
                                     << "\"plane_normal\" must not be zero";
        QTest::newRow("slice index") << QString::fromStdString(
                                            std::string(kValid) +
                                            "[slices]\nshown = [true, false, false]\nindex = [1, -2, 3]\n"
                                            "volume = true\ncolouring = \"table\"\nlevel = 0.5\nwidth = 1.0\n"
                                            "nearest = false\n")
                                     << "\"index\" three voxel indices";
        QTest::newRow("slice colouring")
            << QString::fromStdString(std::string(kValid) +
                                      "[slices]\nshown = [true, false, false]\nindex = [1, 2, 3]\n"
                                      "volume = true\ncolouring = \"rainbow\"\nlevel = 0.5\n"
                                      "width = 1.0\nnearest = false\n")
            << "\"colouring\" must be \"table\" or \"grey\"";
        QTest::newRow("table") << QString::fromStdString(
                                      std::string(kValid) +
                                      "[transfer_function]\ndata_min = 1.0\ndata_max = 0.0\n")
                               << "\"data_max\" must be greater than \"data_min\"";
    }

    void aWrongFileIsRefusedWithItsLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        ViewFile out = someView();
        QString error;
        QVERIFY(!ViewFile::parse(text.toStdString(), QStringLiteral("bad.toml"), out, error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(out == someView());
    }

    void theSampleFileReads()
    {
        ViewFile out;
        QString error;
        QVERIFY2(ViewFile::parse(kValid, QStringLiteral("good.toml"), out, error), qPrintable(error));
        QCOMPARE(out.volumeSize, osg::Vec3f(8.f, 8.f, 8.f));
        QVERIFY(!out.orthographic);
        QVERIFY(!out.clip.isActive());
        QVERIFY(!out.hasTable);
        QVERIFY(!ViewFile::read(m_dir.filePath(QStringLiteral("missing.toml")), out, error));
        QVERIFY2(error.contains(QStringLiteral("missing.toml")), qPrintable(error));
    }

    // Beside the data when its folder may be written, else in the user's data folder, by the
    // rules (and name) of the data's table; a tree in its configuration folder.
    void theViewIsKeptWhereTheTableIs()
    {
        const DataSource source = file(QStringLiteral("data"), QStringLiteral("ch2.nii.gz"));
        QVERIFY(!source.isEmpty());
        const QString beside = ViewFilePlace::besideData(source);
        QCOMPARE(beside,
                 QDir(m_dir.filePath(QStringLiteral("data"))).filePath(QStringLiteral("ch2.velk-view.toml")));
        QCOMPARE(ViewFilePlace::forSaving(source, [](const QString&) { return true; }), beside);
        const QString inData = ViewFilePlace::forSaving(source, [](const QString&) { return false; });
        QCOMPARE(inData, ViewFilePlace::inDataFolder(source));
        QVERIFY2(inData.startsWith(m_dir.filePath(QStringLiteral("share"))), qPrintable(inData));
        QVERIFY2(QFileInfo(inData).fileName().startsWith(QStringLiteral("ch2-")) &&
                     inData.endsWith(QStringLiteral("/views/") + QFileInfo(inData).fileName()) &&
                     inData.endsWith(QStringLiteral(".velk-view.toml")),
                 qPrintable(inData));
        // A file of the same name elsewhere has a view of its own in the data folder.
        const DataSource other = file(QStringLiteral("elsewhere"), QStringLiteral("ch2.nii.gz"));
        QVERIFY(ViewFilePlace::inDataFolder(other) != inData);

        QVERIFY(ViewFilePlace::existing(source).isEmpty());
        QString error;
        QDir().mkpath(QFileInfo(inData).absolutePath());
        QVERIFY(someView().write(inData, error));
        QCOMPARE(ViewFilePlace::existing(source), inData);
        QVERIFY(someView().write(beside, error));
        QCOMPARE(ViewFilePlace::existing(source), beside);

        QCOMPARE(ViewFilePlace::inTree(QStringLiteral("/data/run")),
                 QStringLiteral("/data/run/osgVelk/config/view.toml"));
    }
};

QTEST_GUILESS_MAIN(ViewFileTest)
#include "ViewFileTest.moc"
