#include "shell/StepTimes.h"

#include "ozmConf/Configuration.h"

#include <osg/Notify>

#include <QCalendar>
#include <QDate>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ozmGUI {

namespace {

enum class Calendar { Mixed, ProlepticGregorian, Julian, NoLeap, AllLeap, Days360, Unknown };

Calendar calendarNamed(const QString& name)
{
    const QString n = name.trimmed().toLower();
    if (n.isEmpty() || n == QLatin1String("standard") || n == QLatin1String("gregorian"))
        return Calendar::Mixed;
    if (n == QLatin1String("proleptic_gregorian")) return Calendar::ProlepticGregorian;
    if (n == QLatin1String("julian")) return Calendar::Julian;
    if (n == QLatin1String("noleap") || n == QLatin1String("365_day")) return Calendar::NoLeap;
    if (n == QLatin1String("all_leap") || n == QLatin1String("366_day")) return Calendar::AllLeap;
    if (n == QLatin1String("360_day")) return Calendar::Days360;
    return Calendar::Unknown;
}

struct Date
{
    qint64 year = 0; // astronomical: year 0 is 1 BC
    int month = 1;
    int day = 1;
};

// Qt has no year 0: its year -1 is the year before 1.
int qtYear(qint64 year)
{
    return static_cast<int>(year > 0 ? year : year - 1);
}

qint64 astronomicalYear(int year)
{
    return year > 0 ? year : year + 1;
}

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// The mixed calendar is Julian before 15 October 1582 (Julian day 2299161), Gregorian after.
const qint64 kGregorianStart = 2299161;

bool julianPart(Calendar c, const Date& d)
{
    if (c == Calendar::Julian) return true;
    if (c != Calendar::Mixed) return false;
    return d.year < 1582 || (d.year == 1582 && (d.month < 10 || (d.month == 10 && d.day < 15)));
}

QCalendar qtCalendar(bool julian)
{
    return QCalendar(julian ? QCalendar::System::Julian : QCalendar::System::Gregorian);
}

bool fixedYears(Calendar c)
{
    return c == Calendar::NoLeap || c == Calendar::AllLeap || c == Calendar::Days360;
}

int daysInMonth(Calendar c, qint64 year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    switch (c) {
    case Calendar::NoLeap: return days[month - 1];
    case Calendar::AllLeap: return month == 2 ? 29 : days[month - 1];
    case Calendar::Days360: return 30;
    default: return qtCalendar(julianPart(c, Date{year, month, 1})).daysInMonth(month, qtYear(year));
    }
}

int daysInYear(Calendar c)
{
    return c == Calendar::NoLeap ? 365 : c == Calendar::AllLeap ? 366 : 360;
}

// Days from a fixed origin of the calendar.
qint64 dayNumber(Calendar c, const Date& d)
{
    if (fixedYears(c)) {
        qint64 n = d.year * daysInYear(c);
        for (int m = 1; m < d.month; ++m)
            n += daysInMonth(c, d.year, m);
        return n + d.day - 1;
    }
    return QDate(qtYear(d.year), d.month, d.day, qtCalendar(julianPart(c, d))).toJulianDay();
}

Date dateOf(Calendar c, qint64 n)
{
    Date d;
    if (fixedYears(c)) {
        d.year = floorDiv(n, daysInYear(c));
        qint64 rest = n - d.year * daysInYear(c);
        while (rest >= daysInMonth(c, d.year, d.month)) {
            rest -= daysInMonth(c, d.year, d.month);
            ++d.month;
        }
        d.day = static_cast<int>(rest) + 1;
        return d;
    }
    const bool julian = c == Calendar::Julian || (c == Calendar::Mixed && n < kGregorianStart);
    const QCalendar::YearMonthDay parts = qtCalendar(julian).partsFromDate(QDate::fromJulianDay(n));
    d.year = astronomicalYear(parts.year);
    d.month = parts.month;
    d.day = parts.day;
    return d;
}

// "UNIT since DATE [TIME] [ZONE]" read apart.
struct Reference
{
    double unitSeconds = 0.0; // seconds of one unit; 0 for months and years
    int calendarMonths = 0;   // 1 for months, 12 for years
    Date date;
    double secondOfDay = 0.0;
};

bool unitOf(const QString& name, Reference& ref)
{
    const QString n = name.toLower();
    static const struct
    {
        const char* names[5];
        double seconds;
        int months;
    } units[] = {{{"s", "sec", "secs", "second", "seconds"}, 1.0, 0},
                 {{"min", "mins", "minute", "minutes", nullptr}, 60.0, 0},
                 {{"h", "hr", "hrs", "hour", "hours"}, 3600.0, 0},
                 {{"d", "day", "days", nullptr, nullptr}, 86400.0, 0},
                 {{"month", "months", "mon", nullptr, nullptr}, 0.0, 1},
                 {{"year", "years", "yr", "yrs", nullptr}, 0.0, 12}};
    for (const auto& unit : units) {
        for (const char* u : unit.names) {
            if (u == nullptr || n != QLatin1String(u)) continue;
            ref.unitSeconds = unit.seconds;
            ref.calendarMonths = unit.months;
            return true;
        }
    }
    return false;
}

bool readReference(const QString& units, Calendar calendar, Reference& ref)
{
    static const QRegularExpression since(
        QStringLiteral("^\\s*([A-Za-z]+)\\s+since\\s+([+-]?\\d+)-(\\d{1,2})(?:-(\\d{1,2}))?"
                       "(?:(?:\\s+|T)(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}(?:\\.\\d*)?))?)?"
                       "\\s*(?:Z|UTC|GMT|[+-]\\d{1,2}(?::?\\d{2})?)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = since.match(units);
    if (!m.hasMatch() || calendar == Calendar::Unknown || !unitOf(m.captured(1), ref)) return false;
    bool ok = true;
    ref.date.year = m.captured(2).toLongLong(&ok);
    if (!ok || std::abs(ref.date.year) > 1000000) return false;
    ref.date.month = m.captured(3).toInt();
    ref.date.day = m.captured(4).isEmpty() ? 1 : m.captured(4).toInt();
    if (ref.date.month < 1 || ref.date.month > 12 || ref.date.day < 1 ||
        ref.date.day > daysInMonth(calendar, ref.date.year, ref.date.month)) {
        return false;
    }
    const int hour = m.captured(5).toInt();
    const int minute = m.captured(6).toInt();
    const double second = m.captured(7).toDouble();
    if (hour > 23 || minute > 59 || second >= 60.0) return false;
    ref.secondOfDay = hour * 3600.0 + minute * 60.0 + second;
    return true;
}

const qint64 kMsPerDay = 86400000;

// The day and the milliseconds into it of `value` units after the reference; false when it
// lies beyond what a date can say.
bool instantOf(double value, Calendar c, const Reference& ref, qint64& day, qint64& ms)
{
    if (!std::isfinite(value)) return false;
    double seconds = ref.secondOfDay;
    qint64 start = 0;
    if (ref.calendarMonths > 0) {
        const double months = value * ref.calendarMonths;
        const double whole = std::floor(months);
        if (std::abs(whole) > 1e7) return false;
        const qint64 index = ref.date.year * 12 + (ref.date.month - 1) + static_cast<qint64>(whole);
        Date d;
        d.year = floorDiv(index, 12);
        d.month = static_cast<int>(index - d.year * 12) + 1;
        const int length = daysInMonth(c, d.year, d.month);
        d.day = std::min(ref.date.day, length);
        start = dayNumber(c, d);
        seconds += (months - whole) * length * 86400.0;
    } else {
        const double total = value * ref.unitSeconds;
        if (std::abs(total) > 1e15) return false;
        start = dayNumber(c, ref.date);
        seconds += total;
    }
    const double days = std::floor(seconds / 86400.0);
    day = start + static_cast<qint64>(days);
    ms = std::llround((seconds - days * 86400.0) * 1000.0);
    if (ms >= kMsPerDay) {
        ++day;
        ms -= kMsPerDay;
    }
    return true;
}

QString yearText(qint64 year)
{
    const QString digits = QString::number(std::abs(year)).rightJustified(4, QLatin1Char('0'));
    return year < 0 ? QStringLiteral("-") + digits : digits;
}

QString plainLabel(double value, const QString& units)
{
    const QString number = QString::number(value, 'g', 6);
    return units.trimmed().isEmpty() ? number : number + QLatin1Char(' ') + units.trimmed();
}

} // namespace

StepTimes::StepTimes(const std::vector<double>& values, const QString& units, const QString& calendarName)
{
    const Calendar calendar = calendarNamed(calendarName);
    Reference ref;
    std::vector<std::pair<qint64, qint64>> instants;
    if (readReference(units, calendar, ref)) {
        for (const double v : values) {
            qint64 day = 0, ms = 0;
            if (!instantOf(v, calendar, ref, day, ms)) break;
            instants.emplace_back(day, ms);
        }
    }
    if (instants.size() != values.size() || values.empty()) {
        for (const double v : values)
            m_lLabels << plainLabel(v, units);
        return;
    }
    // As fine as the series needs: a date alone for whole days, then minutes, seconds, ms.
    bool clock = false, seconds = false, millis = false;
    for (const auto& instant : instants) {
        clock = clock || instant.second != 0;
        seconds = seconds || instant.second % 60000 != 0;
        millis = millis || instant.second % 1000 != 0;
    }
    m_bDate = true;
    for (const auto& instant : instants) {
        const Date d = dateOf(calendar, instant.first);
        QString text = QStringLiteral("%1-%2-%3")
                           .arg(yearText(d.year))
                           .arg(d.month, 2, 10, QLatin1Char('0'))
                           .arg(d.day, 2, 10, QLatin1Char('0'));
        if (clock) {
            const qint64 ms = instant.second;
            text += QStringLiteral(" %1:%2")
                        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
                        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'));
            if (seconds || millis) text += QStringLiteral(":%1").arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'));
            if (millis) text += QStringLiteral(".%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
        }
        m_lLabels << text;
    }
}

StepTimes StepTimes::fromConfig(const ozmConf::Configuration& config, unsigned int steps)
{
    const char* const key = "FLOWFIELD_STEP_TIMES";
    if (!config.hasKey(key)) return StepTimes();
    std::string text;
    if (!config.getString(key, text)) {
        osg::notify(osg::WARN) << "StepTimes: Param \"" << key << "\" is of type " << config.typeName(key)
                               << " in Config, but string is expected; the steps' times are not shown."
                               << std::endl;
        return StepTimes();
    }
    std::vector<double> values;
    for (const QString& word :
         QString::fromStdString(text).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        bool ok = false;
        values.push_back(word.toDouble(&ok));
        if (!ok || !std::isfinite(values.back())) {
            osg::notify(osg::WARN) << "StepTimes: \"" << word.toStdString() << "\" in \"" << key
                                   << "\" is not a number; the steps' times are not shown." << std::endl;
            return StepTimes();
        }
    }
    if (values.size() != steps) {
        osg::notify(osg::WARN) << "StepTimes: \"" << key << "\" holds " << values.size() << " times for "
                               << steps << " steps; the steps' times are not shown." << std::endl;
        return StepTimes();
    }
    std::string units, calendar;
    config.getString("FLOWFIELD_STEP_TIME_UNITS", units);
    config.getString("FLOWFIELD_STEP_TIME_CALENDAR", calendar);
    return StepTimes(values, QString::fromStdString(units), QString::fromStdString(calendar));
}

QString StepTimes::label(unsigned int step) const
{
    return step < size() ? m_lLabels.at(static_cast<int>(step)) : QString();
}

} // namespace ozmGUI
