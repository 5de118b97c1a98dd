// Bad volume files: each is refused with one WARN line that names the file and the fault, and
// the read returns no image (so the viewer reports the volume and keeps running).
#include "VolumeFixture.h"

#include "NotifyCapture.h"
#include "ToolProcess.h"
#include "readers/RegisterReaders.h"

#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

using ozmIO::ScalarType;
using velktest::NotifyCapture;
using velktest::TempDir;
using velktest::VolumeFixture;

namespace {

// Writes deliberately broken volume files into a temporary directory, reads each through osgDB and
// checks how the read is refused. The small byte helpers build the payloads: they make valid data
// first and then shorten it, overwrite it or flip bits in it, so that a case differs from a
// readable file in a known place. One row of the table at the end supplies the file text, the
// bytes after it, an optional second file and the expected words of the warning. The single
// parameterized test writes those files, starts capturing notices, reads the main file and then
// examines the captured lines. Readers have to be registered before the read, which the fixture
// does for every case.
const std::string MhaHead = "ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\nElementType = MET_FLOAT\n";
// Both heads stop short of a complete header on purpose, and the cases append the rest. A NRRD
// case still needs its encoding and the blank line that ends the header; a MetaImage case needs
// its ElementDataFile line. Two cases leave out exactly those endings to get their refusal.
const std::string NrrdHead = "NRRD0004\ntype: float\ndimension: 3\nsizes: 2 2 2\nendian: little\n";

// Counts elements, not bytes: floats(7) gives 28 bytes, which is where "32 bytes expected, 28
// present" comes from for a 2 x 2 x 2 volume.
std::vector<unsigned char> floats(std::size_t n)
{
    // The last argument selects little-endian bytes, in agreement with the "endian: little" line
    // in the NRRD heads.
    return VolumeFixture::elements(ScalarType::Float32, n, false);
}

// Takes the vector by value, so the caller's bytes stay whole and a temporary can be passed
// straight in.
std::vector<unsigned char> cut(std::vector<unsigned char> v, std::size_t drop)
{
    // The subtraction is unsigned, so drop must not exceed the size; a larger value would wrap to
    // a huge length instead of giving an empty vector.
    v.resize(v.size() - drop);
    return v;
}

// A NIfTI file of 2 x 2 x 2 floats (or `floatCount` of them), its header edited by `edit` (which
// may make it a NIfTI-2 file).
std::vector<unsigned char> nifti(void (*edit)(VolumeFixture::Nifti&), std::size_t floatCount = 8)
{
    VolumeFixture::Nifti n;
    // The sizes are set before the edit runs, so an edit can replace them, as the cases with 30000
    // or -2 do.
    n.dims[0] = n.dims[1] = n.dims[2] = 2;
    // A null edit leaves the header valid. The parameter is a plain function pointer, so only
    // lambdas without captures can be passed.
    if (edit) edit(n);
    std::vector<unsigned char> bytes = VolumeFixture::niftiHeader(n);
    // The amount of data follows floatCount and not the edited header. That is how header and data
    // are made to disagree: five floats give 20 bytes where 2 x 2 x 2 floats need 32.
    const std::vector<unsigned char> data = VolumeFixture::elements(ScalarType::Float32, floatCount, false);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Overwrites raw header bytes at a fixed offset, for faults the fixture's header fields are not
// used to express. The NIfTI-1 offsets used below are 70 for datatype, 72 for bitpix, 108 for
// vox_offset and 344 for the magic.
std::vector<unsigned char> patched(std::vector<unsigned char> v, std::size_t at, const std::string& bytes)
{
    // Copies over existing bytes and never grows the vector, so at plus the patch length must lie
    // within it. Patches containing zero bytes need the std::string constructor that takes a
    // length, since a plain literal would end at the first zero.
    std::copy(bytes.begin(), bytes.end(), v.begin() + static_cast<long>(at));
    return v;
}

// Compresses the text as a whole, for .gz cases where the complete inner file is wrapped, and not
// just the data after a header.
std::vector<unsigned char> gzipped(const std::string& text)
{
    return VolumeFixture::compress(std::vector<unsigned char>(text.begin(), text.end()), true);
}

// Damages the compressed body while leaving the length and the last 8 bytes alone, so the stream
// is neither cut short nor, for gzip, altered in its trailer.
std::vector<unsigned char> corrupt(std::vector<unsigned char> v)
{
    // Flips bits in at most six bytes starting a third of the way in. For a stream of 30 bytes
    // these are bytes 10 to 15. The input must hold at least 8 bytes, because the subtraction is
    // unsigned.
    for (std::size_t i = v.size() / 3; i < v.size() - 8 && i < v.size() / 3 + 6; ++i)
        v[i] ^= 0x5A;
    return v;
}

// A gzip stream of `head` followed by `zeros` zero bytes, made piece by piece: 64 MiB of zeros
// pack to some 64 KiB, and the fixture never holds them whole.
std::vector<unsigned char> gzippedWithZeros(const std::vector<unsigned char>& head, std::size_t zeros)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::vector<unsigned char> out;
    std::vector<unsigned char> buffer(1 << 16);
    const std::vector<unsigned char> zero(1 << 20, 0);
    auto pump = [&](const unsigned char* in, std::size_t size, int flush) {
        zs.next_in = const_cast<Bytef*>(in);
        zs.avail_in = static_cast<uInt>(size);
        do {
            zs.next_out = buffer.data();
            zs.avail_out = static_cast<uInt>(buffer.size());
            deflate(&zs, flush);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    };
    pump(head.data(), head.size(), Z_NO_FLUSH);
    for (std::size_t left = zeros; left > 0;) {
        const std::size_t n = std::min(left, zero.size());
        pump(zero.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&zs);
    return out;
}

std::vector<unsigned char> bytesOf(const std::string& text, const std::vector<unsigned char>& data = {})
{
    std::vector<unsigned char> bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

constexpr std::size_t BombZeros = std::size_t(64) << 20;

// One row of the table. The rows are filled by position, so the order of the fields matters:
// adding or moving one means changing every row.
struct BadFile
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Its extension decides which reader osgDB asks for, so it is as much a part of the case as
    // the contents.
    const char* fileName;            // the file read
    // May be empty, as in the NIfTI cases, whose binary header is already at the front of data.
    std::string head;                // its text
    std::vector<unsigned char> data; // appended to it
    // When this is null no second file is written. The missing data file cases rely on that: their
    // header names absent.raw and nothing creates it.
    const char* detachedName;        // a data file written beside it (or null)
    std::vector<unsigned char> detached;
    // Matched as a substring, so a row can leave out text that varies, or quote the exact byte
    // counts when those are the point of the case.
    const char* message; // part of the WARN line
};

class BadVolumeFile : public ::testing::TestWithParam<BadFile>
{
protected:
    // Runs before every case, so registration is repeated many times within one process; the
    // reader list must not grow from that.
    void SetUp() override { ozmIO::registerReaders(); }
};

} // namespace

// Checks the refusal from two sides, the returned image and the log, since a null image alone
// would not show that the right fault was found.
TEST_P(BadVolumeFile, IsRefusedWithItsReason)
{
    const BadFile& c = GetParam();
    // The directory has to outlive the read, so it is declared ahead of everything that uses a
    // path in it.
    TempDir dir;
    const std::string path = dir / c.fileName;
    VolumeFixture::writeFile(path, c.head, c.data);
    // The second file goes into the same directory because the headers name it without a path.
    if (c.detachedName) VolumeFixture::writeFile(dir / c.detachedName, "", c.detached);

    // Capturing starts only after the files are written, so the log covers the read itself.
    NotifyCapture log(osg::WARN);
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(path);
    EXPECT_FALSE(image.valid());
    int ours = 0;
    for (const auto& line : log.lines()) {
        // Counts only WARN lines that carry the readers' "::readImage(): " mark. Other notices
        // issued during the read neither fail the case nor satisfy it.
        if (line.severity != osg::WARN || line.text.find("::readImage(): ") == std::string::npos) continue;
        ++ours;
        // The full path of the file asked for must appear. For a gzipped case this means the outer
        // name, such as v.nii.gz, even when the fault lies in the inflated contents.
        EXPECT_NE(line.text.find(path), std::string::npos) << line.text;
        EXPECT_NE(line.text.find(c.message), std::string::npos) << line.text;
    }
    // Zero would mean a silent refusal and two would mean the same fault reported at more than one
    // level. The whole log is printed, since the expected line may be there in another form.
    EXPECT_EQ(ours, 1) << log.dump();
}

// The size cases sit at different limits. Three sizes of 4294967296 multiply to 2^96, beyond 64
// bits. Three of 2000000 give 8e18 voxels, which still fit, but at 8 bytes each the byte count
// does not. A size of 1024 cubed at 4 bytes is 4294967296, one more than the stated maximum; the
// MET_DOUBLE case reaches the same figure because its doubles are counted at 4 bytes after
// narrowing. In the NIfTI rows dims counts from 0 and the header's dim from 1, so editing dims[1]
// is reported as dim[2].
INSTANTIATE_TEST_SUITE_P(
    Cases, BadVolumeFile,
    ::testing::Values(
        BadFile{"MhaTruncatedData",
                "v.mha",
                MhaHead + "ElementDataFile = LOCAL\n",
                floats(7),
                nullptr,
                {},
                "truncated data: 32 bytes expected, 28 present"},
        BadFile{"NrrdTruncatedData",
                "v.nrrd",
                NrrdHead + "encoding: raw\n\n",
                floats(5),
                nullptr,
                {},
                "truncated data: 32 bytes expected, 20 present"},
        BadFile{"MhdTruncatedDataFile",
                "v.mhd",
                MhaHead + "ElementDataFile = v.raw\n",
                {},
                "v.raw",
                floats(3),
                "truncated data"},
        BadFile{"MhaSizesOverflow",
                "v.mha",
                "NDims = 3\nDimSize = 4294967296 4294967296 4294967296\nElementType = "
                "MET_FLOAT\nElementDataFile = LOCAL\n",
                floats(8),
                nullptr,
                {},
                "dimensions too large"},
        BadFile{"NrrdSizesOverflow",
                "v.nrrd",
                "NRRD0004\ntype: double\ndimension: 3\nsizes: 2000000 2000000 2000000\nendian: "
                "little\nencoding: raw\n\n",
                floats(8),
                nullptr,
                {},
                "dimensions too large"},
        // Exactly 4 GiB of floats: osg::Image would count it as 0 bytes; a 1 KiB gzip stream is
        // all it takes to ask.
        BadFile{
            "NrrdImageOf4GiB",
            "v.nrrd",
            "NRRD0004\ntype: float\ndimension: 3\nsizes: 1024 1024 1024\nendian: little\nencoding: gzip\n\n",
            VolumeFixture::compress(floats(8), true),
            nullptr,
            {},
            "more than the 4294967295 bytes an image can hold"},
        BadFile{"MhaDoublesNarrowedPast4GiB",
                "v.mha",
                "NDims = 3\nDimSize = 1024 1024 1024\nElementType = MET_DOUBLE\nCompressedData = True\n"
                "ElementDataFile = LOCAL\n",
                VolumeFixture::compress(floats(8), false),
                nullptr,
                {},
                "1024x1024x1024 voxels of 4 bytes are more than"},
        BadFile{"NrrdNumberTooLong",
                "v.nrrd",
                "NRRD0004\ntype: float\ndimension: 3\nsizes: 2 2 99999999999999999999999\nendian: "
                "little\nencoding: raw\n\n",
                floats(8),
                nullptr,
                {},
                "are not whole numbers"},
        BadFile{
            "NrrdSizesExceedCompressedFile",
            "v.nrrd",
            "NRRD0004\ntype: float\ndimension: 3\nsizes: 1000 1000 1000\nendian: little\nencoding: gzip\n\n",
            VolumeFixture::compress(floats(8), true),
            nullptr,
            {},
            "exceed what"},
        BadFile{"MhaSizesExceedFile",
                "v.mha",
                "NDims = 3\nDimSize = 100 100 100\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n",
                floats(8),
                nullptr,
                {},
                "truncated data: 1000000 bytes expected, 32 present"},
        BadFile{"MhaUnknownType",
                "v.mha",
                "NDims = 3\nDimSize = 2 2 2\nElementType = MET_LONG_LONG\nElementDataFile = LOCAL\n",
                floats(16),
                nullptr,
                {},
                "unknown ElementType MET_LONG_LONG"},
        BadFile{"NrrdUnknownType",
                "v.nrrd",
                "NRRD0004\ntype: int64\ndimension: 3\nsizes: 2 2 2\nendian: little\nencoding: raw\n\n",
                floats(16),
                nullptr,
                {},
                "unknown type int64"},
        BadFile{"NrrdUnknownEncoding",
                "v.nrrd",
                NrrdHead + "encoding: bzip2\n\n",
                floats(8),
                nullptr,
                {},
                "unsupported encoding bzip2"},
        BadFile{"NrrdAsciiEncoding",
                "v.nrrd",
                NrrdHead + "encoding: ascii\n\n",
                {},
                nullptr,
                {},
                "unsupported encoding ascii"},
        BadFile{"NrrdCorruptGzip",
                "v.nrrd",
                NrrdHead + "encoding: gzip\n\n",
                corrupt(VolumeFixture::compress(floats(8), true)),
                nullptr,
                {},
                "corrupt compressed data"},
        BadFile{"NrrdGzipChecksumWrong",
                "v.nrrd",
                NrrdHead + "encoding: gzip\n\n",
                [] {
                    // The lambda is called on the spot, which lets one row prepare its bytes in
                    // several steps.
                    auto z = VolumeFixture::compress(floats(8), true);
                    // A gzip stream ends with 4 bytes of CRC-32 and 4 of length, so the sixth byte
                    // from the end is inside the checksum. The compressed data still inflate to
                    // the right values, and only comparing the checksum can reveal the fault.
                    z[z.size() - 6] ^= 0xFF; // CRC-32 in the trailer
                    return z;
                }(),
                nullptr,
                {},
                "corrupt compressed data"},
        BadFile{"NrrdCutGzip",
                "v.nrrd",
                NrrdHead + "encoding: gzip\n\n",
                cut(VolumeFixture::compress(floats(8), true), 4),
                nullptr,
                {},
                "truncated compressed data"},
        BadFile{"MhaCorruptZlib",
                "v.mha",
                MhaHead + "CompressedData = True\nElementDataFile = LOCAL\n",
                corrupt(VolumeFixture::compress(floats(8), false)),
                nullptr,
                {},
                "corrupt compressed data"},
        BadFile{"MhaCompressedDataSizeBeyondFile",
                "v.mha",
                MhaHead + "CompressedData = True\nCompressedDataSize = 5000\nElementDataFile = LOCAL\n",
                VolumeFixture::compress(floats(8), false),
                nullptr,
                {},
                "5000 bytes expected"},
        BadFile{"MhdMissingDataFile",
                "v.mhd",
                MhaHead + "ElementDataFile = absent.raw\n",
                {},
                nullptr,
                {},
                "missing data file"},
        BadFile{"NhdrMissingDataFile",
                "v.nhdr",
                NrrdHead + "encoding: raw\ndata file: absent.raw\n",
                {},
                nullptr,
                {},
                "missing data file"},
        BadFile{"MhaZeroDimension",
                "v.mha",
                "NDims = 3\nDimSize = 0 2 2\nElementType = MET_FLOAT\nElementDataFile = LOCAL\n",
                floats(8),
                nullptr,
                {},
                "a dimension is 0"},
        BadFile{"NrrdZeroDimension",
                "v.nrrd",
                "NRRD0004\ntype: float\ndimension: 3\nsizes: 2 0 2\nendian: little\nencoding: raw\n\n",
                floats(8),
                nullptr,
                {},
                "a dimension is 0"},
        BadFile{"MhaTwoDimensions",
                "v.mha",
                "NDims = 2\nDimSize = 2 2\nElementType = MET_FLOAT\nElementDataFile = LOCAL\n",
                floats(4),
                nullptr,
                {},
                "only 3D volumes"},
        BadFile{"MhaFiveChannels",
                "v.mha",
                MhaHead + "ElementNumberOfChannels = 5\nElementDataFile = LOCAL\n",
                floats(40),
                nullptr,
                {},
                "ElementNumberOfChannels 5"},
        BadFile{"NrrdFiveChannels",
                "v.nrrd",
                "NRRD0004\ntype: float\ndimension: 4\nsizes: 5 2 2 2\nendian: little\nencoding: raw\n\n",
                floats(40),
                nullptr,
                {},
                "1 to 4 channels"},
        BadFile{"NrrdNoMagic",
                "v.nrrd",
                "type: float\ndimension: 3\n\n",
                floats(8),
                nullptr,
                {},
                "not a NRRD file"},
        BadFile{"NrrdMissingEndian",
                "v.nrrd",
                "NRRD0004\ntype: float\ndimension: 3\nsizes: 2 2 2\nencoding: raw\n\n",
                floats(8),
                nullptr,
                {},
                "missing endian"},
        BadFile{"NrrdNoBlankLine", "v.nrrd", NrrdHead + "encoding: raw", {}, nullptr, {}, "no blank line"},
        BadFile{"NrrdByteSkipPastData",
                "v.nhdr",
                NrrdHead + "encoding: raw\nbyte skip: 100\ndata file: v.raw\n",
                {},
                "v.raw",
                floats(8),
                "byte skip 100 runs past"},
        BadFile{"MhaNoDataFileLine", "v.mha", MhaHead, {}, nullptr, {}, "no ElementDataFile line"},
        BadFile{"MhaBinaryGarbage",
                "v.mha",
                std::string("\x89PNG\r\n\x1a\n", 8),
                floats(8),
                nullptr,
                {},
                "not a \"Key = Value\" line"},
        BadFile{"MhdFileList",
                "v.mhd",
                MhaHead + "ElementDataFile = LIST\n",
                {},
                nullptr,
                {},
                "split over several files"},
        // NIfTI: the header is checked against the file before anything is allocated.
        BadFile{"NiftiTruncatedData",
                "v.nii",
                "",
                nifti(nullptr, 5),
                nullptr,
                {},
                "truncated data: 32 bytes expected, 20 present"},
        BadFile{"NiftiTruncatedHeader",
                "v.nii",
                "",
                cut(nifti(nullptr), 200),
                nullptr,
                {},
                "truncated header: 348 bytes expected"},
        BadFile{"NiftiSizesExceedFile",
                "v.nii",
                "",
                nifti([](VolumeFixture::Nifti& n) { n.dims[0] = n.dims[1] = n.dims[2] = 30000; }),
                nullptr,
                {},
                "dimensions too large"},
        BadFile{"NiftiNegativeSize",
                "v.nii",
                "",
                nifti([](VolumeFixture::Nifti& n) { n.dims[1] = -2; }),
                nullptr,
                {},
                "dim[2] = -2 is not a size"},
        BadFile{"NiftiSeriesOfVolumes",
                "v.nii",
                "",
                nifti([](VolumeFixture::Nifti& n) { n.dim4 = 3; }),
                nullptr,
                {},
                "dim[4] = 3"},
        BadFile{"NiftiComplexDatatype",
                "v.nii",
                "",
                patched(nifti(nullptr), 70, std::string("\x20\0", 2)),
                nullptr,
                {},
                "unsupported datatype 32"},
        BadFile{"NiftiBitpixWrong",
                "v.nii",
                "",
                patched(nifti(nullptr), 72, std::string("\x08\0", 2)),
                nullptr,
                {},
                "bitpix 8 does not match datatype 16"},
        BadFile{"NiftiVoxOffsetInHeader",
                "v.nii",
                "",
                patched(nifti(nullptr), 108, std::string("\0\0\x80\x42", 4)), // 64.0
                nullptr,
                {},
                "vox_offset 64"},
        BadFile{"NiftiVoxOffsetPastEnd",
                "v.nii",
                "",
                patched(nifti(nullptr), 108, std::string("\0\0\x7a\x44", 4)), // 1000.0
                nullptr,
                {},
                "runs past the end of the file"},
        BadFile{"NiftiPairHeader",
                "v.nii",
                "",
                patched(nifti(nullptr), 344, std::string("ni1\0", 4)),
                nullptr,
                {},
                ".hdr/.img pair"},
        BadFile{"NiftiAnalyzeHeader",
                "v.nii",
                "",
                patched(nifti(nullptr), 344, std::string("\0\0\0\0", 4)),
                nullptr,
                {},
                "no n+1 magic"},
        BadFile{"NiftiNotAHeader", "v.nii", "not a NIfTI file at all", {}, nullptr, {}, "not a NIfTI file"},
        // Gzipped files: inflated by the guard, refused when no reader takes the inner format or
        // the stream is bad. The library's own .gz plugin crashed on the first.
        BadFile{"GzNoReaderForInnerFormat",
                "notes.txt.gz",
                "",
                gzipped("a note\n"),
                nullptr,
                {},
                "no reader for .txt files"},
        BadFile{"GzWithoutInnerExtension",
                "volume.gz",
                "",
                gzipped("a note\n"),
                nullptr,
                {},
                "no reader for a .gz file without an inner extension"},
        BadFile{"GzCorrupt",
                "v.nii.gz",
                "",
                corrupt(VolumeFixture::compress(nifti(nullptr), true)),
                nullptr,
                {},
                "corrupt compressed data"},
        BadFile{"GzCutShort",
                "v.nii.gz",
                "",
                cut(VolumeFixture::compress(nifti(nullptr), true), 10),
                nullptr,
                {},
                "truncated compressed data"},
        BadFile{"GzNotGzip", "v.nii.gz", "plain text, not gzip", {}, nullptr, {}, "not a gzip file"},
        BadFile{"GzInnerFileBad",
                "v.nii.gz",
                "",
                VolumeFixture::compress(nifti(nullptr, 5), true),
                nullptr,
                {},
                "truncated data: 32 bytes expected, 20 present"},
        BadFile{"GzNrrdInside",
                "v.nrrd.gz",
                "",
                gzipped(NrrdHead + "encoding: raw\n\n" + std::string(20, '\0')),
                nullptr,
                {},
                "truncated data: 32 bytes expected, 20 present"}),
    [](const auto& info) { return std::string(info.param.name); });

// Geometry and values that float, in which the viewer and the configuration hold them, cannot:
// refused with the header field named instead of becoming an infinite or empty box.
INSTANTIATE_TEST_SUITE_P(
    BeyondFloat, BadVolumeFile,
    ::testing::Values(
        BadFile{"MhaSpacing",
                "v.mha",
                MhaHead + "ElementSpacing = 1e39 1 1\nElementDataFile = LOCAL\n",
                floats(8),
                nullptr,
                {},
                "line 5: ElementSpacing \"1e39 1 1\": a spacing of 1e+39 is beyond the range of float"},
        // Each spacing fits; two voxels of the first do not.
        BadFile{"MhaBox",
                "v.mha",
                "ObjectType = Image\nNDims = 3\nElementSpacing = 1 2e38 1\nDimSize = 2 2 2\n"
                "ElementType = MET_FLOAT\nElementDataFile = LOCAL\n",
                floats(8),
                nullptr,
                {},
                "line 3: ElementSpacing \"1 2e38 1\": 2 voxels of 2e+38 make a side of 4e+38, beyond the "
                "range of float"},
        BadFile{"MhaSpacingThatBecomesZero",
                "v.mha",
                MhaHead + "ElementSize = 1e-50 1 1\nElementDataFile = LOCAL\n",
                floats(8),
                nullptr,
                {},
                "ElementSpacing \"1e-50 1 1\": a spacing of 1e-50 is too small for float (it would be 0)"},
        BadFile{"NrrdSpacings",
                "v.nrrd",
                NrrdHead + "spacings: 1e300 1 1\nencoding: raw\n\n",
                floats(8),
                nullptr,
                {},
                "line 6: spacings \"1e300 1 1\": a spacing of 1e+300 is beyond the range of float"},
        BadFile{"NrrdSpaceDirections",
                "v.nrrd",
                NrrdHead + "space directions: (1,0,0) (0,1,0) (0,0,3e38)\nencoding: raw\n\n",
                floats(8),
                nullptr,
                {},
                "line 6: space directions: axis 2: 2 voxels of 3e+38 make a side of 6e+38, beyond the range "
                "of float"},
        BadFile{"Nifti2Pixdim",
                "v.nii",
                "",
                nifti([](VolumeFixture::Nifti& n) {
                    n.nifti2 = true;
                    n.pixdim[2] = 1e300;
                }),
                nullptr,
                {},
                "pixdim[3]: a spacing of 1e+300 is beyond the range of float"},
        BadFile{"NiftiPixdimBox",
                "v.nii",
                "",
                nifti([](VolumeFixture::Nifti& n) { n.pixdim[0] = 3e38; }),
                nullptr,
                {},
                "pixdim[1]: 2 voxels of 3e+38 make a side of 6e+38, beyond the range of float"},
        // As netCDF's packing: a slope that takes a stored value past float.
        BadFile{"NiftiSlope",
                "v.nii",
                "",
                nifti([](VolumeFixture::Nifti& n) { n.slope = 1e38; }),
                nullptr,
                {},
                "-12 * scl_slope 1e+38 + scl_inter 0 is beyond the range of float"},
        BadFile{"Nifti2SlopeAndIntercept",
                "v.nii",
                "",
                nifti([](VolumeFixture::Nifti& n) {
                    n.nifti2 = true;
                    n.slope = 1.0;
                    n.intercept = 1e300;
                }),
                nullptr,
                {},
                "* scl_slope 1 + scl_inter 1e+300 is beyond the range of float"}),
    [](const auto& info) { return std::string(info.param.name); });

// Decompression bombs: a small volume followed by a long run of zeros packs into a small .gz
// file. The guard inflates no more than the header declares (and a margin of 64 KiB) and names
// the sizes; the 64 MiB of zeros are never inflated whole.
INSTANTIATE_TEST_SUITE_P(
    DecompressionBombs, BadVolumeFile,
    ::testing::Values(
        BadFile{"NiftiGzZeros",
                "v.nii.gz",
                "",
                gzippedWithZeros(nifti(nullptr), BombZeros),
                nullptr,
                {},
                "v.nii.gz: inflates to more than its header declares (352 bytes of header and 32 bytes of "
                "data); refused past 65920 bytes"},
        BadFile{"NrrdGzZeros",
                "v.nrrd.gz",
                "",
                gzippedWithZeros(bytesOf(NrrdHead + "encoding: raw\n\n", floats(8)), BombZeros),
                nullptr,
                {},
                "v.nrrd.gz: inflates to more than its header declares (77 bytes of header and 32 bytes of "
                "data); refused past 65645 bytes"},
        // Compressed data inside: up to zlib's bound for 32 bytes (45) may follow the header.
        BadFile{"NrrdGzGzipDataZeros",
                "v.nrrd.gz",
                "",
                gzippedWithZeros(bytesOf(NrrdHead + "encoding: gzip\n\n",
                                         VolumeFixture::compress(floats(8), true)),
                                 BombZeros),
                nullptr,
                {},
                "v.nrrd.gz: inflates to more than its header declares (78 bytes of header and 45 bytes of "
                "data); refused past 65659 bytes"},
        BadFile{"MhaGzZeros",
                "v.mha.gz",
                "",
                gzippedWithZeros(bytesOf(MhaHead + "ElementDataFile = LOCAL\n", floats(8)), BombZeros),
                nullptr,
                {},
                "v.mha.gz: inflates to more than its header declares (93 bytes of header and 32 bytes of "
                "data); refused past 65661 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the bound leaves alone: a volume larger than the head inflated before the header is
// looked at, and a few bytes of padding after the data.
TEST(GzVolume, ReadsWhatItsHeaderDeclares)
{
    ozmIO::registerReaders();
    TempDir dir;
    VolumeFixture::Nifti large;
    large.dims[0] = large.dims[1] = large.dims[2] = 128;
    large.type = ScalarType::UInt8;
    std::vector<unsigned char> bytes = VolumeFixture::niftiHeader(large);
    const std::vector<unsigned char> voxels =
        VolumeFixture::elements(ScalarType::UInt8, 128 * 128 * 128, false);
    bytes.insert(bytes.end(), voxels.begin(), voxels.end());
    VolumeFixture::writeFile(dir / "large.nii.gz", "", VolumeFixture::compress(bytes, true));
    VolumeFixture::writeFile(dir / "padded.nii.gz", "", gzippedWithZeros(nifti(nullptr), 4096));

    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(dir / "large.nii.gz");
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->r(), 128);
    EXPECT_EQ(std::memcmp(image->data(), voxels.data(), voxels.size()), 0);
    image = osgDB::readRefImageFile(dir / "padded.nii.gz");
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->s(), 2);
}
