#include "shell/FrameCost.h"

#include <algorithm>
#include <cmath>

namespace ozmGUI {

namespace {

// Rows are never free: a fitted slope of zero would make every band the whole picture.
const double kLeastPerRowMs = 1e-6;

} // namespace

void FrameCost::clear()
{
    m_count = 0;
    m_next = 0;
    m_rowCost.fill(-1.0);
    m_fixedMs = 0.0;
    m_perRowMs = 0.0;
}

double FrameCost::rowCost(int row, int height) const
{
    const auto bin = static_cast<std::size_t>(
        std::clamp(row * static_cast<int>(kBins) / std::max(height, 1), 0, static_cast<int>(kBins) - 1));
    return m_rowCost[bin] > 0.0 ? m_rowCost[bin] : m_perRowMs;
}

void FrameCost::note(int first, int rows, int height, double milliseconds)
{
    if (rows <= 0 || height <= 0 || !(milliseconds > 0.0) || !std::isfinite(milliseconds)) return;
    // Far from what was expected of the whole picture, the cost itself has changed (another
    // table, lighting, the machine's load): the older frames no longer tell.
    if (isKnown() && rows >= height) {
        const double expected = estimate(height);
        if (milliseconds > 2.0 * expected || milliseconds < 0.5 * expected) {
            m_count = 0;
            m_next = 0;
            m_rowCost.fill(-1.0);
        }
    }
    m_samples[m_next] = {static_cast<double>(rows), milliseconds};
    m_next = (m_next + 1) % kSamples;
    m_count = std::min(m_count + 1, kSamples);
    fit();
    // What the rows of this band cost, for the next band through them.
    const double perRow = std::max((milliseconds - m_fixedMs) / rows, kLeastPerRowMs);
    const double binRows = static_cast<double>(height) / kBins;
    for (std::size_t b = 0; b < kBins; ++b) {
        const double lo = std::max(static_cast<double>(first), b * binRows);
        const double hi = std::min(static_cast<double>(first + rows), (b + 1) * binRows);
        // A part the band covered whole takes its cost; one it touched only while nothing
        // was known of it, too.
        if (hi - lo >= binRows - 1e-9 || (hi > lo && m_rowCost[b] < 0.0)) m_rowCost[b] = perRow;
    }
}

void FrameCost::fit()
{
    double meanRows = 0.0, meanMs = 0.0, leastMs = m_samples[0].ms, leastRows = m_samples[0].rows,
           mostRows = 0.0;
    for (std::size_t i = 0; i < m_count; ++i) {
        meanRows += m_samples[i].rows;
        meanMs += m_samples[i].ms;
        leastMs = std::min(leastMs, m_samples[i].ms);
        leastRows = std::min(leastRows, m_samples[i].rows);
        mostRows = std::max(mostRows, m_samples[i].rows);
    }
    meanRows /= static_cast<double>(m_count);
    meanMs /= static_cast<double>(m_count);
    double fixed = 0.0;
    // Bands of clearly different heights tell the two parts apart; otherwise the fixed part
    // stays what it was, at most the quickest frame, or half of a single one (none at first:
    // rows alone overestimate the rows, which keeps the bands short rather than long).
    if (mostRows - leastRows >= 0.25 * mostRows) {
        double covariance = 0.0, variance = 0.0;
        for (std::size_t i = 0; i < m_count; ++i) {
            covariance += (m_samples[i].rows - meanRows) * (m_samples[i].ms - meanMs);
            variance += (m_samples[i].rows - meanRows) * (m_samples[i].rows - meanRows);
        }
        const double slope = std::max(covariance / variance, kLeastPerRowMs);
        fixed = std::min(meanMs - slope * meanRows, leastMs);
    } else {
        fixed = std::min(m_fixedMs, m_count > 1 ? leastMs : 0.5 * leastMs);
    }
    m_fixedMs = std::max(fixed, 0.0);
    // The rows' part through that fixed part.
    double products = 0.0, squares = 0.0;
    for (std::size_t i = 0; i < m_count; ++i) {
        products += m_samples[i].rows * (m_samples[i].ms - m_fixedMs);
        squares += m_samples[i].rows * m_samples[i].rows;
    }
    m_perRowMs = std::max(products / squares, kLeastPerRowMs);
}

int FrameCost::bandRows(double budgetMs, int first, int height, int previous) const
{
    const int remaining = height - first;
    if (remaining <= 0) return 0;
    int rows = std::max(kMinimumRows, remaining / 16);
    if (isKnown()) {
        // When the fixed part takes most of the budget, the rows still get as long (up to the
        // budget itself).
        const double room = std::max(budgetMs - m_fixedMs, std::min(m_fixedMs, budgetMs));
        double used = 0.0;
        rows = 0;
        // (A hair over the room: sums of equal costs round below it.)
        while (rows < remaining && used + rowCost(first + rows, height) <= room * (1.0 + 1e-9))
            used += rowCost(first + rows++, height);
        rows = std::max(rows, kMinimumRows);
    }
    if (previous > 0) rows = std::min(rows, previous * kMaximumGrowth);
    if (remaining - rows < kMinimumRows) rows = remaining;
    return std::min(rows, remaining);
}

} // namespace ozmGUI
