// The data's own time of a step: CF-style "UNIT since DATE" decoded in each calendar, and the
// tree keys that carry it.

#include "shell/StepTimes.h"

#include "NotifyCapture.h"

#include "ozmConf/Configuration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TimeCase
{
    const char* name;
    const char* units;
    const char* calendar;
    std::vector<double> values;
    std::vector<const char*> labels;
    bool date;
};

class DecodedTime : public ::testing::TestWithParam<TimeCase>
{
};

TEST_P(DecodedTime, ReadsAsTheCalendarSays)
{
    const TimeCase& c = GetParam();
    const ozmGUI::StepTimes times(c.values, QString::fromUtf8(c.units), QString::fromUtf8(c.calendar));
    ASSERT_EQ(times.size(), c.labels.size());
    EXPECT_EQ(times.isDate(), c.date);
    for (unsigned int i = 0; i < times.size(); ++i)
        EXPECT_EQ(times.label(i).toStdString(), c.labels[i]) << "step " << i;
    EXPECT_TRUE(times.label(times.size()).isEmpty());
}

const TimeCase kCases[] = {
    // A fraction of a day is a time of day, shown for the whole series once one step has one.
    {"daysWithFraction",
     "days since 2000-01-01",
     "standard",
     {0.0, 1.25, 31.5},
     {"2000-01-01 00:00", "2000-01-02 06:00", "2000-02-01 12:00"},
     true},
    {"hoursGregorian",
     "hours since 1900-01-01 00:00:00",
     "gregorian",
     {0.0, 876576.0},
     {"1900-01-01", "2000-01-01"},
     true},
    {"secondsWithZone",
     "seconds since 1970-01-01T00:00:00Z",
     "",
     {1234567890.25},
     {"2009-02-13 23:31:30.250"},
     true},
    {"minutesFromNoon",
     "minutes since 2010-06-30 12:00",
     "standard",
     {0.0, 750.0},
     {"2010-06-30 12:00", "2010-07-01 00:30"},
     true},
    // The zone of the reference is the one the times are shown in.
    {"referenceInAZone",
     "days since 1992-10-8 15:15:42.5 -6:00",
     "standard",
     {0.0},
     {"1992-10-08 15:15:42.500"},
     true},
    {"noLeap", "days since 2000-02-28", "noleap", {1.0, 307.0}, {"2000-03-01", "2001-01-01"}, true},
    {"365Day", "days since 2001-01-01", "365_day", {58.0, 59.0}, {"2001-02-28", "2001-03-01"}, true},
    {"allLeap", "days since 2001-02-28", "all_leap", {1.0}, {"2001-02-29"}, true},
    {"360Day",
     "days since 2000-01-01",
     "360_day",
     {29.0, 30.0, 359.0, 360.5},
     {"2000-01-30 00:00", "2000-02-01 00:00", "2000-12-30 00:00", "2001-01-01 12:00"},
     true},
    // Months are calendar months; a fraction is that much of the month's days.
    {"months",
     "months since 2000-01-15",
     "standard",
     {0.0, 1.0, 13.0},
     {"2000-01-15", "2000-02-15", "2001-02-15"},
     true},
    {"monthsClampTheDay", "months since 2000-01-31", "standard", {1.0}, {"2000-02-29"}, true},
    {"monthsOfAClimatology",
     "months since 0000-01-01 00:00:00",
     "360_day",
     {0.5, 11.5},
     {"0000-01-16", "0000-12-16"},
     true},
    {"halfAJanuary", "months since 2001-01-01", "standard", {0.5}, {"2001-01-16 12:00"}, true},
    // A year is twelve months.
    {"years",
     "years since 2000-03-01",
     "noleap",
     {1.0, 2.5, 2.55},
     {"2001-03-01", "2002-09-01", "2002-09-19"},
     true},
    // The standard calendar is Julian up to 4 October 1582; the next day is 15 October.
    {"gregorianReform", "days since 1582-10-04", "standard", {1.0}, {"1582-10-15"}, true},
    {"julian", "days since 1900-02-28", "julian", {1.0}, {"1900-02-29"}, true},
    {"prolepticGregorian", "days since 1900-02-28", "proleptic_gregorian", {1.0}, {"1900-03-01"}, true},
    {"beforeTheReference", "days since 2000-01-01", "standard", {-1.0}, {"1999-12-31"}, true},
    // Without a date the value and its units.
    {"plainUnits", "s", "", {0.0, 2.5}, {"0 s", "2.5 s"}, false},
    {"noUnits", "", "", {0.125}, {"0.125"}, false},
    {"calendarNone", "days since 2000-01-01", "none", {3.0}, {"3 days since 2000-01-01"}, false},
    {"noSuchMonth", "days since 2000-13-01", "standard", {3.0}, {"3 days since 2000-13-01"}, false},
};

INSTANTIATE_TEST_SUITE_P(StepTimes, DecodedTime, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.name; });

ozmConf::Configuration configWith(const std::string& times)
{
    ozmConf::Configuration config;
    config.setString("FLOWFIELD_STEP_TIMES", times);
    config.setString("FLOWFIELD_STEP_TIME_UNITS", "hours since 2020-02-28 18:00");
    config.setString("FLOWFIELD_STEP_TIME_CALENDAR", "gregorian");
    return config;
}

TEST(StepTimes, AreReadFromTheTreesKeys)
{
    const ozmGUI::StepTimes times = ozmGUI::StepTimes::fromConfig(configWith(" 0 6\t30 "), 3);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times.label(0), QStringLiteral("2020-02-28 18:00"));
    EXPECT_EQ(times.label(1), QStringLiteral("2020-02-29 00:00"));
    EXPECT_EQ(times.label(2), QStringLiteral("2020-03-01 00:00"));
}

TEST(StepTimes, KeysThatDoNotFitTheTreeAreReportedAndLeftOut)
{
    struct Case
    {
        std::string times;
        const char* said;
    };
    const Case cases[] = {{"0 6", "holds 2 times for 3 steps"},
                          {"0 six 12", "\"six\" in \"FLOWFIELD_STEP_TIMES\""}};
    for (const Case& c : cases) {
        velktest::NotifyCapture log(osg::WARN);
        EXPECT_TRUE(ozmGUI::StepTimes::fromConfig(configWith(c.times), 3).isEmpty()) << c.times;
        EXPECT_EQ(log.countContaining(c.said), 1) << log.dump();
    }
    velktest::NotifyCapture log(osg::WARN);
    ozmConf::Configuration none;
    EXPECT_TRUE(ozmGUI::StepTimes::fromConfig(none, 3).isEmpty());
    EXPECT_EQ(log.countAtOrAbove(osg::WARN), 0) << log.dump();
}

} // namespace
