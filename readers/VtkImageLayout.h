#pragma once

#include "readers/VolumeHeader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ozmIO {

// One point data array of a VTK image file, where its values are.
struct VtkDataArray
{
    enum class Format { Ascii, Binary, Appended };

    std::string name;
    std::string typeName; // as the file names it ("Float32", "float")
    ScalarType type = ScalarType::Unknown;
    unsigned int components = 1;
    Format format = Format::Ascii;
    // Appended: from the first byte of the appended data.
    std::uint64_t offset = 0;
    // Inline values (ascii or base64 text, or a legacy file's binary block): offsets in the file.
    std::size_t begin = 0;
    std::size_t end = 0;
};

// What a VTK image file (XML ImageData or legacy STRUCTURED_POINTS) says about its grid and
// how its arrays are stored.
struct VtkImageLayout
{
    std::array<std::uint64_t, 3> dims{{0, 0, 0}};
    std::array<double, 3> spacing{{1.0, 1.0, 1.0}}; // signed, as written
    bool hasSpacing = false;
    std::array<double, 3> origin{{0.0, 0.0, 0.0}};
    // Row-major: column i is the world direction of axis i.
    std::array<double, 9> direction{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    bool hasDirection = false;
    bool bigEndian = false;
    bool header64 = false;   // UInt64 block headers instead of UInt32
    bool compressed = false; // zlib blocks
    bool hasAppended = false;
    bool appendedBase64 = false;
    std::uint64_t appendedStart = 0; // offset in the file of the byte after the '_' mark
    std::vector<VtkDataArray> arrays;
};

} // namespace ozmIO
