#pragma once

#include <osg/Image>
#include <osg/ref_ptr>

#include <string>

namespace ozmTools {

// The single-channel float volumes the tools build (copies, netCDF steps, resampled grids).
class FloatVolume
{
public:
    // A volume of s x t x r floats, its size checked in 64 bits first: osg::Image counts its
    // bytes in unsigned int, so 4 GiB + 4 MiB would get a 4 MiB buffer. Null with a reason when
    // the size is past that limit or the memory is not there.
    static osg::ref_ptr<osg::Image> allocate(int s, int t, int r, std::string& error);
};

} // namespace ozmTools
