#pragma once

#include "tfeditor/TFLookupTable.h"

#include <QColor>
#include <QString>

#include <string>
#include <vector>

// A transfer function as the user keeps it: the trapezoids in data units (the corners' data
// values, the top's opacity, the colour) together with the data range they were made for, so
// that a file made for one data set can be laid onto another by value. Stored as TOML:
//
//   data_min = 0.0
//   data_max = 1.0
//   [[trapezoid]]
//   corners = [0.2, 0.4, 0.6, 0.8]   # data values: left foot, top left, top right, right foot
//   opacity = 0.25                   # of the flat top, 0 to 1
//   color = [230, 230, 230]          # red, green, blue, 0 to 255
class TFFunctionFile
{
public:
    struct Trapezoid
    {
        double corners[4] = {0.0, 0.0, 0.0, 0.0};
        double opacity = 0.0;
        QColor color;
    };

    double dataMin = 0.0;
    double dataMax = 1.0;
    std::vector<Trapezoid> trapezoids;

    // Canvas shapes (pixels of a width x height canvas whose columns span dataMin..dataMax).
    static TFFunctionFile fromShapes(const std::vector<TFLookupTable::Shape>& shapes, double width,
                                     double height, double dataMin, double dataMax);
    // The trapezoids on a canvas whose columns span rangeMin..rangeMax: each corner goes to the
    // column of its data value; values outside the range stay at the canvas's edge (within
    // the column beyond it that a drag can reach).
    std::vector<TFLookupTable::Shape> toShapes(double width, double height, double rangeMin,
                                               double rangeMax) const;

    // False with "<origin>:<line>: <reason>" in `error`; `out` is untouched then.
    static bool parse(const std::string& text, const QString& origin, TFFunctionFile& out, QString& error);
    static bool read(const QString& path, TFFunctionFile& out, QString& error);
    std::string toText() const;
    // Writes through a temporary file beside `path`, so a failed write leaves the old file.
    bool write(const QString& path, QString& error) const;
};
