#include "shell/TransferFunctionPlace.h"

#include "readers/VolumeSuffixes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace ozmGUI {

namespace {

const QString kSuffix = QStringLiteral(".velk-tf.toml");
const int kDigestLength = 12;

// The name without the longest volume suffix it ends with ("ch2.nii.gz" is "ch2").
QString withoutVolumeSuffix(const QString& fileName)
{
    int cut = 0;
    for (const std::string& suffix : ozmIO::VolumeSuffixes::all()) {
        const QString dotted = QLatin1Char('.') + QString::fromStdString(suffix);
        if (dotted.size() > cut && fileName.size() > dotted.size() &&
            fileName.endsWith(dotted, Qt::CaseInsensitive))
            cut = int(dotted.size());
    }
    if (cut == 0) return QFileInfo(fileName).completeBaseName();
    return fileName.left(fileName.size() - cut);
}

bool defaultWritable(const QString& folder)
{
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

} // namespace

QString TransferFunctionPlace::baseName(const DataSource& source)
{
    if (source.kind() != DataSource::VOLUMES || source.paths().isEmpty()) return QString();
    QString name = withoutVolumeSuffix(QFileInfo(source.paths().front()).fileName());
    if (source.paths().size() > 1) {
        // The start the steps' names share, without the step number and what leads to it.
        for (const QString& path : source.paths()) {
            const QString other = withoutVolumeSuffix(QFileInfo(path).fileName());
            int common = 0;
            while (common < std::min(name.size(), other.size()) && name[common] == other[common])
                ++common;
            name.truncate(common);
        }
        while (!name.isEmpty() && (name.back().isDigit() || name.back() == '_' || name.back() == '-' ||
                                   name.back() == '.' || name.back() == ' '))
            name.chop(1);
        if (name.isEmpty()) name = withoutVolumeSuffix(QFileInfo(source.paths().front()).fileName());
    }
    if (!source.variable().isEmpty()) name += QLatin1Char('.') + source.variable();
    return name;
}

QString TransferFunctionPlace::besideData(const DataSource& source)
{
    const QString name = baseName(source);
    if (name.isEmpty()) return QString();
    return QFileInfo(source.paths().front()).absoluteDir().filePath(name + kSuffix);
}

QString TransferFunctionPlace::inDataFolder(const DataSource& source)
{
    const QString name = baseName(source);
    if (name.isEmpty()) return QString();
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(QFileInfo(source.paths().front()).absoluteFilePath()) +
                                     '\0' + source.variable().toUtf8(),
                                 QCryptographicHash::Sha1)
            .toHex()
            .left(kDigestLength);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(folder).filePath(
        QStringLiteral("transfer-functions/%1-%2%3").arg(name, QString::fromLatin1(digest), kSuffix));
}

QString TransferFunctionPlace::forSaving(const DataSource& source, const Writable& writable)
{
    const QString beside = besideData(source);
    if (beside.isEmpty()) return QString();
    const QString folder = QFileInfo(beside).absolutePath();
    const bool canWrite = writable ? writable(folder) : defaultWritable(folder);
    return canWrite ? beside : inDataFolder(source);
}

QString TransferFunctionPlace::existing(const DataSource& source)
{
    for (const QString& path : {besideData(source), inDataFolder(source)}) {
        if (!path.isEmpty() && QFileInfo(path).isFile()) return path;
    }
    return QString();
}

} // namespace ozmGUI
