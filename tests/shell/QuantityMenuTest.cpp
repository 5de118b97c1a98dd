// A velocity field opened in the window shows its speed, and the Quantity menu switches to the
// other flow quantities: each is converted once, off the window's thread, and then comes from
// the cache; Cancel keeps what is shown; a scalar file leaves the menu disabled.
#include "NetCdfFixture.h"
#include "TestTree.h"
#include "VolumeFixture.h"
#include "VtkFixture.h"

#include "flow/FlowDerivation.h"
#include "flow/VectorField.h"
#include "ozmConf/ConfigManager.h"
#include "readers/RegisterReaders.h"
#include "shell/DataCache.h"
#include "shell/QViewer.h"
#include "shell/QWindow.h"
#include "shell/VectorFieldProbe.h"

#include "NotifyCapture.h"

#include <osg/Geode>
#include <osg/NodeVisitor>
#include <osgDB/ReadFile>
#include <osgText/Text>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <netcdf.h>

#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const int kNx = 6, kNy = 5, kNz = 4;
const double kHx = 0.5, kHy = 2.0, kHz = 1.0;

// u = (-y + 0.3 z, x, 0.2 x y) at the grid's points: a rotation with a twist, so every
// quantity varies across the box.
std::array<float, 3> velocity(int i, int j, int k)
{
    const double x = i * kHx, y = j * kHy, z = k * kHz;
    return {float(-y + 0.3 * z), float(x), float(0.2 * x * y)};
}

std::vector<float> triples()
{
    std::vector<float> out;
    for (int k = 0; k < kNz; ++k)
        for (int j = 0; j < kNy; ++j)
            for (int i = 0; i < kNx; ++i)
                for (float c : velocity(i, j, k))
                    out.push_back(c);
    return out;
}

std::vector<unsigned char> bytesOf(const std::vector<float>& values)
{
    std::vector<unsigned char> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The text of the line over the legend, "" when there is none.
struct LegendTitle : osg::NodeVisitor
{
    LegendTitle() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override
    {
        if (geode.getName() != "legendTitle") return;
        for (unsigned int d = 0; d < geode.getNumDrawables(); ++d)
            if (auto* t = dynamic_cast<osgText::Text*>(geode.getDrawable(d)))
                text = QString::fromStdString(t->getText().createUTF8EncodedString());
    }
    QString text;
};

} // namespace

class QuantityMenuTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<velktest::ScopedEnv> m_config;
    std::unique_ptr<velktest::ScopedEnv> m_cache;
    std::unique_ptr<velktest::ScopedEnv> m_noTree;
    std::unique_ptr<velktest::NotifyCapture> m_quiet;
    osg::ref_ptr<ozmGUI::QViewer> m_pViewer;
    ozmGUI::QWindow* m_pWindow = nullptr;
    int m_iCaches = 0;
    QString m_sNrrd;

    QString cacheRoot() const { return ozmGUI::DataCache().root(); }

    // The trees the cache holds: one per conversion that finished.
    int treesInCache() const
    {
        return int(QDir(cacheRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }

    QAction* quantityAction(const QString& name) const
    {
        for (QAction* action : m_pWindow->getQuantityMenu()->actions())
            if (action->data().toString() == name) return action;
        return nullptr;
    }

    QProgressBar* progressBar() const
    {
        return m_pWindow->findChild<QProgressBar*>(QStringLiteral("statusProgress"));
    }

    // Opens `source` and waits until it is on screen.
    bool openAndWait(const ozmGUI::DataSource& source)
    {
        if (!m_pWindow->openData(source)) return false;
        return QTest::qWaitFor(
            [this] { return m_pWindow->getSession().isShown() && !progressBar()->isVisible(); }, 30000);
    }

    QString legendTitle()
    {
        LegendTitle title;
        // The decorations go into the scene at its first frame.
        QTest::qWaitFor(
            [&] {
                if (m_pViewer->getSceneData() == nullptr) return false;
                m_pViewer->getSceneData()->accept(title);
                return !title.text.isEmpty();
            },
            5000);
        return title.text;
    }

    // The volume of the tree on screen.
    std::vector<float> shownVolume() const
    {
        const QString file = m_pWindow->getDataRoot() + QStringLiteral("/osgVelk/images/flow.osgb");
        osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(QFile::encodeName(file).toStdString());
        if (!image || image->getDataType() != GL_FLOAT) return {};
        const auto* v = reinterpret_cast<const float*>(image->data());
        return std::vector<float>(v, v + std::size_t(image->s()) * image->t() * image->r());
    }

private slots:
    void initTestCase()
    {
        ozmIO::registerReaders();
        m_config = std::make_unique<velktest::ScopedEnv>(
            "XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))).constData());
        m_sNrrd = m_dir.filePath(QStringLiteral("flow.nrrd"));
        velktest::VolumeFixture::writeFile(QFile::encodeName(m_sNrrd).toStdString(),
                                           "NRRD0004\ntype: float\ndimension: 4\nsizes: 3 6 5 4\n"
                                           "kinds: 3-vector domain domain domain\nspacings: nan 0.5 2 1\n"
                                           "endian: little\nencoding: raw\n\n",
                                           bytesOf(triples()));
    }

    void cleanupTestCase() { m_config.reset(); }

    void init()
    {
        m_cache = std::make_unique<velktest::ScopedEnv>(
            "XDG_CACHE_HOME",
            QFile::encodeName(m_dir.filePath(QStringLiteral("cache-%1").arg(++m_iCaches))).constData());
        m_noTree = std::make_unique<velktest::ScopedEnv>("FARROW_FILE_PATH", nullptr);
        ozmConf::ConfigManager::instance(true);
        m_quiet = std::make_unique<velktest::NotifyCapture>(osg::FATAL);
        m_pViewer = new ozmGUI::QViewer(nullptr, Qt::WindowFlags());
        m_pViewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        m_pViewer->setGeometry(30, 30, 320, 240);
        m_pWindow = new ozmGUI::QWindow;
        m_pWindow->setViewer(m_pViewer.get());
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow));
    }

    void cleanup()
    {
        m_pViewer = nullptr;
        delete m_pWindow;
        m_pWindow = nullptr;
        m_quiet.reset();
        m_noTree.reset();
        m_cache.reset();
        ozmConf::ConfigManager::instance(true);
    }

    // Each way a file holds three components a point is one velocity field: the window shows
    // its speed, names it, and offers the Quantity menu.
    void aVectorFileShowsSpeedWithTheMenu_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QStringList>("vector");
        QTest::addColumn<QString>("title");
        const QString speed = QStringLiteral("Speed");
        QTest::newRow("NRRD 3-vector") << QStringLiteral("flow.nrrd") << QString() << QStringList() << speed;
        QTest::newRow("MetaImage 3 channels")
            << QStringLiteral("flow.mhd") << QString() << QStringList() << speed;
        QTest::newRow("VTK image NumberOfComponents 3")
            << QStringLiteral("flow.vti") << QStringLiteral("velocity") << QStringList() << speed;
        QTest::newRow("VTK legacy VECTORS")
            << QStringLiteral("legacy.vtk") << QString() << QStringList() << speed;
        // The velocity's units are the speed's.
        QTest::newRow("netCDF --vector")
            << QStringLiteral("flow.nc") << QString()
            << QStringList({QStringLiteral("u"), QStringLiteral("v"), QStringLiteral("w")})
            << QStringLiteral("Speed (m/s)");
    }

    void aVectorFileShowsSpeedWithTheMenu()
    {
        QFETCH(QString, file);
        QFETCH(QString, variable);
        QFETCH(QStringList, vector);
        QFETCH(QString, title);
        const std::vector<float> field = triples();
        const std::string path = QFile::encodeName(m_dir.filePath(file)).toStdString();
        if (file == QLatin1String("flow.mhd")) {
            velktest::VolumeFixture::writeFile(path,
                                               "ObjectType = Image\nNDims = 3\nDimSize = 6 5 4\n"
                                               "ElementSpacing = 0.5 2 1\nElementType = MET_FLOAT\n"
                                               "ElementNumberOfChannels = 3\nElementByteOrderMSB = False\n"
                                               "ElementDataFile = LOCAL\n",
                                               bytesOf(field));
        } else if (file == QLatin1String("flow.vti") || file == QLatin1String("legacy.vtk")) {
            velktest::VtkFixture::Image image;
            image.dims[0] = kNx;
            image.dims[1] = kNy;
            image.dims[2] = kNz;
            image.spacing = "0.5 2 1";
            image.arrays = {{"velocity", ozmIO::ScalarType::Float32, 3}};
            if (file == QLatin1String("flow.vti")) image.arrays.insert(image.arrays.begin(), {"pressure"});
            velktest::VolumeFixture::writeFile(path, file == QLatin1String("flow.vti")
                                                         ? velktest::VtkFixture::vti(image)
                                                         : velktest::VtkFixture::legacy(image, true));
        } else if (file == QLatin1String("flow.nc")) {
            std::vector<velktest::NetCdfFixture::Variable> components;
            for (int c = 0; c < 3; ++c) {
                velktest::NetCdfFixture::Variable v{vector[c].toStdString(), false, NC_FLOAT};
                v.units = "m/s";
                for (std::size_t p = 0; p < field.size() / 3; ++p)
                    v.values.push_back(field[p * 3 + std::size_t(c)]);
                components.push_back(v);
            }
            velktest::NetCdfFixture::write(path, 1, kNz, kNy, kNx, components);
        }
        QString error;
        ozmGUI::DataSource source = ozmGUI::DataSource::fromPaths({m_dir.filePath(file)}, variable, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (!vector.isEmpty()) source = source.withVectorVariables(vector);
        QVERIFY(ozmGUI::VectorFieldProbe::isVectorField(source));

        QVERIFY(openAndWait(source));
        QCOMPARE(m_pWindow->getSource().quantity(), QStringLiteral("speed"));
        QVERIFY(m_pWindow->getQuantityMenu()->isEnabled());
        QVERIFY(quantityAction(QStringLiteral("speed"))->isChecked());
        QCOMPARE(m_pWindow->getQuantityMenu()->actions().size(), 9);
        QCOMPARE(m_pWindow->windowTitle(), QStringLiteral("%1 — %2 - velk").arg(source.displayName(), title));
        QCOMPARE(legendTitle(), title);
        // The data range is the speed's (the VTK fixture holds values of its own).
        float lo = 0.f, hi = 0.f;
        QVERIFY(m_pWindow->getSession().getDataRange(lo, hi));
        if (!file.endsWith(QLatin1String(".vti")) && !file.endsWith(QLatin1String(".vtk"))) {
            double most = 0.0;
            for (std::size_t p = 0; p < field.size(); p += 3)
                most =
                    std::max(most, std::hypot(double(field[p]), double(field[p + 1]), double(field[p + 2])));
            QVERIFY2(std::abs(double(hi) - most) < 1e-4 * most, qPrintable(QString::number(double(hi))));
        }
        QVERIFY(lo >= 0.f);
    }

    // Vorticity is converted once and holds what the flow library derives from the same field;
    // speed again comes from the cache at once, without a conversion.
    void vorticityConvertsOnceAndSpeedComesBackAtOnce()
    {
        QString error;
        const ozmGUI::DataSource source = ozmGUI::DataSource::fromPaths({m_sNrrd}, QString(), error);
        QVERIFY(openAndWait(source));
        QCOMPARE(treesInCache(), 1);
        const QString speedTree = m_pWindow->getDataRoot();

        quantityAction(QStringLiteral("vorticity"))->trigger();
        // The conversion runs off the window's thread, with its progress and Cancel showing.
        QVERIFY(progressBar()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(m_pWindow->getSource().quantity(), QStringLiteral("vorticity"), 30000);
        QCOMPARE(treesInCache(), 2);
        QVERIFY(quantityAction(QStringLiteral("vorticity"))->isChecked());
        QVERIFY(m_pWindow->windowTitle().contains(QStringLiteral("— Vorticity")));
        QCOMPARE(legendTitle(), QStringLiteral("Vorticity"));

        const std::vector<float> field = triples();
        std::vector<float> expected(field.size() / 3);
        ozmFlow::FlowDerivation::derive(
            ozmFlow::VectorField::interleaved({kNx, kNy, kNz}, {kHx, kHy, kHz}, field.data()),
            ozmFlow::FlowQuantity::Vorticity, expected.data());
        const std::vector<float> shown = shownVolume();
        QCOMPARE(shown.size(), expected.size());
        for (std::size_t i = 0; i < shown.size(); ++i)
            QVERIFY2(
                std::abs(shown[i] - expected[i]) <= 1e-5f * std::max(1.f, std::abs(expected[i])),
                qPrintable(
                    QStringLiteral("%1: %2 vs %3").arg(i).arg(double(shown[i])).arg(double(expected[i]))));

        // Back to speed: the same tree as before, shown before the event loop runs again.
        quantityAction(QStringLiteral("speed"))->trigger();
        QCOMPARE(m_pWindow->getSource().quantity(), QStringLiteral("speed"));
        QVERIFY(!progressBar()->isVisible());
        QCOMPARE(m_pWindow->getDataRoot(), speedTree);
        QCOMPARE(treesInCache(), 2);
    }

    // A quantity asked for at the start (velk --derive lambda2 FILE) is the first one shown.
    void aQuantityAskedForOpensFirst()
    {
        QString error;
        const ozmGUI::DataSource source = ozmGUI::DataSource::fromPaths({m_sNrrd}, QString(), error)
                                              .withQuantity(QStringLiteral("lambda2"));
        QVERIFY(openAndWait(source));
        QCOMPARE(m_pWindow->getSource().quantity(), QStringLiteral("lambda2"));
        QVERIFY(quantityAction(QStringLiteral("lambda2"))->isChecked());
        QCOMPARE(treesInCache(), 1);
        QCOMPARE(m_pWindow->windowTitle(), QStringLiteral("flow.nrrd — λ2 - velk"));
        // The legend's font has no Greek letters.
        QCOMPARE(legendTitle(), QStringLiteral("lambda2"));
    }

    void aScalarFileHasTheMenuDisabled()
    {
        const QString file = m_dir.filePath(QStringLiteral("scalar.nrrd"));
        velktest::VolumeFixture::writeFile(QFile::encodeName(file).toStdString(),
                                           "NRRD0004\ntype: float\ndimension: 3\nsizes: 6 5 4\n"
                                           "endian: little\nencoding: raw\n\n",
                                           bytesOf(std::vector<float>(kNx * kNy * kNz, 1.5f)));
        QString error;
        QVERIFY(openAndWait(ozmGUI::DataSource::fromPaths({file}, QString(), error)));
        QVERIFY(m_pWindow->getSource().quantity().isEmpty());
        QVERIFY(!m_pWindow->getQuantityMenu()->isEnabled());
        QCOMPARE(m_pWindow->windowTitle(), QStringLiteral("scalar.nrrd - velk"));
        for (QAction* action : m_pWindow->getQuantityMenu()->actions())
            QVERIFY(!action->isChecked());
    }

    // A scalar variable is named over the legend with its units, as a quantity is.
    void aScalarVariableIsNamedOverTheLegend()
    {
        const QString file = m_dir.filePath(QStringLiteral("ocean.nc"));
        velktest::NetCdfFixture::Variable temperature{"temp", false, NC_FLOAT,
                                                      std::vector<double>(kNx * kNy * kNz, 280.0)};
        temperature.units = "K";
        velktest::NetCdfFixture::write(QFile::encodeName(file).toStdString(), 1, kNz, kNy, kNx,
                                       {temperature});
        QString error;
        QVERIFY(openAndWait(ozmGUI::DataSource::fromPaths({file}, QStringLiteral("temp"), error)));
        QVERIFY(!m_pWindow->getQuantityMenu()->isEnabled());
        QCOMPARE(legendTitle(), QStringLiteral("temp (K)"));
    }

    // Cancel while a quantity is being converted: the view keeps the quantity it showed, the
    // menu checks it again, and no tree is left of the cancelled one.
    void cancelKeepsWhatWasShown()
    {
        QString error;
        QVERIFY(openAndWait(ozmGUI::DataSource::fromPaths({m_sNrrd}, QString(), error)));
        const QString shownTree = m_pWindow->getDataRoot();

        // Conversions run one at a time: one held in its progress keeps the window's waiting
        // until the test has pressed Cancel.
        const QString other = m_dir.filePath(QStringLiteral("held.nrrd"));
        velktest::VolumeFixture::writeFile(QFile::encodeName(other).toStdString(),
                                           "NRRD0004\ntype: float\ndimension: 3\nsizes: 2 2 2\n"
                                           "endian: little\nencoding: raw\n\n",
                                           bytesOf(std::vector<float>(8, 1.f)));
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false, release = false;
        const ozmGUI::DataSource held = ozmGUI::DataSource::fromPaths({other}, QString(), error);
        std::thread holder([&] {
            QString tree, why;
            ozmGUI::DataCache().convert(
                held,
                [&](unsigned int, unsigned int, const QString&) {
                    std::unique_lock<std::mutex> lock(mutex);
                    holding = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return release; });
                },
                tree, why);
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return holding; });
        }
        quantityAction(QStringLiteral("lambda2"))->trigger();
        auto* cancel = m_pWindow->findChild<QToolButton*>(QStringLiteral("statusCancel"));
        QVERIFY(cancel->isVisible());
        QVERIFY(quantityAction(QStringLiteral("speed"))->isChecked());
        QTest::mouseClick(cancel, Qt::LeftButton);
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        changed.notify_all();
        holder.join();
        QTRY_VERIFY_WITH_TIMEOUT(!progressBar()->isVisible(), 30000);
        QVERIFY(m_pWindow->findChild<QLabel*>(QStringLiteral("statusMessage"))
                    ->text()
                    .contains(QStringLiteral("cancelled")));
        QCOMPARE(m_pWindow->getSource().quantity(), QStringLiteral("speed"));
        QCOMPARE(m_pWindow->getDataRoot(), shownTree);
        QVERIFY(m_pWindow->getSession().isShown());
        QVERIFY(quantityAction(QStringLiteral("speed"))->isChecked());
        QVERIFY(!ozmGUI::DataCache().has(m_pWindow->getSource().withQuantity(QStringLiteral("lambda2"))));
    }
};

QTEST_MAIN(QuantityMenuTest)
#include "QuantityMenuTest.moc"
