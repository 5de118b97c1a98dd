#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace ozmConf {
class Configuration;
}

namespace ozmGUI {

// The data's own time of each step of a tree, as the user reads it. A tree keeps it in three
// string keys, which whoever writes the tree fills from what the data says:
//   FLOWFIELD_STEP_TIMES          the numbers, one a step, separated by blanks
//   FLOWFIELD_STEP_TIME_UNITS     "UNIT since DATE [TIME]" (UNIT seconds, minutes, hours, days,
//                                 months or years), or a plain unit ("s"), or nothing
//   FLOWFIELD_STEP_TIME_CALENDAR  the calendar of a date: standard (gregorian), proleptic_gregorian,
//                                 julian, noleap (365_day), all_leap (366_day), 360_day; standard
//                                 when absent
// A time with a reference date is shown as a date in that calendar, in the zone of the
// reference; months count whole calendar months (a year twelve of them), a fraction of one
// that much of the month's days. Any other time is its number with its units.
class StepTimes
{
public:
    StepTimes() = default;
    StepTimes(const std::vector<double>& values, const QString& units, const QString& calendar);

    // From the keys above; empty (with one WARN line for keys that do not read) when the tree
    // has none or not one number for each of its `steps` steps.
    static StepTimes fromConfig(const ozmConf::Configuration& config, unsigned int steps);

    bool isEmpty() const { return m_lLabels.isEmpty(); }
    unsigned int size() const { return static_cast<unsigned int>(m_lLabels.size()); }
    // Whether the times are dates (the units have a reference date the calendar can place).
    bool isDate() const { return m_bDate; }
    // The time of `step`; empty past the last.
    QString label(unsigned int step) const;

private:
    QStringList m_lLabels;
    bool m_bDate = false;
};

} // namespace ozmGUI
