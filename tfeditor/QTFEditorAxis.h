#pragma once

#include <QWidget>

#include <vector>

namespace ozmGUI {

// A scale beside the canvas: the data values under it (horizontal) or the opacity at its side
// (vertical). It spans exactly the canvas's length, so a tick sits at the column or row of its
// value; its thickness follows the font.
class QTFEditorAxis : public QWidget
{
    Q_OBJECT

public:
    QTFEditorAxis(Qt::Orientation orientation, int length, QWidget* parent = nullptr);

    void setRange(double min, double max);
    double minimum() const { return m_dMin; }
    double maximum() const { return m_dMax; }
    // Values with a tick: round numbers (1, 2 or 5 times a power of ten) inside the range.
    std::vector<double> ticks() const;
    static QString label(double value, double step);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;

private:
    double step() const;
    // The step as mantissa (1, 2 or 5) and power of ten.
    double stepParts(int& exponent) const;
    int thickness() const;

    Qt::Orientation m_orientation;
    int m_iLength;
    double m_dMin;
    double m_dMax;
};

} // namespace ozmGUI
