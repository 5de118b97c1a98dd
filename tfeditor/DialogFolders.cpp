#include "tfeditor/DialogFolders.h"

#include <QFileInfo>
#include <QSettings>

namespace ozmGUI {

namespace {

QString key(const QString& kind)
{
    return QStringLiteral("dialogFolders/") + kind;
}

} // namespace

QString DialogFolders::last(const QString& kind, const QString& fallback)
{
    const QString folder = QSettings().value(key(kind)).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : fallback;
}

void DialogFolders::remember(const QString& kind, const QString& chosen)
{
    if (chosen.isEmpty()) return;
    QSettings().setValue(key(kind), QFileInfo(chosen).absolutePath());
}

} // namespace ozmGUI
