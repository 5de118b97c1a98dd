#include "shell/RecentFiles.h"

#include <QSettings>

namespace ozmGUI {

namespace {

const char* const kRecentKey = "recent";
const char* const kPathsKey = "paths";
const QLatin1String kVariablePrefix("--var=");

} // namespace

QStringList RecentFiles::toStored(const Entry& entry)
{
    QStringList stored = entry.paths;
    if (!entry.variable.isEmpty()) stored << kVariablePrefix + entry.variable;
    return stored;
}

RecentFiles::Entry RecentFiles::fromStored(const QStringList& stored)
{
    Entry entry{stored, QString()};
    if (!entry.paths.isEmpty() && entry.paths.back().startsWith(kVariablePrefix)) {
        entry.variable = entry.paths.takeLast().mid(kVariablePrefix.size());
    }
    return entry;
}

QList<RecentFiles::Entry> RecentFiles::entries()
{
    QList<Entry> entries;
    QSettings settings;
    const int n = settings.beginReadArray(QString::fromLatin1(kRecentKey));
    for (int i = 0; i < n; ++i) {
        settings.setArrayIndex(i);
        entries << fromStored(settings.value(QString::fromLatin1(kPathsKey)).toStringList());
    }
    settings.endArray();
    return entries;
}

void RecentFiles::add(const DataSource& source)
{
    const Entry entry{source.paths(), source.variable()};
    QList<Entry> list = entries();
    list.removeAll(entry);
    list.prepend(entry);
    while (list.size() > kMaxEntries)
        list.removeLast();
    QSettings settings;
    settings.beginWriteArray(QString::fromLatin1(kRecentKey), int(list.size()));
    for (int i = 0; i < list.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QString::fromLatin1(kPathsKey), toStored(list.at(i)));
    }
    settings.endArray();
}

} // namespace ozmGUI
