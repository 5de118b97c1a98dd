/*
 * Gets the data root from the environment and builds path prefixes from a root, empty meaning
 * none.
 */
#include "ozmConf/DataTree.h"

#include <cstdlib>

namespace ozmConf {

std::string DataTree::rootFromEnvironment()
{
    const char* root = std::getenv("FARROW_FILE_PATH");
    return root != nullptr ? std::string(root) : std::string();
}

std::string DataTree::basePath(const std::string& root)
{
    return root.empty() ? std::string() : root + "/osgVelk/";
}

} // namespace ozmConf
