#include "shell/FrameCost.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ozmGUI {

namespace {

// Rows are never free: a fitted slope of zero would make every band the whole picture.
const double kLeastPerRowMs = 1e-6;
// A picture's rows that cost more than this much more (or less) than the last picture's.
const double kRescaleAbove = 2.0;

} // namespace

void FrameCost::clear()
{
    m_count = 0;
    m_next = 0;
    m_rowCost.fill(-1.0);
    m_fixedMs = 0.0;
    m_perRowMs = 0.0;
    m_costly.fill(false);
    m_costlyGuessMs = 0.0;
}

std::size_t FrameCost::binOf(int row, int height)
{
    return static_cast<std::size_t>(
        std::clamp(row * static_cast<int>(kBins) / std::max(height, 1), 0, static_cast<int>(kBins) - 1));
}

bool FrameCost::rowCost(int row, int height, double& ms) const
{
    const std::size_t bin = binOf(row, height);
    if (m_rowCost[bin] > 0.0 || !m_costly[bin]) {
        ms = m_rowCost[bin] > 0.0 ? m_rowCost[bin] : m_perRowMs;
        return true;
    }
    double costliest = m_costlyGuessMs;
    for (std::size_t b = 0; b < kBins; ++b) {
        if (m_costly[b]) costliest = std::max(costliest, m_rowCost[b]);
    }
    ms = std::max(costliest, m_perRowMs);
    return costliest > 0.0;
}

double FrameCost::pictureMs(int height) const
{
    double ms = m_fixedMs;
    for (int row = 0; row < height; ++row) {
        double rowMs = 0.0;
        if (!rowCost(row, height, rowMs)) return std::numeric_limits<double>::infinity();
        ms += rowMs;
    }
    return ms;
}

void FrameCost::expectCostlyRows(int first, int count, int height, double perRowMs)
{
    m_costly.fill(false);
    m_costlyGuessMs = perRowMs > 0.0 && std::isfinite(perRowMs) ? perRowMs : 0.0;
    if (height <= 0 || count <= 0) return;
    for (int row = std::max(first, 0); row < std::min(first + count, height); ++row)
        m_costly[binOf(row, height)] = true;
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
    // A band from the first row begins the next picture.
    if (first == 0) {
        ++m_picture;
        m_drawnMs = m_earlierMs = 0.0;
        m_earlierScale = 1.0;
    }
    // What the band's rows cost when an earlier picture last drew them (0: some not known).
    double earlier = 0.0;
    for (int row = first; row < std::min(first + rows, height); ++row) {
        const std::size_t bin = binOf(row, height);
        if (m_rowCost[bin] <= 0.0 || m_binPicture[bin] == m_picture) {
            earlier = 0.0;
            break;
        }
        earlier += m_rowCost[bin];
    }
    // This band's time as the fit expected it, before the band moves the fit.
    const double drawnMs = milliseconds - m_fixedMs;
    m_samples[m_next] = {static_cast<double>(rows), milliseconds};
    m_next = (m_next + 1) % kSamples;
    m_count = std::min(m_count + 1, kSamples);
    fit();
    // What the rows of this band cost, for the next band through them.
    const double perRow = std::max((milliseconds - m_fixedMs) / rows, kLeastPerRowMs);
    // The band's rows in each part, and all of the part's rows.
    std::array<int, kBins> inBand{}, inBin{};
    for (int row = 0; row < height; ++row) {
        ++inBin[binOf(row, height)];
        if (row >= first && row < first + rows) ++inBand[binOf(row, height)];
    }
    for (std::size_t b = 0; b < kBins; ++b) {
        // A part the band covered whole takes its cost; one it touched only while nothing
        // was known of it, too.
        if (inBand[b] > 0 && (inBand[b] == inBin[b] || m_rowCost[b] < 0.0)) {
            m_rowCost[b] = perRow;
            m_binPicture[b] = m_picture;
        }
    }
    // Rows that cost this picture far more than the last (another table, a turn of the view)
    // make the parts the bands have not yet redrawn cost as much more. Summed over the
    // picture's bands so far: one band's parts, averaged over the band, would say too little.
    // (Rows that cost less only make the bands thinner than they could be.)
    if (earlier > 0.0) {
        m_drawnMs += drawnMs;
        m_earlierMs += earlier / m_earlierScale;
        const double ratio = m_drawnMs / m_earlierMs;
        const double scale = ratio > kRescaleAbove ? ratio : 1.0;
        for (std::size_t b = 0; b < kBins; ++b) {
            if (m_rowCost[b] > 0.0 && m_binPicture[b] != m_picture)
                m_rowCost[b] = std::max(m_rowCost[b] * scale / m_earlierScale, kLeastPerRowMs);
        }
        m_earlierScale = scale;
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
    // When the fixed part takes most of the budget, the rows still get as long (up to the
    // budget itself).
    const double room = isKnown() ? std::max(budgetMs - m_fixedMs, std::min(m_fixedMs, budgetMs)) : budgetMs;
    // Before anything was timed, a sixteenth of the rest; costly rows only as far as their
    // guess allows.
    const int most = isKnown() ? remaining : std::max(kMinimumRows, remaining / 16);
    int rows = 0, unknown = 0;
    double used = 0.0;
    // (A hair over the room: sums of equal costs round below it.)
    while (rows < std::min(most, remaining)) {
        double ms = 0.0;
        // Costly rows of which nothing is known are timed in a band of their own.
        if (!rowCost(first + rows, height, ms) && ((rows > 0 && unknown == 0) || ++unknown > kMinimumRows))
            break;
        if (used + ms > room * (1.0 + 1e-9)) break;
        used += ms;
        ++rows;
    }
    // Fewer than kMinimumRows only where so few fill the room; never none.
    rows = std::clamp(rows, 1, remaining);
    if (previous > 0) rows = std::min(rows, previous * kMaximumGrowth);
    if (remaining - rows < kMinimumRows && rows >= kMinimumRows) {
        // The rest goes with this band unless it costs more than a little of the room.
        double rest = 0.0, ms = 0.0;
        bool cheap = true;
        for (int r = first + rows; r < height && cheap; ++r) {
            cheap = rowCost(r, height, ms);
            rest += ms;
        }
        if (cheap && (!isKnown() || rest <= 0.5 * room)) rows = remaining;
    }
    return std::min(rows, remaining);
}

} // namespace ozmGUI
