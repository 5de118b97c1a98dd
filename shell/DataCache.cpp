#include "shell/DataCache.h"

#include "convert/DataTreeWriter.h"
#include "convert/VolumeConverter.h"
#include "flow/FlowQuantity.h"
#include "readers/VtkCollectionParser.h"

#include <osg/Notify>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ozmGUI {

namespace {

// Raised when the tree layout or the conversion changes, so old trees are not reused.
const char* const kLayoutVersion = "velk-tree-2";
const char* const kShaderFiles[] = {"raycaster.vsh", "raycaster.fsh", "raycasterAnimation.vsh",
                                    "raycasterAnimation.fsh"};
// Beside osgVelk/ in a tree's folder: "SIZE PATH" for each file of the tree.
const char* const kManifestName = "velk-manifest";
const char* const kManifestHeader = "velk-manifest 1";
const char* const kConfigPath = "osgVelk/config/velk.ozmConf";
// Bytes read from each end of an input: a file put in the place of another with the same size
// and times is still told apart without reading all of it.
const qint64 kSampleBytes = 4096;
// A partial tree of a process that still runs but has not touched it for this long is left over.
const qint64 kLeftoverSeconds = qint64(24) * 60 * 60;

// The conversions of this process, one at a time (see convert()).
std::mutex& convertingMutex()
{
    static std::mutex converting;
    return converting;
}

std::mutex& stepGateMutex()
{
    static std::mutex gate;
    return gate;
}

DataCache::StepGate& stepGate()
{
    static DataCache::StepGate gate;
    return gate;
}

// Removes a folder of the cache; a link (the finished tree an early one became) goes alone,
// without what it points at.
bool removeFolder(const QString& folder)
{
    if (QFileInfo(folder).isSymLink()) return QFile::remove(folder);
    return QDir(folder).removeRecursively();
}

// False when the file cannot be read; a missing shader still gives a key (it is only warned of).
bool addFile(QCryptographicHash& hash, const QString& path, bool mustExist)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    hash.addData(absolute.toUtf8());
    struct stat st = {};
    if (::stat(QFile::encodeName(absolute).constData(), &st) != 0) {
        hash.addData(QByteArrayView("missing\n"));
        return !mustExist;
    }
    const QByteArray identity =
        QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
        QByteArray::number(qint64(st.st_mtim.tv_nsec)) + ' ' + QByteArray::number(qint64(st.st_ctim.tv_sec)) +
        '.' + QByteArray::number(qint64(st.st_ctim.tv_nsec)) + ' ' + QByteArray::number(quint64(st.st_dev)) +
        ' ' + QByteArray::number(quint64(st.st_ino));
    hash.addData(identity);
    QFile file(absolute);
    if (!file.open(QIODevice::ReadOnly)) return !mustExist;
    hash.addData(file.read(kSampleBytes));
    if (file.size() > kSampleBytes) {
        file.seek(std::max(kSampleBytes, file.size() - kSampleBytes));
        hash.addData(file.read(kSampleBytes));
    }
    hash.addData(QByteArrayView("\n", 1));
    return true;
}

// Lists every file of the finished tree in `folder` with its size.
bool writeManifest(const QString& folder, QString& error)
{
    const QDir root(folder);
    QSaveFile manifest(root.filePath(QString::fromLatin1(kManifestName)));
    if (!manifest.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write %1: %2").arg(manifest.fileName(), manifest.errorString());
        return false;
    }
    QTextStream out(&manifest);
    out << kManifestHeader << '\n';
    QDirIterator files(root.filePath(QStringLiteral("osgVelk")), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo info = files.nextFileInfo();
        out << info.size() << ' ' << root.relativeFilePath(info.filePath()) << '\n';
    }
    out.flush();
    if (out.status() != QTextStream::Ok || !manifest.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(manifest.fileName(), manifest.errorString());
        return false;
    }
    return true;
}

} // namespace

DataCache::DataCache(QString root) : m_sRoot(std::move(root))
{
    if (m_sRoot.isEmpty()) {
        m_sRoot = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/trees");
    }
}

QString DataCache::cancelledError()
{
    return QStringLiteral("cancelled");
}

QString DataCache::treeFor(const DataSource& source) const
{
    if (source.kind() != DataSource::VOLUMES) return QString();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray(kLayoutVersion));
    for (const QString& path : source.paths()) {
        if (!QFileInfo(path).isFile() || !addFile(hash, path, true)) return QString();
        // A collection's data sets are inputs as much as the collection.
        std::vector<ozmIO::VtkCollectionParser::Step> steps;
        std::string why;
        if (QFileInfo(path).suffix().compare(QStringLiteral("pvd"), Qt::CaseInsensitive) == 0 &&
            ozmIO::VtkCollectionParser::read(QFile::encodeName(path).toStdString(), steps, why)) {
            for (const auto& step : steps)
                addFile(hash, QFile::decodeName(step.file.c_str()), false);
        }
    }
    hash.addData(QByteArray("var=") + source.variable().toUtf8());
    // Only where given, so the keys of the other trees stay as they were.
    if (!source.rawLayout().isEmpty()) {
        hash.addData(QByteArray("raw=") + source.rawLayout().toUtf8() + ';' + source.rawSkip().toUtf8() +
                     ';' + source.rawSpacing().toUtf8());
    }
    // A velocity field's quantities are trees of their own, so switching back to one is instant.
    if (!source.vectorVariables().isEmpty())
        hash.addData(QByteArray("vector=") + source.vectorVariables().join(QLatin1Char(',')).toUtf8());
    if (!source.quantity().isEmpty()) hash.addData(QByteArray("quantity=") + source.quantity().toUtf8());
    // An XDMF file's data are in the HDF5 files it names: a change there is a change of the tree.
    for (const QString& path : source.paths()) {
        const std::string file = QFile::encodeName(path).toStdString();
        if (!source.rawLayout().isEmpty() || !ozmTools::XdmfDescription::isXdmf(file)) continue;
        ozmTools::XdmfDescription description;
        std::string ignored; // the conversion says what is wrong
        if (!description.read(file, source.variable().toStdString(), ignored)) continue;
        for (const ozmTools::XdmfDescription::Step& step : description.steps())
            addFile(hash, QFile::decodeName(QByteArray::fromStdString(step.file)), false);
    }
    const QDir shaders(QString::fromStdString(ozmTools::DataTreeWriter::defaultShaderDir()));
    for (const char* name : kShaderFiles)
        addFile(hash, shaders.filePath(QString::fromLatin1(name)), false);
    return QDir(m_sRoot).filePath(QString::fromLatin1(hash.result().toHex()));
}

QString DataCache::damage(const QString& folder)
{
    const QDir root(folder);
    QFile manifest(root.filePath(QString::fromLatin1(kManifestName)));
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text)) return QStringLiteral("it has no manifest");
    if (manifest.readLine().trimmed() != kManifestHeader) return QStringLiteral("its manifest is not one");
    bool listsConfig = false;
    while (!manifest.atEnd()) {
        const QString line = QString::fromUtf8(manifest.readLine()).chopped(1);
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        bool number = false;
        const qint64 size = space > 0 ? line.left(space).toLongLong(&number) : -1;
        if (!number) return QStringLiteral("its manifest is damaged");
        const QString path = line.mid(space + 1);
        const QFileInfo info(root.filePath(path));
        if (!info.isFile()) return QStringLiteral("%1 is missing").arg(path);
        if (info.size() != size)
            return QStringLiteral("%1 is %2 bytes, not %3").arg(path).arg(info.size()).arg(size);
        listsConfig = listsConfig || path == QLatin1String(kConfigPath);
    }
    if (!listsConfig) return QStringLiteral("its manifest does not list the configuration");
    try {
        (void)toml::parse_file(
            QFile::encodeName(root.filePath(QString::fromLatin1(kConfigPath))).toStdString());
    } catch (const toml::parse_error& err) {
        return QStringLiteral("its configuration does not parse: %1")
            .arg(QString::fromUtf8(err.description().data(), qsizetype(err.description().size())));
    }
    return QString();
}

bool DataCache::noteConfigChanged(const QString& folder, QString& error)
{
    const QDir root(folder);
    QFile manifest(root.filePath(QString::fromLatin1(kManifestName)));
    if (!manifest.exists()) return true;
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot read %1: %2").arg(manifest.fileName(), manifest.errorString());
        return false;
    }
    QStringList lines = QString::fromUtf8(manifest.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    manifest.close();
    const QString config = QString::fromLatin1(kConfigPath);
    const qint64 size = QFileInfo(root.filePath(config)).size();
    for (QString& line : lines) {
        if (line.mid(line.indexOf(QLatin1Char(' ')) + 1) == config)
            line = QStringLiteral("%1 %2").arg(size).arg(config);
    }
    QSaveFile out(manifest.fileName());
    const QByteArray text = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString());
        return false;
    }
    return true;
}

bool DataCache::has(const DataSource& source) const
{
    const QString tree = treeFor(source);
    return !tree.isEmpty() && QFileInfo(tree).isDir() && damage(tree).isEmpty();
}

void DataCache::removeLeftovers() const
{
    const QString marker = QStringLiteral(".partial-");
    const QDateTime stale = QDateTime::currentDateTime().addSecs(-kLeftoverSeconds);
    const QFileInfoList folders =
        QDir(m_sRoot).entryInfoList(QStringList{QStringLiteral("*.partial-*")},
                                    QDir::Dirs | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : folders) {
        const QString name = folder.fileName();
        bool number = false;
        const qint64 pid = name.mid(name.lastIndexOf(marker) + marker.size()).toLongLong(&number);
        if (!number || pid <= 0 || pid == qint64(::getpid())) continue;
        const bool gone = ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        if (!gone && folder.lastModified() >= stale) continue;
        if (removeFolder(folder.filePath())) {
            osg::notify(osg::INFO) << "DataCache::removeLeftovers(): removed the unfinished tree "
                                   << folder.filePath().toStdString() << std::endl;
        }
    }
}

bool DataCache::convert(const DataSource& source, const Progress& progress, QString& tree, QString& error,
                        const CancelFlag* cancel, const EarlyTree& early) const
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
    const std::lock_guard<std::mutex> lock(convertingMutex());
    static std::set<QString> cleaned;
    if (cleaned.insert(m_sRoot).second) removeLeftovers();

    if (QFileInfo(tree).isDir()) {
        const QString why = damage(tree);
        if (why.isEmpty()) return true;
        osg::notify(osg::WARN) << "DataCache::convert(): the cached tree " << tree.toStdString()
                               << " is damaged (" << why.toStdString() << "); converting the files again"
                               << std::endl;
        QDir(tree).removeRecursively();
    }
    if (cancel && cancel->load()) {
        error = cancelledError();
        return false;
    }

    if (!QDir().mkpath(m_sRoot)) {
        error = QStringLiteral("cannot create the cache folder %1").arg(m_sRoot);
        return false;
    }
    // One partial tree per process, so two viewers converting the same files do not mix.
    const QString partial = tree + QStringLiteral(".partial-%1").arg(::getpid());
    removeFolder(partial);

    ozmIO::RawLayout raw;
    if (!source.rawLayout().isEmpty()) {
        std::string why;
        if (!raw.parse(source.rawLayout().toStdString(), why) ||
            (!source.rawSkip().isEmpty() && !raw.parseSkip(source.rawSkip().toStdString(), why)) ||
            (!source.rawSpacing().isEmpty() && !raw.parseSpacing(source.rawSpacing().toStdString(), why))) {
            error = QString::fromStdString(why);
            return false;
        }
    }
    std::vector<ozmFlow::FlowQuantity::Kind> derived;
    if (!source.quantity().isEmpty()) {
        std::string why;
        if (!ozmFlow::FlowQuantity::parseList(source.quantity().toStdString(), derived, why) ||
            derived.size() != 1) {
            error = QString::fromStdString(why.empty() ? "one quantity at a time" : why);
            return false;
        }
    }
    std::vector<std::string> vector;
    for (const QString& name : source.vectorVariables())
        vector.push_back(name.toStdString());
    std::string reason;
    bool converted = false;
    bool shown = false; // the early tree was handed out
    {
        ozmTools::VolumeConverter converter(partial.toStdString());
        converter.setVariable(source.variable().toStdString());
        converter.setRawLayout(raw);
        converter.setVectorVariables(vector);
        converter.setDerived(derived);
        converter.setCancelFlag(cancel);
        converter.setProgress([&progress](unsigned int done, unsigned int total, const std::string& file) {
            if (progress) progress(done, total, QString::fromStdString(file));
            StepGate gate;
            {
                const std::lock_guard<std::mutex> guard(stepGateMutex());
                gate = stepGate();
            }
            if (gate && done < total) gate(done);
        });
        if (early) {
            converter.setEarlyTree([&early, &shown, &partial](const std::string&) {
                shown = true;
                early(partial);
            });
        }
        std::vector<std::string> files;
        for (const QString& path : source.paths())
            files.push_back(path.toStdString());
        converted = converter.convert(files, reason);
    }
    if (converted) {
        QString why;
        if (!writeManifest(partial, why)) {
            converted = false;
            reason = why.toStdString();
        }
    }
    if (!converted) {
        removeFolder(partial);
        error = cancel && cancel->load() ? cancelledError() : QString::fromStdString(reason);
        return false;
    }
    if (!QDir().rename(partial, tree)) {
        // Another viewer finished the same tree first: use that one.
        removeFolder(partial);
        if (!QFileInfo(tree).isDir() || !damage(tree).isEmpty()) {
            error = QStringLiteral("cannot move the converted tree into %1").arg(tree);
            return false;
        }
    }
    // Whoever shows the early tree reads on through its folder until it opens the finished one.
    if (shown && ::symlink(QFile::encodeName(QFileInfo(tree).fileName()).constData(),
                           QFile::encodeName(partial).constData()) != 0) {
        osg::notify(osg::WARN) << "DataCache::convert(): cannot link " << partial.toStdString() << " to "
                               << tree.toStdString() << ": " << std::strerror(errno) << std::endl;
    }
    return true;
}

void DataCache::releaseEarlyTree(const QString& folder)
{
    if (QFileInfo(folder).isSymLink()) QFile::remove(folder);
}

void DataCache::setStepGate(StepGate gate)
{
    const std::lock_guard<std::mutex> guard(stepGateMutex());
    stepGate() = std::move(gate);
}

} // namespace ozmGUI
