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
    m_fixedMs = 0.0;
    m_perRowMs = 0.0;
}

void FrameCost::note(int rows, double milliseconds)
{
    if (rows <= 0 || !(milliseconds > 0.0) || !std::isfinite(milliseconds)) return;
    // Far from what was expected, the cost itself has changed (another table, lighting, the
    // machine's load): the older frames no longer tell.
    if (isKnown()) {
        const double expected = estimate(rows);
        if (milliseconds > 2.0 * expected || milliseconds < 0.5 * expected) {
            m_count = 0;
            m_next = 0;
        }
    }
    m_samples[m_next] = {static_cast<double>(rows), milliseconds};
    m_next = (m_next + 1) % kSamples;
    m_count = std::min(m_count + 1, kSamples);
    fit();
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
    double fixed = m_fixedMs;
    // Bands of clearly different heights tell the two parts apart; otherwise the fixed part
    // stays what it was (none at first, which overestimates the rows: smaller bands).
    if (mostRows - leastRows >= 0.25 * mostRows) {
        double covariance = 0.0, variance = 0.0;
        for (std::size_t i = 0; i < m_count; ++i) {
            covariance += (m_samples[i].rows - meanRows) * (m_samples[i].ms - meanMs);
            variance += (m_samples[i].rows - meanRows) * (m_samples[i].rows - meanRows);
        }
        const double slope = std::max(covariance / variance, kLeastPerRowMs);
        fixed = meanMs - slope * meanRows;
    }
    // No frame took less than its fixed part.
    m_fixedMs = std::clamp(fixed, 0.0, leastMs);
    // The rows' part through that fixed part.
    double weighted = 0.0, squares = 0.0;
    for (std::size_t i = 0; i < m_count; ++i) {
        weighted += m_samples[i].rows * (m_samples[i].ms - m_fixedMs);
        squares += m_samples[i].rows * m_samples[i].rows;
    }
    m_perRowMs = std::max(weighted / squares, kLeastPerRowMs);
}

int FrameCost::bandRows(double budgetMs, int remaining, int previous) const
{
    if (remaining <= 0) return 0;
    int rows = std::max(kMinimumRows, remaining / 16);
    if (isKnown()) {
        // At least as long on rows as on the fixed part.
        const double room = std::max(budgetMs - m_fixedMs, m_fixedMs);
        rows = static_cast<int>(std::min(room / m_perRowMs, static_cast<double>(remaining)));
        rows = std::max(rows, kMinimumRows);
    }
    if (previous > 0) rows = std::min(rows, previous * kMaximumGrowth);
    if (remaining - rows < kMinimumRows) rows = remaining;
    return rows;
}

} // namespace ozmGUI
