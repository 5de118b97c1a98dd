#pragma once

#include <osgDB/ReaderWriter>

#include <cstdint>
#include <string>

namespace ozmIO {

// Opens a brick store (a folder `NAME.bricks`, see docs/data.md) as one image: the finest level
// whose largest side and bytes are within the limits, assembled from its bricks. The options
// string may set the limits: "bricksMaxSide=N" (default kDefaultMaxSide) and
// "bricksMaxBytes=N" (default the most an image can hold).
class ReaderWriterBricks : public osgDB::ReaderWriter
{
public:
    static constexpr std::int64_t kDefaultMaxSide = 2048;

    ReaderWriterBricks();
    const char* className() const override { return "brick store reader"; }
    ReadResult readImage(const std::string& fileName, const Options* options) const override;

    // The limit `name`=N of an options string; `fallback` without one.
    static std::uint64_t optionValue(const std::string& options, const std::string& name,
                                     std::uint64_t fallback);
};

} // namespace ozmIO
