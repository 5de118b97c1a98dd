#include "raycast/SegmentTable.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace RayCaster {

namespace {

// The segment from entry lo to entry hi (lo <= hi), from the running integrals.
void fillEntry(std::size_t lo, std::size_t hi, const std::vector<double>& tau,
               const std::vector<double>& integral, const std::vector<double>& colour,
               const std::vector<double>& weighted, double length, float* value)
{
    const double depth = hi > lo ? integral[hi] - integral[lo] : tau[lo];
    const double span = hi > lo ? static_cast<double>(hi - lo) : 1.0;
    for (std::size_t c = 0; c < 3; ++c) {
        // A clear segment keeps the plain mean colour, as reading between two clear entries
        // of the table would; a segment of one entry its own colour.
        double mean = 0.5 * (colour[3 * lo + c] + colour[3 * hi + c]);
        if (hi > lo && depth > 0.0) mean = (weighted[3 * hi + c] - weighted[3 * lo + c]) / depth;
        value[c] = static_cast<float>(std::clamp(mean, 0.0, 1.0));
    }
    // 1 - e^-x, by its series where the exponential alone would lose the digits.
    const float x = static_cast<float>(length * depth / span);
    value[3] = x < 1e-3f ? x * (1.f - 0.5f * x) : 1.f - std::exp(-x);
}

} // namespace

void SegmentTable::build(const unsigned char* rgba, int entries, double length, float* out)
{
    if (entries <= 0) return;
    const std::size_t n = static_cast<std::size_t>(entries);
    // Extinction per reference length, and its running integrals over the entries (alone and
    // weighted by each colour), by trapezoids between neighbouring entries.
    std::vector<double> tau(n);
    std::vector<double> integral(n, 0.0);
    std::vector<double> weighted(3 * n, 0.0);
    std::vector<double> colour(3 * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        // An opaque entry would have no finite extinction; the caller keeps them off this table.
        const double a = std::min(rgba[4 * i + 3], static_cast<unsigned char>(254)) / 255.0;
        tau[i] = -std::log1p(-a);
        for (std::size_t c = 0; c < 3; ++c)
            colour[3 * i + c] = rgba[4 * i + c] / 255.0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        integral[i] = integral[i - 1] + 0.5 * (tau[i - 1] + tau[i]);
        for (std::size_t c = 0; c < 3; ++c) {
            weighted[3 * i + c] = weighted[3 * (i - 1) + c] +
                                  0.5 * (colour[3 * (i - 1) + c] * tau[i - 1] + colour[3 * i + c] * tau[i]);
        }
    }
    // The table is symmetric: a segment's integral does not depend on its direction. Each half
    // is filled in tiles, so the mirrored writes stay in the cache.
    const std::size_t tile = 32;
    for (std::size_t loTile = 0; loTile < n; loTile += tile) {
        for (std::size_t hiTile = loTile; hiTile < n; hiTile += tile) {
            for (std::size_t lo = loTile; lo < std::min(loTile + tile, n); ++lo) {
                for (std::size_t hi = std::max(lo, hiTile); hi < std::min(hiTile + tile, n); ++hi) {
                    float* entry = out + 4 * (hi * n + lo);
                    fillEntry(lo, hi, tau, integral, colour, weighted, length, entry);
                    float* mirror = out + 4 * (lo * n + hi);
                    for (int c = 0; c < 4; ++c)
                        mirror[c] = entry[c];
                }
            }
        }
    }
}

bool SegmentTable::hasOpaqueEntry(const unsigned char* rgba, int entries, float opaque)
{
    for (int i = 0; i < entries; ++i) {
        if (rgba[4 * i + 3] / 255.f >= opaque) return true;
    }
    return false;
}

} // namespace RayCaster
