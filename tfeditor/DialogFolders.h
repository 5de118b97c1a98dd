#pragma once

#include <QString>

namespace ozmGUI {

// The folder each kind of file dialog was last left in, kept in the user's settings, so that the
// next dialog of that kind starts there, also in a later run.
class DialogFolders
{
public:
    // The folder a dialog of `kind` last chose from, or `fallback` when there is none (or it is
    // gone).
    static QString last(const QString& kind, const QString& fallback = QString());
    // Remembers the folder that holds `chosen` (a file, or a folder picked in a folder dialog).
    static void remember(const QString& kind, const QString& chosen);
};

} // namespace ozmGUI
