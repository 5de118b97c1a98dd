#pragma once

#include "raycast/ClipRegion.h"
#include "tfeditor/TFFunctionFile.h"

#include <osg/Vec3d>
#include <osg/Vec3f>

#include <QColor>
#include <QString>

#include <array>
#include <string>

namespace ozmGUI {

// What the user set up to look at a volume, kept as a small TOML file so that the view comes
// back with the data and can be laid onto other data of the same size:
//
//   lighting = true
//   background = [51, 51, 51]          # red, green, blue, 0 to 255
//   [camera]
//   eye = [0.0, -3.0, 0.5]             # world coordinates
//   centre = [0.0, 0.0, 0.5]
//   up = [0.0, 0.0, 1.0]
//   projection = "perspective"         # or "orthographic"
//   view_angle = 30.0                  # vertical, degrees
//   [volume]
//   size = [64, 64, 32]                # voxels of the data the view was made for
//   [clip]
//   box_min = [0.0, 0.0, 0.0]          # fractions of each side
//   box_max = [1.0, 1.0, 1.0]
//   plane = false
//   plane_normal = [0.0, 0.0, 1.0]
//   plane_offset = 0.0                 # from the box's centre, in units of its longest side
//   plane_keeps = "front"              # or "behind"
//   [slices]                           # optional; without it the planes stay as they are
//   shown = [false, false, true]       # the x, y and z planes
//   index = [12, 12, 8]                # their voxel indices
//   volume = true                      # the volume drawn with them
//   colouring = "table"                # or "grey", between level -/+ width / 2
//   level = 0.5
//   width = 1.0
//   nearest = false
//   [transfer_function]                # as in a table file; without it the table stays
//   data_min = 0.0
//   data_max = 1.0
//   [[transfer_function.trapezoid]]
//   ...
//
// The table is held in the file itself rather than named: a view copied or mailed on its own
// still shows what it showed, and changing the table file later does not change the view.
class ViewFile
{
public:
    osg::Vec3d eye{0.0, -1.0, 0.0};
    osg::Vec3d centre{0.0, 0.0, 0.0};
    osg::Vec3d up{0.0, 0.0, 1.0};
    bool orthographic = false;
    double fieldOfView = 30.0;
    osg::Vec3f volumeSize{0.f, 0.f, 0.f};
    RayCaster::ClipRegion clip;
    // The slice planes, in voxel indices of a volume of volumeSize (kept only for that size, as
    // the clip is).
    struct Slices
    {
        std::array<bool, 3> shown{{false, false, false}};
        std::array<int, 3> index{{0, 0, 0}};
        bool volume = true;
        bool grey = false;
        double level = 0.5;
        double width = 1.0;
        bool nearest = false;
        bool operator==(const Slices& o) const
        {
            return shown == o.shown && index == o.index && volume == o.volume && grey == o.grey &&
                   level == o.level && width == o.width && nearest == o.nearest;
        }
    };
    bool hasSlices = false;
    Slices slices;
    bool lighting = true;
    QColor background{51, 51, 51};
    bool hasTable = false;
    TFFunctionFile table;

    // False with "<origin>:<line>: <reason>" in `error`; `out` is untouched then.
    static bool parse(const std::string& text, const QString& origin, ViewFile& out, QString& error);
    static bool read(const QString& path, ViewFile& out, QString& error);
    std::string toText() const;
    // Whole or not at all: a failed write leaves the old file.
    bool write(const QString& path, QString& error) const;

    // Whether the clip was made for a volume of `size` voxels.
    bool fitsVolume(const osg::Vec3f& size) const { return volumeSize == size; }

    bool operator==(const ViewFile& other) const;
    bool operator!=(const ViewFile& other) const { return !(*this == other); }
};

} // namespace ozmGUI
