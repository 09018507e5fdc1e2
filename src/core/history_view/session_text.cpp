/*
 * Turns instants and spans of time into the short labels of the session browser. The day group and
 * the time label both rest on dayOf, which compares starts of days in the clock's zone, so the two
 * agree on what today and yesterday are. The durations work on plain milliseconds and need no
 * zone. Nothing is kept between calls.
 */
#include "core/history_view/session_text.h"

namespace pellwyn::historyview {

namespace {

constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;

// Midnight at the start of the date of `time` in `zone`.
QDateTime startOfDay(const QDateTime& time, const QTimeZone& zone) {
    // The date is read in `zone` and its start is taken in the same zone; mixing zones would shift
    // late-evening times into a neighbouring day.
    return time.toTimeZone(zone).date().startOfDay(zone);
}

enum class Day { Today, Yesterday, Other };

Day dayOf(const QDateTime& time, const Clock& clock) {
    const QDateTime today = startOfDay(clock.now, clock.zone);
    const QDateTime day = startOfDay(time, clock.zone);
    if (day == today) return Day::Today;
    // Exactly 24 hours earlier, also across a change of daylight-saving time.
    if (day == today.addMSecs(-kDayMs)) return Day::Yesterday;
    return Day::Other;
}

}  // namespace

Clock Clock::system() {
    return Clock{QDateTime::currentDateTime(), QTimeZone::systemTimeZone()};
}

QString getDayLabel(const QDateTime& createdAt, const Clock& clock) {
    switch (dayOf(createdAt, clock)) {
        case Day::Today:
            return QStringLiteral("TODAY");
        case Day::Yesterday:
            return QStringLiteral("YESTERDAY");
        case Day::Other:
            break;
    }
    // Six 24-hour days back gives 6, still this week, and seven gives 7, older. If one of those
    // seven days had 23 hours, the span is 167 hours, which divides to 6 and stays in this week.
    const qint64 ms = startOfDay(clock.now, clock.zone).toMSecsSinceEpoch() -
                      startOfDay(createdAt, clock.zone).toMSecsSinceEpoch();
    // Whole periods, the remainder dropped toward zero: a later day counts as this week.
    return ms / kDayMs > 6 ? QStringLiteral("OLDER") : QStringLiteral("THIS WEEK");
}

QString formatTime(const QDateTime& time, const Clock& clock) {
    const QDateTime local = time.toTimeZone(clock.zone);
    const QString hm = local.toString(QStringLiteral("HH:mm"));
    switch (dayOf(time, clock)) {
        case Day::Today:
            return QStringLiteral("Today ") + hm;
        case Day::Yesterday:
            return QStringLiteral("Yesterday ") + hm;
        case Day::Other:
            break;
    }
    return QStringLiteral("%1/%2 %3").arg(local.date().month()).arg(local.date().day()).arg(hm);
}

QString formatDuration(const QDateTime& createdAt, const std::optional<QDateTime>& endedAt,
                       const Clock& clock) {
    const QDateTime end = endedAt ? *endedAt : clock.now;
    const qint64 ms = end.toMSecsSinceEpoch() - createdAt.toMSecsSinceEpoch();
    if (ms < 60 * 1000) return QStringLiteral("<1m");
    const qint64 minutes = ms / (60 * 1000);
    if (minutes < 60) return QString::number(minutes) + QLatin1Char('m');
    // Hours don't roll over into days: 1505 minutes gives "25h 5m".
    return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60);
}

QString commandDuration(std::optional<qint64> durationMs) {
    if (!durationMs || *durationMs < 1000) return QString();
    const qint64 ms = *durationMs;
    // The integer division cuts to tenths before the conversion, so 59999 ms reads "59.9s" and
    // can't round up to "60.0s".
    if (ms < 60 * 1000) return QString::number(double(ms / 100) / 10.0, 'f', 1) + QLatin1Char('s');
    const qint64 seconds = ms / 1000;
    if (seconds < 3600)
        return QStringLiteral("%1m %2s")
            .arg(seconds / 60)
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1h %2m")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace pellwyn::historyview
