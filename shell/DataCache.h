#pragma once

#include "shell/DataSource.h"

#include <QString>

#include <atomic>
#include <functional>

namespace ozmGUI {

// Data trees converted from volume files, kept in the user's cache folder so that opening the
// same files again is instant. A tree's folder is named by a digest of the inputs' absolute
// paths, sizes, modification and change times, inodes and first and last bytes, the netCDF
// variable and the shaders it carries, so an edited or replaced file or a rebuilt shader gives
// a new tree. A tree is written under a temporary name and renamed when it is complete: an
// interrupted conversion leaves no tree that looks whole. A manifest of the tree's file sizes,
// written last, lets a use find a tree that was damaged since (cut short, a configuration that
// no longer parses); such a tree is converted again. A series can be shown from its unfinished
// tree (EarlyTree), which is never the cache's: only the finished one is renamed into place.
class DataCache
{
public:
    // Called from the converting thread before each step: steps done, total, file.
    using Progress = std::function<void(unsigned int done, unsigned int total, const QString& file)>;
    // Set from any thread to stop a conversion at the next step.
    using CancelFlag = std::atomic<bool>;
    // Called from the converting thread once a series' first step is converted, with the folder
    // of the unfinished tree: it opens as a tree of all the steps whose later files come while it
    // is shown. That folder stays usable until the finished tree is in place; from then on it is
    // a link to it, until releaseEarlyTree().
    using EarlyTree = std::function<void(const QString& tree)>;
    // Called from the converting thread before each step is read, with the step's index; lets a
    // caller pace a conversion (process-wide, for all caches; none by default).
    using StepGate = std::function<void(unsigned int step)>;

    // The cache under `root`; an empty root is <QStandardPaths::CacheLocation>/trees.
    explicit DataCache(QString root = QString());

    const QString& root() const { return m_sRoot; }

    // The tree folder for these volume files (it may not exist yet); "" when a file cannot be
    // read for its size and time.
    QString treeFor(const DataSource& source) const;
    // True when the tree for `source` is already complete and undamaged.
    bool has(const DataSource& source) const;

    // The tree for `source`, converting the files when it is not in the cache yet (or its tree
    // is damaged). Safe to call from any thread; conversions run one at a time. False with a
    // reason that names the file at fault; when `cancel` was set, false with cancelledError()
    // and no partial tree left.
    bool convert(const DataSource& source, const Progress& progress, QString& tree, QString& error,
                 const CancelFlag* cancel = nullptr, const EarlyTree& early = EarlyTree()) const;

    // Lets go of the link an early tree's folder became (see EarlyTree) once nothing reads
    // through it any more.
    static void releaseEarlyTree(const QString& folder);
    static void setStepGate(StepGate gate);

    // The error of a conversion stopped through its cancel flag.
    static QString cancelledError();

    // Why the tree in `folder` cannot be used ("" when it can): its manifest is missing, a
    // file it names is missing or of another size, or the configuration does not parse.
    static QString damage(const QString& folder);
    // After the viewer changed the configuration of the tree in `folder`: a cached tree's
    // manifest takes the file's new size, so the tree stays whole. Nothing to do for a tree
    // without a manifest (not one of the cache's).
    static bool noteConfigChanged(const QString& folder, QString& error);

private:
    // Removes the partial trees of conversions that ended without finishing.
    void removeLeftovers() const;

    QString m_sRoot;
};

} // namespace ozmGUI
