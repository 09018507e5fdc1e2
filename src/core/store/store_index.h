#pragma once
// What the store's worker keeps in memory of the records in the file, so that a frequent question
// needs no scan of the buffers table: which session each record belongs to, and how many records
// there are. Worker thread only.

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

// How many records the file holds: counted once, then moved on by the records this connection
// stores, and counted again when another connection has changed the file since (another Pellwyn
// writing the same history).
class RecordCount {
  public:
    // Right after a statement of this connection stored `added` records (inside the write's
    // transaction or just after it): the count with them. Null when it could not be read.
    std::optional<int64_t> afterStoring(SqliteConnection& db, int64_t added);
    // Forgets the count: the records it moved on by were not kept after all (a rolled back
    // transaction), or the file is another one.
    void forget() { _count.reset(); }

  private:
    std::optional<int64_t> _count;
    int64_t _dataVersion = 0;
};

}  // namespace pellwyn::store
