#pragma once
// One statement in use: its parameters bound by type, its rows stepped through, its columns read
// by type. Every query of the store goes through it. A failure (a statement that does not
// compile, a parameter that cannot be bound, a step that fails: a constraint, a locked file, an
// interrupt) is kept with SQLite's message and ends the statement's use: later binds and steps do
// nothing, and the caller reads error(). No failure is dropped.
//
// Made by SqliteConnection::prepare(). On destruction a statement the connection keeps prepared is
// reset with its bindings cleared, ready for its next use; any other is finalized.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantList>

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

namespace pellwyn::store {

// Keeps statements prepared for their next use (the connection): a statement it made is handed
// back to it, reset, when its use ends.
class StatementKeeper {
  public:
    virtual void released(sqlite3_stmt* stmt) = 0;

  protected:
    ~StatementKeeper() = default;
};

class SqliteStatement {
  public:
    // A statement that could not be made, with the reason.
    static SqliteStatement failed(QString error);
    // `stmt` may be null for a text without a statement (white space, a comment): it steps to the
    // end at once. `owner` is the connection that keeps it prepared, or null when this object
    // finalizes it.
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, StatementKeeper* owner);
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) = delete;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // False once anything failed; error() then says what.
    bool ok() const { return _error.isEmpty(); }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return _error; }

    // Parameters, counted from 1. Text is bound as UTF-8; bindUtf8 binds the bytes without a copy,
    // so they must outlive the statement's use.
    SqliteStatement& bindNull(int index);
    SqliteStatement& bindInt(int index, std::int64_t value);
    SqliteStatement& bindReal(int index, double value);
    SqliteStatement& bindText(int index, QStringView text);
    SqliteStatement& bindUtf8(int index, const QByteArray& utf8);
    // A null QVariant binds NULL, integers and bools bind as integers, doubles as reals, a
    // QByteArray as UTF-8 text without a copy, everything else as text.
    SqliteStatement& bind(int index, const QVariant& value);
    // Binds every parameter in order; the statement must take exactly that many.
    SqliteStatement& bindAll(const QVariantList& params);

    // Moves to the next row: true while there is one. False at the end, and on failure (ok() then
    // false).
    bool next();
    // Steps through every row, calling onRow(*this) for each. True when it reached the end.
    template <typename OnRow>
    bool forEachRow(OnRow&& onRow) {
        while (next()) onRow(*this);
        return ok();
    }
    // Runs a statement that gives no rows (or whose rows do not matter) to its end.
    bool exec() {
        return forEachRow([](const SqliteStatement&) {});
    }

    // Columns of the current row, counted from 0.
    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    std::int64_t integer(int column) const;  // a NULL reads as 0
    double real(int column) const;
    QString text(int column) const;  // a NULL reads as an empty string
    // Integer columns come back as qlonglong, text as QString, blobs as QByteArray, NULL as a null
    // QVariant.
    QVariant value(int column) const;

    // The rowid of the last insert on the connection.
    std::int64_t lastInsertRowId() const;

  private:
    explicit SqliteStatement(QString error);
    bool fail(int rc);
    void release();

    sqlite3* _db = nullptr;
    sqlite3_stmt* _stmt = nullptr;
    StatementKeeper* _owner = nullptr;
    QString _error;
    bool _done = false;
};

}  // namespace pellwyn::store
