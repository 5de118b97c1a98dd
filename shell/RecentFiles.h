#pragma once

#include "shell/DataSource.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace ozmGUI {

// The data opened last, most recent first, in the user's settings (key "recent"). An entry is
// stored as the paths that DataSource::fromPaths() takes, followed by "--var=NAME" when a netCDF
// variable was chosen, so lists written by earlier versions read the same.
class RecentFiles
{
public:
    struct Entry
    {
        QStringList paths;
        QString variable;

        bool operator==(const Entry& other) const
        {
            return paths == other.paths && variable == other.variable;
        }
    };

    // Entries kept at most.
    static constexpr int kMaxEntries = 10;

    static QList<Entry> entries();
    // Puts `source` first (once); the oldest beyond kMaxEntries go.
    static void add(const DataSource& source);

    // An entry as stored, and back.
    static QStringList toStored(const Entry& entry);
    static Entry fromStored(const QStringList& stored);
};

} // namespace ozmGUI
