#pragma once
// The texts of the session browser's day groups and session rows. Every rule reads the current
// time and the local time zone from a Clock, so tests can fix both.

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace pellwyn::historyview {

struct Clock {
    QDateTime now;   // the current instant
    QTimeZone zone;  // the local time zone: days start at its midnight

    // The system's clock and time zone.
    static Clock system();
};

// The day group of a session created at `createdAt`: "TODAY", "YESTERDAY", "THIS WEEK" or
// "OLDER". Yesterday starts exactly 24 hours before today's midnight; a day more than six whole
// periods of 24 hours before today's midnight is "OLDER"; a day after today is "THIS WEEK".
QString getDayLabel(const QDateTime& createdAt, const Clock& clock);
// "Today 09:05", "Yesterday 09:05", else month/day without leading zeros and the time
// ("3/7 09:05"), in the clock's zone.
QString formatTime(const QDateTime& time, const Clock& clock);
// How long a session lasted (until now while it has no end): "<1m" below a minute (and for a
// negative span), "42m" below an hour, else "2h 0m".
QString formatDuration(const QDateTime& createdAt, const std::optional<QDateTime>& endedAt,
                       const Clock& clock);
// How long one command ran, for a list of commands: "" below a second (or unknown), "6.0s" below
// a minute, "2m 05s" below an hour, else "1h 02m".
QString commandDuration(std::optional<qint64> durationMs);

}  // namespace pellwyn::historyview
