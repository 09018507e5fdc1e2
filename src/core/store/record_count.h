#pragma once
// How many records the history file holds, kept by the store's worker so that the window learns
// the count with each save instead of asking for it. Worker thread only.

#include <cstdint>
#include <optional>

namespace pellwyn::store {

class SqliteConnection;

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
