// velk-bench-flow [--size N] [--quantity NAME] [--rounds R]
// Derives a quantity (Q-criterion by default) of a generated N^3 velocity field (an ABC flow
// on a grid of uneven spacing, 512 points a side by default) R times and prints the median
// time, the points per second and the threads the derivation ran on.

#include "cli/ToolArguments.h"
#include "flow/FlowDerivation.h"
#include "raycast/SliceWorkers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const Usage = "usage: velk-bench-flow [--size N] [--quantity NAME] [--rounds R]\n"
                          "  N: points a side, 8 to 1024 (default 512); R: 1 to 100 (default 5)\n"
                          "  NAME: speed, u, v, w, vorticity, helicity, divergence, q-criterion\n"
                          "        or lambda2 (default q-criterion)\n";

struct BenchFlowSettings
{
    int size = 512;
    int rounds = 5;
    ozmFlow::FlowQuantity::Kind kind = ozmFlow::FlowQuantity::QCriterion;
};

std::optional<int> readArguments(int argc, char** argv, BenchFlowSettings& settings)
{
    ozmCli::ToolArguments args(argc, argv, "velk-bench-flow", Usage);
    while (!args.atEnd()) {
        const std::string arg = args.next();
        if (ozmCli::ToolArguments::isHelp(arg)) return args.help();
        if (!args.hasValue()) return args.usageError(arg + " needs a value");
        const std::string value = args.value();
        long n = 0;
        if (arg == "--size") {
            if (!ozmCli::ToolArguments::toWhole(value, n) || n < 8 || n > 1024)
                return args.usageError("--size must be a whole number from 8 to 1024, not \"" + value + "\"");
            settings.size = static_cast<int>(n);
        } else if (arg == "--rounds") {
            if (!ozmCli::ToolArguments::toWhole(value, n) || n < 1 || n > 100)
                return args.usageError("--rounds must be a whole number from 1 to 100, not \"" + value +
                                       "\"");
            settings.rounds = static_cast<int>(n);
        } else if (arg == "--quantity") {
            if (!ozmFlow::FlowQuantity::fromName(value, settings.kind))
                return args.usageError("unknown quantity \"" + value + "\"");
        } else {
            return args.usageError("unknown option \"" + arg + "\"");
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    BenchFlowSettings settings;
    if (const std::optional<int> exitCode = readArguments(argc, argv, settings)) return *exitCode;

    const int n = settings.size;
    const std::size_t count = static_cast<std::size_t>(n) * n * n;
    const std::array<double, 3> spacing{{0.02, 0.015, 0.01}};
    std::array<std::vector<float>, 3> comps;
    for (auto& c : comps)
        c.resize(count);
    RayCaster::SliceWorkers::run(0, n, [&](int z0, int z1) {
        for (int z = z0; z < z1; ++z) {
            std::size_t p = static_cast<std::size_t>(z) * n * n;
            for (int y = 0; y < n; ++y) {
                for (int x = 0; x < n; ++x, ++p) {
                    const double px = x * spacing[0], py = y * spacing[1], pz = z * spacing[2];
                    comps[0][p] = static_cast<float>(std::sin(pz) + std::cos(py));
                    comps[1][p] = static_cast<float>(std::sin(px) + std::cos(pz));
                    comps[2][p] = static_cast<float>(std::sin(py) + std::cos(px));
                }
            }
        }
    });
    const ozmFlow::VectorField field({{n, n, n}}, spacing,
                                     {{comps[0].data(), comps[1].data(), comps[2].data()}});
    std::vector<float> out(count);
    std::vector<double> seconds;
    for (int round = 0; round < settings.rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        ozmFlow::FlowDerivation::derive(field, settings.kind, out.data());
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    const int threads = RayCaster::SliceWorkers::threadCount(n);
    std::printf("velk-bench-flow: %s of %dx%dx%d points on %d threads: median %.3f s (best %.3f s) of %d "
                "rounds, %.1f M points/s; sample %g\n",
                ozmFlow::FlowQuantity::name(settings.kind).c_str(), n, n, n, threads, median, seconds.front(),
                settings.rounds, static_cast<double>(count) / median / 1e6,
                static_cast<double>(out[count / 2 + static_cast<std::size_t>(n) * n / 2]));
    return 0;
}
