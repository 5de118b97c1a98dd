#pragma once

#include "shell/DataSource.h"
#include "shell/TransferFunctionPlace.h"

#include <QString>

namespace ozmGUI {

// Where the view of the data on screen is kept, by the rules of its transfer function
// (TransferFunctionPlace): for volume files opened directly beside the first file as
// NAME.velk-view.toml when its folder can be written, else in the user's data folder under
// views/ as NAME-DIGEST.velk-view.toml; a data tree keeps it in its configuration folder, as
// osgVelk/config/view.toml.
class ViewFilePlace
{
public:
    // The tree's own view; `root` is the folder that holds osgVelk/ ("" for relative paths).
    static QString inTree(const QString& root);
    // For volume files; "" for a tree.
    static QString besideData(const DataSource& source);
    static QString inDataFolder(const DataSource& source);
    // Beside the data when `writable` says its folder is, else the data folder.
    static QString
    forSaving(const DataSource& source,
              const TransferFunctionPlace::Writable& writable = TransferFunctionPlace::Writable());
    // The view to restore on opening: the one beside the data, else the data folder's; "" when
    // neither exists.
    static QString existing(const DataSource& source);
};

} // namespace ozmGUI
