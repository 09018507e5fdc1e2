// The statement helper every query of the store goes through: typed binds and reads, the row
// loop, reuse of kept statements, and that every failure reaches the caller with its reason.
#include "store_test_support.h"

#include "core/store/sqlite_connection.h"

#include <QTemporaryDir>

#include <vector>

namespace pellwyn::store {
namespace {

using testing::RawDb;

class StatementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(db.open(path()).has_value());
        ASSERT_TRUE(
            db.run("CREATE TABLE t (id INTEGER PRIMARY KEY, v, name TEXT NOT NULL UNIQUE)").ok);
    }
    QString path() const { return tmp.filePath(QStringLiteral("statement.db")); }

    // Inserts rows (id, v, name) with the given values of v.
    void insert(const std::vector<qint64>& values) {
        for (const qint64 v : values) {
            SqliteStatement s = db.prepare("INSERT INTO t (v, name) VALUES (?, ?)");
            s.bindInt(1, v).bindText(2, QStringLiteral("n%1").arg(v));
            ASSERT_TRUE(s.exec()) << s.error().toStdString();
        }
    }

    QTemporaryDir tmp;
    SqliteConnection db;
};

// Each way of binding a value, read back by type and as a QVariant.
TEST_F(StatementTest, ValuesComeBackAsTheyWereBound) {
    const QByteArray utf8 = QStringLiteral("bytes \u00e9").toUtf8();
    struct Case {
        const char* what;
        std::function<void(SqliteStatement&)> bind;
        const char* type;  // SQLite's typeof()
        QVariant expected;
    };
    const std::vector<Case> cases = {
        {"integer", [](SqliteStatement& s) { s.bindInt(1, -(qint64(1) << 40)); }, "integer",
         QVariant(qlonglong(-(qint64(1) << 40)))},
        {"real", [](SqliteStatement& s) { s.bindReal(1, 2.5); }, "real", QVariant(2.5)},
        {"text",
         [](SqliteStatement& s) { s.bindText(1, QStringLiteral("gr\u00fc\u00df \U0001F600")); },
         "text", QVariant(QStringLiteral("gr\u00fc\u00df \U0001F600"))},
        {"utf-8 bytes", [&](SqliteStatement& s) { s.bindUtf8(1, utf8); }, "text",
         QVariant(QStringLiteral("bytes \u00e9"))},
        {"null", [](SqliteStatement& s) { s.bindNull(1); }, "null", QVariant()},
        {"variant bool", [](SqliteStatement& s) { s.bind(1, QVariant(true)); }, "integer",
         QVariant(qlonglong(1))},
        {"variant int", [](SqliteStatement& s) { s.bind(1, QVariant(7)); }, "integer",
         QVariant(qlonglong(7))},
        {"variant double", [](SqliteStatement& s) { s.bind(1, QVariant(0.25)); }, "real",
         QVariant(0.25)},
        {"variant bytes", [&](SqliteStatement& s) { s.bind(1, QVariant(utf8)); }, "text",
         QVariant(QStringLiteral("bytes \u00e9"))},
        {"variant string", [](SqliteStatement& s) { s.bind(1, QVariant(QStringLiteral("s"))); },
         "text", QVariant(QStringLiteral("s"))},
        {"null variant", [](SqliteStatement& s) { s.bind(1, QVariant()); }, "null", QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SqliteStatement s = db.prepare("SELECT ?1, typeof(?1)");
        c.bind(s);
        ASSERT_TRUE(s.next()) << s.error().toStdString();
        EXPECT_EQ(s.text(1), QString::fromLatin1(c.type));
        EXPECT_EQ(s.value(0), c.expected);
        EXPECT_EQ(s.isNull(0), c.expected.isNull());
        if (!c.expected.isNull() && c.expected.typeId() == QMetaType::LongLong) {
            EXPECT_EQ(s.integer(0), c.expected.toLongLong());
        }
        if (!c.expected.isNull() && c.expected.typeId() == QMetaType::Double) {
            EXPECT_DOUBLE_EQ(s.real(0), c.expected.toDouble());
        }
        EXPECT_FALSE(s.next());
        EXPECT_TRUE(s.ok()) << s.error().toStdString();
    }
}

TEST_F(StatementTest, RowLoopVisitsEveryRowInOrderWithNamedColumns) {
    insert({30, 10, 20});
    SqliteStatement s = db.prepare("SELECT v AS value, name FROM t WHERE v >= ? ORDER BY v");
    s.bindInt(1, 15);
    ASSERT_EQ(s.columnCount(), 2);
    EXPECT_EQ(s.columnName(0), "value");
    EXPECT_EQ(s.columnName(1), "name");
    std::vector<std::pair<qint64, QString>> rows;
    EXPECT_TRUE(s.forEachRow(
        [&](const SqliteStatement& row) { rows.emplace_back(row.integer(0), row.text(1)); }));
    EXPECT_EQ(rows, (std::vector<std::pair<qint64, QString>>{{20, "n20"}, {30, "n30"}}));
    // At the end it stays at the end.
    EXPECT_FALSE(s.next());
    EXPECT_TRUE(s.ok());
}

TEST_F(StatementTest, InsertGivesItsRowId) {
    SqliteStatement s = db.prepare("INSERT INTO t (id, v, name) VALUES (41, 1, 'x')");
    ASSERT_TRUE(s.exec()) << s.error().toStdString();
    EXPECT_EQ(s.lastInsertRowId(), 41);
}

// Every failure is reported with SQLite's reason and stops the statement; nothing is dropped.
TEST_F(StatementTest, FailuresCarryTheirReason) {
    insert({1});
    struct Case {
        const char* what;
        QString sql;
        QVariantList params;
        const char* reason;  // a part of the message
    };
    const std::vector<Case> cases = {
        {"bad SQL", "SELEC v FROM t", {}, "syntax error"},
        {"unknown table", "SELECT * FROM missing", {}, "no such table"},
        {"unique constraint",
         "INSERT INTO t (v, name) VALUES (?, ?)",
         {2, "n1"},
         "UNIQUE constraint failed"},
        {"not null constraint",
         "INSERT INTO t (v, name) VALUES (?, ?)",
         {2, QVariant()},
         "NOT NULL constraint failed"},
        {"a step that fails at run time",
         "SELECT json_extract(?, '$.a')",
         {"{not json"},
         "malformed JSON"},
        {"too few parameters", "SELECT ?, ?", {1}, "expects 2 parameters, 1 given"},
        {"too many parameters", "SELECT ?", {1, 2}, "expects 1 parameters, 2 given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SqliteStatement s = db.prepare(c.sql);
        s.bindAll(c.params);
        EXPECT_FALSE(s.exec());
        EXPECT_FALSE(s.ok());
        EXPECT_TRUE(s.error().contains(QLatin1String(c.reason))) << s.error().toStdString();
        // Once failed, nothing more runs and the first reason stays.
        const QString first = s.error();
        s.bindInt(1, 5);
        EXPECT_FALSE(s.next());
        EXPECT_EQ(s.error(), first);
        // The connection's own helpers say the same.
        const SqlResult r = db.run(c.sql, c.params);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QLatin1String(c.reason))) << r.error.toStdString();
    }
    // The failed insert left nothing behind.
    EXPECT_EQ(db.run("SELECT count(*) AS n FROM t").rows.front().value("n"), qlonglong(1));
}

// A table that a running statement still reads cannot be dropped on the same connection.
TEST_F(StatementTest, LockedTableIsAFailureOfThatStatementOnly) {
    insert({1, 2});
    SqliteStatement reading = db.prepare("SELECT v FROM t ORDER BY v");
    ASSERT_TRUE(reading.next());
    SqliteStatement drop = db.prepare("DROP TABLE t");
    EXPECT_FALSE(drop.exec());
    EXPECT_TRUE(drop.error().contains("locked")) << drop.error().toStdString();
    // The reader goes on.
    ASSERT_TRUE(reading.next()) << reading.error().toStdString();
    EXPECT_EQ(reading.integer(0), 2);
}

// Another connection holds the file: the statement fails as busy once the wait is over.
TEST_F(StatementTest, BusyFileIsAFailureWithItsReason) {
    RawDb other(path());
    other.exec("BEGIN EXCLUSIVE");
    SqliteStatement s = db.prepare("SELECT count(*) FROM t");
    EXPECT_FALSE(s.next());
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(s.error().contains("locked")) << s.error().toStdString();
    other.exec("COMMIT");
    SqliteStatement again = db.prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(again.next()) << again.error().toStdString();
    EXPECT_EQ(again.integer(0), 0);
}

TEST_F(StatementTest, WithoutAnOpenDatabaseEveryStatementFails) {
    db.close();
    SqliteStatement s = db.prepare("SELECT 1");
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "the database is not open");
    EXPECT_FALSE(s.next());
    EXPECT_FALSE(db.run("SELECT 1").ok);
}

TEST_F(StatementTest, TextWithoutAStatementRunsAsNothing) {
    SqliteStatement s = db.prepare("  -- only a comment");
    EXPECT_TRUE(s.exec());
    EXPECT_EQ(s.columnCount(), 0);
    EXPECT_TRUE(db.run("  ").ok);
}

// A kept statement comes back reset and unbound: nothing of its last use leaks into the next.
TEST_F(StatementTest, KeptStatementIsResetAndUnboundForItsNextUse) {
    insert({1, 2, 3});
    const QString sql = "SELECT ?1, (SELECT count(*) FROM t WHERE v > coalesce(?1, 0))";
    {
        SqliteStatement s = db.prepare(sql);
        s.bindInt(1, 1);
        ASSERT_TRUE(s.next());
        EXPECT_EQ(s.integer(1), 2);
        // Left in the middle of its rows.
    }
    SqliteStatement s = db.prepare(sql);
    ASSERT_TRUE(s.next()) << s.error().toStdString();
    EXPECT_TRUE(s.isNull(0)) << "the binding of the last use is still there";
    EXPECT_EQ(s.integer(1), 3);
}

// The same text prepared again while its statement is still stepping: each use has its own.
TEST_F(StatementTest, NestedUseOfTheSameTextGetsItsOwnStatement) {
    insert({1, 2, 3});
    const QString sql = "SELECT v FROM t WHERE v >= ? ORDER BY v";
    SqliteStatement outer = db.prepare(sql);
    outer.bindInt(1, 2);
    std::vector<std::pair<qint64, qint64>> pairs;
    EXPECT_TRUE(outer.forEachRow([&](const SqliteStatement& row) {
        SqliteStatement inner = db.prepare(sql);
        inner.bindInt(1, row.integer(0) + 1);
        const qint64 next = inner.next() ? inner.integer(0) : -1;
        EXPECT_TRUE(inner.ok()) << inner.error().toStdString();
        pairs.emplace_back(row.integer(0), next);
    }));
    EXPECT_EQ(pairs, (std::vector<std::pair<qint64, qint64>>{{2, 3}, {3, -1}}));
}

// More texts than the connection keeps, while one statement is still in use: the one in use is
// not let go under it.
TEST_F(StatementTest, StatementInUseOutlivesTheCacheBeingEmptied) {
    insert({1, 2});
    SqliteStatement reading = db.prepare("SELECT v FROM t ORDER BY v");
    ASSERT_TRUE(reading.next());
    for (int i = 0; i < 2 * SqliteConnection::kMaxCachedStatements; ++i) {
        const SqlResult r = db.run(QStringLiteral("SELECT %1 AS n").arg(i));
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        ASSERT_EQ(r.rows.front().value("n"), qlonglong(i));
    }
    ASSERT_TRUE(reading.next()) << reading.error().toStdString();
    EXPECT_EQ(reading.integer(0), 2);
    EXPECT_FALSE(reading.next());
    EXPECT_TRUE(reading.ok());
    // And it is kept for its next use again.
    SqliteStatement again = db.prepare("SELECT v FROM t ORDER BY v");
    ASSERT_TRUE(again.next());
    EXPECT_EQ(again.integer(0), 1);
}

// Closing the connection while a statement is in use: the statement still ends cleanly.
TEST_F(StatementTest, StatementInUseSurvivesTheConnectionClosing) {
    insert({1, 2});
    {
        SqliteStatement reading = db.prepare("SELECT v FROM t ORDER BY v");
        ASSERT_TRUE(reading.next());
        db.close();
        EXPECT_FALSE(db.isOpen());
    }
    ASSERT_FALSE(db.open(path()).has_value());
    EXPECT_EQ(db.run("SELECT count(*) AS n FROM t").rows.front().value("n"), qlonglong(2));
}

}  // namespace
}  // namespace pellwyn::store
