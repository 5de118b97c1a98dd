// What the window says about a stream: the statistics line, its rates over a second of
// readings, and one log line each time the playback stops.
#include "shell/StreamReport.h"

#include "NotifyCapture.h"

#include <gtest/gtest.h>

namespace {

RayCaster::StreamStatistics reading(double seconds, unsigned long shown, double mb)
{
    RayCaster::StreamStatistics s;
    s.seconds = seconds;
    s.stepsShown = shown;
    s.bytesRead = mb * 1e6;
    s.bytesUploaded = mb * 0.5e6;
    s.ringSize = 2;
    s.slotsResident = 2;
    return s;
}

TEST(StreamStatistics, SummaryHasTheRatesAndTheCounts)
{
    RayCaster::StreamStatistics later = reading(4.0, 50, 100.0);
    later.stepsWaited = 1;
    later.stepsSkipped = 3;
    later.stepsGivenUp = 2;
    later.slotsResident = 1;
    EXPECT_EQ(later.summary(reading(2.0, 10, 20.0)),
              "20.0 steps shown/s, 1 wait, 3 skipped, 2 files given up, 40.0 MB/s read, 20.0 MB/s uploaded, "
              "1 / 2 slots resident");
    later.stepsWaited = 4;
    later.stepsGivenUp = 1;
    // No time between the readings: no rate.
    EXPECT_EQ(later.summary(later), "0.0 steps shown/s, 4 waits, 3 skipped, 1 file given up, 0.0 MB/s read, "
                                    "0.0 MB/s uploaded, 1 / 2 slots resident");
}

TEST(StreamReport, RatesOverASecondAndOneLogLineAPlay)
{
    velktest::NotifyCapture log(osg::WARN);
    ozmGUI::StreamReport report;
    report.update(reading(0.0, 0, 0.0), false);
    report.update(reading(0.5, 0, 0.0), true);
    EXPECT_EQ(report.text(), "");
    // Steps are shown from 0.5 s on, 10 a second, 4 MB read a step.
    report.update(reading(1.0, 5, 20.0), true);
    EXPECT_EQ(report.text().substr(0, 18), "5.0 steps shown/s,");
    report.update(reading(2.0, 15, 60.0), true);
    EXPECT_EQ(report.text().substr(0, 19), "10.0 steps shown/s,");
    EXPECT_EQ(log.countContaining("Stream: "), 0);
    // Paused: the rates of the whole play, logged once whatever the notify level.
    report.update(reading(2.5, 20, 80.0), false);
    report.update(reading(3.0, 20, 80.0), false);
    EXPECT_EQ(report.lastLogged().substr(0, 27), "Stream: 10.0 steps shown/s,");
    EXPECT_NE(report.lastLogged().find(", 40.0 MB/s read, 20.0 MB/s uploaded,"), std::string::npos)
        << report.lastLogged();
    EXPECT_EQ(log.count(report.lastLogged(), osg::NOTICE), 1) << log.dump();
    EXPECT_EQ(osg::getNotifyLevel(), osg::WARN);

    // A ring started again counts from its own start.
    report.update(reading(0.2, 0, 0.0), true);
    EXPECT_EQ(report.text(), "");
    EXPECT_EQ(report.lastLogged(), "");
}

} // namespace
