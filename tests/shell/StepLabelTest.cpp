// The status bar's line about a series: the clock's step, or in real time the step the picture
// shows and how far behind it is; what the stream does.
#include "shell/StepLabel.h"

#include <QTest>

using RayCaster::RingTexture3DCallback;
using RayCaster::StreamStatistics;

class StepLabelTest : public QObject
{
    Q_OBJECT

private slots:
    void namesTheStepShown_data()
    {
        QTest::addColumn<bool>("realTime");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<unsigned int>("shownStep");
        QTest::addColumn<int>("behind");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QString>("text");
        // The clock is at step 15 (0-based 14) of 24 in every row.
        QTest::newRow("held for its data")
            << false << true << 14u << 0 << true << 0 << "Step 15 / 24, waiting for data";
        QTest::newRow("default mode shows the clock's step")
            << false << true << 14u << 0 << false << 0 << "Step 15 / 24";
        QTest::newRow("real time, the picture lags")
            << true << true << 2u << 12 << false << 3 << "Step 3 / 24, 12 behind, 3 skipped";
        QTest::newRow("real time, in step")
            << true << true << 14u << 0 << false << 5 << "Step 15 / 24, 5 skipped";
        QTest::newRow("real time, nothing drawn yet")
            << true << false << 0u << 0 << false << 0 << "Step 15 / 24";
        // A seek back whose file has not come: the picture is ahead, not behind.
        QTest::newRow("real time, a seek back") << true << true << 20u << -6 << false << 0 << "Step 15 / 24";
    }

    void namesTheStepShown()
    {
        QFETCH(bool, realTime);
        QFETCH(bool, shown);
        QFETCH(unsigned int, shownStep);
        QFETCH(int, behind);
        QFETCH(bool, waiting);
        QFETCH(int, skipped);
        QFETCH(QString, text);
        StreamStatistics stream;
        stream.realTime = realTime;
        stream.waiting = waiting;
        stream.stepsSkipped = static_cast<unsigned long>(skipped);
        RingTexture3DCallback::ShownStep picture;
        picture.shown = shown;
        picture.step = shownStep;
        picture.clockStep = 14;
        picture.behind = behind;
        QCOMPARE(ozmGUI::StepLabel::text(14, 24, stream, picture), text);
    }
};

QTEST_GUILESS_MAIN(StepLabelTest)
#include "StepLabelTest.moc"
