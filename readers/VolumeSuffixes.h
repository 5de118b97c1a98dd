#pragma once

#include <string>
#include <vector>

namespace ozmIO {

// The file suffixes of the volumes velk opens, in one place for the file dialog's filter, the
// help text and drag and drop: those of velk's own readers (registerReaders()) and of the
// scene-graph library's files that hold an image, each also gzipped (ImageFileGuard inflates
// them), netCDF's, HDF5's and XDMF's, which the converter reads and does not read gzipped,
// and VTK's images and collections, not read gzipped either.
// Lower case and without the dot; the readers take them in any case.
class VolumeSuffixes
{
public:
    // "nrrd", "nhdr", "mha", "mhd", "nii", "osgb", "osgt", "ive".
    static std::vector<std::string> gzippable();
    // "nc", "nc4", "cdf".
    static std::vector<std::string> netCdf();
    // "vti", "vtk", "pvd" (a collection: the steps of a series).
    static std::vector<std::string> vtk();
    // "h5", "hdf5", "he5", and the XDMF descriptions of HDF5 data: "xmf", "xdmf".
    static std::vector<std::string> hdf5();
    // Every suffix: the gzippable ones, netCDF's, VTK's, HDF5's, then the gzipped ones ("nii.gz").
    static std::vector<std::string> all();
};

} // namespace ozmIO
