#include "readers/VolumeSuffixes.h"

#include "readers/ReaderWriterMetaImage.h"
#include "readers/ReaderWriterNifti.h"
#include "readers/ReaderWriterNrrd.h"
#include "readers/ReaderWriterVti.h"
#include "readers/ReaderWriterVtkLegacy.h"

namespace ozmIO {

namespace {

template <class Format>
void addExtensions(std::vector<std::string>& suffixes)
{
    for (const auto& extension : Format::Extensions)
        suffixes.emplace_back(extension.first);
}

} // namespace

std::vector<std::string> VolumeSuffixes::gzippable()
{
    std::vector<std::string> suffixes;
    addExtensions<ReaderWriterNrrd>(suffixes);
    addExtensions<ReaderWriterMetaImage>(suffixes);
    addExtensions<ReaderWriterNifti>(suffixes);
    // The scene-graph library's own files, as the data trees hold them.
    suffixes.insert(suffixes.end(), {"osgb", "osgt", "ive"});
    return suffixes;
}

std::vector<std::string> VolumeSuffixes::netCdf()
{
    return {"nc", "nc4", "cdf"};
}

std::vector<std::string> VolumeSuffixes::vtk()
{
    std::vector<std::string> suffixes;
    addExtensions<ReaderWriterVti>(suffixes);
    addExtensions<ReaderWriterVtkLegacy>(suffixes);
    suffixes.emplace_back("pvd");
    return suffixes;
}

std::vector<std::string> VolumeSuffixes::hdf5()
{
    return {"h5", "hdf5", "he5", "xmf", "xdmf"};
}

std::vector<std::string> VolumeSuffixes::all()
{
    std::vector<std::string> suffixes = gzippable();
    for (const std::vector<std::string>& more : {netCdf(), vtk(), hdf5()})
        suffixes.insert(suffixes.end(), more.begin(), more.end());
    for (const std::string& suffix : gzippable())
        suffixes.push_back(suffix + ".gz");
    return suffixes;
}

} // namespace ozmIO
