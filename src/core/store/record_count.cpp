#include "core/store/record_count.h"

#include <QString>

#include "core/store/sqlite_connection.h"
#include "core/store/store_queries.h"

namespace pellwyn::store {

namespace {

// Changes when another connection has committed a change to the file (never for this one's own).
const QString kDataVersion = QStringLiteral("PRAGMA data_version");

std::optional<int64_t> integerAnswer(SqliteConnection& db, const QString& sql) {
    SqliteStatement statement = db.prepare(sql);
    if (!statement.next()) return std::nullopt;
    return statement.integer(0);
}

}  // namespace

std::optional<int64_t> RecordCount::afterStoring(SqliteConnection& db, int64_t added) {
    const std::optional<int64_t> version = integerAnswer(db, kDataVersion);
    if (_count && version && *version == _dataVersion) {
        *_count += added;
        return _count;
    }
    // Counted inside the write's transaction, the count already holds the records just stored.
    const auto counted = queries::countRecords(db);
    _count = counted ? std::optional<int64_t>(*counted) : std::nullopt;
    if (version) _dataVersion = *version;
    if (!version) _count.reset();  // no way to tell later changes of other connections
    return _count;
}

}  // namespace pellwyn::store
