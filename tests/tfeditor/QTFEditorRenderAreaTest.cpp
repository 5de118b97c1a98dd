/*
 * Tests the 512 by 512 canvas by itself: its list of trapezoids, the signals it sends, its mouse
 * handling and the pixels it paints. Every test gets a newly shown canvas, drives it through calls
 * or simulated drags, and then looks at ids, signals or a grabbed image. Ids, list positions and
 * the active id are kept apart on purpose, since they stop matching after the first removal. The
 * painting tests compare single pixels with colours worked out by a small blending helper, and one
 * test passes the trapezoids on to the lookup table.
 */
#include "tfeditor/QTFEditorRenderArea.h"
#include "tfeditor/QTFEditTrapezoid.h"
#include "tfeditor/TFLookupTable.h"

#include <QDir>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

using ozmGUI::QTFEditorRenderArea;
using ozmGUI::QTFEditTrapezoid;

namespace {

// One drag on the canvas: press, moves, release.
void drag(QWidget* canvas, std::initializer_list<QPoint> path)
{
    // The path needs at least one point, as the first is read unconditionally. With just one, the
    // loop sends no move and the release follows at the same place.
    const QPoint* p = path.begin();
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, *p);
    for (++p; p != path.end(); ++p)
        QTest::mouseMove(canvas, *p);
    // Releases at the last point of the path, where the pointer already is.
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, *(path.end() - 1));
}

// Paints the widget into an image off screen. The fixed 32-bit format without alpha makes pixel()
// give plain colour values whatever the screen uses.
QImage render(QWidget* widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Compares channel by channel, limit included, so a tolerance of 0 asks for the exact colour. When
// negated, one channel outside the limit is enough.
bool near(QRgb got, QColor want, int tolerance)
{
    return std::abs(qRed(got) - want.red()) <= tolerance &&
           std::abs(qGreen(got) - want.green()) <= tolerance &&
           std::abs(qBlue(got) - want.blue()) <= tolerance;
}

QString rgb(QRgb c)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// `top` over `under`, as a source-over blend.
QColor over(QColor top, QColor under)
{
    // `under` has to be opaque, since its alpha is not read, and the result is opaque too. Adding
    // 0.5 rounds to the nearest integer. Red with alpha 120 over white keeps 135/255 of the white,
    // which gives (255, 135, 135). Several layers are nested from the bottom up.
    const double a = top.alpha() / 255.0;
    return QColor(int(top.red() * a + under.red() * (1 - a) + 0.5),
                  int(top.green() * a + under.green() * (1 - a) + 0.5),
                  int(top.blue() * a + under.blue() * (1 - a) + 0.5));
}

} // namespace

class QTFEditorRenderAreaTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTFEditorRenderArea> m_canvas;

private slots:
    void init()
    {
        m_canvas = std::make_unique<QTFEditorRenderArea>();
        // The canvas asks Qt to delete it on closing, but here the unique_ptr owns it; with both
        // in force it could be deleted twice.
        m_canvas->setAttribute(Qt::WA_DeleteOnClose, false);
        m_canvas->show();
        // Mouse events need a window that is up; if this fails, QtTest skips the test body.
        QVERIFY(QTest::qWaitForWindowExposed(m_canvas.get()));
    }

    void cleanup() { m_canvas.reset(); }

    void startsEmptyAndFixedSize()
    {
        QCOMPARE(m_canvas->size(), QSize(512, 512));
        // Equal minimum and maximum sizes keep a layout from stretching the canvas.
        QCOMPARE(m_canvas->minimumSize(), QSize(512, 512));
        QCOMPARE(m_canvas->maximumSize(), QSize(512, 512));
        QCOMPARE(m_canvas->activeId(), -1);
        QVERIFY(m_canvas->trapezoids().empty());
        // A second canvas is needed because init() has changed the attribute on the shared one.
        QTFEditorRenderArea fresh;
        QVERIFY(fresh.testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(fresh.autoFillBackground());
        QCOMPARE(fresh.backgroundRole(), QPalette::Base);
    }

    void idsGrowAndAreNeverReused()
    {
        QSignalSpy added(m_canvas.get(), SIGNAL(trapezoidAdded(int)));
        QSignalSpy removed(m_canvas.get(), SIGNAL(trapezoidRemoved(int)));
        QSignalSpy updated(m_canvas.get(), SIGNAL(trapezoidsUpdated()));
        for (int i = 0; i < 3; ++i)
            m_canvas->addTrapezoid();
        QCOMPARE(added.count(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(added[i][0].toInt(), i);
        QCOMPARE(updated.count(), 3);
        QCOMPARE(m_canvas->activeId(), 2);
        // A copy, so it stays a valid snapshot whatever happens to the canvas later.
        const std::vector<QTFEditTrapezoid*> list = m_canvas->trapezoids();
        QCOMPARE(list.size(), size_t(3));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(list[size_t(i)], m_canvas->trapezoid(i));

        // The QPointer must be null as soon as removeTrapezoid() returns, so the trapezoid has to
        // be deleted at once and not at some later event.
        QPointer<QTFEditTrapezoid> two = m_canvas->trapezoid(2);
        m_canvas->removeTrapezoid();
        QVERIFY(two.isNull());
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed[0][0].toInt(), 2);
        // Three additions and one removal, each with one update.
        QCOMPARE(updated.count(), 4);
        // The first trapezoid in the list becomes active, not the neighbour of the removed one,
        // which would be id 1.
        QCOMPARE(m_canvas->activeId(), 0);
        QCOMPARE(m_canvas->numTrapezoids(), 2);

        m_canvas->onTrapezoidActivated(1);
        m_canvas->removeTrapezoid();
        m_canvas->addTrapezoid();
        // Ids 1 and 2 are free again by now, yet the next id is 3, so an id kept by a receiver can
        // never come to mean another trapezoid.
        QCOMPARE(added.last()[0].toInt(), 3);
        const std::vector<QTFEditTrapezoid*>& after = m_canvas->trapezoids();
        QCOMPARE(after.size(), size_t(2));
        QCOMPARE(after[0], m_canvas->trapezoid(0));
        // From here on position and id differ: id 3 stands at index 1.
        QCOMPARE(after[1], m_canvas->trapezoid(3));
    }

    // Receivers of the add signals already see the new trapezoid, active.
    void addSignalsComeInOrderWithTheTrapezoidInPlace()
    {
        QStringList events;
        // The connections are direct, so the lambda runs during the emission and records the
        // canvas as a receiver would find it at that moment.
        connect(m_canvas.get(), &QTFEditorRenderArea::trapezoidAdded, this, [&](int id) {
            events << QStringLiteral("added %1 active %2 held %3")
                          .arg(id)
                          .arg(m_canvas->activeId())
                          .arg(m_canvas->trapezoid(id) != nullptr);
        });
        connect(m_canvas.get(), &QTFEditorRenderArea::trapezoidsUpdated, this,
                [&]() { events << QStringLiteral("updated"); });
        connect(m_canvas.get(), &QTFEditorRenderArea::trapezoidRemoved, this,
                [&](int id) { events << QStringLiteral("removed %1").arg(id); });
        m_canvas->addTrapezoid();
        m_canvas->removeTrapezoid();
        // The specific signal comes before the general update, for removal as for addition.
        QCOMPARE(events, QStringList({"added 0 active 0 held 1", "updated", "removed 0", "updated"}));
    }

    void removingTheLastLeavesNoneActive()
    {
        m_canvas->addTrapezoid();
        m_canvas->removeTrapezoid();
        QCOMPARE(m_canvas->activeId(), -1);
        QVERIFY(m_canvas->trapezoids().empty());
        // Mouse input finds nothing to forward to; the next addition is active again.
        drag(m_canvas.get(), {QPoint(256, 448), QPoint(300, 448)});
        m_canvas->addTrapezoid();
        // The id counter goes on even after the list has been emptied, so this one is 1 and not 0.
        QCOMPARE(m_canvas->activeId(), 1);
    }

    void removingAMissingIdStillReports()
    {
        m_canvas->addTrapezoid();
        // An id without a trapezoid is accepted as the active one.
        m_canvas->onTrapezoidActivated(7);
        QSignalSpy removed(m_canvas.get(), SIGNAL(trapezoidRemoved(int)));
        QSignalSpy updated(m_canvas.get(), SIGNAL(trapezoidsUpdated()));
        m_canvas->removeTrapezoid();
        QCOMPARE(removed.count(), 1);
        // The signal carries the id that was asked for, 7, although nothing was deleted.
        QCOMPARE(removed[0][0].toInt(), 7);
        QCOMPARE(updated.count(), 1);
        QVERIFY(m_canvas->trapezoid(0));
        // The existing trapezoid survives, and the active id falls back from 7 to the first one in
        // the list.
        QCOMPARE(m_canvas->activeId(), 0);
    }

    // Only the active trapezoid answers the mouse; an unknown id leaves none active.
    void mouseGoesToTheActiveTrapezoidOnly()
    {
        m_canvas->addTrapezoid();
        m_canvas->addTrapezoid();
        m_canvas->addTrapezoid();
        m_canvas->onTrapezoidActivated(1);
        m_canvas->removeTrapezoid(); // ids 0 and 2 left
        // Id 2 now stands at index 1, so a lookup by position instead of id would fail here.
        m_canvas->onTrapezoidActivated(2);
        drag(m_canvas.get(), {QPoint(256, 448), QPoint(286, 448)});
        // The drag by the centre handle moves the shape by 30, so its left foot goes from 102.4, a
        // fifth of the width, to 132.4. Id 0 lies in the same starting place under the pointer and
        // must not react.
        QCOMPARE(m_canvas->trapezoid(2)->points()[0].x(), 132.4);
        QCOMPARE(m_canvas->trapezoid(0)->points()[0].x(), 102.4);

        m_canvas->onTrapezoidActivated(5);
        // The unknown id is kept as it is, with no fallback to an existing trapezoid.
        QCOMPARE(m_canvas->activeId(), 5);
        QSignalSpy updated(m_canvas.get(), SIGNAL(trapezoidsUpdated()));
        drag(m_canvas.get(), {QPoint(256, 448), QPoint(226, 448)});
        QCOMPARE(updated.count(), 0);
        QCOMPARE(m_canvas->trapezoid(0)->points()[0].x(), 102.4);
        QCOMPARE(m_canvas->trapezoid(2)->points()[0].x(), 132.4);
        // The press must not have reached id 0 either, or it would have a handle selected.
        QCOMPARE(m_canvas->trapezoid(0)->selectedHandle(), int(QTFEditTrapezoid::NoHandle));

        m_canvas->onTrapezoidActivated(0);
        drag(m_canvas.get(), {QPoint(256, 448), QPoint(226, 448)});
        // One update for the complete drag; the left foot ends 30 pixels further left, at 72.4.
        QCOMPARE(updated.count(), 1);
        QCOMPARE(m_canvas->trapezoid(0)->points()[0].x(), 72.4);
    }

    void colourGoesToTheActiveTrapezoid()
    {
        m_canvas->addTrapezoid();
        m_canvas->addTrapezoid();
        QSignalSpy updated(m_canvas.get(), SIGNAL(trapezoidsUpdated()));
        m_canvas->setActiveTrapezoidColor(QColor(1, 2, 3));
        QCOMPARE(m_canvas->trapezoid(1)->color(), QColor(1, 2, 3));
        QCOMPARE(m_canvas->trapezoid(0)->color(), QColor(230, 230, 230));
        QCOMPARE(updated.count(), 1);
        // trapezoidColor() hands out a pointer that is null for an unknown id, so dereferencing it
        // relies on id 1 being there.
        QCOMPARE(*m_canvas->trapezoidColor(1), QColor(1, 2, 3));
        QCOMPARE(m_canvas->trapezoidColor(9), nullptr);

        // With no trapezoid behind the active id the colour goes nowhere, and no update may be
        // sent.
        m_canvas->onTrapezoidActivated(9);
        m_canvas->setActiveTrapezoidColor(QColor(4, 5, 6));
        QCOMPARE(updated.count(), 1);
    }

    void histogramSetters()
    {
        std::vector<float> bins(512, 10.0f);
        m_canvas->setHistogram(bins.data(), 300.0f, 200);
        QCOMPARE(m_canvas->histogram(), bins.data());
        // Null does not clear a histogram that is already set; the earlier pointer stays in place.
        // The size arguments of both calls leave the canvas at 512 by 512.
        m_canvas->setHistogram(nullptr, 100.0f, 5);
        QCOMPARE(m_canvas->histogram(), bins.data());
        QCOMPARE(m_canvas->size(), QSize(512, 512));
        m_canvas->setHistogramScale(-3.5f);
        // The scale is stored as given, without clamping, negative values included.
        QCOMPARE(m_canvas->histogramScale(), -3.5f);
    }

    void destroyingTheCanvasDeletesItsTrapezoids()
    {
        m_canvas->addTrapezoid();
        m_canvas->addTrapezoid();
        QPointer<QTFEditTrapezoid> a = m_canvas->trapezoid(0);
        QPointer<QTFEditTrapezoid> b = m_canvas->trapezoid(1);
        // Destroys the canvas inside the test; the reset in cleanup() then finds an empty pointer
        // and does nothing.
        m_canvas.reset();
        QVERIFY(a.isNull());
        QVERIFY(b.isNull());
    }

    // What the main window hands to the table: the canvas's trapezoids as they are.
    void trapezoidListFeedsTheTable()
    {
        m_canvas->addTrapezoid();
        TFLookupTable table;
        table.resize(float(m_canvas->width()), float(m_canvas->height()));
        QVERIFY(table.rasterize(m_canvas->trapezoids()));
        // Four bytes per entry, so 4 * i + c is channel c of entry i, with red at 0 and opacity at
        // 3.
        const unsigned char* e = table.data();
        // The trapezoid starts at x 102.4: entry 101 lies outside and stays 0, while entry 102
        // already has the red of the 230 grey.
        QCOMPARE(int(e[4 * 101 + 0]), 0);
        QCOMPARE(int(e[4 * 102 + 0]), 230);
        QCOMPARE(int(e[4 * 150 + 3]), 29);
        // On the flat part the shape reaches from y 512 up to y 384, 128 of 512 rows or a quarter.
        // A quarter of 255 is 63.75, cut to 63. The entries at 150 and 350 lie on the slopes and
        // are lower.
        QCOMPARE(int(e[4 * 250 + 3]), 63);
        QCOMPARE(int(e[4 * 350 + 3]), 36);

        // Lift the top to y 0 with the mouse: full opacity on the flat part.
        drag(m_canvas.get(), {QPoint(256, 384), QPoint(256, 1)});
        // A second drag, by the left top corner, brings the top from y 1 to the very edge.
        drag(m_canvas.get(), {QPoint(205, 1), QPoint(205, 0)});
        // The table does not follow the canvas by itself and has to be filled again. `e` is read
        // once more below, before release() is called.
        QVERIFY(table.rasterize(m_canvas->trapezoids()));
        QCOMPARE(int(e[4 * 250 + 3]), 255);
        table.release();
    }

    void histogramSilhouette_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<float>("scale");
        QTest::addColumn<int>("firstBlackRow");
        // The expected row is 512 less the whole part of value times scale, and at least 0: 100.7
        // gives 512 - 100 = 412, and 400 at scale 5 gives 2000, far past the top, so 0.
        QTest::newRow("256 at scale 1") << 256.0f << 1.0f << 256;
        QTest::newRow("256 at scale 2") << 256.0f << 2.0f << 0;
        QTest::newRow("100.7 truncates to 100") << 100.7f << 1.0f << 412;
        QTest::newRow("past the top is clipped") << 400.0f << 5.0f << 0;
    }

    // A flat histogram: white above the outline, black below it, across the columns.
    void histogramSilhouette()
    {
        QFETCH(float, value);
        QFETCH(float, scale);
        QFETCH(int, firstBlackRow);
        std::vector<float> bins(512, value);
        m_canvas->setDefaultColor(QColor()); // the histogram alone
        m_canvas->setHistogram(bins.data(), 512.0f, 512);
        m_canvas->setHistogramScale(scale);
        const QImage image = render(m_canvas.get());
        const QColor base = m_canvas->palette().color(QPalette::Base);
        for (int x : {5, 100, 300, 505}) {
            // A bar that reaches the top row leaves nothing above it to look at.
            if (firstBlackRow > 1) {
                // Two rows above and, further down, one row below the edge, so the edge rows
                // themselves are not judged.
                const QRgb above = image.pixel(x, firstBlackRow - 2);
                QVERIFY2(near(above, base, 0), qPrintable(QStringLiteral("x %1: %2").arg(x).arg(rgb(above))));
            }
            // Just under the edge, halfway down and near the bottom; for 412 these are rows 413,
            // 462 and 510.
            for (int y : {firstBlackRow + 1, (firstBlackRow + 512) / 2, 510}) {
                const QRgb below = image.pixel(x, y);
                QVERIFY2(near(below, Qt::black, 0),
                         qPrintable(QStringLiteral("(%1, %2): %3").arg(x).arg(y).arg(rgb(below))));
            }
        }
    }

    // Bars of 1/100 of the canvas height: 5 pixels on the linear scale, half the canvas on the
    // logarithmic one (four decades); empty bins stay empty on both.
    void logScaleHistogram()
    {
        // An invalid colour switches the default function off, leaving just the histogram in the
        // picture.
        m_canvas->setDefaultColor(QColor());
        std::vector<float> bins(512, 5.12f);
        // The last 112 bins are empty, to see what the logarithmic scale makes of zero.
        for (int i = 400; i < 512; ++i)
            bins[size_t(i)] = 0.0f;
        m_canvas->setHistogram(bins.data(), 512.0f, 512);
        QImage image = render(m_canvas.get());
        // On the linear scale the bar covers about the five lowest rows, so 510 is black and 504
        // is not.
        QVERIFY(near(image.pixel(100, 510), Qt::black, 0));
        QVERIFY(!near(image.pixel(100, 504), Qt::black, 60));
        QVERIFY(!near(image.pixel(100, 300), Qt::black, 60));
        m_canvas->setLogScale(true);
        QVERIFY(m_canvas->isLogScale());
        image = render(m_canvas.get());
        // 1/100 is two of four decades below full height, so the bar reaches half way up, to about
        // row 256. Row 300 is inside it and row 200 above.
        QVERIFY(near(image.pixel(100, 300), Qt::black, 0));
        QVERIFY(!near(image.pixel(100, 200), Qt::black, 60));
        QVERIFY(!near(image.pixel(450, 505), Qt::black, 60));
    }

    void combedHistogram_data()
    {
        QTest::addColumn<int>("period");
        // Tells whether the empty bins between the populated ones are expected to be bridged.
        QTest::addColumn<bool>("filled");
        // 8-bit data over 512 bins: every other bin; 100 values: four of five bins empty.
        QTest::newRow("every other bin") << 2 << true;
        QTest::newRow("one bin in five") << 5 << true;
        // A sparse histogram of few values far apart is drawn as it is.
        QTest::newRow("one bin in sixteen") << 16 << false;
    }

    // Quantised data reach only some bins; the empty ones between are no gaps in the data.
    void combedHistogram()
    {
        QFETCH(int, period);
        QFETCH(bool, filled);
        std::vector<float> bins(512, 0.0f);
        // Heights run from 200 to 206, so neighbours differ and a bridged bin can be checked
        // against both of them.
        for (int i = 0; i < 512; i += period)
            bins[size_t(i)] = 200.0f + float(i % 7);
        m_canvas->setHistogram(bins.data(), 512.0f, 512);
        const std::vector<float> shown = m_canvas->displayedHistogram();
        QCOMPARE(int(shown.size()), 512);
        // Stops one period before the end, so that a populated bin always exists on the right of
        // the one being checked.
        for (int i = 0; i < 512 - period; ++i) {
            if (i % period == 0) {
                QCOMPARE(shown[size_t(i)], bins[size_t(i)]);
            } else if (filled) {
                // Between its neighbours.
                const float a = bins[size_t(i - i % period)], b = bins[size_t(i - i % period + period)];
                // With period 5, bin 7 lies between bins 5 and 10, which hold 205 and 203, so the
                // value shown must be from 203 to 205.
                QVERIFY(shown[size_t(i)] >= std::min(a, b) && shown[size_t(i)] <= std::max(a, b));
            } else {
                QCOMPARE(shown[size_t(i)], 0.0f);
            }
        }
        m_canvas->setDefaultColor(QColor());
        const QImage image = render(m_canvas.get());
        // Column 101 is an empty bin for each of the three periods, so it is black just when the
        // gaps are bridged. Row 400 is well inside a bar of 200, which begins at row 312.
        QCOMPARE(near(image.pixel(101, 400), Qt::black, 0), filled || 101 % period == 0);
    }

    // Real gaps in continuous data (a few empty bins) are kept.
    void isolatedGapsStay()
    {
        std::vector<float> bins(512, 150.0f);
        // Bins 50 and 51 form a gap of two, the others are single. They lie in otherwise
        // continuous data, so none of them may be bridged.
        for (int i : {50, 51, 200, 333})
            bins[size_t(i)] = 0.0f;
        m_canvas->setHistogram(bins.data(), 512.0f, 512);
        const std::vector<float> shown = m_canvas->displayedHistogram();
        for (int i : {50, 51, 200, 333})
            QCOMPARE(shown[size_t(i)], 0.0f);
    }

    // With no trapezoid the canvas shows the scene's default function in its colour; the
    // first trapezoid takes its place.
    void defaultFunctionUntilTheFirstTrapezoid()
    {
        m_canvas->setDefaultColor(QColor(40, 230, 70));
        QImage image = render(m_canvas.get());
        const QColor base = m_canvas->palette().color(QPalette::Base);
        const QRgb middle = image.pixel(256, 300);
        // The shape and shading of the default function are left open; green must merely stand out
        // and the pixel must differ from the background.
        QVERIFY2(qGreen(middle) > qRed(middle) + 20 && !near(middle, base, 5), qPrintable(rgb(middle)));
        m_canvas->addTrapezoid();
        image = render(m_canvas.get());
        // A new trapezoid has its top at y 384 and no histogram is set, so row 100 has to be bare
        // background.
        QVERIFY(near(image.pixel(256, 100), base, 0));
    }

    void noHistogramPaintsOnlyTheBackground()
    {
        m_canvas->setDefaultColor(QColor());
        const QImage image = render(m_canvas.get());
        const QColor base = m_canvas->palette().color(QPalette::Base);
        // Steps of 37 and 41 spread 14 by 13 probes over the canvas without testing each pixel.
        for (int y = 0; y < 512; y += 37)
            for (int x = 0; x < 512; x += 41)
                QVERIFY(near(image.pixel(x, y), base, 0));
    }

    // Histogram and two trapezoids, checked pixel by pixel at chosen places.
    void paintsHistogramTrapezoidsAndHandles()
    {
        // Only the 64 leftmost columns are filled, up to row 112, which keeps the histogram clear
        // of both trapezoids.
        std::vector<float> bins(512, 0.0f);
        for (int i = 0; i < 64; ++i)
            bins[size_t(i)] = 400.0f;
        m_canvas->setHistogram(bins.data(), 512.0f, 512);

        m_canvas->addTrapezoid(); // id 0, narrowed to the left and coloured red
        m_canvas->setActiveTrapezoidColor(QColor(255, 0, 0));
        // The right corners come in to 230 and 260, which leaves white between this shape and the
        // blue one starting at 300.
        drag(m_canvas.get(), {QPoint(307, 384), QPoint(230, 384)});
        drag(m_canvas.get(), {QPoint(410, 512), QPoint(260, 512)});

        m_canvas->addTrapezoid(); // id 1, moved to the right, lifted and coloured blue
        m_canvas->setActiveTrapezoidColor(QColor(0, 0, 255));
        // A dragged corner lands on the pointer itself: it starts at 409.6, is grabbed at 410 and
        // ends at exactly 480, not at 479.6. The right corners go first, because the left top
        // corner is headed for 330, past the starting place of the right one at 307.
        drag(m_canvas.get(), {QPoint(410, 512), QPoint(480, 512)});
        drag(m_canvas.get(), {QPoint(307, 384), QPoint(460, 384)});
        drag(m_canvas.get(), {QPoint(205, 384), QPoint(330, 384)});
        drag(m_canvas.get(), {QPoint(102, 512), QPoint(300, 512)});
        // Lifts the whole top by its edge handle, which sits midway between 330 and 460, at 395.
        drag(m_canvas.get(), {QPoint(395, 384), QPoint(395, 200)});
        const QPolygonF blue = m_canvas->trapezoid(1)->points();
        // Points run from the left foot over the two top corners to the right foot.
        QCOMPARE(blue, QPolygonF() << QPointF(300, 512) << QPointF(330, 200) << QPointF(460, 200)
                                   << QPointF(480, 512));

        const QImage image = render(m_canvas.get());
        const QString out = qEnvironmentVariable("VELK_BINARY_DIR");
        if (!out.isEmpty()) image.save(QDir(out).filePath(QStringLiteral("tests/tfeditor_canvas.png")));

        const QColor white = m_canvas->palette().color(QPalette::Base);
        // The expected colours are blends over the background, so the probes hold only with a
        // white base.
        QCOMPARE(white, QColor(Qt::white));
        struct Probe
        {
            QPoint at;
            QColor want;
            const char* what;
        };
        // Handles are as translucent as the fills, so what lies beneath them counts. The corner
        // and top edge handles are probed a few rows above y 200, over plain white, and the centre
        // handle needs two nested blends.
        const Probe probes[] = {
            {{30, 300}, Qt::black, "histogram"},
            {{30, 100}, white, "above the histogram"},
            {{170, 470}, over(QColor(255, 0, 0, 120), white), "red fill"},
            {{400, 300}, over(QColor(0, 0, 255, 120), white), "blue fill"},
            {{330, 194}, over(QColor(200, 200, 220, 120), white), "corner handle"},
            {{385, 360},
             over(QColor(200, 220, 200, 120), over(QColor(0, 0, 255, 120), white)),
             "centre handle on the blue fill"},
            {{395, 195}, over(QColor(200, 220, 200, 120), white), "top edge handle"},
            {{250, 300}, white, "between the trapezoids"},
        };
        for (const Probe& p : probes) {
            const QRgb got = image.pixel(p.at);
            // A tolerance of 2 allows for different rounding in the painter and in over().
            QVERIFY2(near(got, p.want, 2), qPrintable(QStringLiteral("%1 at (%2, %3): got %4, want %5")
                                                          .arg(p.what)
                                                          .arg(p.at.x())
                                                          .arg(p.at.y())
                                                          .arg(rgb(got), rgb(p.want.rgb()))));
        }

        // A handle being dragged is highlighted.
        QTest::mousePress(m_canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(330, 200));
        // Grabbed between press and release, since the highlight lasts only while the handle is
        // held.
        const QImage pressed = render(m_canvas.get());
        QTest::mouseRelease(m_canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(330, 200));
        // The same pixel as the corner probe above, now with the red and blue parts of the handle
        // colour swapped.
        QVERIFY(near(pressed.pixel(330, 194), over(QColor(220, 200, 200, 120), white), 2));
    }
};

// Supplies main() with its own QApplication; one test class is all it has to run. The moc output
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(QTFEditorRenderAreaTest)
#include "QTFEditorRenderAreaTest.moc"
