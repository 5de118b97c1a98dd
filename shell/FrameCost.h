#pragma once

#include <array>
#include <cstddef>

namespace ozmGUI {

// What a full-quality frame costs, learnt from the frames drawn: a fixed part every frame pays
// (the swap, the state, the passes around the volume) and a part per row of the picture drawn,
// fitted by least squares over the last few frames. A frame that draws a band of rows is then
// sized to what fits into a budget. Modelling the rows alone would take the fixed part for
// rows: under load the bands would stay thin and the picture would never be finished.
class FrameCost
{
public:
    // The smallest band worth a frame.
    static constexpr int kMinimumRows = 8;
    // A band grows at most this much over the one before, so one wrong estimate cannot hold the
    // window for long.
    static constexpr int kMaximumGrowth = 4;

    // Forgets every frame (new data, a new scene: the old times say nothing about it).
    void clear();
    bool isKnown() const { return m_count > 0; }
    // A frame that drew `rows` rows of the full-quality picture took `milliseconds`.
    void note(int rows, double milliseconds);

    double fixedMs() const { return m_fixedMs; }
    double perRowMs() const { return m_perRowMs; }
    // The time of a frame that draws `rows` rows (0 while nothing is known).
    double estimate(int rows) const { return m_fixedMs + rows * m_perRowMs; }

    // Rows of the next band that keep a frame within `budgetMs`, out of `remaining`, after a
    // band of `previous` rows (0 for the first). When the fixed part alone takes most of the
    // budget, the band still draws as long as the fixed part takes, so the picture is finished
    // in a few frames. Whatever would be left for a last thin band is taken at once.
    int bandRows(double budgetMs, int remaining, int previous) const;

private:
    void fit();

    struct Sample
    {
        double rows;
        double ms;
    };
    static constexpr std::size_t kSamples = 8;
    std::array<Sample, kSamples> m_samples{};
    std::size_t m_count = 0;
    std::size_t m_next = 0;
    double m_fixedMs = 0.0;
    double m_perRowMs = 0.0;
};

} // namespace ozmGUI
