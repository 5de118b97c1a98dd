/*
 * Drives a trapezoid editor widget with simulated mouse input and compares the resulting four
 * corners with worked coordinates. Each test starts from a fresh, shown canvas holding one
 * trapezoid. Presses, moves and releases go to the canvas, and the outcome is read back from the
 * trapezoid through its corners, edge centres, selected handle and signals. Table-driven tests fix
 * the hit distances and the drag limits one case at a time, and a seeded random run then checks
 * that the shape rules survive long mixtures of drags. The canvas has to be repainted between a
 * change of shape and the next hit test, because the centre handle takes its place from the last
 * draw.
 */
#include "tfeditor/QTFEditTrapezoid.h"
#include "tfeditor/QTFEditorRenderArea.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

using ozmGUI::QTFEditorRenderArea;
using ozmGUI::QTFEditTrapezoid;

// Lets a list of points travel through QVariant, which addColumn and QFETCH rely on. It has to
// stand at global scope and ahead of the first use of the type as a test column.
Q_DECLARE_METATYPE(QList<QPoint>)

namespace {

// Corner order used throughout: 0 left foot, 1 top left, 2 top right, 3 right foot. On a 512 x 512
// canvas the x values are 0.2, 0.4, 0.6 and 0.8 of the width. y grows downwards, so the feet at
// 512 lie on the bottom edge.
const QPolygonF kDefaultCorners = QPolygonF() << QPointF(102.4, 512) << QPointF(204.8, 384)
                                              << QPointF(307.2, 384) << QPointF(409.6, 512);

QString describe(const QPolygonF& p)
{
    QStringList parts;
    for (const QPointF& c : p)
        parts << QStringLiteral("(%1, %2)").arg(c.x()).arg(c.y());
    return parts.join(QLatin1Char(' '));
}

bool sameCorners(const QPolygonF& a, const QPolygonF& b)
{
    // Comparing sizes first keeps the index into b within range.
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i) {
        // The tolerance absorbs rounding in sums such as 409.6 + 103; it is far below the 0.2 to
        // 0.6 pixel differences that the limit cases tell apart.
        if (std::abs(a[i].x() - b[i].x()) > 1e-9 || std::abs(a[i].y() - b[i].y()) > 1e-9) return false;
    }
    return true;
}

} // namespace

class QTFEditTrapezoidTest : public QObject
{
    Q_OBJECT

private:
    // Owns the canvas, and through Qt's parent-child ownership the trapezoid too, so m_trapezoid
    // is a borrowed pointer that is valid only while the canvas lives.
    std::unique_ptr<QTFEditorRenderArea> m_canvas;
    QTFEditTrapezoid* m_trapezoid = nullptr;

    // A press at the first point, moves through the others, a release at the last.
    void drag(const QList<QPoint>& path)
    {
        // The path must hold at least one point. With exactly one, this is a press and a release
        // on the same spot with no move between.
        QTest::mousePress(m_canvas.get(), Qt::LeftButton, Qt::NoModifier, path.first());
        for (int i = 1; i < path.size(); ++i)
            QTest::mouseMove(m_canvas.get(), path[i]);
        // The loop has already moved to the last point, so the release happens where the pointer
        // is and adds no motion of its own.
        QTest::mouseRelease(m_canvas.get(), Qt::LeftButton, Qt::NoModifier, path.last());
        m_canvas->repaint();
    }

private slots:
    void init()
    {
        m_canvas = std::make_unique<QTFEditorRenderArea>();
        // The unique_ptr alone decides the canvas's lifetime; if closing the window deleted it as
        // well, it would be destroyed twice.
        m_canvas->setAttribute(Qt::WA_DeleteOnClose, false);
        m_canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_canvas.get()));
        m_canvas->addTrapezoid();
        m_trapezoid = m_canvas->trapezoid(0);
        QVERIFY(m_trapezoid);
        // Gives the centre handle its position before the first hit test or press of a test.
        m_canvas->repaint();
    }

    void cleanup()
    {
        m_canvas.reset();
        m_trapezoid = nullptr;
    }

    void newTrapezoidHasTheDefaultShape()
    {
        // The literal coordinates in these tests assume this size: W and H in the case names both
        // stand for 512.
        QCOMPARE(m_canvas->size(), QSize(512, 512));
        QVERIFY2(sameCorners(m_trapezoid->points(), kDefaultCorners),
                 qPrintable(describe(m_trapezoid->points())));
        // Each edge centre is the midpoint of two neighbouring corners, for example (102.4 +
        // 204.8) / 2 = 153.6 and (512 + 384) / 2 = 448.
        QVERIFY(sameCorners(m_trapezoid->edgeCenters(),
                            QPolygonF() << QPointF(153.6, 448) << QPointF(256, 384) << QPointF(358.4, 448)));
        QCOMPARE(m_trapezoid->color(), QColor(230, 230, 230, 255));
        QCOMPARE(m_trapezoid->selectedHandle(), int(QTFEditTrapezoid::NoHandle));
        QVERIFY(!m_trapezoid->isVisible());
        QCOMPARE(m_trapezoid->parentWidget(), m_canvas.get());
    }

    // Hit testing alone, on the default shape.
    void handleAt_data()
    {
        QTest::addColumn<QPointF>("pos");
        // Results 0 to 3 are corner indices, -1 to -3 the left, top and right edge centres, -4 the
        // centre and -5 no handle.
        QTest::addColumn<int>("handle");
        QTest::newRow("on the left foot") << QPointF(102.4, 512) << 0;
        QTest::newRow("14.9 from the right foot") << QPointF(409.6 + 14.9, 512) << 3;
        // The reach of a corner is exclusive: 14.9 away still hits, 15 away does not.
        QTest::newRow("15 from the right foot") << QPointF(409.6 + 15, 512) << -5;
        QTest::newRow("near the top left") << QPointF(200, 373) << 1;
        QTest::newRow("near the left edge") << QPointF(153.6, 460) << -1;
        QTest::newRow("on the top edge") << QPointF(256, 380) << -2;
        QTest::newRow("near the right edge") << QPointF(370, 448) << -3;
        // The centre lies at the mean of the corners, (256, 448). These two cases place its reach
        // between 18 and 20, wider than that of a corner.
        QTest::newRow("18 below the centre") << QPointF(256, 466) << -4;
        QTest::newRow("20 below the centre") << QPointF(256, 468) << -5;
        QTest::newRow("far away") << QPointF(30, 30) << -5;
    }

    void handleAt()
    {
        QFETCH(QPointF, pos);
        QFETCH(int, handle);
        QCOMPARE(m_trapezoid->handleAt(pos), handle);
    }

    // Corners win over edges, and the lower index over a nearer higher one.
    void cornersWinAndLowerIndexWins()
    {
        // The corners end at 204.8 and 225, close enough for the reaches of both corners and of
        // the top edge centre to overlap.
        drag({QPoint(307, 384), QPoint(225, 384)}); // top right to 225: gap 20
        QCOMPARE(m_trapezoid->points()[2], QPointF(225, 384));
        const QPointF edge = m_trapezoid->edgeCenters()[1]; // (214.9, 384)
        // Confirms the premise: at x 210 the edge centre is 4.9 away and corner 1 is 5.2, so
        // picking by distance alone would choose the edge.
        QVERIFY(QLineF(QPointF(210, 384), edge).length() <
                QLineF(QPointF(210, 384), QPointF(204.8, 384)).length());
        QCOMPARE(m_trapezoid->handleAt(QPointF(210, 384)), 1);
        // 10.2 from corner 1, 10 from corner 2.
        QCOMPARE(m_trapezoid->handleAt(QPointF(215, 384)), 1);
    }

    void pressPicksAndMovesACorner()
    {
        QTest::mousePress(m_canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 373));
        QCOMPARE(m_trapezoid->selectedHandle(), 1);
        // The press alone already snaps the corner to the pointer, about 12 pixels from where it
        // was. The other top corner takes over the new y, which keeps the top level.
        QCOMPARE(m_trapezoid->points()[1], QPointF(200, 373));
        QCOMPARE(m_trapezoid->points()[2], QPointF(307.2, 373));
        QTest::mouseRelease(m_canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 373));
        QCOMPARE(m_trapezoid->selectedHandle(), int(QTFEditTrapezoid::NoHandle));

        QTest::mousePress(m_canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(95, 503));
        QCOMPARE(m_trapezoid->selectedHandle(), 0);
        // A foot takes only the pointer's x; its y stays on the bottom edge although the press was
        // at 503.
        QCOMPARE(m_trapezoid->points()[0], QPointF(95, 512));
        QTest::mouseRelease(m_canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(95, 503));
    }

    // Whole drags with real mouse paths; the expected corners after the release.
    void dragLimits_data()
    {
        QTest::addColumn<QList<QPoint>>("path");
        QTest::addColumn<QPolygonF>("corners");
        const QPolygonF d = kDefaultCorners;
        // Expected shape when the whole trapezoid moves: each corner gets the same horizontal
        // shift.
        auto shifted = [&](double dx) {
            QPolygonF p = d;
            for (QPointF& c : p)
                c.rx() += dx;
            return p;
        };
        // Expected shape when one corner changes, or two when j is given. Top corners share their
        // y, so a vertical move has to name both.
        auto with = [&](int i, QPointF c, int j = -1, QPointF cj = QPointF()) {
            QPolygonF p = d;
            p[i] = c;
            if (j >= 0) p[j] = cj;
            return p;
        };

        QTest::newRow("whole moves horizontally only")
            << QList<QPoint>{{256, 448}, {276, 400}} << shifted(20);
        // The limit tests the truncated x: 409.6 + 103 = 512.6 truncates to 512 and is allowed,
        // while a shift of 104 would give 513.
        QTest::newRow("whole up to a truncated x of W")
            << QList<QPoint>{{256, 448}, {359, 448}} << shifted(103);
        QTest::newRow("whole past W stops at the limit")
            << QList<QPoint>{{256, 448}, {400, 448}} << shifted(103);
        // Truncation goes towards zero: 102.4 - 103 = -0.6 becomes 0 and passes, whereas -1.6
        // becomes -1 and is held back.
        QTest::newRow("whole to x -0.6 truncates to 0 and is allowed")
            << QList<QPoint>{{256, 448}, {153, 448}} << shifted(-103);
        QTest::newRow("whole to x -1.6 stops at -0.6")
            << QList<QPoint>{{256, 448}, {152, 448}} << shifted(-103);
        // What the limit held back is not lost: the handle stays where the pointer left it
        // until the pointer comes back to it, and then follows again.
        QTest::newRow("back from beyond the limit, the handle waits for the pointer")
            << QList<QPoint>{{256, 448}, {400, 448}, {365, 448}} << shifted(103);
        // The handle was left at 256 + 103 = 359. At 365 the pointer is still beyond it, at 349 it
        // has come back past it, so the shift is 349 - 256 = 93.
        QTest::newRow("and follows once the pointer is back over it")
            << QList<QPoint>{{256, 448}, {400, 448}, {349, 448}} << shifted(93);
        QTest::newRow("a quick drag in one step goes all the way")
            << QList<QPoint>{{256, 448}, {356, 448}} << shifted(100);

        QTest::newRow("top left 11 (truncated) from top right")
            << QList<QPoint>{{205, 384}, {296, 384}} << with(1, {296, 384});
        // The gap 307.2 - 297 = 10.2 truncates to 10, which is too small, so the corner is put at
        // 307.2 - 11 = 296.2.
        QTest::newRow("top left 10 (truncated) from top right stops 11 before it")
            << QList<QPoint>{{205, 384}, {297, 384}} << with(1, {296.2, 384});
        // The limits on x and y act separately: x is held at 296.2 while y still follows the
        // pointer to 380.
        QTest::newRow("top left past top right stops 11 before it")
            << QList<QPoint>{{205, 384}, {330, 380}} << with(1, {296.2, 380}, 2, {307.2, 380});
        QTest::newRow("top corner to y 0")
            << QList<QPoint>{{205, 384}, {205, 0}} << with(1, {205, 0}, 2, {307.2, 0});
        QTest::newRow("top corner to y H + 1")
            << QList<QPoint>{{307, 384}, {307, 513}} << with(2, {307, 513}, 1, {204.8, 513});
        QTest::newRow("top corner to y H + 2 stops at H + 1")
            << QList<QPoint>{{307, 384}, {307, 514}} << with(2, {307, 513}, 1, {204.8, 513});
        QTest::newRow("top corner above the canvas stops at 0")
            << QList<QPoint>{{307, 384}, {307, -1}} << with(2, {307, 0}, 1, {204.8, 0});

        // The top edge has a tighter vertical range than a top corner: 1 to H here, against 0 to H
        // + 1 above.
        QTest::newRow("top edge to a truncated y of 1")
            << QList<QPoint>{{256, 384}, {256, 1}} << with(1, {204.8, 1}, 2, {307.2, 1});
        QTest::newRow("top edge to y 0 stops at 1")
            << QList<QPoint>{{256, 384}, {256, 0}} << with(1, {204.8, 1}, 2, {307.2, 1});
        QTest::newRow("top edge to y H")
            << QList<QPoint>{{256, 384}, {256, 512}} << with(1, {204.8, 512}, 2, {307.2, 512});
        QTest::newRow("top edge to y H + 1 stops at H")
            << QList<QPoint>{{256, 384}, {256, 513}} << with(1, {204.8, 512}, 2, {307.2, 512});
        QTest::newRow("top edge ignores horizontal motion")
            << QList<QPoint>{{256, 384}, {300, 380}} << with(1, {204.8, 380}, 2, {307.2, 380});

        QTest::newRow("left foot up to the top left")
            << QList<QPoint>{{102, 512}, {204, 500}} << with(0, {204, 512});
        // A foot may come to stand exactly under its top corner but not pass it, so a vertical
        // side is allowed.
        QTest::newRow("left foot past the top left stops under it")
            << QList<QPoint>{{102, 512}, {260, 512}} << with(0, {204.8, 512});
        QTest::newRow("left foot to x 0") << QList<QPoint>{{102, 512}, {0, 512}} << with(0, {0, 512});
        QTest::newRow("left foot to x -1 stops at 0")
            << QList<QPoint>{{102, 512}, {-1, 512}} << with(0, {0, 512});
        QTest::newRow("right foot to x W") << QList<QPoint>{{410, 512}, {512, 512}} << with(3, {512, 512});
        QTest::newRow("right foot past W stops at W")
            << QList<QPoint>{{410, 512}, {600, 512}} << with(3, {512, 512});

        // An edge moves by the pointer's travel since the press rather than jumping to the
        // pointer: 154 to 52 is -102, which takes the foot from 102.4 to 0.4.
        QPolygonF left = d;
        left[0].rx() -= 102;
        left[1].rx() -= 102;
        QTest::newRow("left edge to x 0.4") << QList<QPoint>{{154, 448}, {52, 448}} << left;
        QTest::newRow("left edge below x 0 stops at 0.4") << QList<QPoint>{{154, 448}, {20, 448}} << left;
        QPolygonF leftRight = d;
        leftRight[0].rx() += 102;
        leftRight[1].rx() += 102;
        // Moving the edge does not apply the 11 pixel gap of a corner drag: 204.8 + 102 = 306.8
        // ends only 0.4 before the top right.
        QTest::newRow("left edge up to just before the top right, ignoring the gap")
            << QList<QPoint>{{154, 448}, {256, 448}} << leftRight;
        // A travel of 103 would put the top left at 307.8, past 307.2, so the edge stops at a
        // shift of 102.
        QTest::newRow("left edge onto the top right stops just before it")
            << QList<QPoint>{{153, 448}, {256, 448}} << leftRight;
        QPolygonF right = d;
        right[2].rx() += 102;
        right[3].rx() += 102;
        QTest::newRow("right edge to x 511.6") << QList<QPoint>{{358, 448}, {460, 448}} << right;
        // Here 511.6 is the last position; one more pixel gives 512.6, which a move of the whole
        // trapezoid accepts but an edge move does not.
        QTest::newRow("right edge past W stops at 511.6") << QList<QPoint>{{358, 448}, {500, 448}} << right;
    }

    void dragLimits()
    {
        QFETCH(QList<QPoint>, path);
        QFETCH(QPolygonF, corners);
        drag(path);
        QVERIFY2(
            sameCorners(m_trapezoid->points(), corners),
            qPrintable(
                QStringLiteral("got %1, want %2").arg(describe(m_trapezoid->points()), describe(corners))));
    }

    void releaseAlwaysAnnouncesTheChange()
    {
        QSignalSpy points(m_trapezoid, SIGNAL(pointsChanged()));
        QSignalSpy updated(m_canvas.get(), SIGNAL(trapezoidsUpdated()));
        // A press and release far from the handles still emits both signals once, although the
        // corners stay as they were.
        drag({QPoint(30, 30)}); // nothing picked
        QCOMPARE(points.count(), 1);
        QCOMPARE(updated.count(), 1);
        QVERIFY(sameCorners(m_trapezoid->points(), kDefaultCorners));

        // Moving announces nothing until the release.
        QTest::mousePress(m_canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(256, 448));
        QTest::mouseMove(m_canvas.get(), QPoint(266, 448));
        QCOMPARE(points.count(), 1);
        QTest::mouseRelease(m_canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(266, 448));
        QCOMPARE(points.count(), 2);
    }

    // Trapezoids added before the canvas is shown, or kept while it is hidden and shown again,
    // stay hidden: a visible child would take the canvas's clicks in its own rectangle.
    void staysHiddenWhenTheCanvasIsShown()
    {
        QTFEditorRenderArea canvas;
        canvas.setAttribute(Qt::WA_DeleteOnClose, false);
        canvas.addTrapezoid();
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        canvas.addTrapezoid();
        canvas.hide();
        canvas.show();
        QVERIFY(!canvas.trapezoid(0)->isVisible());
        QVERIFY(!canvas.trapezoid(1)->isVisible());
        // childAt reports only visible children, so null means a click here reaches the canvas
        // itself.
        QCOMPARE(canvas.childAt(QPoint(5, 5)), nullptr);
    }

    void setColorAlwaysEmits()
    {
        QSignalSpy spy(m_trapezoid, SIGNAL(colorChanged()));
        m_trapezoid->setColor(QColor(10, 20, 30));
        // Setting the same colour again is deliberate: the signal counts calls, not changes.
        m_trapezoid->setColor(QColor(10, 20, 30));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(m_trapezoid->color(), QColor(10, 20, 30));
    }

    // The centre handle is where it was last drawn.
    void centreHandleFollowsTheLastDraw()
    {
        drag({QPoint(256, 448), QPoint(306, 448)});
        QCOMPARE(m_trapezoid->handleAt(QPointF(306, 448)), -4);
        // This point is 12 from the old centre, within its reach, so a miss shows that the handle
        // has left that place.
        QCOMPARE(m_trapezoid->handleAt(QPointF(256, 460)), -5);
    }

    // Random drags from random handles; the shape invariants hold after every event.
    void randomDragsKeepTheInvariants()
    {
        // A fixed seed gives the same sequence of drags in each run, so a failing step can be
        // repeated.
        QRandomGenerator rng(4711);
        const double w = m_canvas->width();
        const double h = m_canvas->height();
        // A failed check returns from this lambda only; the test is marked failed while the drags
        // go on.
        auto check = [&](const char* when, int step) {
            const QPolygonF& c = m_trapezoid->points();
            const QString where = QStringLiteral("%1 at step %2: %3").arg(when).arg(step).arg(describe(c));
            QVERIFY2(c.size() == 4, qPrintable(where));
            QVERIFY2(c[0].y() == h && c[3].y() == h, qPrintable(where));
            QVERIFY2(c[1].y() == c[2].y(), qPrintable(where));
            // The upper bound is H + 1 because a drag of a top corner may go that far.
            QVERIFY2(c[1].y() >= 0 && c[1].y() <= h + 1, qPrintable(where));
            // Only the two top corners must differ strictly; a foot may stand under its top
            // corner.
            QVERIFY2(c[0].x() <= c[1].x() && c[1].x() < c[2].x() && c[2].x() <= c[3].x(), qPrintable(where));
            // The one pixel margins come from the truncating limits, which let x reach values such
            // as -0.6 and 512.6.
            QVERIFY2(c[0].x() > -1 && c[3].x() < w + 1, qPrintable(where));
            const QPolygonF& e = m_trapezoid->edgeCenters();
            for (int i = 0; i < 3; ++i) {
                const QPointF mid = (c[i] + c[i + 1]) * 0.5;
                QVERIFY2(std::abs(e[i].x() - mid.x()) < 1e-9 && std::abs(e[i].y() - mid.y()) < 1e-9,
                         qPrintable(where));
            }
        };
        auto randomPoint = [&](QPointF around, int spread) {
            // The upper bound of bounded() is exclusive, hence spread + 1 for an even spread on
            // both sides.
            QPoint p(int(around.x()) + rng.bounded(-spread, spread + 1),
                     int(around.y()) + rng.bounded(-spread, spread + 1));
            if (p.isNull()) p.setX(1); // (0, 0) would mean "the widget's centre" to QTest
            return p;
        };

        int moved = 0;
        for (int step = 0; step < 400; ++step) {
            // This is a copy, taken so that the end of the step can compare against the shape
            // before the press.
            const QPolygonF before = m_trapezoid->points();
            const QPolygonF& c = m_trapezoid->points();
            const QPolygonF& e = m_trapezoid->edgeCenters();
            // The eight possible handles: four corners, three edge centres and the mean of the
            // corners.
            const QPointF targets[] = {c[0], c[1], c[2], c[3],
                                       e[0], e[1], e[2], (c[0] + c[1] + c[2] + c[3]) / 4};
            const QPointF target = targets[rng.bounded(8)];
            // Up to 12 pixels off on each axis is almost 17 diagonally, so some presses miss a
            // corner's reach.
            QTest::mousePress(m_canvas.get(), Qt::LeftButton, Qt::NoModifier, randomPoint(target, 12));
            check("press", step);
            QPoint pos = randomPoint(target, 12);
            const int moves = rng.bounded(1, 6);
            for (int k = 0; k < moves; ++k) {
                // About one move in three may be long, to run into the limits; the others stay
                // short, within 25 pixels on each axis.
                const int reach = rng.bounded(3) == 0 ? 200 : 25;
                pos += QPoint(rng.bounded(-reach, reach + 1), rng.bounded(-reach, reach + 1));
                if (pos.isNull()) pos.setX(1);
                QTest::mouseMove(m_canvas.get(), pos);
                check("move", step);
            }
            QTest::mouseRelease(m_canvas.get(), Qt::LeftButton, Qt::NoModifier, pos);
            check("release", step);
            m_canvas->repaint();
            if (!sameCorners(before, m_trapezoid->points())) ++moved;
        }
        // The sequence must actually reshape the trapezoid, or it proves nothing.
        QVERIFY2(moved > 100, qPrintable(QString::number(moved)));
    }
};

// Supplies a main() with the QApplication that widgets need. The .moc include after it is required
// because a class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(QTFEditTrapezoidTest)
#include "QTFEditTrapezoidTest.moc"
