#include "core/store/store_index.h"

#include "core/store/sqlite_connection.h"

#include <algorithm>
#include <utility>

namespace pellwyn::store {

namespace {

// Served by the session index (it holds each row's id), so no table page is read.
const QString kAllBufferSessions =
    QStringLiteral("SELECT id, session_id FROM buffers WHERE session_id > 0");
const QString kLastBufferId = QStringLiteral("SELECT max(id) FROM buffers");
const QString kBufferSessionsSince =
    QStringLiteral("SELECT id, session_id FROM buffers WHERE id > ? ORDER BY id");

}  // namespace

std::optional<QString> BufferSessionIndex::refresh(SqliteConnection& db) {
    std::vector<int64_t> pairs;
    if (!_read) {
        // The first time from the session index alone: the table's own pages hold the
        // outputs, and a cold read of all of them takes seconds on a large file.
        std::vector<int64_t> last;
        if (auto error = db.readIntegers(kLastBufferId, {}, &last)) return error;
        if (auto error = db.readIntegers(kAllBufferSessions, {}, &pairs)) return error;
        _read = true;
        _lastId = last.empty() ? 0 : last.front();
        std::vector<std::pair<int64_t, int64_t>> sorted;
        sorted.reserve(pairs.size() / 2);
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
            // Rows stored after the first statement are read with the next increment.
            if (pairs[i] <= _lastId) sorted.emplace_back(pairs[i], pairs[i + 1]);
        }
        std::sort(sorted.begin(), sorted.end());
        _ids.reserve(sorted.size());
        _sessions.reserve(sorted.size());
        for (const auto& [id, session] : sorted) add(id, session);
        return std::nullopt;
    }
    if (auto error = db.readIntegers(kBufferSessionsSince, {qlonglong(_lastId)}, &pairs))
        return error;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        _lastId = pairs[i];
        add(pairs[i], pairs[i + 1]);
    }
    return std::nullopt;
}

QByteArray BufferSessionIndex::sessionsOf(const std::vector<int64_t>& bufferIds) const {
    std::vector<int64_t> found;
    for (const int64_t id : bufferIds) {
        const auto it = std::lower_bound(_ids.begin(), _ids.end(), id);
        if (it != _ids.end() && *it == id) found.push_back(_sessions[size_t(it - _ids.begin())]);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    QByteArray json = "[";
    for (const int64_t session : found) {
        if (json.size() > 1) json += ',';
        json += QByteArray::number(qlonglong(session));
    }
    return json + ']';
}

void BufferSessionIndex::add(int64_t id, int64_t session) {
    if (session <= 0) return;  // no session (NULL), or none that can exist
    _ids.push_back(id);
    _sessions.push_back(session);
}

}  // namespace pellwyn::store
