#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ozmIO {

// Reads a VTK collection (.pvd): the data sets of a time series with their times. One data
// set per step (several parts of one step are not read); the steps in the order of their
// times, as they are played.
class VtkCollectionParser
{
public:
    struct Step
    {
        double time = 0.0;
        std::string file; // as written in the collection
    };
    static bool parse(const char* text, std::size_t size, std::vector<Step>& steps, std::string& error);
    // The steps of a collection file, their files relative to its folder made paths.
    static bool read(const std::string& path, std::vector<Step>& steps, std::string& error);
};

} // namespace ozmIO
