#pragma once

#include <osg/Drawable>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Referenced>
#include <osg/StateSet>
#include <osg/Uniform>
#include <osg/Vec3f>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <array>

namespace RayCaster {

// Three axis-aligned planes through the volume, one per axis at a voxel index, drawn opaque
// from the very texture the ray caster reads (a series: the current and next step, mixed as
// the volume mixes them). They are drawables of the volume's own geode, so the ring's bindings
// and the data mapping on its state set reach them unchanged.
//
// The planes write and test depth and are drawn after the volume, which writes none: they
// cover the volume wherever they are seen and hide each other as solid planes do. Nothing of
// them is in the scene while none is shown, so the volume alone draws as before.
class SlicePlanes : public osg::Referenced
{
public:
    enum Axis { X = 0, Y = 1, Z = 2 };
    enum Colouring {
        TableColours, // the transfer function's colour of the value, at full opacity
        GreyWindow    // grey from the window's low (black) to its high end (white)
    };

    // `volume` is the geode the ray caster draws; `cube` its bounding cube, hidden while the
    // volume is. `series` picks the two-step sampling. The grey window starts on the data range.
    SlicePlanes(osg::Geode* volume, osg::Drawable* cube, bool series, float dataMin, float dataMax);

    // The box as drawn (longest side 1) and the volume's size in voxels; indices are kept inside.
    void setBox(const osg::Vec3f& extents, const osg::Vec3f& dims);
    int getSize(Axis axis) const { return _dims[axis]; }

    void setShown(Axis axis, bool shown);
    bool isShown(Axis axis) const { return _shown[axis]; }
    bool isAnyShown() const { return _shown[X] || _shown[Y] || _shown[Z]; }
    // Clamped to 0 .. size - 1; the plane goes through the voxels' centres.
    void setIndex(Axis axis, int index);
    int getIndex(Axis axis) const { return _index[axis]; }

    // The volume drawn along with the planes, or the planes alone.
    void setVolumeShown(bool shown);
    bool isVolumeShown() const { return _volumeShown; }

    void setColouring(Colouring colouring);
    Colouring getColouring() const { return _colouring; }
    // The grey window by its centre and width in data values; a width that is not positive
    // leaves it as it was.
    void setGreyWindow(float level, float width);
    float getGreyLevel() const { return _level; }
    float getGreyWidth() const { return _width; }
    // Nearest (each voxel a flat square) or linear sampling between voxel centres.
    void setNearest(bool nearest);
    bool isNearest() const { return _nearest; }

    // The data range the table spans, as given at construction.
    float getDataMin() const { return _dataMin; }
    float getDataMax() const { return _dataMax; }

    // Counts the changes that alter the picture.
    unsigned int getChangeCount() const { return _changeCount; }
    osg::Geometry* getPlane(Axis axis) const { return _planes[axis].get(); }
    static const char* axisName(Axis axis);

private:
    void placePlane(Axis axis);
    void attach(Axis axis, bool on);
    void changed() { ++_changeCount; }

    osg::observer_ptr<osg::Geode> _volume;
    osg::observer_ptr<osg::Drawable> _cube;
    std::array<osg::ref_ptr<osg::Geometry>, 3> _planes;
    osg::ref_ptr<osg::StateSet> _stateSet;
    osg::ref_ptr<osg::Uniform> _voxels;
    osg::ref_ptr<osg::Uniform> _grey;
    osg::ref_ptr<osg::Uniform> _greyMap;
    osg::ref_ptr<osg::Uniform> _nearestUniform;
    osg::Vec3f _extents{1.f, 1.f, 1.f};
    std::array<int, 3> _dims{{1, 1, 1}};
    std::array<int, 3> _index{{0, 0, 0}};
    std::array<bool, 3> _shown{{false, false, false}};
    bool _volumeShown = true;
    Colouring _colouring = TableColours;
    float _dataMin;
    float _dataMax;
    float _level;
    float _width;
    bool _nearest = false;
    unsigned int _changeCount = 0;
};

} // namespace RayCaster
