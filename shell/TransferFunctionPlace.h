#pragma once

#include "shell/DataSource.h"

#include <QString>

#include <functional>

namespace ozmGUI {

// Where the transfer function of volume files opened directly is kept, so that it outlives the
// cache's tree (which may be removed at any time) and comes back when the files are opened
// again: beside the first file as NAME.velk-tf.toml when its folder can be written, else in the
// user's data folder (QStandardPaths::AppDataLocation) under transfer-functions/, as
// NAME-DIGEST.velk-tf.toml with a digest of the first file's path, so that files of one name in
// different folders keep tables of their own. NAME is the file's name without its volume suffix
// (the names' common start for a series), with ".VARIABLE" for a netCDF variable. A data tree
// keeps its table inside itself; these are "" for one.
class TransferFunctionPlace
{
public:
    // Whether a table can be written into `folder`.
    using Writable = std::function<bool(const QString& folder)>;

    static QString besideData(const DataSource& source);
    static QString inDataFolder(const DataSource& source);
    // Where Save and the quit prompt offer to save it: beside the data when `writable` says its
    // folder is (by default: the folder exists and this user may write into it), else the data
    // folder.
    static QString forSaving(const DataSource& source, const Writable& writable = Writable());
    // The table to load on opening: the one beside the data, else the data folder's; "" when
    // neither exists.
    static QString existing(const DataSource& source);

    // "ch2" for ch2.nii.gz, "flow" for flow_0001.nrrd … flow_0032.nrrd, "ocean.temp" for
    // ocean.nc's variable temp.
    static QString baseName(const DataSource& source);
};

} // namespace ozmGUI
