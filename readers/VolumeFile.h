#pragma once

#include "readers/VolumeHeader.h"

#include <osg/Image>
#include <osg/ref_ptr>

#include <cstddef>
#include <string>
#include <vector>

namespace ozmIO {

// The part the volume readers share once a header is parsed: find the data (in the same
// buffer, or in the detached data file next to the header) and decode them.
class VolumeFile
{
public:
    // The whole file; false with a reason.
    static bool readFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error);

    // The volume of a parsed header. `file` is the header file's bytes (holding attached data
    // from header.dataOffset on); `headerPath` locates a detached data file.
    static osg::ref_ptr<osg::Image> load(const VolumeHeader& header, const unsigned char* file,
                                         std::size_t size, const std::string& headerPath, std::string& error);
};

} // namespace ozmIO
