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

    // A NIfTI-1 header (348 bytes and the 4-byte extension flag; the data follow at 352), or
    // with `nifti2` a NIfTI-2 one (540 and 4; data at 544, doubles for its reals), for a
    // single-channel volume. `srow`, when given, is the sform (rows x, y, z of the index-to-RAS
    // matrix, 12 numbers); otherwise `quatern` (b, c, d) and qfac (pixdim[0]) make the qform
    // when `qform` is set.
    struct Nifti
    {
        int dims[3] = {3, 4, 5};
        ozmIO::ScalarType type = ozmIO::ScalarType::Float32;
        bool bigEndian = false;
        double pixdim[3] = {1.0, 1.0, 1.0};
        std::vector<float> srow;
        bool qform = false;
        float quatern[3] = {0.f, 0.f, 0.f};
        float qfac = 1.f;
        double slope = 0.0;
        double intercept = 0.0;
        int dim4 = 1;
        int vector = 0; // components of a vector per voxel (intent 1007, along dim[5]); 0: none
        bool nifti2 = false;
    };
    static std::vector<unsigned char> niftiHeader(const Nifti& n);
    static std::vector<unsigned char> nifti2Header(const Nifti& n);
    static int niftiDatatype(ozmIO::ScalarType type);

    static const char* metaTypeName(ozmIO::ScalarType type);
    static const char* nrrdTypeName(ozmIO::ScalarType type);

    static void writeFile(const std::string& path, const std::string& head,
                          const std::vector<unsigned char>& data = {});
};

} // namespace velktest
