#include "bricks/BrickStoreWriter.h"

#include "bricks/BrickStore.h"
#include "bricks/BrickWorkers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>

namespace fs = std::filesystem;

namespace ozmBricks {

namespace {

// A TOML float that reads back as the same float (nan for a brick of masked voxels only).
std::string tomlFloat(float v)
{
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0.f ? "inf" : "-inf";
    std::ostringstream out;
    out << std::setprecision(9) << v;
    std::string s = out.str();
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

template <typename T, typename F>
void writeArray(std::ostream& out, const char* key, const std::vector<T>& values, F format)
{
    out << key << " = [";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << (i == 0 ? "" : ",") << (i % 16 == 0 ? "\n  " : " ") << format(values[i]);
    }
    out << "\n]\n";
}

} // namespace

struct BrickStoreWriter::Level
{
    int index = 0;
    BrickLayout::Size dims{};
    // The planes still needed: those of the next row of bricks and the apron below it.
    std::deque<std::vector<float>> window;
    std::int64_t windowFirst = 0;
    std::int64_t received = 0;
    std::int64_t nextRow = 0;
    // The even plane of a pair waiting for its odd partner (for the next level).
    std::vector<float> even;
    std::FILE* file = nullptr;
    std::uint64_t offset = 0;
    std::vector<std::uint64_t> offsets, sizes;
    std::vector<float> mins, maxs;
};

std::string BrickStoreWriter::levelFileName(int level)
{
    return "level" + std::to_string(level) + ".bin";
}

BrickStoreWriter::BrickStoreWriter(std::string directory, const BrickLayout::Size& dimensions, int brickSize,
                                   const BrickCodec& codec, int threads, std::int64_t coarsestSide)
    : _directory(std::move(directory)), _layout(dimensions, brickSize, coarsestSide), _codec(codec),
      _threads(threads)
{
}

BrickStoreWriter::~BrickStoreWriter()
{
    for (const std::unique_ptr<Level>& level : _levels) {
        if (level->file != nullptr) std::fclose(level->file);
    }
}

std::uint64_t BrickStoreWriter::encodedBytes() const
{
    std::uint64_t total = 0;
    for (const std::unique_ptr<Level>& level : _levels)
        total += level->offset;
    return total;
}

bool BrickStoreWriter::open(std::string& error)
{
    if (!_layout.isValid()) {
        error = "a brick store needs a volume of at least one voxel and bricks of at least one";
        return false;
    }
    std::error_code ec;
    fs::create_directories(_directory, ec);
    if (ec || !fs::is_directory(_directory)) {
        error = "cannot create directory " + _directory + ": " + (ec ? ec.message() : "not a directory");
        return false;
    }
    for (int l = 0; l < _layout.levelCount(); ++l) {
        auto level = std::make_unique<Level>();
        level->index = l;
        level->dims = _layout.levelDimensions(l);
        const std::string path = (fs::path(_directory) / levelFileName(l)).string();
        level->file = std::fopen(path.c_str(), "wb");
        if (level->file == nullptr) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        const std::int64_t bricks = _layout.brickCount(l);
        level->offsets.reserve(static_cast<std::size_t>(bricks));
        level->sizes.reserve(static_cast<std::size_t>(bricks));
        level->mins.reserve(static_cast<std::size_t>(bricks));
        level->maxs.reserve(static_cast<std::size_t>(bricks));
        _levels.push_back(std::move(level));
    }
    return true;
}

bool BrickStoreWriter::addPlanes(const float* planes, std::int64_t count, std::string& error)
{
    if (_levels.empty()) {
        error = "the brick store is not open";
        return false;
    }
    const BrickLayout::Size& d = _layout.dimensions();
    const std::int64_t planeSize = d[0] * d[1];
    for (std::int64_t k = 0; k < count; ++k) {
        if (_levels[0]->received >= d[2]) {
            error = "more planes than the volume has";
            return false;
        }
        const float* p = planes + k * planeSize;
        for (std::int64_t i = 0; i < planeSize; ++i) {
            const float v = p[i];
            if (std::isnan(v)) {
                ++_masked;
                continue;
            }
            if (!std::isfinite(v)) continue;
            if (!_hasRange) {
                _min = _max = v;
                _hasRange = true;
            }
            _min = std::min(_min, v);
            _max = std::max(_max, v);
        }
        if (!addPlane(0, std::vector<float>(p, p + planeSize), error)) return false;
    }
    return true;
}

bool BrickStoreWriter::addPlane(int first, std::vector<float> plane, std::string& error)
{
    // A plane of one level may complete a plane of the next, and so on down the levels.
    std::vector<float> coarse;
    for (int index = first; index < _layout.levelCount(); ++index) {
        Level& level = *_levels[static_cast<std::size_t>(index)];
        const std::int64_t z = level.received++;
        const std::int64_t nx = level.dims[0], ny = level.dims[1], nz = level.dims[2];
        const bool last = z == nz - 1;

        // The next level takes the NaN-aware mean of each 2^3 block, cut at the volume's end.
        const bool reduce = index + 1 < _layout.levelCount() && (z % 2 == 1 || last);
        coarse.clear();
        if (reduce) {
            const BrickLayout::Size& c = _levels[static_cast<std::size_t>(index) + 1]->dims;
            coarse.resize(static_cast<std::size_t>(c[0] * c[1]));
            const std::vector<float>* pair[2] = {z % 2 == 1 ? &level.even : &plane,
                                                 z % 2 == 1 ? &plane : nullptr};
            for (std::int64_t y = 0; y < c[1]; ++y) {
                for (std::int64_t x = 0; x < c[0]; ++x) {
                    float sum = 0.f;
                    int n = 0;
                    for (const std::vector<float>* p : pair) {
                        if (p == nullptr) continue;
                        for (std::int64_t j = 2 * y; j < std::min(2 * y + 2, ny); ++j) {
                            for (std::int64_t i = 2 * x; i < std::min(2 * x + 2, nx); ++i) {
                                const float v = (*p)[static_cast<std::size_t>(j * nx + i)];
                                if (std::isnan(v)) continue;
                                sum += v;
                                ++n;
                            }
                        }
                    }
                    coarse[static_cast<std::size_t>(y * c[0] + x)] =
                        n > 0 ? sum / static_cast<float>(n) : std::numeric_limits<float>::quiet_NaN();
                }
            }
            level.even.clear();
        } else if (index + 1 < _layout.levelCount()) {
            level.even = plane;
        }

        level.window.push_back(std::move(plane));
        // A row of bricks is complete with the first plane of the apron above it (or the last
        // plane; which may complete two rows when the last one is a single plane).
        const std::int64_t b = _layout.brickSize();
        const std::int64_t rows = _layout.brickGrid(index)[2];
        while (level.nextRow < rows && z >= std::min((level.nextRow + 1) * b, nz - 1)) {
            if (!writeBrickRow(level, error)) return false;
            ++level.nextRow;
            // Keep the last plane of this row: it is the apron below the next.
            while (level.windowFirst < level.nextRow * b - 1 && level.window.size() > 1) {
                level.window.pop_front();
                ++level.windowFirst;
            }
        }
        if (!reduce) return true;
        plane = std::move(coarse);
        coarse = std::vector<float>();
    }
    return true;
}

bool BrickStoreWriter::writeBrickRow(Level& level, std::string& error)
{
    const BrickLayout::Size grid = _layout.brickGrid(level.index);
    const std::int64_t nx = level.dims[0], ny = level.dims[1], nz = level.dims[2];
    const std::int64_t bz = level.nextRow;
    const std::int64_t rowBricks = grid[0] * grid[1];
    std::vector<std::vector<std::uint8_t>> encoded(static_cast<std::size_t>(rowBricks));
    std::vector<float> mins(encoded.size()), maxs(encoded.size());
    const auto plane = [&level](std::int64_t z) -> const std::vector<float>& {
        return level.window[static_cast<std::size_t>(z - level.windowFirst)];
    };
    BrickWorkers::run(rowBricks, _threads, [&](std::int64_t i) {
        const BrickLayout::Size brick{{i % grid[0], i / grid[0], bz}};
        const BrickLayout::Size o = _layout.brickOrigin(brick);
        const BrickLayout::Size e = _layout.storedExtent(level.index, brick);
        std::vector<float> values(static_cast<std::size_t>(BrickLayout::voxelCount(e)));
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        std::size_t at = 0;
        const std::int64_t a = BrickLayout::kApron;
        for (std::int64_t k = 0; k < e[2]; ++k) {
            const std::vector<float>& p = plane(std::clamp<std::int64_t>(o[2] - a + k, 0, nz - 1));
            for (std::int64_t j = 0; j < e[1]; ++j) {
                const std::int64_t y = std::clamp<std::int64_t>(o[1] - a + j, 0, ny - 1);
                for (std::int64_t ii = 0; ii < e[0]; ++ii) {
                    const std::int64_t x = std::clamp<std::int64_t>(o[0] - a + ii, 0, nx - 1);
                    const float v = p[static_cast<std::size_t>(y * nx + x)];
                    values[at++] = v;
                    if (std::isnan(v)) continue;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
        }
        const bool empty = lo > hi;
        mins[static_cast<std::size_t>(i)] = empty ? std::numeric_limits<float>::quiet_NaN() : lo;
        maxs[static_cast<std::size_t>(i)] = empty ? std::numeric_limits<float>::quiet_NaN() : hi;
        encoded[static_cast<std::size_t>(i)] = _codec.encode(values.data(), e[0], e[1], e[2]);
    });
    // Written in brick order, whatever order the workers finished in: the files do not depend
    // on timing.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const std::vector<std::uint8_t>& bytes = encoded[i];
        if (bytes.empty()) {
            error = "cannot encode a brick of level " + std::to_string(level.index);
            return false;
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), level.file) != bytes.size()) {
            error = "cannot write " + (fs::path(_directory) / levelFileName(level.index)).string() + ": " +
                    std::strerror(errno);
            return false;
        }
        level.offsets.push_back(level.offset);
        level.sizes.push_back(bytes.size());
        level.mins.push_back(mins[i]);
        level.maxs.push_back(maxs[i]);
        level.offset += bytes.size();
    }
    return true;
}

bool BrickStoreWriter::finish(std::string& error)
{
    if (_levels.empty()) {
        error = "the brick store is not open";
        return false;
    }
    for (const std::unique_ptr<Level>& level : _levels) {
        if (level->received != level->dims[2]) {
            error = "the volume has " + std::to_string(level->dims[2]) + " planes at level " +
                    std::to_string(level->index) + ", " + std::to_string(level->received) + " were given";
            return false;
        }
        const bool flushed = std::fflush(level->file) == 0;
        const bool closed = std::fclose(level->file) == 0;
        level->file = nullptr;
        if (!flushed || !closed) {
            error = "cannot write " + (fs::path(_directory) / levelFileName(level->index)).string() + ": " +
                    std::strerror(errno);
            return false;
        }
        level->window.clear();
    }
    // The histogram is counted from the stored level 0, once the data range is known.
    _histogram.clear();
    if (!writeIndex(error)) return false;
    BrickStore store;
    if (!store.open(_directory, error)) return false;
    if (!store.countHistogram(kHistogramBins, _histogram, _threads, error)) return false;
    return writeIndex(error);
}

bool BrickStoreWriter::writeIndex(std::string& error) const
{
    std::ostringstream out;
    const BrickLayout::Size& d = _layout.dimensions();
    out << "# A bricked, multi-resolution volume (see docs/data.md of velk).\n"
        << "format = \"velk-bricks\"\nversion = 1\n"
        << "dimensions = [" << d[0] << ", " << d[1] << ", " << d[2] << "]\n"
        << "type = \"float32\"\n"
        << "brick_size = " << _layout.brickSize() << "\napron = " << BrickLayout::kApron << "\n"
        << "coarsest_side = " << _layout.coarsestSide() << "\n"
        << "codec = \"" << BrickCodec::name(_codec.kind()) << "\"\n";
    if (_codec.kind() == BrickCodec::Kind::Zfp)
        out << "zfp_relative_tolerance = " << _codec.zfpRelativeTolerance() << "\n";
    out << "has_range = " << (_hasRange ? "true" : "false") << "\n"
        << "data_min = " << tomlFloat(_min) << "\ndata_max = " << tomlFloat(_max) << "\n"
        << "masked = " << _masked << "\n";
    writeArray(out, "histogram", _histogram,
               [](double v) { return std::to_string(static_cast<std::uint64_t>(v)); });
    for (const std::unique_ptr<Level>& level : _levels) {
        const BrickLayout::Size g = _layout.brickGrid(level->index);
        out << "\n[[level]]\n"
            << "dimensions = [" << level->dims[0] << ", " << level->dims[1] << ", " << level->dims[2] << "]\n"
            << "bricks = [" << g[0] << ", " << g[1] << ", " << g[2] << "]\n"
            << "file = \"" << levelFileName(level->index) << "\"\n";
        const auto whole = [](std::uint64_t v) { return std::to_string(v); };
        writeArray(out, "offset", level->offsets, whole);
        writeArray(out, "size", level->sizes, whole);
        writeArray(out, "min", level->mins, tomlFloat);
        writeArray(out, "max", level->maxs, tomlFloat);
    }
    const std::string path = (fs::path(_directory) / indexName()).string();
    const std::string temporary = path + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        const std::string text = out.str();
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        file.close();
        if (!file) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        error = "cannot write " + path + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace ozmBricks
