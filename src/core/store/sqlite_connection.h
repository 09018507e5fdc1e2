#pragma once
// A thin wrapper over one SQLite connection: open by path, prepare a statement (a
// SqliteStatement, which binds, steps and reads it), or run one with bound parameters and read its
// rows as maps from column name to value. Each statement text is prepared once and kept for the
// life of the connection (the store runs a handful of fixed statements). It is used from exactly
// one thread (the store's worker); only interrupt() may be called from another thread.

#include "core/store/sqlite_statement.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace pellwyn::store {

// The outcome of one statement: the rows it produced (none for writes), the rowid of the last
// insert on the connection, or SQLite's message when it failed.
struct SqlResult {
    bool ok = false;
    QString error;  // SQLite's message when !ok
    std::vector<QVariantMap> rows;
    int64_t lastInsertRowId = 0;
};

class SqliteConnection : private StatementKeeper {
  public:
    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Opens (creating if missing) the file for reading and writing; a path with a symbolic link
    // in it is refused. Returns SQLite's message on failure, in which case nothing stays open.
    std::optional<QString> open(const QString& path);
    void close();
    bool isOpen() const { return _db != nullptr; }
    // True when the file could only be opened for reading (write-protected file or directory).
    bool isReadOnly() const;
    // True while a transaction begun with BEGIN is still open.
    bool inTransaction() const;

    // The statement of `sql`, ready for its parameters. A text the connection already keeps
    // prepared is handed out again (reset once the statement is destroyed); while it is still in
    // use, a second one is made for the nested use. A statement that does not compile, or no open
    // database, gives a failed statement with the reason.
    SqliteStatement prepare(const QString& sql);

    // Runs one statement to completion. Parameters are bound in order: a null QVariant binds NULL,
    // integers and bools bind as integers, doubles as reals, everything else as UTF-8 text.
    // Integer columns come back as qlonglong, text as QString, NULL as a null QVariant.
    SqlResult run(const QString& sql, const QVariantList& params = {});

    // Runs one statement whose columns are all integers and appends each row's values, in column
    // order, to `out` (a NULL reads as 0): for results of tens of thousands of rows, where a map
    // per row would cost more than the query. Returns SQLite's message when it fails (`out` then
    // holds no row of this call).
    std::optional<QString> readIntegers(const QString& sql, const QVariantList& params,
                                        std::vector<int64_t>* out);

    // The first `maxBytes` bytes of a text or blob value of each row, read without loading the
    // rest of the value (a large one spans a chain of overflow pages). A row whose value is NULL
    // gives an empty array. Returns SQLite's message when the rows cannot be read.
    std::optional<QString> readPrefixes(const char* table, const char* column,
                                        const std::vector<int64_t>& rowIds, int maxBytes,
                                        std::vector<QByteArray>* out);

    // Makes the statement now running on the owning thread stop with SQLITE_INTERRUPT. Safe from
    // any thread, also while the connection is being closed.
    void interrupt();

    // Statements kept prepared at most; past it the oldest ones are let go.
    static constexpr int kMaxCachedStatements = 64;

  private:
    // A kept statement is free for its next use.
    void released(sqlite3_stmt* stmt) override;
    // Finalizes the kept statements not in use; `all` also lets go of those in use, which their
    // statements then finalize (only when closing).
    void finalizeKept(bool all);

    struct Kept {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };

    sqlite3* _db = nullptr;
    QHash<QString, Kept> _statements;
    std::mutex _closeMutex;  // keeps interrupt() off a connection that close() is releasing
};

}  // namespace pellwyn::store
