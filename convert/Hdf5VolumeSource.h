#pragma once

#include "convert/NetCdfVolumeSource.h"

#include <osg/Image>
#include <osg/Vec3d>
#include <osg/ref_ptr>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ozmTools {

// A dataset of three dimensions (z, y, x, x fastest) in an HDF5 file as one float volume.
// Integer and float datasets are read; NaN and the value of a numeric `_FillValue` attribute
// become NaN, the viewer's mark for masked points. The voxel spacing is the attribute
// `spacing` or `element_size_um` and the origin the attribute `origin`, each three numbers in
// the order of the dataset's dimensions (z, y, x), read from the dataset or else its group.
class Hdf5VolumeSource
{
public:
    Hdf5VolumeSource() = default;
    ~Hdf5VolumeSource();
    Hdf5VolumeSource(const Hdf5VolumeSource&) = delete;
    Hdf5VolumeSource& operator=(const Hdf5VolumeSource&) = delete;

    // Whether the file is HDF5 by its signature (at the start or after a user block).
    static bool isHdf5(const std::string& path);
    // Whether the file is HDF5 and not netCDF-4, which the netCDF reader takes (for its
    // coordinate variables): not named as netCDF, and without the root attribute netCDF-4
    // writes (_NCProperties).
    static bool isPlainHdf5(const std::string& path);
    // Splits "FILE:/group/dataset" into the file and the dataset's path, when FILE is a regular
    // file and the whole argument is not.
    static bool splitDatasetPath(const std::string& argument, std::string& file, std::string& dataset);

    // The numeric datasets of three dimensions, as the variable chooser shows them (names are
    // absolute paths; the dimensions are called z, y and x); false (and `error`) when the file
    // cannot be read as HDF5.
    static bool listDatasets(const std::string& path,
                             std::vector<NetCdfVolumeSource::VolumeVariable>& datasets, std::string& error);

    // Opens the file and the dataset (a path from the root, the leading slash optional), or
    // when empty the only dataset of three dimensions. A file whose contiguous data reach past
    // its end is refused.
    bool open(const std::string& path, const std::string& dataset, std::string& error);

    std::array<int, 3> dimensions() const { return _dims; } // x (fastest), y, z
    const std::string& datasetName() const { return _dataset; }
    std::string typeName() const;
    // The spacing along x, y, z and where it came from ("" when unit spacing was assumed).
    const osg::Vec3d& spacing() const { return _spacing; }
    const std::string& spacingAttribute() const { return _spacingFrom; }
    const osg::Vec3d& origin() const { return _origin; }
    bool hasOrigin() const { return _hasOrigin; }

    // The volume; `masked` receives the number of masked points.
    osg::ref_ptr<osg::Image> read(unsigned long long& masked, std::string& error);

private:
    void close();
    bool pickDataset(const std::string& dataset, std::string& error);
    bool readAttributes(std::string& error);

    std::int64_t _file = -1;
    std::int64_t _set = -1;
    std::string _path;
    long long _openedSize = -1;
    std::string _dataset;
    std::array<int, 3> _dims{{0, 0, 0}};
    int _class = 0; // H5T_class_t
    std::size_t _size = 0;
    bool _signed = false;
    osg::Vec3d _spacing{1.0, 1.0, 1.0};
    std::string _spacingFrom;
    osg::Vec3d _origin{0.0, 0.0, 0.0};
    bool _hasOrigin = false;
    bool _hasFill = false;
    float _fill = 0.f;
};

} // namespace ozmTools
