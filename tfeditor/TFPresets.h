#pragma once

#include "tfeditor/TFLookupTable.h"

#include <QString>

#include <vector>

// Named starting points for a transfer function, as trapezoids the user goes on to edit.
class TFPresets
{
public:
    enum Preset { GreyRamp, BlackBody, CoolToWarm, IsoSurfaceAtPeak, Count };

    static QString name(Preset preset);
    // The preset's trapezoids on a width x height canvas; the iso-surface needs the histogram
    // (one bar per column; empty for none, which puts it in the middle).
    static std::vector<TFLookupTable::Shape> shapes(Preset preset, double width, double height,
                                                    const std::vector<float>& histogram);
    // Column of the histogram's most prominent peak, leaving out the outermost columns where
    // background and clipped values pile up; -1 when there is no peak.
    static int prominentPeak(const std::vector<float>& histogram);
};
