#pragma once

#include <string>

namespace ozmConf {

// Where one data set lies on disk: a root folder whose osgVelk/ holds the configuration, the
// volumes, the histogram and the shaders. The root comes from FARROW_FILE_PATH unless a caller
// names it; this is the only place that reads the variable.
class DataTree
{
public:
    // The value of FARROW_FILE_PATH, or "" when it is unset. An empty value counts as unset, so
    // every data path stays relative rather than pointing at "/osgVelk/".
    static std::string rootFromEnvironment();

    // The folder every data path starts with: root + "/osgVelk/", joined as given (a root ending
    // in '/' yields "//", which every file system accepts); "" for the empty root, so that paths
    // are relative and found through the scene-graph library's data-file search.
    static std::string basePath(const std::string& root);
};

} // namespace ozmConf
