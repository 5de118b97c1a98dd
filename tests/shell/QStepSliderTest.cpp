// The playback slider's band of loaded steps: which rectangles it covers and what it paints.
#include "shell/QStepSlider.h"
#include "shell/QPlaybackBar.h"

#include <QApplication>
#include <QImage>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <set>

Q_DECLARE_METATYPE(std::set<unsigned int>)

namespace {

// The slider exposes its style option only to subclasses; the test reads the handle's place
// through it, independently of how the band computes its own.
class Probe : public ozmGUI::QStepSlider
{
public:
    // The x of the handle's centre when the slider shows `step`.
    int handleCentre(int step)
    {
        const int value = this->value();
        setValue(step);
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        setValue(value);
        return handle.center().x();
    }
};

} // namespace

class QStepSliderTest : public QObject
{
    Q_OBJECT

private slots:
    void bandCoversTheLoadedSteps_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<std::set<unsigned int>>("resident");
        QTest::addColumn<int>("runs");
        QTest::newRow("none") << 10 << std::set<unsigned int>{} << 0;
        QTest::newRow("ring at the start") << 10 << std::set<unsigned int>{0, 1, 2} << 1;
        QTest::newRow("ring in the middle") << 10 << std::set<unsigned int>{4, 5, 6, 7} << 1;
        QTest::newRow("looping ring across the end") << 10 << std::set<unsigned int>{8, 9, 0} << 2;
        QTest::newRow("gaps") << 12 << std::set<unsigned int>{1, 3, 4, 9} << 3;
        QTest::newRow("every step") << 5 << std::set<unsigned int>{0, 1, 2, 3, 4} << 1;
        // Steps of another series (past the range) are not drawn.
        QTest::newRow("past the range") << 4 << std::set<unsigned int>{2, 3, 4, 7} << 1;
        QTest::newRow("two steps") << 2 << std::set<unsigned int>{1} << 1;
    }

    void bandCoversTheLoadedSteps()
    {
        QFETCH(int, steps);
        QFETCH(std::set<unsigned int>, resident);
        QFETCH(int, runs);

        Probe slider;
        slider.setRange(0, steps - 1);
        slider.resize(300, slider.sizeHint().height());
        slider.setResidentSteps(resident);
        QCOMPARE(slider.residentSteps(), resident);

        const QVector<QRect> rects = slider.bandRects();
        QCOMPARE(rects.size(), runs);
        for (int i = 1; i < rects.size(); ++i)
            QVERIFY(rects[i - 1].right() < rects[i].left());
        for (const QRect& rect : rects)
            QVERIFY(slider.rect().contains(rect));

        // What it paints: the band's colour under the handle's place on each loaded step, and
        // nothing of it on the others.
        QImage image(slider.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        slider.render(&image);
        const QColor band = slider.palette().color(QPalette::Active, QPalette::Highlight);
        const int y =
            rects.isEmpty() ? slider.height() - ozmGUI::QStepSlider::BandHeight : rects.front().center().y();
        for (int step = 0; step < steps; ++step) {
            const bool loaded = resident.count(static_cast<unsigned int>(step)) > 0;
            const QColor painted = image.pixelColor(slider.handleCentre(step), y);
            QVERIFY2((painted == band) == loaded, qPrintable(QStringLiteral("step %1").arg(step)));
        }
    }

    // Neighbouring loaded steps make one band across the whole groove when all are loaded.
    void everyStepLoadedFillsTheGroove()
    {
        Probe slider;
        slider.setRange(0, 6);
        slider.resize(250, slider.sizeHint().height());
        slider.setResidentSteps({0, 1, 2, 3, 4, 5, 6});
        const QVector<QRect> all = slider.bandRects();
        QCOMPARE(all.size(), 1);
        QVERIFY(all.front().left() <= slider.handleCentre(0));
        QVERIFY(all.front().right() >= slider.handleCentre(6));
        // Each half splits it at the middle between the steps 3 and 4.
        slider.setResidentSteps({0, 1, 2, 3});
        const QRect low = slider.bandRects().value(0);
        slider.setResidentSteps({4, 5, 6});
        const QRect high = slider.bandRects().value(0);
        QCOMPARE(low.left(), all.front().left());
        QCOMPARE(high.right(), all.front().right());
        QCOMPARE(low.right() + 1, high.left());
        QVERIFY(low.right() > slider.handleCentre(3) && high.left() < slider.handleCentre(4));
    }

    // The playback bar uses it as its slider, as before: named, without focus, and fed
    // through the bar.
    void thePlaybackBarsSlider()
    {
        ozmGUI::QPlaybackBar bar;
        auto* slider = bar.findChild<ozmGUI::QStepSlider*>(QStringLiteral("stepSlider"));
        QVERIFY(slider != nullptr);
        QCOMPARE(slider->focusPolicy(), Qt::NoFocus);
        QCOMPARE(slider->orientation(), Qt::Horizontal);
        bar.setResidentSteps({3, 4});
        QCOMPARE(slider->residentSteps(), (std::set<unsigned int>{3, 4}));
    }
};

QTEST_MAIN(QStepSliderTest)
#include "QStepSliderTest.moc"
