#pragma once

#include "bricks/BrickCodec.h"
#include "bricks/BrickLayout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ozmBricks {

// A brick store opened for reading (written by BrickStoreWriter; the layout is in
// docs/data.md). Bricks are read with pread() from one file per level and decoded without any
// shared state, so any number of threads may read bricks at once.
class BrickStore
{
public:
    struct Brick
    {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        // Over the brick with its apron; NaN when every voxel is masked.
        float min = 0.f;
        float max = 0.f;
    };

    BrickStore() = default;
    ~BrickStore();
    BrickStore(const BrickStore&) = delete;
    BrickStore& operator=(const BrickStore&) = delete;

    // Reads the index of the store in `directory`; false with a reason when it is not one.
    bool open(const std::string& directory, std::string& error);
    // Whether `directory` holds a store's index (nothing else is checked).
    static bool isStore(const std::string& directory);

    const BrickLayout& layout() const { return _layout; }
    const BrickCodec& codec() const { return _codec; }
    bool hasRange() const { return _hasRange; }
    float dataMin() const { return _min; }
    float dataMax() const { return _max; }
    std::uint64_t maskedCount() const { return _masked; }
    // Voxel counts of the full-resolution data in equal bins over [dataMin, dataMax]; empty in
    // a store written before its histogram.
    const std::vector<double>& histogram() const { return _histogram; }
    const Brick& brick(int level, std::int64_t index) const;

    // One brick with its apron, layout().storedExtent() values, x fastest.
    bool readBrick(int level, std::int64_t index, std::vector<float>& values, std::string& error) const;
    // A whole level into `out` (layout().levelDimensions(level) values, x fastest), the bricks
    // decoded on `threads` threads (0: one per core).
    bool readLevel(int level, float* out, int threads, std::string& error) const;
    // Counts level 0 into `bins` equal bins over [dataMin, dataMax] (the top value in the
    // last), NaN and infinities left out; a value ZFP moved past an end counts in that end's
    // bin.
    bool countHistogram(int bins, std::vector<double>& counts, int threads, std::string& error) const;

private:
    struct Level
    {
        int fd = -1;
        std::string path;
        std::vector<Brick> bricks;
    };

    std::string _directory;
    BrickLayout _layout;
    BrickCodec _codec;
    bool _hasRange = false;
    float _min = 0.f;
    float _max = 0.f;
    std::uint64_t _masked = 0;
    std::vector<double> _histogram;
    std::vector<Level> _levels;
};

} // namespace ozmBricks
