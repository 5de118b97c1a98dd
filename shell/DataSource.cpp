#include "shell/DataSource.h"

#include "convert/Hdf5VolumeSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace ozmGUI {

namespace {

bool hasWildcards(const QString& path)
{
    return path.contains('*') || path.contains('?') || path.contains('[');
}

// Natural order: runs of digits compare by their value, so step_2 comes before step_10.
bool naturalLess(const QString& a, const QString& b)
{
    // Both indexes sit just past a part that compared equal, though they can differ: after step_01
    // and step_1 they are 7 and 6.
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Compare the digit runs without leading zeros, by length first, then by digits.
            QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
            // One digit always stays, so a run of zeros compares as 0 and not as an empty run.
            while (da.size() > 1 && da.front() == '0')
                da = da.mid(1);
            while (db.size() > 1 && db.front() == '0')
                db = db.mid(1);
            // Without leading zeros the longer run is the larger number. The digits are never
            // converted, so a long time stamp cannot overflow.
            if (da.size() != db.size()) return da.size() < db.size();
            if (const int c = da.compare(db)) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // One name has run out here, and the one with less left comes first. Names equal in value,
    // such as step_01 and step_1, fall through to the plain comparison, so only identical names
    // tie, as std::sort needs for a fixed order.
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    return a < b;
}

// The files a pattern names, in natural order; the pattern applies to the file name only.
QStringList expand(const QString& pattern)
{
    const QFileInfo info(pattern);
    QDir dir = info.dir();
    // The filter passes readable files only, so a folder that fits the pattern is left out without
    // an error.
    QStringList names = dir.entryList(QStringList{info.fileName()}, QDir::Files | QDir::Readable);
    std::sort(names.begin(), names.end(), naturalLess);
    QStringList files;
    for (const QString& name : names)
        files << dir.absoluteFilePath(name);
    return files;
}

} // namespace

bool DataSource::isTree(const QString& path)
{
    return QFileInfo(path).isDir() && QFileInfo(QDir(path).filePath("osgVelk")).isDir();
}

DataSource DataSource::fromPaths(const QStringList& paths, const QString& variable, QString& error)
{
    error.clear();
    DataSource source;
    source.m_sVariable = variable;
    QStringList files;
    QString tree;
    for (const QString& path : paths) {
        if (path.isEmpty()) {
            error = QStringLiteral("an empty path was given");
            return DataSource();
        }
        const QFileInfo info(path);
        std::string file, dataset;
        if (!info.exists() && ozmTools::Hdf5VolumeSource::splitDatasetPath(
                                  QFile::encodeName(path).toStdString(), file, dataset)) {
            const QString named = QFile::decodeName(QByteArray::fromStdString(dataset));
            if (!source.m_sVariable.isEmpty() && source.m_sVariable != named) {
                error = QStringLiteral("%1: names the dataset %2, where %3 was asked for; open one at a time")
                            .arg(path, named, source.m_sVariable);
                return DataSource();
            }
            source.m_sVariable = named;
            files << QFileInfo(QFile::decodeName(QByteArray::fromStdString(file))).absoluteFilePath();
            continue;
        }
        if (!info.exists() && hasWildcards(path)) {
            const QStringList matched = expand(path);
            if (matched.isEmpty()) {
                error = QStringLiteral("%1: no file matches").arg(path);
                return DataSource();
            }
            files << matched;
            continue;
        }
        if (!info.exists()) {
            // There but out of reach (a folder that cannot be searched, a loop of links): say why.
            struct stat status;
            if (::stat(QFile::encodeName(path).constData(), &status) != 0 && errno != ENOENT &&
                errno != ENOTDIR) {
                error = QStringLiteral("%1: %2").arg(
                    path, QString::fromStdString(std::error_code(errno, std::generic_category()).message()));
            } else {
                error = QStringLiteral("%1: no such file or folder").arg(path);
            }
            return DataSource();
        }
        if (info.isDir()) {
            if (!isTree(path)) {
                error = QStringLiteral("%1: a folder that is not a data tree (it holds no osgVelk folder)")
                            .arg(path);
                return DataSource();
            }
            if (!tree.isEmpty()) {
                error = QStringLiteral("only one data tree can be opened at a time");
                return DataSource();
            }
            tree = info.absoluteFilePath();
            continue;
        }
        if (!info.isFile() || !info.isReadable()) {
            error = QStringLiteral("%1: not a readable file").arg(path);
            return DataSource();
        }
        files << info.absoluteFilePath();
    }
    if (!tree.isEmpty() && !files.isEmpty()) {
        error = QStringLiteral("a data tree cannot be opened together with volume files");
        return DataSource();
    }
    if (!tree.isEmpty()) {
        if (!source.m_sVariable.isEmpty()) {
            error = QStringLiteral("--var applies to netCDF files, not to a data tree");
            return DataSource();
        }
        source.m_eKind = TREE;
        source.m_lPaths << tree;
    } else if (!files.isEmpty()) {
        source.m_eKind = VOLUMES;
        source.m_lPaths = files;
    } else if (!source.m_sVariable.isEmpty()) {
        error = QStringLiteral("--var needs a netCDF file to read the variable from");
        return DataSource();
    }
    return source;
}

DataSource DataSource::withVariable(const QString& variable) const
{
    DataSource source = *this;
    source.m_sVariable = variable;
    return source;
}

DataSource DataSource::withRawLayout(const QString& layout, const QString& skip, const QString& spacing) const
{
    DataSource source = *this;
    source.m_sRawLayout = layout;
    source.m_sRawSkip = skip;
    source.m_sRawSpacing = spacing;
    return source;
}

DataSource DataSource::withQuantity(const QString& quantity) const
{
    DataSource source = *this;
    source.m_sQuantity = quantity;
    return source;
}

DataSource DataSource::withVectorVariables(const QStringList& names) const
{
    DataSource source = *this;
    source.m_lVector = names;
    return source;
}

QString DataSource::displayName() const
{
    switch (m_eKind) {
    case TREE: return QDir(m_lPaths.front()).dirName();
    case VOLUMES: {
        QString name = QFileInfo(m_lPaths.front()).fileName();
        // A series of nine files with a variable reads like "step_1.nrrd … step_9.nrrd (9 files)
        // [rho]".
        if (m_lPaths.size() > 1) {
            name += QStringLiteral(" … %1 (%2 files)")
                        .arg(QFileInfo(m_lPaths.back()).fileName())
                        .arg(m_lPaths.size());
        }
        if (!m_sVariable.isEmpty()) name += QStringLiteral(" [%1]").arg(m_sVariable);
        return name;
    }
    default: return QString();
    }
}

} // namespace ozmGUI
