#pragma once

#include <osgDB/Registry>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ozmIO {

// Stands in front of every image read through the registry (the viewer's own reads and the
// image pager's threads alike) and refuses, with a message, the files that would otherwise
// block or never end a read:
// - anything that is not a regular file (a FIFO or a device waits for a writer or never ends,
//   a directory reads as nothing);
// - a truncated uncompressed .osgb file: the library's binary reader goes on reading past the
//   end and can loop on a size it never read, for minutes. Such a file is read through a stream
//   that fails at its first read past the end.
// - an .osgb image (plain or zlib-compressed) whose dimensions claim more voxels than its data
//   block holds, or whose row packing is not 1, 2, 4 or 8: every later reader of the image
//   (histogram, upload, converter) would read past its buffer.
// - a .gz file: the library's .gz plugin crashes on an inner format that no reader takes and
//   hands a corrupt stream on as if it were whole. The guard inflates the file itself (zlib,
//   with the checksum checked and the size capped: for a volume format, at what its header
//   declares, so that a small file of a huge run of zeros is refused early) and gives the
//   content to the reader of the inner extension (scan.nii.gz: the NIfTI reader); no such
//   reader, or a corrupt or cut stream, is refused with one WARN line naming the file.
// - a file that cannot be opened, or not found for another reason than its absence (a folder
//   that cannot be searched, a loop of links): refused with the system's reason, where the
//   library would say "file not handled" or "file not found".
// Everything else goes on to the registry as before.
class ImageFileGuard : public osgDB::Registry::ReadFileCallback
{
public:
    osgDB::ReaderWriter::ReadResult readImage(const std::string& fileName,
                                              const osgDB::Options* options) override;

    // True when `path` starts like a binary .osgb file without compression (the only kind whose
    // reader is guarded; compressed files end in zlib's own checks).
    static bool isPlainBinaryOsg(const std::string& path);

    // For an .osgb file of one image with inline data: false, with the reason, when the data
    // block is smaller than the image's dimensions need. Files of other layouts pass.
    static bool checkOsgbImageData(const std::string& path, std::string& error);
    // The same on the bytes of the object stream that follows the file's header (after the
    // compressor's name; inflated for zlib), for a file of the given format version.
    static bool checkImageStream(const unsigned char* stream, std::size_t size, unsigned int version,
                                 std::string& error);
    // The whole content of a gzip file (several members one after the other included); false
    // with a reason for a file that is not gzip, corrupt, cut short or inflates beyond `cap`.
    static bool inflateFile(const std::string& path, std::uint64_t cap, std::string& content,
                            std::string& error);
    // The same for the file of a volume format (the extension inside the .gz): once the first
    // VolumeFile::HeadBytes are inflated, no more than the size its header declares (and a small
    // margin) is, and a file that holds more is refused. A head whose header its reader refuses
    // is returned as it is, for the reader to say why.
    static bool inflateFile(const std::string& path, std::uint64_t cap, const std::string& innerExtension,
                            std::string& content, std::string& error);

    enum class Declared { Known, Unknown, Refused };
    // The bytes a file of this extension holds by the header at its start (`head`, `size`
    // bytes): Known with the header's and the file's sizes; Unknown for a format that declares
    // no size or data placed by lines or at the end; Refused when its reader refuses the header.
    static Declared declaredSize(const std::string& extension, const unsigned char* head, std::size_t size,
                                 std::uint64_t& bytes, std::uint64_t& headerBytes);

protected:
    ~ImageFileGuard() override = default;

private:
    osgDB::ReaderWriter::ReadResult readPlainBinaryOsg(const std::string& fileName, const std::string& path,
                                                       const osgDB::Options* options);
    static osgDB::ReaderWriter::ReadResult
    readCompressed(const std::string& fileName, const std::string& path, const osgDB::Options* options);
};

} // namespace ozmIO
