#include "shell/DataCache.h"

#include "convert/DataTreeWriter.h"
#include "convert/VolumeConverter.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ozmGUI {

namespace {

// Raised when the tree layout or the conversion changes, so old trees are not reused.
const char* const kLayoutVersion = "velk-tree-1";
const char* const kShaderFiles[] = {"raycaster.vsh", "raycaster.fsh", "raycasterAnimation.vsh",
                                    "raycasterAnimation.fsh"};

void addFile(QCryptographicHash& hash, const QFileInfo& info)
{
    hash.addData(info.absoluteFilePath().toUtf8());
    hash.addData(QByteArray::number(info.size()));
    hash.addData(QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
    hash.addData(QByteArrayView("\n", 1));
}

} // namespace

DataCache::DataCache(QString root) : m_sRoot(std::move(root))
{
    if (m_sRoot.isEmpty()) {
        m_sRoot = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/trees");
    }
}

QString DataCache::treeFor(const DataSource& source) const
{
    if (source.kind() != DataSource::VOLUMES) return QString();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray(kLayoutVersion));
    for (const QString& path : source.paths()) {
        const QFileInfo info(path);
        if (!info.isFile()) return QString();
        addFile(hash, info);
    }
    hash.addData(QByteArray("var=") + source.variable().toUtf8());
    const QDir shaders(QString::fromStdString(ozmTools::DataTreeWriter::defaultShaderDir()));
    for (const char* name : kShaderFiles)
        addFile(hash, QFileInfo(shaders.filePath(QString::fromLatin1(name))));
    return QDir(m_sRoot).filePath(QString::fromLatin1(hash.result().toHex()));
}

bool DataCache::has(const DataSource& source) const
{
    const QString tree = treeFor(source);
    return !tree.isEmpty() &&
           QFileInfo(QDir(tree).filePath(QStringLiteral("osgVelk/config/velk.ozmConf"))).isFile();
}

bool DataCache::convert(const DataSource& source, const Progress& progress, QString& tree,
                        QString& error) const
{
    tree = treeFor(source);
    if (tree.isEmpty()) {
        error = source.kind() == DataSource::VOLUMES
                    ? QStringLiteral("a file changed or went away while opening")
                    : QStringLiteral("nothing to convert");
        return false;
    }
    // One conversion at a time in the process: the netCDF and HDF5 libraries are not safe to
    // call from two threads at once, and a second request for the same files finds the tree the
    // first one made.
    static std::mutex converting;
    const std::lock_guard<std::mutex> lock(converting);
    if (has(source)) return true;

    if (!QDir().mkpath(m_sRoot)) {
        error = QStringLiteral("cannot create the cache folder %1").arg(m_sRoot);
        return false;
    }
    // One partial tree per process, so two viewers converting the same files do not mix.
    const QString partial = tree + QStringLiteral(".partial-%1").arg(::getpid());
    QDir(partial).removeRecursively();

    ozmTools::VolumeConverter converter(partial.toStdString());
    converter.setVariable(source.variable().toStdString());
    if (progress) {
        converter.setProgress([&progress](unsigned int done, unsigned int total, const std::string& file) {
            progress(done, total, QString::fromStdString(file));
        });
    }
    std::vector<std::string> files;
    for (const QString& path : source.paths())
        files.push_back(path.toStdString());
    std::string reason;
    if (!converter.convert(files, reason)) {
        QDir(partial).removeRecursively();
        error = QString::fromStdString(reason);
        return false;
    }
    if (!QDir().rename(partial, tree)) {
        // Another viewer finished the same tree first: use that one.
        QDir(partial).removeRecursively();
        if (!has(source)) {
            error = QStringLiteral("cannot move the converted tree into %1").arg(tree);
            return false;
        }
    }
    return true;
}

} // namespace ozmGUI
