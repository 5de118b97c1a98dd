#pragma once

#include "bricks/BrickCodec.h"
#include "bricks/BrickLayout.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace ozmBricks {

// Writes a brick store (the layout is in docs/data.md) from a volume given plane by plane, so that
// nothing of ours is ever sized by the whole volume: each level keeps the planes of one row of
// bricks and their aprons, and hands every pair of planes, averaged, to the next level.
// Usage: open(), addPlanes() until every plane of level 0 is given, in order of z, finish().
class BrickStoreWriter
{
public:
    static constexpr int kDefaultBrickSize = 64;
    static constexpr int kHistogramBins = 512;

    BrickStoreWriter(std::string directory, const BrickLayout::Size& dimensions, int brickSize,
                     const BrickCodec& codec, int threads = 0,
                     std::int64_t coarsestSide = BrickLayout::kCoarsestSide);
    ~BrickStoreWriter();
    BrickStoreWriter(const BrickStoreWriter&) = delete;
    BrickStoreWriter& operator=(const BrickStoreWriter&) = delete;

    // Creates the directory and the level files.
    bool open(std::string& error);
    // The next `count` planes of the volume, x fastest, each dimensions x * y values.
    bool addPlanes(const float* planes, std::int64_t count, std::string& error);
    // Writes the index once every plane is in, with the histogram of level 0.
    bool finish(std::string& error);

    const BrickLayout& layout() const { return _layout; }
    bool hasRange() const { return _hasRange; }
    float dataMin() const { return _min; }
    float dataMax() const { return _max; }
    std::uint64_t maskedCount() const { return _masked; }
    // Bytes of encoded bricks written, all levels.
    std::uint64_t encodedBytes() const;
    const std::vector<double>& histogram() const { return _histogram; }

    static const char* indexName() { return "index.toml"; }
    static std::string levelFileName(int level);

private:
    struct Level;

    bool addPlane(int first, std::vector<float> plane, std::string& error);
    bool writeBrickRow(Level& level, std::string& error);
    bool writeIndex(std::string& error) const;

    std::string _directory;
    BrickLayout _layout;
    BrickCodec _codec;
    int _threads;
    std::vector<std::unique_ptr<Level>> _levels;
    bool _hasRange = false;
    float _min = 0.f;
    float _max = 0.f;
    std::uint64_t _masked = 0;
    std::vector<double> _histogram;
};

} // namespace ozmBricks
