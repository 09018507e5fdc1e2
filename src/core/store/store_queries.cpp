#include "core/store/store_queries.h"

#include "core/ai/redact.h"
#include "core/store/store_index.h"
#include "core/text/ansi_strip.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace pellwyn::store {

namespace {

const QString kInsertSession = QStringLiteral(
    "INSERT INTO sessions (title, cwd, git_branch, created_at, active) VALUES (?, ?, ?, ?, ?)");
const QString kUpdateSessionTitleCwd =
    QStringLiteral("UPDATE sessions SET title = ?, cwd = ? WHERE id = ?");
const QString kUpdateSessionCwd = QStringLiteral("UPDATE sessions SET cwd = ? WHERE id = ?");
const QString kCloseSession =
    QStringLiteral("UPDATE sessions SET active = ?, ended_at = ? WHERE id = ?");
const QString kInsertBuffer = QStringLiteral(
    "INSERT INTO buffers (session_id, command, output, exit_code, start_time, duration_ms, cwd)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?)");
const QString kCountAllBuffers = QStringLiteral("SELECT COUNT(*) AS n FROM buffers");

// The 100 sessions are chosen first and only theirs get the command count and latest command:
// computed for every row before the sort, they cost tens of milliseconds at 10,000 sessions.
// Same rows, same order.
#define PELLWYN_SESSION_COLUMNS                                                                \
    "SELECT s.*,\n"                                                                            \
    "  (SELECT COUNT(*) FROM buffers b WHERE b.session_id = s.id) as command_count,\n"         \
    "  (SELECT b.command FROM buffers b WHERE b.session_id = s.id ORDER BY b.start_time DESC " \
    "LIMIT 1) as last_command\n"

const QString kAllSessions =
    QStringLiteral(PELLWYN_SESSION_COLUMNS
                   "FROM (SELECT * FROM sessions ORDER BY created_at DESC LIMIT 100) s\n"
                   "ORDER BY s.created_at DESC");
// The sessions whose title, directory or branch contain the text, or whose commands' full-text
// matches were found beforehand (their ids as a JSON array: a bound value, whatever its length).
const QString kFilteredSessions =
    QStringLiteral(PELLWYN_SESSION_COLUMNS
                   "FROM (\n"
                   "  SELECT * FROM sessions s\n"
                   "  WHERE s.title LIKE ? OR s.cwd LIKE ? OR s.git_branch LIKE ?\n"
                   "    OR s.id IN (SELECT value FROM json_each(?))\n"
                   "  ORDER BY s.created_at DESC\n"
                   "  LIMIT 100\n"
                   ") s\n"
                   "ORDER BY s.created_at DESC");
#undef PELLWYN_SESSION_COLUMNS

const QString kSessionBuffers =
    QStringLiteral("SELECT * FROM buffers WHERE session_id = ? ORDER BY start_time ASC");
const QString kMatchingBufferIds =
    QStringLiteral("SELECT rowid FROM buffers_fts WHERE buffers_fts MATCH ?");
const QString kLatestBuffers = QStringLiteral("SELECT * FROM buffers ORDER BY id DESC LIMIT 50");
const QString kLatestBuffersCount =
    QStringLiteral("SELECT COUNT(*) AS n FROM (SELECT id FROM buffers ORDER BY id DESC LIMIT 50)");
const QString kSearchBuffersCount = QStringLiteral(
    "SELECT COUNT(*) AS n FROM (\n"
    "  SELECT rowid FROM buffers_fts WHERE buffers_fts MATCH ? ORDER BY rowid DESC LIMIT 50\n"
    ")");
// The index is asked for its 50 highest matching row ids, which it answers without visiting the
// other matches; only those 50 rows are then read. Joining first and sorting afterwards reads every
// matching row (about a second for a common word at 100,000 records). The result is the same
// because every index row id is the id of a buffers row: rows are only ever inserted, and the
// index is filled by the insert trigger.
const QString kSearchBuffers = QStringLiteral(
    "SELECT b.* FROM buffers b\n"
    "WHERE b.id IN (\n"
    "  SELECT rowid FROM buffers_fts WHERE buffers_fts MATCH ? ORDER BY rowid DESC LIMIT 50\n"
    ")\n"
    "ORDER BY b.id DESC\n"
    "LIMIT 50");
// The same records with their id and command only.
const QString kLatestCommands =
    QStringLiteral("SELECT id, command FROM buffers ORDER BY id DESC LIMIT 50");
const QString kSearchCommands = QStringLiteral(
    "SELECT b.id, b.command FROM buffers b\n"
    "WHERE b.id IN (\n"
    "  SELECT rowid FROM buffers_fts WHERE buffers_fts MATCH ? ORDER BY rowid DESC LIMIT 50\n"
    ")\n"
    "ORDER BY b.id DESC\n"
    "LIMIT 50");

// ---------------------------------------------------------------------------------------------
// Row conversion.

bool isNull(const QVariant& v) {
    return !v.isValid() || v.isNull();
}

std::optional<qint64> integerOf(const QVariant& v) {
    if (isNull(v)) return std::nullopt;
    switch (v.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return v.toLongLong();
        default: {
            bool ok = false;
            const qint64 n = v.toLongLong(&ok);
            return ok ? std::optional<qint64>(n) : std::nullopt;
        }
    }
}

std::optional<QString> textOf(const QVariant& v) {
    if (isNull(v)) return std::nullopt;
    return v.toString();
}

QDateTime localTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms);
}

template <typename T>
StoreResult<T> failedWith(const SqlResult& r) {
    return StoreResult<T>::failure(r.error);
}

// Rows into records; a row without an integer id fails the whole answer rather than being dropped.
template <typename Record>
StoreResult<std::vector<Record>> toRecords(const SqlResult& r, const char* table) {
    using Result = StoreResult<std::vector<Record>>;
    if (!r.ok) return failedWith<std::vector<Record>>(r);
    std::vector<Record> records;
    records.reserve(r.rows.size());
    for (const QVariantMap& row : r.rows) {
        auto record = Record::fromMap(row);
        if (!record)
            return Result::failure(QStringLiteral("a %1 row has no integer id").arg(table));
        records.push_back(std::move(*record));
    }
    return Result::success(std::move(records));
}

StoreResult<std::vector<BufferRecord>> toBuffers(const SqlResult& r) {
    return toRecords<BufferRecord>(r, "buffers");
}

StoreResult<std::vector<SessionRecord>> toSessions(const SqlResult& r) {
    return toRecords<SessionRecord>(r, "sessions");
}

// -------------------------------------------------------------------------------------------------
// Summaries: search results and session expansions without the bulk of their outputs

// The output itself is not selected: its head is read on its own, without loading the rest.
const QString kLatestSummaries = QStringLiteral(
    "SELECT id, command, exit_code, start_time, duration_ms FROM buffers ORDER BY id DESC LIMIT "
    "50");
// The same matches and order as kSearchBuffers.
const QString kSearchSummaries = QStringLiteral(
    "SELECT b.id, b.command, b.exit_code, b.start_time, b.duration_ms FROM buffers b\n"
    "WHERE b.id IN (\n"
    "  SELECT rowid FROM buffers_fts WHERE buffers_fts MATCH ? ORDER BY rowid DESC LIMIT 50\n"
    ")\n"
    "ORDER BY b.id DESC\n"
    "LIMIT 50");
// The same rows and order as kSessionBuffers.
const QString kSessionSummaries = QStringLiteral(
    "SELECT id, command, exit_code, start_time, duration_ms FROM buffers WHERE session_id = ?\n"
    "ORDER BY start_time ASC");
// The columns after a large output lie at the end of its chain of overflow pages, which SQLite
// follows page by page. With the file mapped into memory that walk costs no read call per page
// (tens of milliseconds for 50 outputs of 512 KiB otherwise). Reads only; writes are unchanged.
const QString kMapFile = QStringLiteral("PRAGMA mmap_size = 2147418112");
// Enough bytes for one character more than a head keeps, however they are encoded.
constexpr int kHeadBytes = 4 * (BufferSummary::kHeadChars + 1);
// For an output whose head is all white space: its first characters after the white space.
const QString kTrimmedHead =
    QStringLiteral("SELECT substr(ltrim(output, ?), 1, 2001) AS head FROM buffers WHERE id = ?");

// The characters QString::trimmed() removes, for ltrim.
QString whiteSpaceCharacters() {
    QString chars;
    for (char32_t c = 0; c <= 0x3000; ++c)
        if (QChar::isSpace(c)) chars += QChar(char16_t(c));
    return chars;
}

// UTF-8 cut at an arbitrary byte, without the incomplete sequence at its end.
QString decodePrefix(const QByteArray& bytes) {
    qsizetype end = bytes.size();
    qsizetype i = end - 1;
    int continuation = 0;
    while (i >= 0 && continuation < 3 && (uchar(bytes[i]) & 0xC0) == 0x80) {
        --i;
        ++continuation;
    }
    if (i >= 0) {
        const uchar lead = uchar(bytes[i]);
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length > continuation + 1) end = i;
    }
    return QString::fromUtf8(bytes.constData(), end);
}

// Rows of (id, command, exit_code, start_time, duration_ms) into summaries. `withHead`: every
// record gets its output head; otherwise only records without a command get their first output
// line.
StoreResult<std::vector<BufferSummary>> toSummaries(SqliteConnection& db, const SqlResult& r,
                                                    bool withHead) {
    using Result = StoreResult<std::vector<BufferSummary>>;
    if (!r.ok) return Result::failure(r.error);
    std::vector<BufferSummary> out;
    out.reserve(r.rows.size());
    std::vector<int64_t> headIds;
    std::vector<size_t> headIndex;
    for (const QVariantMap& row : r.rows) {
        const std::optional<qint64> id = integerOf(row.value(QStringLiteral("id")));
        if (!id) return Result::failure(QStringLiteral("a buffers row has no integer id"));
        BufferSummary s;
        s.id = *id;
        s.command = textOf(row.value(QStringLiteral("command"))).value_or(QString());
        s.exitCode = integerOf(row.value(QStringLiteral("exit_code"))).value_or(0);
        s.startTime = localTime(integerOf(row.value(QStringLiteral("start_time"))).value_or(0));
        s.durationMs = integerOf(row.value(QStringLiteral("duration_ms")));
        if (withHead || s.command.isEmpty()) {
            headIds.push_back(s.id);
            headIndex.push_back(out.size());
        }
        out.push_back(std::move(s));
    }
    if (headIds.empty()) return Result::success(std::move(out));
    std::vector<QByteArray> prefixes;
    if (auto error = db.readPrefixes("buffers", "output", headIds, kHeadBytes, &prefixes))
        return Result::failure(*error);
    for (size_t k = 0; k < headIds.size(); ++k) {
        BufferSummary& s = out[headIndex[k]];
        bool cut = false;
        const QString head = headOf(decodePrefix(prefixes[k]), BufferSummary::kHeadChars, &cut);
        s.firstOutputLine = firstLineOfTrimmed(head);
        if (s.firstOutputLine.isEmpty() && cut) {
            // More white space than the head holds: the first line lies further on.
            static const QString space = whiteSpaceCharacters();
            const SqlResult more = db.run(kTrimmedHead, {space, s.id});
            if (!more.ok) return Result::failure(more.error);
            if (!more.rows.empty())
                s.firstOutputLine = firstLineOfTrimmed(headOf(
                    textOf(more.rows.front().value(QStringLiteral("head"))).value_or(QString()),
                    BufferSummary::kHeadChars));
        }
        if (withHead) {
            s.outputHead = head;
            s.outputCut = cut;
        }
    }
    return Result::success(std::move(out));
}

// -------------------------------------------------------------------------------------------------
// History search as the user types it, and imports

const QString kHistoryColumns =
    QStringLiteral("SELECT id, command, exit_code, start_time FROM buffers");
// The condition each scope adds; one bound value each, except for all records and failed ones.
QString scopeCondition(SearchFilter::Scope scope) {
    switch (scope) {
        case SearchFilter::Scope::Directory:
            return QStringLiteral("cwd = ?");
        case SearchFilter::Scope::Session:
            return QStringLiteral("session_id = ?");
        case SearchFilter::Scope::Failed:
            return QStringLiteral("exit_code <> 0");
        case SearchFilter::Scope::All:
            break;
    }
    return {};
}

QVariantList scopeParameters(const SearchFilter& filter) {
    switch (filter.scope) {
        case SearchFilter::Scope::Directory:
            return {filter.cwd};
        case SearchFilter::Scope::Session:
            // A session that does not exist yet has no records.
            return {filter.sessionId ? QVariant(*filter.sessionId) : QVariant(qint64(-1))};
        case SearchFilter::Scope::Failed:
        case SearchFilter::Scope::All:
            break;
    }
    return {};
}

const QString kInsertImportedSession = QStringLiteral(
    "INSERT INTO sessions (title, cwd, git_branch, created_at, ended_at, active)\n"
    "VALUES (?, ?, ?, ?, ?, ?)");

// The first column of the first row, an integer.
StoreResult<int> countOf(SqliteConnection& db, const QString& sql, const QVariantList& params) {
    SqliteStatement statement = db.prepare(sql);
    statement.bindAll(params);
    if (!statement.next())
        return StoreResult<int>::failure(statement.ok() ? QStringLiteral("no row")
                                                        : statement.error());
    return StoreResult<int>::success(int(statement.integer(0)));
}

// Runs `sql` as a summary query; the output heads are read with it.
StoreResult<std::vector<BufferSummary>> summariesOf(SqliteConnection& db, const QString& sql,
                                                    const QVariantList& params, bool withHead) {
    db.run(kMapFile);  // only a speed-up: the answer is the same without it
    return toSummaries(db, db.run(sql, params), withHead);
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Records

std::optional<BufferRecord> BufferRecord::fromMap(const QVariantMap& row) {
    const QVariant id = row.value(QStringLiteral("id"));
    if (isNull(id) || !integerOf(id)) return std::nullopt;
    BufferRecord r;
    r.id = *integerOf(id);
    r.command = textOf(row.value(QStringLiteral("command"))).value_or(QString());
    r.output = textOf(row.value(QStringLiteral("output"))).value_or(QString());
    r.exitCode = integerOf(row.value(QStringLiteral("exit_code"))).value_or(0);
    r.startTime = localTime(integerOf(row.value(QStringLiteral("start_time"))).value_or(0));
    r.durationMs = integerOf(row.value(QStringLiteral("duration_ms")));
    r.cwd = textOf(row.value(QStringLiteral("cwd")));
    r.sessionId = integerOf(row.value(QStringLiteral("session_id")));
    return r;
}

std::optional<SessionRecord> SessionRecord::fromMap(const QVariantMap& row) {
    const QVariant id = row.value(QStringLiteral("id"));
    if (isNull(id) || !integerOf(id)) return std::nullopt;
    SessionRecord r;
    r.id = *integerOf(id);
    r.title = textOf(row.value(QStringLiteral("title"))).value_or(QStringLiteral("Shell"));
    r.cwd = textOf(row.value(QStringLiteral("cwd"))).value_or(QString());
    r.gitBranch = textOf(row.value(QStringLiteral("git_branch"))).value_or(QString());
    r.createdAt = localTime(integerOf(row.value(QStringLiteral("created_at"))).value_or(0));
    if (auto ended = integerOf(row.value(QStringLiteral("ended_at"))))
        r.endedAt = localTime(*ended);
    r.isActive = integerOf(row.value(QStringLiteral("active"))) == std::optional<qint64>(1);
    r.commandCount = integerOf(row.value(QStringLiteral("command_count"))).value_or(0);
    r.lastCommand = textOf(row.value(QStringLiteral("last_command"))).value_or(QString());
    return r;
}

QString firstLineOfTrimmed(QStringView text) {
    const QStringView trimmed = text.trimmed();
    const qsizetype lineFeed = trimmed.indexOf(QLatin1Char('\n'));
    // The line's own end goes too: a carriage return before the line feed, trailing blanks.
    return (lineFeed < 0 ? trimmed : trimmed.left(lineFeed).trimmed()).toString();
}

QString headOf(QStringView text, int maxChars, bool* cut) {
    qsizetype units = 0;
    int chars = 0;
    while (units < text.size() && chars < maxChars) {
        const bool pair = text[units].isHighSurrogate() && units + 1 < text.size() &&
                          text[units + 1].isLowSurrogate();
        units += pair ? 2 : 1;
        ++chars;
    }
    if (cut) *cut = units < text.size();
    return text.left(units).toString();
}

QString textQuery(QStringView text) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QStringList phrases;
    for (const QString& word : text.toString().split(space, Qt::SkipEmptyParts)) {
        QString quoted = word;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        phrases << QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    if (phrases.isEmpty()) return {};
    phrases.last() += QStringLiteral(" *");
    return phrases.join(QLatin1Char(' '));
}

namespace queries {

Sessions sessions(SqliteConnection& db, const std::optional<QString>& query,
                  BufferSessionIndex& index) {
    if (!query || query->trimmed().isEmpty()) return toSessions(db.run(kAllSessions));
    // The text is used as given: "%" and "_" in it keep their LIKE meaning; an invalid
    // full-text query fails the call.
    std::vector<int64_t> matches;
    std::optional<QString> error = db.readIntegers(kMatchingBufferIds, {*query}, &matches);
    if (!error) error = index.refresh(db);
    if (error) return Sessions::failure(*error);
    const QString like = QLatin1Char('%') + *query + QLatin1Char('%');
    const QByteArray sessions = index.sessionsOf(matches);
    return toSessions(db.run(kFilteredSessions, {like, like, like, sessions}));
}

Buffers sessionBuffers(SqliteConnection& db, qint64 sessionId) {
    return toBuffers(db.run(kSessionBuffers, {sessionId}));
}

Buffers search(SqliteConnection& db, const QString& query) {
    if (query.trimmed().isEmpty()) return toBuffers(db.run(kLatestBuffers));
    return toBuffers(db.run(kSearchBuffers, {query}));
}

Buffers searchCommands(SqliteConnection& db, const QString& query) {
    if (query.trimmed().isEmpty()) return toBuffers(db.run(kLatestCommands));
    return toBuffers(db.run(kSearchCommands, {query}));
}

Count searchCount(SqliteConnection& db, const QString& query) {
    if (query.trimmed().isEmpty()) return countOf(db, kLatestBuffersCount, {});
    return countOf(db, kSearchBuffersCount, {query});
}

Count countRecords(SqliteConnection& db) {
    return countOf(db, kCountAllBuffers, {});
}

Summaries searchSummaries(SqliteConnection& db, const QString& query) {
    if (query.trimmed().isEmpty()) return summariesOf(db, kLatestSummaries, {}, true);
    return summariesOf(db, kSearchSummaries, {query}, true);
}

Summaries sessionSummaries(SqliteConnection& db, qint64 sessionId) {
    return summariesOf(db, kSessionSummaries, {sessionId}, false);
}

HistoryQuery historyQuery(const QString& text, const SearchFilter& filter) {
    const QString query = textQuery(text);
    const QString condition = scopeCondition(filter.scope);
    QVariantList params = scopeParameters(filter);
    QString sql;
    if (query.isEmpty() && condition.isEmpty()) {
        sql = kLatestSummaries;
    } else if (query.isEmpty()) {
        sql = kHistoryColumns + QStringLiteral(" WHERE ") + condition +
              QStringLiteral(" ORDER BY id DESC LIMIT 50");
    } else if (condition.isEmpty()) {
        sql = kSearchSummaries;
        params = {query};
    } else {
        sql = kHistoryColumns +
              QStringLiteral(
                  " WHERE id IN (SELECT rowid FROM buffers_fts WHERE buffers_fts MATCH ?)"
                  " AND ") +
              condition + QStringLiteral(" ORDER BY id DESC LIMIT 50");
        params.prepend(query);
    }
    return {sql, params};
}

Summaries history(SqliteConnection& db, const HistoryQuery& query) {
    return summariesOf(db, query.sql, query.params, true);
}

SqlResult insertSession(SqliteConnection& db, const QString& title, qint64 createdMs) {
    return db.run(kInsertSession, {title, QString(), QString(), createdMs, 1});
}

SqlResult updateSession(SqliteConnection& db, qint64 sessionId, const QString& cwd,
                        const std::optional<QString>& title) {
    if (title) return db.run(kUpdateSessionTitleCwd, {*title, cwd, sessionId});
    return db.run(kUpdateSessionCwd, {cwd, sessionId});
}

SqlResult closeSession(SqliteConnection& db, qint64 sessionId, qint64 endedMs) {
    return db.run(kCloseSession, {0, endedMs, sessionId});
}

SqlResult insertBuffer(SqliteConnection& db, std::optional<qint64> sessionId,
                       const QString& command, const QByteArray& output, qint64 exitCode,
                       qint64 startMs, qint64 durationMs, const QString& cwd) {
    // A QByteArray parameter is bound as UTF-8 text.
    return db.run(kInsertBuffer, {sessionId ? QVariant(*sessionId) : QVariant(), command, output,
                                  exitCode, startMs, durationMs, cwd});
}

SqlResult importSession(SqliteConnection& db, const QString& title,
                        const std::vector<ImportedCommand>& commands, qint64 nowMs, bool redacts) {
    // The session spans the commands' own times, where the file gives them.
    qint64 first = nowMs, last = nowMs;
    bool timed = false;
    for (const ImportedCommand& c : commands) {
        if (!c.startMs) continue;
        first = timed ? std::min(first, *c.startMs) : *c.startMs;
        last = timed ? std::max(last, *c.startMs) : *c.startMs;
        timed = true;
    }
    // Queued among other writes it runs inside their transaction, as a savepoint of it: all or
    // none of it either way, and the writes around it stay.
    const bool nested = db.inTransaction();
    SqlResult r =
        db.run(nested ? QStringLiteral("SAVEPOINT import") : QStringLiteral("BEGIN IMMEDIATE"));
    if (!r.ok) return r;
    auto fail = [&db, nested](SqlResult failed) {
        if (nested && db.inTransaction()) {
            db.run(QStringLiteral("ROLLBACK TO import"));
            db.run(QStringLiteral("RELEASE import"));
        } else if (db.inTransaction()) {
            db.run(QStringLiteral("ROLLBACK"));
        }
        return failed;
    };
    r = db.run(kInsertImportedSession, {title, QString(), QString(), first, last, 0});
    if (!r.ok) return fail(r);
    const qint64 session = r.lastInsertRowId;
    // A command without a time follows the one before it by a millisecond, so the commands keep
    // their order.
    qint64 previous = first - qint64(commands.size());
    for (const ImportedCommand& c : commands) {
        const qint64 start = c.startMs.value_or(previous + 1);
        previous = start;
        QString line = text::stripAnsi(c.command);
        if (redacts) line = maskSecrets(line);
        const SqlResult row =
            db.run(kInsertBuffer, {session, line, QString(), 0, start,
                                   c.durationMs ? QVariant(*c.durationMs) : QVariant(), QString()});
        if (!row.ok) return fail(row);
    }
    SqlResult commit = db.run(nested ? QStringLiteral("RELEASE import") : QStringLiteral("COMMIT"));
    if (!commit.ok) return fail(commit);
    commit.lastInsertRowId = session;
    return commit;
}

QString maskSecrets(const QString& text) {
    return ai::redactedRanges(text).isEmpty() ? text : ai::redact(text);
}

void maskSecrets(QByteArray& utf8) {
    const QString text = QString::fromUtf8(utf8);
    if (!ai::redactedRanges(text).isEmpty()) utf8 = ai::redact(text).toUtf8();
}

}  // namespace queries
}  // namespace pellwyn::store
