#pragma once

#include "shell/DataSource.h"

#include <QString>

namespace ozmGUI {

// Tells from the headers alone whether volume files hold a velocity field (three components a
// point), so the window can show its speed and offer the other quantities before anything is
// converted. Reads the head of the first file only: NRRD, MetaImage and NIfTI headers (also
// gzipped), VTK image arrays (the one the variable names), a VTK collection's first data set.
class VectorFieldProbe
{
public:
    // True for files of three components, or netCDF files with three velocity variables named.
    static bool isVectorField(const DataSource& source);
    // The components a point of the file's volume has (of a VTK file, of the array `variable`
    // names); 1 when its header does not say or cannot be read.
    static unsigned int components(const QString& file, const QString& variable);
};

} // namespace ozmGUI
