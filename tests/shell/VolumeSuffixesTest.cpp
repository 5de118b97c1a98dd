// The volume files offered by File > Open and named by --help: every extension velk's readers
// register, gzipped too, netCDF, VTK's images and collections, HDF5 and XDMF; the file dialog
// shows them in either case and hides the rest.
#include "readers/ReaderWriterMetaImage.h"
#include "readers/ReaderWriterNifti.h"
#include "readers/ReaderWriterNrrd.h"
#include "readers/RegisterReaders.h"

#include "shell/QCommandLine.h"
#include "shell/QWindow.h"

#include <osgDB/Registry>

#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <string>

namespace {

// The file names of the dialog's table and whether the Volumes filter shows them. Qt's own
// dialog matches regardless of case (x.Nii); the upper-case patterns are for the desktops'.
const std::pair<const char*, bool> kFiles[] = {
    {"x.Nii", true},  {"x.nii.gz", true},   {"x.NRRD", true},    {"X.NII.GZ", true},  {"x.nii", true},
    {"x.nhdr", true}, {"x.mha.gz", true},   {"x.osgb", true},    {"x.OSGT.GZ", true}, {"x.ive", true},
    {"x.nc", true},   {"x.NC4", true},      {"x.cdf", true},     {"x.nc.gz", false},  {"x.gz", false},
    {"x.txt", false}, {"x.nii.bak", false}, {"nii", false},      {"x.raw", false},    {"x.vti", true},
    {"x.VTK", true},  {"x.pvd", true},      {"x.vti.gz", false}, {"x.h5", true},      {"x.HDF5", true},
    {"x.xmf", true},  {"x.xdmf", true},     {"x.h5.gz", false},
};

// The patterns of the first filter ("Volumes (*.a *.b);;…").
QStringList volumePatterns()
{
    const QString first = ozmGUI::QWindow::openFilter().section(QStringLiteral(";;"), 0, 0);
    const int open = first.indexOf('(');
    return first.mid(open + 1, first.lastIndexOf(')') - open - 1).split(' ', Qt::SkipEmptyParts);
}

} // namespace

class VolumeSuffixesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // What the dialog shows of kFiles with the Volumes filter.
    QSet<QString> m_shown;

private slots:
    void initTestCase()
    {
        for (const auto& file : kFiles) {
            QFile out(m_dir.filePath(QString::fromLatin1(file.first)));
            QVERIFY(out.open(QIODevice::WriteOnly));
        }
        // The dialog of the window's own toolkit, as File > Open gets where the desktop offers
        // none; its model lists what the filter lets through once the folder is read.
        QFileDialog dialog(nullptr, QStringLiteral("Open Volume Files"));
        dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
        auto* model = dialog.findChild<QFileSystemModel*>();
        QVERIFY(model != nullptr);
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        dialog.setNameFilter(ozmGUI::QWindow::openFilter());
        dialog.setDirectory(m_dir.path());
        QTRY_VERIFY(std::any_of(loaded.begin(), loaded.end(), [this](const QList<QVariant>& arguments) {
            return arguments.value(0).toString() == m_dir.path();
        }));
        QCOMPARE(dialog.selectedNameFilter(), QStringLiteral("Volumes"));
        const QModelIndex folder = model->index(m_dir.path());
        for (int row = 0; row < model->rowCount(folder); ++row)
            m_shown << model->index(row, 0, folder).data().toString();
    }

    // Every extension our three readers register is offered plain and gzipped, and --help names it.
    void theReadersExtensionsAreOffered()
    {
        ozmIO::registerReaders();
        const QStringList patterns = volumePatterns();
        const QString help = ozmGUI::QCommandLine::helpText();
        int readers = 0;
        for (const auto& reader : osgDB::Registry::instance()->getReaderWriterList()) {
            const char* name = reader->className();
            if (std::strcmp(name, ozmIO::ReaderWriterNrrd::ReaderName) != 0 &&
                std::strcmp(name, ozmIO::ReaderWriterMetaImage::ReaderName) != 0 &&
                std::strcmp(name, ozmIO::ReaderWriterNifti::ReaderName) != 0)
                continue;
            ++readers;
            QVERIFY(!reader->supportedExtensions().empty());
            for (const auto& extension : reader->supportedExtensions()) {
                const QString suffix = QString::fromStdString(extension.first);
                for (const QString& pattern :
                     {QStringLiteral("*.") + suffix, QStringLiteral("*.%1.gz").arg(suffix)}) {
                    QVERIFY2(patterns.contains(pattern), qPrintable(pattern));
                    QVERIFY2(patterns.contains(pattern.toUpper()), qPrintable(pattern.toUpper()));
                }
                const QRegularExpression word(QStringLiteral("(^|\\s)\\.%1[\\s,;]").arg(suffix));
                QVERIFY2(help.contains(word), qPrintable(suffix));
            }
        }
        QCOMPARE(readers, 3);
        for (const char* suffix : {"osgb", "osgt", "ive", "nc", "nc4", "cdf", "vti", "vtk", "pvd", "h5",
                                   "hdf5", "he5", "xmf", "xdmf"}) {
            QVERIFY2(patterns.contains(QStringLiteral("*.%1").arg(QLatin1String(suffix))), suffix);
            QVERIFY2(help.contains(QStringLiteral(".%1").arg(QLatin1String(suffix))), suffix);
        }
        QVERIFY(help.contains(QStringLiteral(".nii.gz")));
        // What the Volumes filter leaves out is still one choice away.
        QCOMPARE(ozmGUI::QWindow::openFilter().section(QStringLiteral(";;"), 1),
                 QStringLiteral("All files (*)"));
    }

    void theDialogShows_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("shown");
        for (const auto& file : kFiles)
            QTest::newRow(file.first) << QString::fromLatin1(file.first) << file.second;
    }

    void theDialogShows()
    {
        QFETCH(QString, file);
        QFETCH(bool, shown);
        QCOMPARE(m_shown.contains(file), shown);
    }
};

QTEST_MAIN(VolumeSuffixesTest)
#include "VolumeSuffixesTest.moc"
