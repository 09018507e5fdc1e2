// The session browser's day groups, times and durations, with the clock and time zone fixed.
#include "core/history_view/session_text.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pellwyn::historyview {
namespace {

// 15 December 2026, 14:30 in a zone two hours ahead of UTC.
const QTimeZone kZone(2 * 3600);
const QDateTime kNow(QDate(2026, 12, 15), QTime(14, 30), kZone);
// Objects at namespace scope in one file are initialised in the order they are defined, so kZone
// must stay above kNow and both must stay above kClock.
const Clock kClock{kNow, kZone};
const QDateTime kMidnight(QDate(2026, 12, 15), QTime(0, 0), kZone);

// The year is fixed at 2026, so the cases in 2025 and 2027 build their QDateTime directly.
QDateTime at(int month, int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(2026, month, day), QTime(hour, minute, second), kZone);
}

// The group follows from the date, with both edges of the week pinned: 9 December at 00:00 is
// still THIS WEEK and 8 December at 00:00 is OLDER. Dates after today have no label of their own
// and fall under THIS WEEK.
TEST(SessionTextTest, DayLabels) {
    // kZone is a fixed offset without daylight saving, so stepping back by multiples of 24 hours
    // lands exactly on an earlier midnight.
    constexpr qint64 kDay = 24 * 3600;
    const struct {
        const char* name;
        QDateTime created;
        const char* label;
    } cases[] = {
        {"today 09:00", at(12, 15, 9, 0), "TODAY"},
        {"today at midnight", kMidnight, "TODAY"},
        {"today, last second", at(12, 15, 23, 59, 59), "TODAY"},
        {"yesterday 23:59", at(12, 14, 23, 59), "YESTERDAY"},
        {"yesterday at midnight", kMidnight.addSecs(-kDay), "YESTERDAY"},
        {"three days ago", at(12, 12, 10, 0), "THIS WEEK"},
        {"6 x 24 h before today's midnight", kMidnight.addSecs(-6 * kDay), "THIS WEEK"},
        {"the evening of that day", kMidnight.addSecs(-6 * kDay + 20 * 3600), "THIS WEEK"},
        {"7 x 24 h before today's midnight", kMidnight.addSecs(-7 * kDay), "OLDER"},
        {"eight days ago", at(12, 7, 12, 0), "OLDER"},
        {"last year", QDateTime(QDate(2025, 12, 15), QTime(14, 30), kZone), "OLDER"},
        {"tomorrow (a changed clock)", at(12, 16, 8, 0), "THIS WEEK"},
        {"next month", QDateTime(QDate(2027, 1, 20), QTime(8, 0), kZone), "THIS WEEK"},
        // The day is the date in the clock's zone: 23:30 UTC on the 14th is the 15th here.
        {"UTC evening that is today here",
         QDateTime(QDate(2026, 12, 14), QTime(23, 30), QTimeZone::utc()), "TODAY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getDayLabel(c.created, kClock), QString::fromLatin1(c.label));
    }
}

// Month and day are written without leading zeros but hour and minute with them, so 7 March at
// 09:05 gives "3/7 09:05". Only today and yesterday get a word; tomorrow is shown as a date.
TEST(SessionTextTest, Times) {
    const struct {
        QDateTime time;
        const char* text;
    } cases[] = {
        {at(12, 15, 9, 5), "Today 09:05"},       {at(12, 15, 0, 0), "Today 00:00"},
        {at(12, 14, 23, 59), "Yesterday 23:59"}, {at(3, 7, 9, 5), "3/7 09:05"},
        {at(12, 13, 18, 40), "12/13 18:40"},     {at(12, 16, 7, 1), "12/16 07:01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatTime(c.time, kClock), QString::fromLatin1(c.text));
    }
}

// Seconds are dropped, not rounded: 3599 s is 59 full minutes. Hours do not roll over into days,
// and zero minutes stay visible, so 26 h 30 s reads "26h 0m". Without an end the span runs to the
// clock's now, 14:25 to 14:30 being "5m". A span below zero reads like one under a minute.
TEST(SessionTextTest, Durations) {
    const QDateTime start = at(12, 15, 10, 0);
    const struct {
        const char* name;
        QDateTime created;
        std::optional<QDateTime> ended;
        const char* text;
    } cases[] = {
        {"59 s", start, start.addSecs(59), "<1m"},
        {"exactly one minute", start, start.addSecs(60), "1m"},
        {"59 min 59 s", start, start.addSecs(3599), "59m"},
        {"61 min", start, start.addSecs(61 * 60), "1h 1m"},
        {"exactly 2 h", start, start.addSecs(2 * 3600), "2h 0m"},
        {"1 h 5 min", start, start.addSecs(3900), "1h 5m"},
        {"26 h", start, start.addSecs(26 * 3600 + 30), "26h 0m"},
        {"active for 5 minutes", kNow.addSecs(-5 * 60), std::nullopt, "5m"},
        {"negative span", start, start.addSecs(-600), "<1m"},
        {"created in the future, active", kNow.addSecs(3600), std::nullopt, "<1m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatDuration(c.created, c.ended, kClock), QString::fromLatin1(c.text));
    }
}

// Anything under one second, a negative value or no value gives empty text. Tenths are cut, not
// rounded: 59999 ms stays "59.9s" where rounding would show "60.0s". From one minute on the
// smaller unit has two digits, so 3720000 ms, which is 62 minutes, becomes "1h 02m".
TEST(SessionTextTest, CommandDurations) {
    const struct {
        std::optional<qint64> ms;
        const char* text;
    } cases[] = {
        {std::nullopt, ""},
        {-5, ""},
        {999, ""},
        {1000, "1.0s"},
        {6049, "6.0s"},
        {59999, "59.9s"},
        {60000, "1m 00s"},
        {125000, "2m 05s"},
        {3599999, "59m 59s"},
        {3600000, "1h 00m"},
        {3720000, "1h 02m"},
    };
    // The failure message prints -1 for the case that has no value.
    for (const auto& c : cases)
        EXPECT_EQ(commandDuration(c.ms), QString::fromLatin1(c.text)) << c.ms.value_or(-1);
}

}  // namespace
}  // namespace pellwyn::historyview
