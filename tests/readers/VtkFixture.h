#pragma once

#include "readers/VolumeHeader.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velktest {

// Writes small VTK image files for the reader and converter tests: XML ImageData in each of
// its forms (ascii, base64 inline, appended raw or base64, zlib blocks, UInt32 or UInt64
// headers, either byte order) and legacy STRUCTURED_POINTS, ASCII or BINARY. Array k holds
// VolumeFixture::value(type, i + k + shift) at element i.
class VtkFixture
{
public:
    enum class Form { Ascii, Binary, Appended, AppendedBase64 };
    struct Array
    {
        std::string name;
        ozmIO::ScalarType type = ozmIO::ScalarType::Float32;
        unsigned int components = 1;
    };
    struct Image
    {
        Form form = Form::Appended;
        bool compressed = false;
        bool header64 = false;
        bool bigEndian = false;
        std::size_t blockSize = 64; // bytes before compression: several blocks for small arrays
        int dims[3] = {3, 4, 5};
        std::string spacing = "1 1 1"; // the attribute's text; empty: left out
        std::string direction;         // empty: left out
        std::vector<Array> arrays = {{"f"}};
        std::size_t shift = 0; // tells the steps of a series apart
    };

    // The values of array `k` of an image: components x points elements.
    static std::vector<unsigned char> values(const Image& image, std::size_t k, bool bigEndian);
    static std::string vti(const Image& image);

    // A legacy file; a 3-component array is written as VECTORS, others as SCALARS (with
    // LOOKUP_TABLE) or, with `field`, all arrays as one FIELD.
    static std::string legacy(const Image& image, bool binary, bool field = false);

    // A collection of (timestep, file) entries.
    static std::string pvd(const std::vector<std::pair<double, std::string>>& steps);

    static const char* xmlTypeName(ozmIO::ScalarType type);
    static const char* legacyTypeName(ozmIO::ScalarType type);
};

} // namespace velktest
