#include "shell/ViewFilePlace.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace ozmGUI {

namespace {

const QString kTableSuffix = QStringLiteral(".velk-tf.toml");
const QString kViewSuffix = QStringLiteral(".velk-view.toml");

// The table's file name with the view's suffix: the same name and digest, so that a view and
// its data's table are found by the same rule.
QString viewName(const QString& tablePath)
{
    QString name = QFileInfo(tablePath).fileName();
    if (name.endsWith(kTableSuffix)) name.chop(kTableSuffix.size());
    return name + kViewSuffix;
}

} // namespace

QString ViewFilePlace::inTree(const QString& root)
{
    const QString relative = QStringLiteral("osgVelk/config/view.toml");
    return root.isEmpty() ? relative : QDir(root).filePath(relative);
}

QString ViewFilePlace::besideData(const DataSource& source)
{
    const QString table = TransferFunctionPlace::besideData(source);
    if (table.isEmpty()) return QString();
    return QFileInfo(table).absoluteDir().filePath(viewName(table));
}

QString ViewFilePlace::inDataFolder(const DataSource& source)
{
    const QString table = TransferFunctionPlace::inDataFolder(source);
    if (table.isEmpty()) return QString();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(folder).filePath(QStringLiteral("views/") + viewName(table));
}

QString ViewFilePlace::forSaving(const DataSource& source, const TransferFunctionPlace::Writable& writable)
{
    const QString table = TransferFunctionPlace::forSaving(source, writable);
    if (table.isEmpty()) return QString();
    return table == TransferFunctionPlace::besideData(source) ? besideData(source) : inDataFolder(source);
}

QString ViewFilePlace::existing(const DataSource& source)
{
    for (const QString& path : {besideData(source), inDataFolder(source)}) {
        if (!path.isEmpty() && QFileInfo(path).isFile()) return path;
    }
    return QString();
}

} // namespace ozmGUI
