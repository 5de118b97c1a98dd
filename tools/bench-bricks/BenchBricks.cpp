// velk-bench-bricks: the brick store's codecs and brick sizes on the sample flow: how small
// the store is, and how fast it is written and its bricks decoded.
#include "bricks/BrickStore.h"
#include "bricks/BrickStoreWriter.h"
#include "bricks/BrickWorkers.h"
#include "cli/ToolArguments.h"
#include "convert/SampleFlow.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const Usage = "usage: velk-bench-bricks DIR [--size N] [--threads T]\n"
                          "  Writes the sample flow of N^3 voxels (default 256) as brick stores under DIR,\n"
                          "  one for each codec and brick size, and prints their size and speeds.\n";

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    ozmCli::ToolArguments args(argc, argv, "velk-bench-bricks", Usage);
    std::string dir;
    long size = 256;
    long threads = 0;
    while (!args.atEnd()) {
        const std::string arg = args.next();
        if (ozmCli::ToolArguments::isHelp(arg)) return args.help();
        if (arg == "--size" || arg == "--threads") {
            long v = 0;
            if (!args.hasValue() || !ozmCli::ToolArguments::toWhole(args.value(), v) || v < 1 || v > 4096)
                return args.usageError(arg + " needs a whole number from 1 to 4096");
            (arg == "--size" ? size : threads) = v;
        } else if (dir.empty()) {
            dir = arg;
        } else {
            return args.usageError("unexpected argument \"" + arg + "\"");
        }
    }
    if (dir.empty()) return args.usageError("no directory given");
    const int n = static_cast<int>(size);
    const int t = static_cast<int>(threads);
    const double mb = static_cast<double>(n) * n * n * 4.0 / 1e6;

    std::printf("%-5s %6s %9s %8s %10s %12s %14s\n", "codec", "brick", "MB", "ratio", "write s", "write MB/s",
                "decode MB/s");
    for (const ozmBricks::BrickCodec::Kind kind :
         {ozmBricks::BrickCodec::Kind::Zfp, ozmBricks::BrickCodec::Kind::Zstd}) {
        for (const int brick : {32, 64, 128}) {
            const std::string path = (fs::path(dir) / (std::string(ozmBricks::BrickCodec::name(kind)) + "-" +
                                                       std::to_string(brick)))
                                         .string();
            std::error_code ec;
            fs::remove_all(path, ec);
            std::string error;
            const auto start = std::chrono::steady_clock::now();
            ozmBricks::BrickStoreWriter writer(path, {{n, n, n}}, brick, ozmBricks::BrickCodec(kind), t);
            bool ok = writer.open(error);
            std::vector<float> slab(static_cast<std::size_t>(n) * n * brick);
            for (std::int64_t z = 0; ok && z < n; z += brick) {
                const std::int64_t count = std::min<std::int64_t>(brick, n - z);
                ozmBricks::BrickWorkers::run(count, t, [&](std::int64_t k) {
                    ozmTools::SampleFlow::planes(n, 0.f, z + k, 1, slab.data() + k * n * n);
                });
                ok = writer.addPlanes(slab.data(), count, error);
            }
            ok = ok && writer.finish(error);
            const double written = seconds(start);
            ozmBricks::BrickStore store;
            ok = ok && store.open(path, error);
            std::uint64_t level0 = 0;
            for (std::int64_t i = 0; ok && i < store.layout().brickCount(0); ++i)
                level0 += store.brick(0, i).size;
            // Decoding only, from the page cache: every brick of level 0 read and decoded.
            const auto decodeStart = std::chrono::steady_clock::now();
            std::vector<float> volume(ok ? static_cast<std::size_t>(n) * n * n : 0);
            ok = ok && store.readLevel(0, volume.data(), t, error);
            const double decoded = seconds(decodeStart);
            if (!ok) {
                std::cerr << "velk-bench-bricks: " << error << "\n";
                return 1;
            }
            std::printf("%-5s %6d %9.1f %8.2f %10.2f %12.0f %14.0f\n", ozmBricks::BrickCodec::name(kind),
                        brick, static_cast<double>(writer.encodedBytes()) / 1e6,
                        mb * 1e6 / static_cast<double>(level0), written, mb / written, mb / decoded);
        }
    }
    return 0;
}
