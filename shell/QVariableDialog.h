#pragma once

#include "convert/NetCdfVolumeSource.h"

#include <QDialog>
#include <QString>

#include <vector>

class QTreeWidget;

namespace ozmGUI {

// Which variable of a netCDF file to open, when it holds several volumes: one row per volume
// variable with its dimensions and what its long_name and units say; the first is chosen at
// the start, a double click opens the one clicked.
class QVariableDialog : public QDialog
{
    Q_OBJECT

public:
    QVariableDialog(const QString& file,
                    const std::vector<ozmTools::NetCdfVolumeSource::VolumeVariable>& variables,
                    QWidget* parent = nullptr);

    // Asks the user, modal over `parent`: the name chosen, or "" after Cancel.
    static QString choose(const QString& file,
                          const std::vector<ozmTools::NetCdfVolumeSource::VolumeVariable>& variables,
                          QWidget* parent);

    // The name open() takes (GROUP/NAME below the root), "" when none is chosen.
    QString selectedVariable() const;
    void selectVariable(const QString& name);

    QTreeWidget* list() const { return m_pList; }

private:
    QTreeWidget* m_pList;
};

} // namespace ozmGUI
