#include "bricks/BrickStore.h"

#include "bricks/BrickStoreWriter.h"
#include "bricks/BrickWorkers.h"

#include <toml++/toml.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>

namespace fs = std::filesystem;

namespace ozmBricks {

namespace {

template <typename View>
bool readSize(const View& node, BrickLayout::Size& size)
{
    const toml::array* a = node.as_array();
    if (a == nullptr || a->size() != 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<std::int64_t> v = (*a)[i].value<std::int64_t>();
        if (!v || *v <= 0) return false;
        size[i] = *v;
    }
    return true;
}

template <typename T, typename View>
bool readNumbers(const View& node, std::size_t count, std::vector<T>& out)
{
    const toml::array* a = node.as_array();
    if (a == nullptr || a->size() != count) return false;
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (std::is_floating_point_v<T>) {
            const std::optional<double> v = (*a)[i].value<double>();
            if (!v) return false;
            out[i] = static_cast<T>(*v);
        } else {
            const std::optional<std::int64_t> v = (*a)[i].value<std::int64_t>();
            if (!v || *v < 0) return false;
            out[i] = static_cast<T>(*v);
        }
    }
    return true;
}

} // namespace

BrickStore::~BrickStore()
{
    for (Level& level : _levels) {
        if (level.fd >= 0) ::close(level.fd);
    }
}

bool BrickStore::isStore(const std::string& directory)
{
    std::error_code ec;
    return fs::is_regular_file(fs::path(directory) / BrickStoreWriter::indexName(), ec);
}

bool BrickStore::open(const std::string& directory, std::string& error)
{
    _directory = directory;
    const std::string indexPath = (fs::path(directory) / BrickStoreWriter::indexName()).string();
    toml::table index;
    try {
        index = toml::parse_file(indexPath);
    } catch (const toml::parse_error& e) {
        error = indexPath + ": " + std::string(e.description());
        return false;
    }
    const auto bad = [&](const std::string& what) {
        error = indexPath + ": " + what;
        return false;
    };
    if (index["format"].value_or(std::string()) != "velk-bricks") return bad("not a brick store index");
    if (index["version"].value_or(std::int64_t{0}) != 1) return bad("unknown version");
    if (index["type"].value_or(std::string()) != "float32") return bad("unknown voxel type");
    if (index["apron"].value_or(std::int64_t{-1}) != BrickLayout::kApron) return bad("unknown apron");
    BrickLayout::Size dims{};
    if (!readSize(index["dimensions"], dims)) return bad("bad dimensions");
    const std::int64_t brickSize = index["brick_size"].value_or(std::int64_t{0});
    if (brickSize < 1 || brickSize > 4096) return bad("bad brick_size");
    BrickCodec::Kind kind{};
    if (!BrickCodec::fromName(index["codec"].value_or(std::string()), kind)) return bad("unknown codec");
    _codec = BrickCodec(kind, index["zfp_relative_tolerance"].value_or(BrickCodec::kDefaultZfpTolerance));
    _hasRange = index["has_range"].value_or(false);
    _min = static_cast<float>(index["data_min"].value_or(0.0));
    _max = static_cast<float>(index["data_max"].value_or(0.0));
    _masked = static_cast<std::uint64_t>(index["masked"].value_or(std::int64_t{0}));
    if (const toml::array* h = index["histogram"].as_array()) {
        if (!readNumbers(index["histogram"], h->size(), _histogram)) return bad("bad histogram");
    }
    const std::int64_t coarsest = index["coarsest_side"].value_or(std::int64_t{0});
    if (coarsest < 1) return bad("bad coarsest_side");
    _layout = BrickLayout(dims, static_cast<int>(brickSize), coarsest);

    const toml::array* levels = index["level"].as_array();
    if (levels == nullptr || levels->size() != static_cast<std::size_t>(_layout.levelCount()))
        return bad("expected " + std::to_string(_layout.levelCount()) + " levels");
    _levels.clear();
    _levels.resize(levels->size());
    for (int l = 0; l < _layout.levelCount(); ++l) {
        const toml::table* t = (*levels)[static_cast<std::size_t>(l)].as_table();
        if (t == nullptr) return bad("bad level " + std::to_string(l));
        const toml::node_view<const toml::node> level(t);
        BrickLayout::Size d{}, g{};
        if (!readSize(level["dimensions"], d) || d != _layout.levelDimensions(l) ||
            !readSize(level["bricks"], g) || g != _layout.brickGrid(l))
            return bad("level " + std::to_string(l) + " does not match the dimensions");
        const std::size_t count = static_cast<std::size_t>(_layout.brickCount(l));
        std::vector<std::uint64_t> offsets, sizes;
        std::vector<float> mins, maxs;
        if (!readNumbers(level["offset"], count, offsets) || !readNumbers(level["size"], count, sizes) ||
            !readNumbers(level["min"], count, mins) || !readNumbers(level["max"], count, maxs))
            return bad("level " + std::to_string(l) + " needs " + std::to_string(count) +
                       " offsets, sizes, mins and maxs");
        const std::string file = level["file"].value_or(std::string());
        if (file.empty() || file.find('/') != std::string::npos)
            return bad("bad file of level " + std::to_string(l));
        Level& out = _levels[static_cast<std::size_t>(l)];
        out.path = (fs::path(directory) / file).string();
        out.bricks.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            out.bricks[i] = Brick{offsets[i], sizes[i], mins[i], maxs[i]};
        out.fd = ::open(out.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (out.fd < 0) {
            error = "cannot read " + out.path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

const BrickStore::Brick& BrickStore::brick(int level, std::int64_t index) const
{
    return _levels[static_cast<std::size_t>(level)].bricks[static_cast<std::size_t>(index)];
}

bool BrickStore::readBrick(int level, std::int64_t index, std::vector<float>& values,
                           std::string& error) const
{
    if (level < 0 || level >= static_cast<int>(_levels.size()) || index < 0 ||
        index >= _layout.brickCount(level)) {
        error = "no brick " + std::to_string(index) + " at level " + std::to_string(level);
        return false;
    }
    const Level& l = _levels[static_cast<std::size_t>(level)];
    const Brick& b = l.bricks[static_cast<std::size_t>(index)];
    std::vector<std::uint8_t> bytes(b.size);
    std::uint64_t done = 0;
    while (done < b.size) {
        const ssize_t got =
            ::pread(l.fd, bytes.data() + done, b.size - done, static_cast<off_t>(b.offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = l.path + ": brick " + std::to_string(index) + " cut short";
            return false;
        }
        done += static_cast<std::uint64_t>(got);
    }
    const BrickLayout::Size e = _layout.storedExtent(level, _layout.brickCoordinates(level, index));
    values.resize(static_cast<std::size_t>(BrickLayout::voxelCount(e)));
    if (!_codec.decode(bytes.data(), bytes.size(), values.data(), e[0], e[1], e[2], error)) {
        error = l.path + ": brick " + std::to_string(index) + ": " + error;
        return false;
    }
    return true;
}

bool BrickStore::readLevel(int level, float* out, int threads, std::string& error) const
{
    const BrickLayout::Size d = _layout.levelDimensions(level);
    std::mutex failure;
    bool ok = true;
    BrickWorkers::run(_layout.brickCount(level), threads, [&](std::int64_t i) {
        std::vector<float> values;
        std::string why;
        if (!readBrick(level, i, values, why)) {
            std::lock_guard<std::mutex> lock(failure);
            if (ok) error = why;
            ok = false;
            return;
        }
        const BrickLayout::Size brick = _layout.brickCoordinates(level, i);
        const BrickLayout::Size o = _layout.brickOrigin(brick);
        const BrickLayout::Size e = _layout.brickExtent(level, brick);
        const BrickLayout::Size s = _layout.storedExtent(level, brick);
        const std::int64_t a = BrickLayout::kApron;
        for (std::int64_t k = 0; k < e[2]; ++k) {
            for (std::int64_t j = 0; j < e[1]; ++j) {
                const float* from = values.data() + ((k + a) * s[1] + (j + a)) * s[0] + a;
                float* to = out + ((o[2] + k) * d[1] + (o[1] + j)) * d[0] + o[0];
                std::copy(from, from + e[0], to);
            }
        }
    });
    return ok;
}

bool BrickStore::countHistogram(int bins, std::vector<double>& counts, int threads, std::string& error) const
{
    counts.assign(static_cast<std::size_t>(bins), 0.0);
    if (!_hasRange) return true;
    const double lo = _min, hi = _max;
    std::mutex merge;
    bool ok = true;
    BrickWorkers::run(_layout.brickCount(0), threads, [&](std::int64_t i) {
        std::vector<float> values;
        std::string why;
        std::vector<double> own(static_cast<std::size_t>(bins), 0.0);
        const bool read = readBrick(0, i, values, why);
        if (read) {
            const BrickLayout::Size brick = _layout.brickCoordinates(0, i);
            const BrickLayout::Size e = _layout.brickExtent(0, brick);
            const BrickLayout::Size s = _layout.storedExtent(0, brick);
            const std::int64_t a = BrickLayout::kApron;
            for (std::int64_t k = 0; k < e[2]; ++k) {
                for (std::int64_t j = 0; j < e[1]; ++j) {
                    const float* row = values.data() + ((k + a) * s[1] + (j + a)) * s[0] + a;
                    for (std::int64_t x = 0; x < e[0]; ++x) {
                        // A lossy value just past the range counts in the end bin.
                        if (!std::isfinite(row[x])) continue;
                        const float v = std::clamp(row[x], _min, _max);
                        const int bin = hi > lo ? static_cast<int>((v - lo) / (hi - lo) * bins) : 0;
                        own[static_cast<std::size_t>(std::min(bin, bins - 1))] += 1.0;
                    }
                }
            }
        }
        std::lock_guard<std::mutex> lock(merge);
        if (!read) {
            if (ok) error = why;
            ok = false;
        }
        for (std::size_t b = 0; b < own.size(); ++b)
            counts[b] += own[b];
    });
    return ok;
}

} // namespace ozmBricks
