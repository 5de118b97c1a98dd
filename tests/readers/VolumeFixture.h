#pragma once

#include "readers/VolumeHeader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velktest {

// Writes small MetaImage and NRRD files for the reader tests: element bytes of every type in
// either byte order, zlib/gzip streams, headers.
class VolumeFixture
{
public:
    // Value of element i of a test volume of this type (fits the type, negative where it can be).
    static double value(ozmIO::ScalarType type, std::size_t i);
    // `count` elements value(type, 0..count-1) in the given byte order.
    static std::vector<unsigned char> elements(ozmIO::ScalarType type, std::size_t count, bool bigEndian);
    // A zlib stream (gzip false) or a gzip stream of the bytes.
    static std::vector<unsigned char> compress(const std::vector<unsigned char>& bytes, bool gzip);

    static const char* metaTypeName(ozmIO::ScalarType type);
    static const char* nrrdTypeName(ozmIO::ScalarType type);

    static void writeFile(const std::string& path, const std::string& head,
                          const std::vector<unsigned char>& data = {});
};

} // namespace velktest
