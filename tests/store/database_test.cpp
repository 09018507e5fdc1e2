// Opening the history database: creation, upgrades, newer files, stale sessions, files that cannot
// be used, and the default location.
#include "store_test_support.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace pellwyn::store {
namespace {

using testing::fileBytes;
using testing::RawDb;
using testing::Sync;

// Every test gets a fresh temporary directory that is removed with the fixture, so databases, logs
// and links made by one test cannot reach another. path() only names a file: nothing exists there
// until a test builds one or init creates it, which lets a test choose the state that start-up
// finds.
class DatabaseTest : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    QString path() const { return tmp.filePath(QStringLiteral("pellwyn.db")); }
};

TEST_F(DatabaseTest, NewFileGetsVersionThreeAndTheFourObjectsWithoutRows) {
    const QString nested = tmp.filePath(QStringLiteral("a/b/pellwyn.db"));  // directory missing
    {
        // The store lives only in this inner scope. The checks below then go through a separate
        // connection and see what was left on disk, not what the store still holds in memory.
        BufferStore store;
        const InitResult r = Sync{store}.init(nested);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.path, nested);
        EXPECT_TRUE(store.isOpen());
        EXPECT_EQ(store.databasePath(), nested);
    }
    RawDb db(nested);
    EXPECT_EQ(db.integer("PRAGMA user_version"), 3);
    // Writes go through a write-ahead log (kept in the file's header, so it holds for every
    // later connection).
    EXPECT_EQ(db.rows("PRAGMA journal_mode"), (std::vector<QVariantList>{{QString("wal")}}));
    // The name list keeps out the helper tables that FTS5 and AUTOINCREMENT add to sqlite_master
    // by themselves. ORDER BY name fixes the positions checked below: buffers, buffers_ai,
    // buffers_fts, sessions. A virtual table is listed with type "table".
    const auto objects = db.rows(
        "SELECT type, name FROM sqlite_master WHERE name IN "
        "('buffers','buffers_fts','buffers_ai','sessions') ORDER BY name");
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[0], (QVariantList{"table", "buffers"}));
    EXPECT_EQ(objects[1], (QVariantList{"trigger", "buffers_ai"}));
    EXPECT_EQ(objects[2], (QVariantList{"table", "buffers_fts"}));
    EXPECT_EQ(objects[3], (QVariantList{"table", "sessions"}));
    EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 1);
    // Besides them only the index that keeps per-session lookups from scanning every buffer.
    EXPECT_EQ(db.rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql "
                      "IS NOT NULL"),
              (std::vector<QVariantList>{{"buffers_session_time", "buffers"}}));
    EXPECT_EQ(db.columns("buffers"),
              (QStringList{"id", "session_id", "command", "output", "exit_code", "start_time",
                           "duration_ms", "cwd"}));
    EXPECT_EQ(db.columns("sessions"), (QStringList{"id", "title", "cwd", "git_branch", "created_at",
                                                   "ended_at", "active"}));
    // Counts cannot be negative, so a sum of 0 means that both tables are empty.
    EXPECT_EQ(
        db.integer("SELECT count(*) FROM buffers") + db.integer("SELECT count(*) FROM sessions"),
        0);
    // The defaults of the two columns that have one.
    db.exec("INSERT INTO sessions (title) VALUES ('t')");
    EXPECT_EQ(db.rows("SELECT git_branch, active FROM sessions"),
              (std::vector<QVariantList>{{"", qlonglong(1)}}));
    // The index is external-content and fed by the trigger: a raw insert is findable at once.
    db.exec("INSERT INTO buffers (command, output) VALUES ('make', 'compiling widget')");
    // There is one buffer, so comparing the match's rowid with its id shows that index entry and
    // row share a key. An external-content index keeps no text of its own and needs that key to
    // get back to the row.
    EXPECT_EQ(db.integer("SELECT rowid FROM buffers_fts WHERE buffers_fts MATCH 'widget'"),
              db.integer("SELECT id FROM buffers"));
}

TEST_F(DatabaseTest, SecondStartRunsNoSchemaStatementAndLeavesTheFileAsItWas) {
    {
        BufferStore store;
        ASSERT_TRUE(Sync{store}.init(path()).ok);
    }
    // With a write-ahead log, commits can sit beside the main file until a checkpoint, which the
    // last connection to close performs. The bytes are therefore taken after the store's scope has
    // ended.
    const QByteArray before = fileBytes(path());
    // SQLite raises schema_version whenever the schema changes. An equal value before and after
    // the second start also rules out a change that was made and then undone, which a look at the
    // tables would miss.
    qint64 schemaVersion;
    {
        RawDb db(path());
        schemaVersion = db.integer("PRAGMA schema_version");
    }
    {
        BufferStore store;
        ASSERT_TRUE(Sync{store}.init(path()).ok);
    }
    // With no active session the start-up writes nothing at all.
    EXPECT_EQ(fileBytes(path()), before);
    RawDb db(path());
    EXPECT_EQ(db.integer("PRAGMA schema_version"), schemaVersion);
    EXPECT_EQ(db.integer("PRAGMA user_version"), 3);
}

// Fixture files in the layouts of the two earlier versions.
void buildVersion1(RawDb& db) {
    // Version 1 has no sessions table and no session_id in buffers. The row is inserted after the
    // trigger exists, because only the trigger feeds the index: inserted earlier, the row would be
    // in the table but the search for it after the upgrade would find nothing.
    db.exec(
        "CREATE TABLE buffers (id INTEGER PRIMARY KEY AUTOINCREMENT, command TEXT, output TEXT, "
        "exit_code INTEGER, start_time INTEGER, duration_ms INTEGER, cwd TEXT);"
        "CREATE VIRTUAL TABLE buffers_fts USING fts5(command, output, content='buffers', "
        "content_rowid='id');"
        "CREATE TRIGGER buffers_ai AFTER INSERT ON buffers BEGIN INSERT INTO buffers_fts(rowid, "
        "command, output) VALUES (new.id, new.command, new.output); END;"
        "INSERT INTO buffers (command, output, exit_code, start_time, duration_ms, cwd) "
        "VALUES ('cargo build', 'old compile output', 1, 1600000000000, 900, '/old');"
        "PRAGMA user_version = 1;");
}

// With the flag set, %1 becomes "session_id INTEGER," and the column stands second, right after
// id; otherwise it is left out and the upgrade has to add it. The sessions table lacks git_branch
// and ended_at. Its one row has active = 0, so the start-up does not count it as stale and its
// missing end time can be checked later.
void buildVersion2(RawDb& db, bool bufferHasSessionId) {
    db.exec(
        QStringLiteral(
            "CREATE TABLE buffers (id INTEGER PRIMARY KEY AUTOINCREMENT, %1 command TEXT, output "
            "TEXT, exit_code INTEGER, start_time INTEGER, duration_ms INTEGER, cwd TEXT);"
            "CREATE VIRTUAL TABLE buffers_fts USING fts5(command, output, content='buffers', "
            "content_rowid='id');"
            "CREATE TRIGGER buffers_ai AFTER INSERT ON buffers BEGIN INSERT INTO "
            "buffers_fts(rowid, "
            "command, output) VALUES (new.id, new.command, new.output); END;"
            "CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, cwd TEXT, "
            "created_at INTEGER, active INTEGER DEFAULT 1);"
            "INSERT INTO sessions (title, cwd, created_at, active) VALUES ('Old tab', '/old', "
            "1600000000000, 0);"
            "INSERT INTO buffers (command, output, exit_code, start_time, duration_ms, cwd) "
            "VALUES ('cargo build', 'old compile output', 1, 1600000000000, 900, '/old');"
            "PRAGMA user_version = 2;")
            .arg(bufferHasSessionId ? "session_id INTEGER," : ""));
}

// One old layout: build creates the file through a raw connection, and bufferColumns is the column
// order expected in buffers after the upgrade. The name becomes part of the test's name, so it
// must be unique and limited to letters, digits and underscores.
struct UpgradeCase {
    const char* name;
    std::function<void(RawDb&)> build;
    QStringList bufferColumns;
    // GoogleTest finds this function through the argument's type. Without it a parameter would be
    // printed as a dump of its bytes.
    friend void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name; }
};

class UpgradeTest : public DatabaseTest, public ::testing::WithParamInterface<UpgradeCase> {};

// Builds an old file, lets init upgrade it, then checks the file through a second connection and
// the same data through the store. All cases expect one column order for sessions, even version 1,
// which had no such table: it has to arrive in version 2's layout and then gain git_branch and
// ended_at at the end.
TEST_P(UpgradeTest, KeepsDataAddsColumnsAndEndsAtVersionThree) {
    {
        RawDb db(path());
        GetParam().build(db);
    }
    BufferStore store;
    Sync sync{store};
    const InitResult r = sync.init(path());
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    {
        RawDb db(path());
        EXPECT_EQ(db.integer("PRAGMA user_version"), 3);
        // Upgraded tables carry the new columns at their end.
        EXPECT_EQ(db.columns("sessions"), (QStringList{"id", "title", "cwd", "created_at", "active",
                                                       "git_branch", "ended_at"}));
        // The order depends on the case: ALTER TABLE can only append, so an added session_id comes
        // last, while one that was already there keeps second place.
        EXPECT_EQ(db.columns("buffers"), GetParam().bufferColumns);
        EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE name = "
                             "'buffers_session_time'"),
                  1);
        // Columns are selected by name because their positions differ between the cases. The old
        // row was saved without a session, so its session_id has to be null and not 0 or the id of
        // some session.
        EXPECT_EQ(db.rows("SELECT command, output, exit_code, start_time, duration_ms, cwd, "
                          "session_id FROM buffers"),
                  (std::vector<QVariantList>{{"cargo build", "old compile output", qlonglong(1),
                                              qlonglong(1600000000000), qlonglong(900), "/old",
                                              QVariant()}}));
    }
    // The old row is still found through the index, and the store works on the upgraded file
    // whatever the column positions.
    const auto found = sync.search("compile");
    // The result is an optional, so the assertions stop the test before an empty one is
    // dereferenced or front() is called on an empty list. The match comes from "old compile
    // output", indexed before the upgrade.
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().command, "cargo build");
    EXPECT_EQ(found->front().exitCode, 1);
    EXPECT_EQ(found->front().durationMs, 900);
    EXPECT_EQ(found->front().cwd, QString("/old"));
    EXPECT_FALSE(found->front().sessionId);

    const auto id = sync.createSession("Shell 1");
    ASSERT_TRUE(id);
    ASSERT_TRUE(
        sync.saveBuffer("git status", "clean", 0, QDateTime::currentDateTime(), "/new", *id));
    const auto sessions = sync.sessions();
    ASSERT_TRUE(sessions);
    ASSERT_FALSE(sessions->empty());
    // The session just created is expected at the front, ahead of the one that a version-2 file
    // brings along.
    const SessionRecord& newest = sessions->front();
    EXPECT_EQ(newest.id, *id);
    EXPECT_EQ(newest.gitBranch, "");
    EXPECT_TRUE(newest.isActive);
    // Count and last command come from the one buffer saved above under this session. The old
    // "cargo build" row has no session and must not be counted.
    EXPECT_EQ(newest.commandCount, 1);
    EXPECT_EQ(newest.lastCommand, "git status");
    // After an upgrade from version 1 the new session is the only one and this loop checks
    // nothing; from version 2 it reaches "Old tab".
    for (const SessionRecord& s : *sessions) {
        if (s.id == *id) continue;
        EXPECT_EQ(s.title, "Old tab");  // a version-2 session keeps its data
        EXPECT_EQ(s.gitBranch, "");     // and takes the new column's default
        // The old session was already inactive, so start-up had no reason to give it an end time,
        // and the added column stays null.
        EXPECT_FALSE(s.endedAt);
    }
}

// The last argument turns each case's name into the test's suffix, so a failure reads FromVersion2
// and not an index.
INSTANTIATE_TEST_SUITE_P(
    Versions, UpgradeTest,
    ::testing::Values(
        UpgradeCase{"FromVersion1",
                    buildVersion1,
                    {"id", "command", "output", "exit_code", "start_time", "duration_ms", "cwd",
                     "session_id"}},
        UpgradeCase{"FromVersion2",
                    [](RawDb& db) { buildVersion2(db, false); },
                    {"id", "command", "output", "exit_code", "start_time", "duration_ms", "cwd",
                     "session_id"}},
        // A file where the buffers column already exists: its ALTER fails and is ignored.
        UpgradeCase{"FromVersion2WithSessionIdPresent",
                    [](RawDb& db) { buildVersion2(db, true); },
                    {"id", "session_id", "command", "output", "exit_code", "start_time",
                     "duration_ms", "cwd"}}),
    [](const ::testing::TestParamInfo<UpgradeCase>& info) { return std::string(info.param.name); });

// The file already says version 3, so steps chosen by the version number alone would skip it.
// Start-up has to supply the missing index whatever the version, and without touching the row or
// the number.
TEST_F(DatabaseTest, CurrentFileWithoutSessionIndexGetsItAndKeepsItsData) {
    {
        RawDb db(path());
        // The session is the first row of an AUTOINCREMENT table and so gets id 1, the value the
        // buffer's session_id and the lookup below rely on. It is inactive, which leaves the index
        // as the only thing for start-up to add.
        db.exec(
            "CREATE TABLE buffers (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER, "
            "command TEXT, output TEXT, exit_code INTEGER, start_time INTEGER, duration_ms "
            "INTEGER, cwd TEXT);"
            "CREATE VIRTUAL TABLE buffers_fts USING fts5(command, output, content='buffers', "
            "content_rowid='id');"
            "CREATE TRIGGER buffers_ai AFTER INSERT ON buffers BEGIN INSERT INTO "
            "buffers_fts(rowid, command, output) VALUES (new.id, new.command, new.output); END;"
            "CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, cwd TEXT, "
            "git_branch TEXT DEFAULT '', created_at INTEGER, ended_at INTEGER, active INTEGER "
            "DEFAULT 1);"
            "INSERT INTO sessions (title, cwd, created_at, active) VALUES ('T', '/', 1, 0);"
            "INSERT INTO buffers (session_id, command, output, start_time) VALUES (1, 'ls', "
            "'x', 5);"
            "PRAGMA user_version = 3;");
    }
    BufferStore store;
    Sync sync{store};
    ASSERT_TRUE(sync.init(path()).ok);
    EXPECT_EQ(sync.sessionBuffers(1)->size(), 1u);
    RawDb db(path());
    EXPECT_EQ(db.integer("SELECT count(*) FROM sqlite_master WHERE name = 'buffers_session_time'"),
              1);
    EXPECT_EQ(db.integer("PRAGMA user_version"), 3);
}

TEST_F(DatabaseTest, FailingUpgradeChangesNothing) {
    // A version-1 file where an index already holds the name "sessions": creating the table
    // fails, the exclusive transaction is rolled back and the open fails.
    {
        RawDb db(path());
        buildVersion1(db);
        // Tables and indexes share one set of names in SQLite, which is why an index can stand in
        // the way of a table. The rest of the file is a normal version-1 database, so the failure
        // comes in the middle of the upgrade and not at the open.
        db.exec("CREATE INDEX sessions ON buffers(cwd)");
    }
    // The comparison covers the whole file, header included. A switch to write-ahead logging is
    // recorded in that header, so it would show here too if it were made before an upgrade that
    // then fails.
    const QByteArray before = fileBytes(path());
    BufferStore store;
    Sync sync{store};
    const InitResult r = sync.init(path());
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(fileBytes(path()), before);
    EXPECT_EQ(RawDb(path()).integer("PRAGMA user_version"), 1);
    // The request is still answered: the optional holds a value, and -1 stands for "no session
    // created".
    EXPECT_EQ(*sync.createSession("Shell 1"), -1);
}

TEST_F(DatabaseTest, NewerVersionIsOpenedWithoutSchemaChange) {
    {
        BufferStore store;
        ASSERT_TRUE(Sync{store}.init(path()).ok);
    }
    QStringList masterBefore;
    {
        RawDb db(path());
        // Stands in for a file written by a later version: one column this store does not know,
        // and a version number above its own.
        db.exec("ALTER TABLE sessions ADD COLUMN pinned INTEGER; PRAGMA user_version = 4;");
        // The SQL text of every object is collected in name order, so an added, dropped or altered
        // table, index or trigger makes the two lists differ.
        for (const auto& row : db.rows("SELECT sql FROM sqlite_master ORDER BY name"))
            masterBefore << row[0].toString();
    }
    BufferStore store;
    Sync sync{store};
    ASSERT_TRUE(sync.init(path()).ok);
    // The insert has to work although sessions now has an extra column. That holds as long as
    // statements name their columns; an INSERT that relied on the column count would fail here.
    const auto id = sync.createSession("Shell 1");
    ASSERT_TRUE(id);
    EXPECT_GT(*id, 0);
    RawDb db(path());
    QStringList masterAfter;
    for (const auto& row : db.rows("SELECT sql FROM sqlite_master ORDER BY name"))
        masterAfter << row[0].toString();
    EXPECT_EQ(masterAfter, masterBefore);
    EXPECT_EQ(db.integer("PRAGMA user_version"), 4);
}

// Two sessions are left open and one is closed properly. The next init must end the first two at
// its own time and leave the third with the end time it already had.
TEST_F(DatabaseTest, StaleSessionsEndAtTheNextStart) {
    qint64 open1, open2, closed;
    qint64 closedEndedAt;
    {
        BufferStore store;
        Sync sync{store};
        ASSERT_TRUE(sync.init(path()).ok);
        open1 = *sync.createSession("Shell 1");
        open2 = *sync.createSession("Shell 2");
        closed = *sync.createSession("Shell 3");
        ASSERT_TRUE(sync.closeSession(closed));
        // Read through a second connection while the store is still open, so this is the value
        // closeSession committed and not one written later.
        closedEndedAt = RawDb(path()).integer(
            QStringLiteral("SELECT ended_at FROM sessions WHERE id = %1").arg(closed));
        // The window never closes its open tabs' sessions at exit.
    }
    // This start is later on the clock than the earlier run's last write.
    while (QDateTime::currentMSecsSinceEpoch() <= closedEndedAt) QThread::yieldCurrentThread();
    // The clock is read on both sides of init, so an end time set by this start has to lie between
    // the two values, both included.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    BufferStore store;
    ASSERT_TRUE(Sync{store}.init(path()).ok);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    RawDb db(path());
    EXPECT_EQ(db.integer("SELECT count(*) FROM sessions WHERE active = 1"), 0);
    for (qint64 id : {open1, open2}) {
        const qint64 endedAt =
            db.integer(QStringLiteral("SELECT ended_at FROM sessions WHERE id = %1").arg(id));
        EXPECT_GE(endedAt, before);
        EXPECT_LE(endedAt, after);
    }
    // Start-up may only touch active sessions. Because of the wait above, a new stamp would be
    // later than the old one, so equality proves that the row was left alone; without the wait
    // both could fall in the same millisecond.
    EXPECT_EQ(db.integer(QStringLiteral("SELECT ended_at FROM sessions WHERE id = %1").arg(closed)),
              closedEndedAt);
}

// Files and places that cannot hold the database: init fails with the path and a reason, the file
// stays byte for byte as it was, and the store answers as having no database.
struct UnusableCase {
    const char* name;
    // Prepares the place inside `dir`; returns the path to open.
    std::function<QString(const QString& dir)> prepare;
    const char* reason;  // part of the expected message
    // Root is not held back by permission bits, so cases that depend on them would open normally
    // and have to be skipped.
    bool needsNonRoot = false;
    friend void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }
};

// WriteOnly truncates, so earlier content is replaced completely. The file is closed on return,
// before a caller changes its permissions or opens it as a database. Returning the path lets a
// prepare function end with this call.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Makes a real database, hands its bytes to the callback and writes the result back. The store's
// scope ends first, so the bytes are not taken from a file that is still in use. The callback may
// leave them unchanged when only the content of the database matters.
QString validDatabaseThen(const QString& path, const std::function<void(QByteArray&)>& damage) {
    {
        BufferStore store;
        Sync sync{store};
        EXPECT_TRUE(sync.init(path).ok);
        sync.createSession("Shell 1");  // left active, so the next start has to write
    }
    QByteArray bytes = fileBytes(path);
    damage(bytes);
    return writeFile(path, bytes);
}

class UnusableFileTest : public DatabaseTest, public ::testing::WithParamInterface<UnusableCase> {};

// Takes the state of the target after prepare and before init, and compares it again after the
// failed open and after later requests. Both matter: a refused open must not write, and neither
// may anything sent to the store afterwards.
TEST_P(UnusableFileTest, FailsWithReasonAndLeavesTheFileAlone) {
    if (GetParam().needsNonRoot && geteuid() == 0)
        GTEST_SKIP() << "permissions do not apply to root";
    const QString target = GetParam().prepare(tmp.path());
    const QByteArray before = fileBytes(target);
    // Existence is recorded apart from the bytes, so that an empty file left behind by a failed
    // open is noticed as well.
    const bool existed = QFileInfo::exists(target);

    BufferStore store;
    Sync sync{store};
    const InitResult r = sync.init(target);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.path, target);
    // Only a fragment is compared, without regard to case, since part of the wording comes from
    // SQLite.
    EXPECT_TRUE(r.error.contains(GetParam().reason, Qt::CaseInsensitive)) << r.error.toStdString();
    EXPECT_FALSE(store.isOpen());

    EXPECT_EQ(QFileInfo::exists(target), existed);
    EXPECT_EQ(fileBytes(target), before);
    // A rollback journal left here would be more than litter: SQLite may take it for an
    // interrupted transaction and play it back into the file at a later open.
    EXPECT_FALSE(QFileInfo::exists(target + "-journal"));

    // Everything afterwards behaves as without a database.
    EXPECT_EQ(*sync.createSession("Shell 1"), -1);
    // Saving reports success although nothing is stored, while createSession answers -1 and the
    // queries give empty lists. Callers can go on working without a history.
    EXPECT_TRUE(sync.saveBuffer("ls", "out"));
    EXPECT_TRUE(sync.search("")->empty());
    EXPECT_TRUE(sync.sessions()->empty());
    EXPECT_EQ(fileBytes(target), before);
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnusableFileTest,
    ::testing::Values(
        UnusableCase{"TextFile",
                     [](const QString& dir) {
                         // The line has 35 bytes, so 200 copies make 7000. That is far more than
                         // the 100-byte header SQLite reads first, so the file is refused for what
                         // it contains and not for being short.
                         return writeFile(
                             dir + "/pellwyn.db",
                             QByteArray("these are my notes, not a database\n").repeated(200));
                     },
                     "not a database"},
        UnusableCase{"GarbageAfterHeader",
                     [](const QString& dir) {
                         // The literal gives 15 bytes and the appended zero completes the 16-byte
                         // mark SQLite looks for. The filler then lands in the header fields: the
                         // page size reads as 0x5A5A, or 23130, which is not a power of two, so
                         // the open fails after the mark was accepted.
                         QByteArray bytes("SQLite format 3");
                         bytes.append('\0');
                         bytes.append(QByteArray(8192, '\x5A'));
                         return writeFile(dir + "/pellwyn.db", bytes);
                     },
                     "database"},
        UnusableCase{"CorruptSchemaPage",
                     [](const QString& dir) {
                         // The intact header makes the file pass as a database, so the error only
                         // appears when the schema is read. The byte at offset 100 gives the type
                         // of the first page; it becomes 700 mod 256 = 188, which is no valid
                         // type.
                         return validDatabaseThen(dir + "/pellwyn.db", [](QByteArray& b) {
                             // Keep the 100-byte header (version 3) and scramble the schema page.
                             for (int i = 100; i < 4096 && i < b.size(); ++i) b[i] = char(i * 7);
                         });
                     },
                     "malformed"},
        UnusableCase{"DirectoryIsAFile",
                     [](const QString& dir) {
                         // The file takes the place of the parent directory, so the returned path
                         // lies beneath a regular file and no directory can be made there.
                         writeFile(dir + "/Pellwyn", "a file where the directory should be");
                         return dir + "/Pellwyn/pellwyn.db";
                     },
                     "cannot create the directory"},
        UnusableCase{"PathIsADirectory",
                     [](const QString& dir) {
                         QDir(dir).mkpath("pellwyn.db");
                         return dir + "/pellwyn.db";
                     },
                     "directory"},
        UnusableCase{"UnwritableDirectory",
                     [](const QString& dir) {
                         QDir(dir).mkpath("ro");
                         // Read and execute without write let the directory be entered and listed,
                         // but no new file can be created in it.
                         QFile::setPermissions(dir + "/ro", QFile::ReadOwner | QFile::ExeOwner);
                         return dir + "/ro/pellwyn.db";
                     },
                     "unable to open", true},
        UnusableCase{"ReadOnlyFile",
                     [](const QString& dir) {
                         // The callback changes nothing. What counts is the session left active:
                         // start-up has to end it, and that write fails. The permission is removed
                         // last because rewriting the file still needs it.
                         const QString p =
                             validDatabaseThen(dir + "/pellwyn.db", [](QByteArray&) {});
                         QFile::setPermissions(p, QFile::ReadOwner);
                         return p;
                     },
                     "readonly", true}),
    [](const ::testing::TestParamInfo<UnusableCase>& info) {
        return std::string(info.param.name);
    });

// stat follows links, so this is the mode of the file a path leads to. The mask drops the file
// type and keeps the permission bits with set-id and sticky. On failure the result has bits
// outside the mask, so it cannot equal any real mode in a comparison.
mode_t modeOf(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return mode_t(-1);
    return st.st_mode & 07777;
}

// lstat looks at the link itself. stat would describe the target instead, and would fail on a link
// that leads nowhere.
bool isLink(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What may stand at the database's path. Only a regular file of ours, or nothing, is opened;
// anything else is refused at once (never waited on, never followed) and left as it was.
struct PathCase {
    const char* name;
    // Prepares `dir` and returns what the test checks afterwards (it must not fail).
    std::function<std::function<void()>(const QString& dir)> prepare;
    const char* reason;  // part of the refusal; nullptr: the file opens
    bool needsRoot = false;
    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

class DatabasePathTest : public DatabaseTest, public ::testing::WithParamInterface<PathCase> {};

// prepare sets up the directory and hands back a second function, which runs after init. Each case
// thus keeps its setup and the check of what must have survived in one place.
TEST_P(DatabasePathTest, OnlyARegularFileOfOursOrNothingIsOpened) {
    if (GetParam().needsRoot && geteuid() != 0)
        GTEST_SKIP() << "making a file of another user takes root";
    const QString dir = tmp.path();
    const std::function<void()> check = GetParam().prepare(dir);
    BufferStore store;
    Sync sync{store};
    const InitResult r = sync.init(dir + "/pellwyn.db");
    if (GetParam().reason) {
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(GetParam().reason, Qt::CaseInsensitive))
            << r.error.toStdString();
        EXPECT_EQ(*sync.createSession("Shell 1"), -1);
    } else {
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_GT(*sync.createSession("Shell 1"), 0);
        // Holds for both cases that open: the file init creates, and the existing one that started
        // out as 0644.
        EXPECT_EQ(modeOf(dir + "/pellwyn.db"), mode_t(0600));
    }
    check();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DatabasePathTest,
    ::testing::Values(
        PathCase{"Absent", [](const QString&) { return [] {}; }, nullptr},
        PathCase{"RegularFileOfOurs",
                 [](const QString& dir) {
                     { RawDb(dir + "/pellwyn.db").exec("CREATE TABLE t (x)"); }
                     ::chmod(QFile::encodeName(dir + "/pellwyn.db").constData(), 0644);
                     return [dir] {
                         // The query needs table t, so it shows that the schema was added to the
                         // existing file and that the file was not replaced by a new one.
                         EXPECT_EQ(RawDb(dir + "/pellwyn.db").integer("SELECT count(*) FROM t"), 0);
                     };
                 },
                 nullptr},
        PathCase{
            "Fifo",
            [](const QString& dir) {
                // Opening a FIFO for reading normally waits until some process opens it for
                // writing. The kind of file has to be found out before such an open, or this case
                // would hang instead of failing.
                EXPECT_EQ(::mkfifo(QFile::encodeName(dir + "/pellwyn.db").constData(), 0600), 0);
                return [dir] {
                    struct stat st;
                    ASSERT_EQ(::lstat(QFile::encodeName(dir + "/pellwyn.db").constData(), &st), 0);
                    EXPECT_TRUE(S_ISFIFO(st.st_mode));
                };
            },
            "FIFO"},
        PathCase{"Directory",
                 [](const QString& dir) {
                     QDir(dir).mkpath("pellwyn.db");
                     return [dir] { EXPECT_TRUE(QDir(dir + "/pellwyn.db").isEmpty()); };
                 },
                 "directory"},
        PathCase{"DanglingLink",
                 [](const QString& dir) {
                     // Creating a file through a dangling link makes the link's target. The check
                     // therefore looks for elsewhere.db as well as for the link.
                     QFile::link(dir + "/elsewhere.db", dir + "/pellwyn.db");
                     return [dir] {
                         EXPECT_TRUE(isLink(dir + "/pellwyn.db"));
                         EXPECT_FALSE(QFileInfo::exists(dir + "/elsewhere.db"));
                     };
                 },
                 "symbolic link"},
        PathCase{"LinkToAFile",
                 [](const QString& dir) {
                     // 0644 is chosen because it differs from the 0600 a database is given, so a
                     // permission change made through the link would show.
                     writeFile(dir + "/notes.txt", "notes\n");
                     ::chmod(QFile::encodeName(dir + "/notes.txt").constData(), 0644);
                     QFile::link(dir + "/notes.txt", dir + "/pellwyn.db");
                     return [dir] {
                         EXPECT_EQ(modeOf(dir + "/notes.txt"), mode_t(0644));  // not tightened
                         EXPECT_EQ(fileBytes(dir + "/notes.txt"), QByteArray("notes\n"));
                     };
                 },
                 "symbolic link"},
        PathCase{"LinkAtTheLog",
                 [](const QString& dir) {
                     // The database path itself is free here. SQLite keeps its log under this
                     // second name, so a link there would send the history's content to
                     // elsewhere-wal, and init has to refuse although the main path is fine.
                     QFile::link(dir + "/elsewhere-wal", dir + "/pellwyn.db-wal");
                     return [dir] { EXPECT_FALSE(QFileInfo::exists(dir + "/elsewhere-wal")); };
                 },
                 "symbolic link"},
        PathCase{"FileOfAnotherUser",
                 [](const QString& dir) {
                     { RawDb(dir + "/pellwyn.db").exec("CREATE TABLE t (x)"); }
                     const QByteArray name = QFile::encodeName(dir + "/pellwyn.db");
                     ::chmod(name.constData(), 0644);
                     // Permission bits do not stop root, so the refusal has to come from comparing
                     // owners. The mode is still 0644 afterwards, which shows that the file was
                     // turned down before its permissions were tightened.
                     EXPECT_EQ(::chown(name.constData(), 65534, 65534), 0);
                     return [dir] { EXPECT_EQ(modeOf(dir + "/pellwyn.db"), mode_t(0644)); };
                 },
                 "another user", true}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// A database directory reached through a link (a linked home) is still used.
TEST_F(DatabaseTest, LinkedDirectoryIsFollowed) {
    QDir(tmp.path()).mkpath("real");
    QFile::link(tmp.filePath("real"), tmp.filePath("linked"));
    BufferStore store;
    Sync sync{store};
    ASSERT_TRUE(sync.init(tmp.filePath("linked/pellwyn.db")).ok);
    EXPECT_GT(*sync.createSession("Shell 1"), 0);
    EXPECT_TRUE(QFileInfo::exists(tmp.filePath("real/pellwyn.db")));
}

// The history holds every command's output: neither a new nor an old database may be readable by
// other users, whatever the umask.
TEST_F(DatabaseTest, HistoryIsPrivateToItsOwner) {
    // Under this mask, files and directories made with the usual default modes come out as 0644
    // and 0755. The 0600 and 0700 expected below therefore have to be asked for explicitly.
    const mode_t savedMask = ::umask(022);
    struct Case {
        const char* name;
        std::function<QString(const QString& dir)> prepare;  // returns the path to open
        mode_t directoryMode;                                // of the database's directory
    };
    const Case cases[] = {
        {"new file in a new directory",
         [](const QString& dir) { return dir + "/data/Pellwyn/pellwyn.db"; }, 0700},
        {"existing world-readable file and journals",
         [](const QString& dir) {
             QDir(dir).mkpath("old");
             const QString p = dir + "/old/pellwyn.db";
             {
                 RawDb db(p);
                 db.exec("CREATE TABLE t (x)");
             }
             for (const char* suffix : {"", "-wal", "-shm"}) {
                 // The empty suffix stands for the database, which already exists and must not be
                 // truncated. Only the two companion files are created, empty, and then all three
                 // are made readable by everyone.
                 if (*suffix) writeFile(p + suffix, QByteArray());
                 ::chmod(QFile::encodeName(p + suffix).constData(), 0644);
             }
             ::chmod(QFile::encodeName(dir + "/old").constData(), 0755);
             return p;
         },
         // A directory the program did not create is left as it is.
         0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString p = c.prepare(dir.path());
        BufferStore store;
        Sync sync{store};
        ASSERT_TRUE(sync.init(p).ok);
        // A real write, so that the journals SQLite needs are in use when their modes are checked.
        ASSERT_TRUE(sync.saveBuffer("echo secret", "secret"));
        EXPECT_EQ(modeOf(p), mode_t(0600));
        EXPECT_EQ(modeOf(QFileInfo(p).absolutePath()), c.directoryMode);
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            if (QFileInfo::exists(p + suffix)) {
                // 077 selects the bits for group and others: 0600 gives 0 and passes, while 0644
                // gives 044 and fails. Which of these files exist depends on the journal mode, so
                // a missing one is skipped.
                EXPECT_EQ(modeOf(p + suffix) & 077, mode_t(0)) << suffix;
            }
        }
    }
    ::umask(savedMask);
}

TEST_F(DatabaseTest, InitCanBeRetriedAfterAFailure) {
    writeFile(tmp.filePath("Pellwyn"), "a file where the directory should be");
    BufferStore store;
    Sync sync{store};
    // Both issued before either answer arrives: the second one's success counts.
    std::vector<InitResult> results;
    store.init(tmp.filePath("Pellwyn/pellwyn.db"),
               [&](const InitResult& r) { results.push_back(r); });
    const InitResult second = sync.init(path());
    // The first callback must have run exactly once by the time the second answer is here, so
    // requests are answered in the order they were made.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_TRUE(second.ok) << second.error.toStdString();
    EXPECT_TRUE(store.isOpen());
    EXPECT_EQ(store.databasePath(), path());
    EXPECT_GT(*sync.createSession("Shell 1"), 0);
    // A further init of the same file is answered without running the start-up again (the open
    // session is not ended); another file is refused while this one is open.
    EXPECT_TRUE(sync.init(path()).ok);
    EXPECT_EQ(RawDb(path()).integer("SELECT count(*) FROM sessions WHERE active = 1"), 1);
    // The refusal must not disturb the database in use, which is why the store is asked for
    // another session afterwards.
    EXPECT_FALSE(sync.init(tmp.filePath("other.db")).ok);
    EXPECT_TRUE(store.isOpen());
    EXPECT_GT(*sync.createSession("Shell 2"), 0);
}

TEST_F(DatabaseTest, DefaultLocationIsPellwynInTheUserDataDirectory) {
#ifdef Q_OS_LINUX
    testsupport::Sandbox sandbox;
    ASSERT_TRUE(sandbox.isValid());
    const QString expected = sandbox.databasePath();
    EXPECT_EQ(BufferStore::defaultDatabasePath(), expected);
    {
        BufferStore store;
        // This init takes no path, so the store has to arrive at the default location by itself.
        // The helper waits for the callback and returns its argument as an optional.
        const InitResult r = *testing::await<InitResult>([&](auto cb) { store.init(cb); });
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.path, expected);
    }
    EXPECT_TRUE(QFileInfo::exists(expected));
#else
    // Only the end of the path is compared here and no store is opened, so the test creates no
    // file in the real user's data directory.
    EXPECT_TRUE(BufferStore::defaultDatabasePath().endsWith("/Pellwyn/pellwyn.db"));
#endif
}

}  // namespace
}  // namespace pellwyn::store
