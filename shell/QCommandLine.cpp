#include "shell/QCommandLine.h"

#include "flow/FlowQuantity.h"
#include "readers/RawLayout.h"
#include "readers/VolumeSuffixes.h"
#include "shell/TiledSnapshot.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

#include <string>
#include <vector>

#ifndef VELK_VERSION
#define VELK_VERSION "unknown"
#endif

namespace ozmGUI {

namespace {

const char* const kDescription =
    "Views flow-field simulation data: one volume, or a time series played as an animation.\n"
    "\n"
    "PATH is a data tree (a folder holding osgVelk/), one volume file (NRRD, MetaImage, NIfTI,\n"
    "netCDF, VTK image, HDF5, XDMF, .osgb or another 3D image the readers take), or several volume\n"
    "files or a quoted wildcard pattern (\"steps/*.nrrd\") or a VTK collection (.pvd) for a time\n"
    "series, in natural order (a collection's in the order of its times). Volume files are\n"
    "converted into a data tree in the cache folder first; opening them again is instant. Without\n"
    "a PATH the data tree named by FARROW_FILE_PATH (or the current folder) is shown.\n"
    "FILE.h5:/GROUP/DATASET opens one dataset of an HDF5 file; with --raw every file is read as a\n"
    "bare array of that layout.";

// The suffixes of the volume files, as File > Open lists them.
QString suffixText()
{
    const auto dotted = [](const std::vector<std::string>& suffixes) {
        QStringList list;
        for (const std::string& suffix : suffixes)
            list << QLatin1Char('.') + QString::fromStdString(suffix);
        return list.join(QLatin1Char(' '));
    };
    return QStringLiteral("Volume files: %1, each also gzipped\n"
                          "(.nii.gz), netCDF %2, VTK %3, and HDF5 and XDMF %4;\n"
                          "in upper or lower case.")
        .arg(dotted(ozmIO::VolumeSuffixes::gzippable()), dotted(ozmIO::VolumeSuffixes::netCdf()),
             dotted(ozmIO::VolumeSuffixes::vtk()), dotted(ozmIO::VolumeSuffixes::hdf5()));
}

QCommandLineOption sizeOption()
{
    return QCommandLineOption(
        QStringList{QStringLiteral("size")},
        QStringLiteral("the window's size in pixels, or the picture's with --screenshot "
                       "(default 1440x1080)"),
        QStringLiteral("WxH"));
}

void addOptions(QCommandLineParser& parser, QCommandLineOption& variable)
{
    parser.setApplicationDescription(QString::fromUtf8(kDescription) + QStringLiteral("\n\n") + suffixText());
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(variable);
    parser.addOption(sizeOption());
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("view")},
                                        QStringLiteral("open the data with this view (File > Save View)"),
                                        QStringLiteral("FILE.toml")));
    parser.addOption(QCommandLineOption(
        QStringList{QStringLiteral("screenshot")},
        QStringLiteral("write one picture of the data, as Save Image does, and exit without showing a window "
                       "(needs an X display; exit code 1 with the reason when it cannot)"),
        QStringLiteral("OUT.png")));
    parser.addOption(QCommandLineOption(
        QStringList{QStringLiteral("step")},
        QStringLiteral("with --screenshot: the step of a series to draw (default 1)"), QStringLiteral("N")));
    parser.addOption(QCommandLineOption(
        QStringList{QStringLiteral("raw")},
        QStringLiteral("read the files as bare arrays: x fastest, TYPE int8, uint8, int16, uint16, int32, "
                       "uint32, float32 or float64, little endian unless big is given"),
        QStringLiteral("WxHxD:TYPE[:little|big]")));
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("raw-skip")},
                                        QStringLiteral("bytes before the raw array (default 0)"),
                                        QStringLiteral("BYTES")));
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("raw-spacing")},
                                        QStringLiteral("voxel spacing of the raw array (default 1,1,1)"),
                                        QStringLiteral("X,Y,Z")));
    parser.addOption(QCommandLineOption(
        QStringList{QStringLiteral("vector")},
        QStringLiteral("read the three netCDF variables as the u, v and w of a velocity field"),
        QStringLiteral("U,V,W")));
    parser.addOption(QCommandLineOption(
        QStringList{QStringLiteral("derive")},
        QStringLiteral("the flow quantity of a velocity field to show first: speed (the default), u, v, w, "
                       "vorticity, helicity, divergence, q-criterion or lambda2"),
        QStringLiteral("NAME")));
    parser.addPositionalArgument(QStringLiteral("PATH"),
                                 QStringLiteral("data tree or volume file(s) to open"),
                                 QStringLiteral("[PATH...]"));
}

QCommandLineOption variableOption()
{
    return QCommandLineOption(
        QStringList{QStringLiteral("var")},
        QStringLiteral("the netCDF variable, VTK point data array, HDF5 dataset (/GROUP/NAME) or XDMF "
                       "attribute to show (without it, a file of several asks which)"),
        QStringLiteral("NAME"));
}

} // namespace

QString QCommandLine::versionText()
{
    return QStringLiteral("velk %1\n").arg(QStringLiteral(VELK_VERSION));
}

QRect QCommandLine::windowGeometry(const QRect& available) const
{
    if (!m_viewSize.isEmpty()) return QRect(kDefaultPlace, m_viewSize);
    const QRect wanted(kDefaultPlace, kDefaultSize);
    if (available.isEmpty() || available.contains(wanted)) return wanted;
    // The margin also leaves room for the window's frame, which the geometry does not count.
    const QSize room = available.size() - QSize(2 * kDefaultPlace.x(), 2 * kDefaultPlace.y());
    // Each side shrinks on its own. With a free area of 1920x1080 at the origin the room is
    // 1860x1020, so the window becomes 1440x1020 at (30, 30). On an area smaller than the margins
    // the room would be zero or negative, hence the floor of one pixel.
    return QRect(available.topLeft() + kDefaultPlace, kDefaultSize.boundedTo(room.expandedTo(QSize(1, 1))));
}

QString QCommandLine::helpText()
{
    QCommandLineParser parser;
    QCommandLineOption variable = variableOption();
    addOptions(parser, variable);
    // The parser names the program by the application object, which --help does not create.
    QString text = parser.helpText();
    // Only the first line, the usage with the program's name, is replaced; the description and
    // options after it stay as the parser wrote them.
    const int end = text.indexOf('\n');
    if (end >= 0) text.replace(0, end, QStringLiteral("Usage: velk [options] [PATH...]"));
    return text;
}

QCommandLine::QCommandLine(const QStringList& arguments) : m_eAction(FAIL)
{
    read(arguments, QStringList());
}

QCommandLine::QCommandLine(int argc, const char* const* argv) : m_eAction(FAIL)
{
    QStringList arguments, undecodable;
    for (int i = 0; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        arguments << QFile::decodeName(bytes);
        if (QFile::encodeName(arguments.back()) != bytes) undecodable << arguments.back();
    }
    read(arguments, undecodable);
}

void QCommandLine::read(const QStringList& arguments, const QStringList& undecodable)
{
    QCommandLineParser parser;
    QCommandLineOption variable = variableOption();
    addOptions(parser, variable);
    if (!parser.parse(arguments)) {
        m_sText = parser.errorText();
        return;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        m_eAction = SHOW_HELP;
        m_sText = helpText();
        return;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        m_eAction = SHOW_VERSION;
        m_sText = versionText();
        return;
    }
    const QString name = parser.value(variable);
    if (parser.isSet(variable) && name.isEmpty()) {
        m_sText = QStringLiteral("--var needs a variable name");
        return;
    }
    if (parser.isSet(QStringLiteral("size"))) {
        const QStringList parts = parser.value(QStringLiteral("size")).split('x');
        bool okW = false, okH = false;
        const int w = parts.size() == 2 ? parts[0].toInt(&okW) : 0;
        const int h = parts.size() == 2 ? parts[1].toInt(&okH) : 0;
        if (!okW || !okH || w < 64 || h < 64 || w > 16384 || h > 16384) {
            m_sText = QStringLiteral("--size needs WIDTHxHEIGHT in pixels, 64 to 16384 each, e.g. 800x600");
            return;
        }
        m_viewSize = QSize(w, h);
    }
    if (parser.isSet(QStringLiteral("view"))) {
        m_sViewFile = parser.value(QStringLiteral("view"));
        if (m_sViewFile.isEmpty()) {
            m_sText = QStringLiteral("--view needs a view file");
            return;
        }
    }
    if (parser.isSet(QStringLiteral("screenshot"))) {
        m_sScreenshot = parser.value(QStringLiteral("screenshot"));
        if (!m_sScreenshot.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) {
            m_sText = QStringLiteral("--screenshot needs the name of a PNG file (OUT.png)");
            return;
        }
        if (m_viewSize.width() > TiledSnapshot::kMaxSide || m_viewSize.height() > TiledSnapshot::kMaxSide) {
            m_sText = QStringLiteral("--size of a screenshot is at most %1x%1").arg(TiledSnapshot::kMaxSide);
            return;
        }
    }
    if (parser.isSet(QStringLiteral("step"))) {
        bool ok = false;
        const int step = parser.value(QStringLiteral("step")).toInt(&ok);
        if (!ok || step < 1) {
            m_sText = QStringLiteral("--step needs a step number, 1 for the first");
            return;
        }
        if (m_sScreenshot.isEmpty()) {
            m_sText = QStringLiteral("--step goes with --screenshot");
            return;
        }
        m_uStep = unsigned(step - 1);
    }
    for (const QString& path : parser.positionalArguments()) {
        if (undecodable.contains(path)) {
            m_sText = QStringLiteral("%1: the name is not valid UTF-8, and velk opens files only by names "
                                     "that are (velk-convert reads it; or rename it)")
                          .arg(path);
            return;
        }
    }
    const QString raw = parser.value(QStringLiteral("raw"));
    const QString skip = parser.value(QStringLiteral("raw-skip"));
    const QString spacing = parser.value(QStringLiteral("raw-spacing"));
    if (raw.isEmpty() && (!skip.isEmpty() || !spacing.isEmpty())) {
        m_sText = QStringLiteral("--raw-skip and --raw-spacing need --raw WxHxD:TYPE");
        return;
    }
    if (!raw.isEmpty()) {
        ozmIO::RawLayout layout;
        std::string why;
        const bool good = layout.parse(raw.toStdString(), why) &&
                          (skip.isEmpty() || layout.parseSkip(skip.toStdString(), why)) &&
                          (spacing.isEmpty() || layout.parseSpacing(spacing.toStdString(), why));
        if (!good) {
            m_sText = QString::fromStdString(why);
            return;
        }
    }
    QString error;
    m_source = DataSource::fromPaths(parser.positionalArguments(), name, error);
    if (!error.isEmpty()) {
        m_sText = error;
        return;
    }
    if (!raw.isEmpty()) {
        if (m_source.kind() != DataSource::VOLUMES) {
            m_sText = QStringLiteral("--raw needs the files to read as bare arrays");
            return;
        }
        m_source = m_source.withRawLayout(raw, skip, spacing);
    }
    const QString vector = parser.value(QStringLiteral("vector"));
    if (parser.isSet(QStringLiteral("vector"))) {
        const QStringList names = vector.split(QLatin1Char(','));
        if (names.size() != 3 || names.contains(QString())) {
            m_sText = QStringLiteral("--vector needs three netCDF variable names, U,V,W");
            return;
        }
        if (m_source.kind() != DataSource::VOLUMES || !name.isEmpty()) {
            m_sText =
                QStringLiteral("--vector needs the netCDF files to read the velocity from, without --var");
            return;
        }
        m_source = m_source.withVectorVariables(names);
    }
    if (parser.isSet(QStringLiteral("derive"))) {
        const QString quantity = parser.value(QStringLiteral("derive"));
        ozmFlow::FlowQuantity::Kind kind = ozmFlow::FlowQuantity::Speed;
        if (!ozmFlow::FlowQuantity::fromName(quantity.toStdString(), kind)) {
            std::vector<ozmFlow::FlowQuantity::Kind> kinds;
            std::string why;
            ozmFlow::FlowQuantity::parseList(quantity.toStdString(), kinds, why);
            m_sText = QStringLiteral("--derive: %1")
                          .arg(kinds.size() > 1 ? QStringLiteral("one quantity at a time")
                                                : QString::fromStdString(why));
            return;
        }
        if (m_source.kind() != DataSource::VOLUMES) {
            m_sText = QStringLiteral("--derive needs the files of a velocity field");
            return;
        }
        m_source = m_source.withQuantity(quantity);
    }
    m_eAction = RUN;
}

} // namespace ozmGUI
