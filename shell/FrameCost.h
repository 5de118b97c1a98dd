#pragma once

#include <array>
#include <cstddef>

namespace ozmGUI {

// What a full-quality frame costs, learnt from the frames drawn: a fixed part every frame pays
// (the swap, the state, the passes around the volume) and a part per row of the picture drawn,
// fitted by least squares over the last few frames. A frame that draws a band of rows is then
// sized to what fits into a budget. Modelling the rows alone would take the fixed part for
// rows: under load the bands would stay thin and the picture would never be finished. Rows do
// not all cost the same (those through the volume cost far more than the background's), so
// each part of the picture's height also keeps what its rows cost when a band last drew them,
// and the next band through them is sized by that.
class FrameCost
{
public:
    // The smallest band worth a frame.
    static constexpr int kMinimumRows = 8;
    // A band grows at most this much over the one before, so one wrong estimate cannot hold the
    // window for long.
    static constexpr int kMaximumGrowth = 4;

    FrameCost() { clear(); }

    // Forgets every frame (new data, a new scene: the old times say nothing about it).
    void clear();
    bool isKnown() const { return m_count > 0; }
    // A frame that drew rows [first, first + rows) of a full-quality picture `height` rows
    // high took `milliseconds`.
    void note(int first, int rows, int height, double milliseconds);

    double fixedMs() const { return m_fixedMs; }
    double perRowMs() const { return m_perRowMs; }
    // The time of a frame that draws the whole picture, `height` rows (0 while nothing is
    // known).
    double estimate(int height) const { return m_fixedMs + height * m_perRowMs; }
    // The same row by row, as the bands found the parts of the height (and as the costly rows
    // are guessed): the fit alone, learnt from bands through the background, would take a
    // picture through the volume for a quick one. Infinite while a costly row is not known.
    double pictureMs(int height) const;

    // Rows [first, first + count) of a picture `height` rows high are those the volume covers:
    // a row there that no band has timed yet costs what the costliest timed one there cost, at
    // least `perRowMs` (what a quick picture suggests, 0 when nothing does). Until one of them is
    // known, a band takes no more than kMinimumRows of those rows: the rows timed so far (the
    // background's) say nothing of them.
    void expectCostlyRows(int first, int count, int height, double perRowMs);

    // Rows from `first` up of the next band that keep a frame within `budgetMs`, after a band of
    // `previous` rows (0 for the first). When the fixed part takes most of the budget, the band
    // still draws as long as the fixed part takes (up to the budget), so the picture is
    // finished in a few frames. Rows so costly that fewer than kMinimumRows fill the budget
    // make a thinner band (down to one row). Whatever would be left for a last thin band is
    // taken at once.
    int bandRows(double budgetMs, int first, int height, int previous) const;

private:
    static constexpr std::size_t kSamples = 8;
    static constexpr std::size_t kBins = 64;

    void fit();
    static std::size_t binOf(int row, int height);
    // What drawing row `row` of `height` costs: as a band last found it, else the fit's (or,
    // in the costly rows, their guess). False for a costly row of which nothing is known.
    bool rowCost(int row, int height, double& ms) const;

    struct Sample
    {
        double rows;
        double ms;
    };
    std::array<Sample, kSamples> m_samples{};
    std::size_t m_count = 0;
    std::size_t m_next = 0;
    // Per row of each of kBins parts of the height, -1 where no band has been, and the
    // picture (counted by its bands from the first row) whose band timed it.
    std::array<double, kBins> m_rowCost{};
    std::array<unsigned int, kBins> m_binPicture{};
    unsigned int m_picture = 0;
    // This picture's rows drawn so far: what they cost, what they cost the pictures before,
    // and the factor the older parts have been given for the difference.
    double m_drawnMs = 0.0;
    double m_earlierMs = 0.0;
    double m_earlierScale = 1.0;
    double m_fixedMs = 0.0;
    double m_perRowMs = 0.0;
    // The parts of the height the volume covers, and what an untimed row there costs at least.
    std::array<bool, kBins> m_costly{};
    double m_costlyGuessMs = 0.0;
};

} // namespace ozmGUI
