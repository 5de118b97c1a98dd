#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velktest {

// Small HDF5 files for the tests, written with the library: datasets of three dimensions at
// any path (the groups on the way are made), of a native type, with numeric attributes on the
// dataset or its group.
class Hdf5Fixture
{
public:
    enum class Type { Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, Float32, Float64 };

    struct Dataset
    {
        std::string path; // "/group/name"
        Type type = Type::Float32;
        std::array<int, 3> zyx{{5, 4, 3}};                                   // slowest first, as stored
        std::vector<double> values;                                          // z * y * x of them, x fastest
        std::vector<std::pair<std::string, std::vector<double>>> attributes; // on the dataset
        std::vector<std::pair<std::string, std::vector<double>>> groupAttributes; // on its group
        std::vector<std::pair<std::string, std::string>> textAttributes;          // on the dataset
        bool chunked = false;
    };

    // Writes the file; false when the library refused (the test then fails on the message).
    static bool write(const std::string& path, const std::vector<Dataset>& datasets, std::string& error);
    // Value i of a 3 x 4 x 5 test volume of a type: distinct, in the type's range.
    static double value(Type type, std::size_t i, int step = 0);
    static const char* typeName(Type type);
};

} // namespace velktest
