#pragma once
// The statements of the store's operations and the conversion of their rows into records. Every
// caller value is a bound parameter. Each function runs on the worker's connection and returns
// the operation's answer (reads) or the statement's outcome (writes).

#include "core/store/sqlite_connection.h"
#include "core/store/store_types.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

namespace pellwyn::store {

class BufferSessionIndex;

namespace queries {

// --- Reads
using Sessions = StoreResult<std::vector<SessionRecord>>;
using Buffers = StoreResult<std::vector<BufferRecord>>;
using Summaries = StoreResult<std::vector<BufferSummary>>;
using Count = StoreResult<int>;

// BufferStore::getAllSessions.
Sessions sessions(SqliteConnection& db, const std::optional<QString>& query,
                  BufferSessionIndex& index);
Buffers sessionBuffers(SqliteConnection& db, qint64 sessionId);
// BufferStore::search, searchCommands and searchCount.
Buffers search(SqliteConnection& db, const QString& query);
Buffers searchCommands(SqliteConnection& db, const QString& query);
Count searchCount(SqliteConnection& db, const QString& query);
// Every record of the history.
Count countRecords(SqliteConnection& db);
// BufferStore::searchSummaries and sessionSummaries.
Summaries searchSummaries(SqliteConnection& db, const QString& query);
Summaries sessionSummaries(SqliteConnection& db, qint64 sessionId);

// The statement of a history search (BufferStore::findHistory), made on the caller's thread.
struct HistoryQuery {
    QString sql;
    QVariantList params;
};
HistoryQuery historyQuery(const QString& text, const SearchFilter& filter);
Summaries history(SqliteConnection& db, const HistoryQuery& query);

// --- Writes
SqlResult insertSession(SqliteConnection& db, const QString& title, qint64 createdMs);
SqlResult updateSession(SqliteConnection& db, qint64 sessionId, const QString& cwd,
                        const std::optional<QString>& title);
SqlResult closeSession(SqliteConnection& db, qint64 sessionId, qint64 endedMs);
// One record; `output` is UTF-8 text.
SqlResult insertBuffer(SqliteConnection& db, std::optional<qint64> sessionId,
                       const QString& command, const QByteArray& output, qint64 exitCode,
                       qint64 startMs, qint64 durationMs, const QString& cwd);
// One ended session holding `commands`, in one transaction of its own (all or none). The
// outcome's lastInsertRowId is the session's id.
SqlResult importSession(SqliteConnection& db, const QString& title,
                        const std::vector<ImportedCommand>& commands, qint64 nowMs, bool redacts);

// The history keeps no secret in the clear: the same masking as for text sent to a model.
QString maskSecrets(const QString& text);
void maskSecrets(QByteArray& utf8);

}  // namespace queries
}  // namespace pellwyn::store
