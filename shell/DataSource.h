#pragma once

#include <QString>
#include <QStringList>

namespace ozmGUI {

// What the user asked to open: a data tree (a folder holding osgVelk/), or volume files (one
// volume, or the steps of a series in the given order) that are converted into a tree first.
// The command line, File > Open and drag and drop all go through fromPaths(), so they accept
// and refuse the same things.
class DataSource
{
public:
    enum Kind { NONE, TREE, VOLUMES };

    DataSource() = default;

    // Classifies the paths. A path with wildcards (* ? [) that names no file is expanded in its
    // folder, in natural order (step_2 before step_10). A folder must be a data tree and comes
    // alone; every other path must be a readable file. An empty list gives NONE (the tree of
    // FARROW_FILE_PATH, as before). A path FILE:/GROUP/DATASET that is no file names a dataset
    // of the HDF5 file FILE, which becomes the variable (all such paths must name one). On
    // failure `error` says which path and why.
    static DataSource fromPaths(const QStringList& paths, const QString& variable, QString& error);

    // True when `path` is a folder holding a data tree.
    static bool isTree(const QString& path);

    Kind kind() const { return m_eKind; }
    bool isEmpty() const { return m_eKind == NONE; }
    // Absolute paths: the tree's root folder, or the volume files.
    const QStringList& paths() const { return m_lPaths; }
    // The netCDF variable, HDF5 dataset or XDMF attribute to read ("" when the files hold one
    // volume).
    const QString& variable() const { return m_sVariable; }
    // The same files with the variable `variable`.
    DataSource withVariable(const QString& variable) const;
    // The layout the files are read with as bare arrays (ozmIO::RawLayout's texts: "WxHxD:TYPE",
    // the skip in bytes, the spacing "X,Y,Z"; empty when not given); no layout: the files say.
    const QString& rawLayout() const { return m_sRawLayout; }
    const QString& rawSkip() const { return m_sRawSkip; }
    const QString& rawSpacing() const { return m_sRawSpacing; }
    DataSource withRawLayout(const QString& layout, const QString& skip, const QString& spacing) const;
    // The flow quantity shown of a velocity field (ozmFlow::FlowQuantity's names: "speed",
    // "vorticity", ...); "" for files read as the scalar volume they hold.
    const QString& quantity() const { return m_sQuantity; }
    DataSource withQuantity(const QString& quantity) const;
    // The three netCDF variables read as the velocity's u, v and w (empty: none).
    const QStringList& vectorVariables() const { return m_lVector; }
    DataSource withVectorVariables(const QStringList& names) const;

    // A short name for the window title and the recent-files menu: the tree's folder, the
    // file, or "first … last" for a series.
    QString displayName() const;

private:
    Kind m_eKind = NONE;
    QStringList m_lPaths;
    QString m_sVariable;
    QString m_sRawLayout;
    QString m_sRawSkip;
    QString m_sRawSpacing;
    QString m_sQuantity;
    QStringList m_lVector;
};

} // namespace ozmGUI
