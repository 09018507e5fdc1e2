#pragma once
// What the store's worker keeps in memory of the records in the file, so that a frequent question
// needs no scan of the buffers table: which session each record belongs to. Worker thread only.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace pellwyn::store {

class SqliteConnection;

// Which session each stored command belongs to. Filtering sessions by a word of their commands'
// outputs starts from the full-text index, which gives the ids of the matching buffers; reading
// each one's session from the buffers table costs far more than the search itself when the word
// is common (a third of a second for 100,000 matches). Buffers are only ever added, with growing
// ids, so the pairs are read once and then extended by the rows added since.
class BufferSessionIndex {
  public:
    // Reads the rows added since the last call.
    std::optional<QString> refresh(SqliteConnection& db);
    // The ids of the sessions of these buffers, as a JSON array of distinct numbers.
    QByteArray sessionsOf(const std::vector<int64_t>& bufferIds) const;

  private:
    void add(int64_t id, int64_t session);

    bool _read = false;
    int64_t _lastId = 0;
    std::vector<int64_t> _ids;       // ascending
    std::vector<int64_t> _sessions;  // the session of _ids[i]
};

}  // namespace pellwyn::store
