#pragma once

#include "shell/DataSource.h"

#include <QString>

#include <functional>

namespace ozmGUI {

// Data trees converted from volume files, kept in the user's cache folder so that opening the
// same files again is instant. A tree's folder is named by a digest of the inputs' absolute
// paths, sizes and modification times, the netCDF variable and the shaders it carries, so an
// edited file or a rebuilt shader gives a new tree. A tree is written under a temporary name
// and renamed when it is complete: an interrupted conversion leaves no tree that looks whole.
class DataCache
{
public:
    // Called from the converting thread before each step: steps done, total, file.
    using Progress = std::function<void(unsigned int done, unsigned int total, const QString& file)>;

    // The cache under `root`; an empty root is <QStandardPaths::CacheLocation>/trees.
    explicit DataCache(QString root = QString());

    const QString& root() const { return m_sRoot; }

    // The tree folder for these volume files (it may not exist yet); "" when a file cannot be
    // read for its size and time.
    QString treeFor(const DataSource& source) const;
    // True when the tree for `source` is already complete.
    bool has(const DataSource& source) const;

    // The tree for `source`, converting the files when it is not in the cache yet. Safe to
    // call from any thread; conversions run one at a time. False with a reason that names the file at fault.
    bool convert(const DataSource& source, const Progress& progress, QString& tree, QString& error) const;

private:
    QString m_sRoot;
};

} // namespace ozmGUI
