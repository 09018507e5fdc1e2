// What the history keeps of a record (secrets masked, no escape character), the search as typed,
// the prefix index added to an existing file, the record count, and imports of other shells'
// histories.
#include "store_test_support.h"

#include "core/store/history_import.h"

#include <QTemporaryDir>
#include <QTest>

namespace pellwyn::store {
namespace {

using testing::RawDb;
using testing::Sync;

// Members are destroyed in reverse order, so sync goes first, then the store, then the directory:
// keep tmp declared first, or the file would be removed under an open store. Opening is left to
// each test instead of a SetUp, because some tests change a setting or prepare a file at path()
// before the store sees it.
class HistoryTest : public ::testing::Test {
  protected:
    // A failed ASSERT_TRUE here leaves just this helper. The calling test goes on, and its own
    // checks then fail as well.
    void open() {
        const InitResult r = sync.init(path());
        ASSERT_TRUE(r.ok) << r.error.toStdString();
    }
    QString path() const { return tmp.filePath(QStringLiteral("pellwyn.db")); }
    // Everything stored, as one text, read past the store.
    QString storedText() {
        RawDb db(path());
        // The line feeds put after each column keep a searched string from matching across the end
        // of one text and the start of the next.
        QString all;
        for (const auto& row : db.rows("SELECT command, output FROM buffers"))
            all += row[0].toString() + QLatin1Char('\n') + row[1].toString() + QLatin1Char('\n');
        return all;
    }
    // Runs one search and waits for its answer. The optional is empty when no answer came, and the
    // result inside it is not ok when the search failed, hence the double dereference. Either case
    // is recorded as a failure and gives an empty list, so a test that expects no hits cannot pass
    // on a broken search.
    std::vector<BufferSummary> find(const QString& text, const SearchFilter& filter = {}) {
        using Result = StoreResult<std::vector<BufferSummary>>;
        const std::optional<Result> out =
            testing::await<Result>([&](auto cb) { store.findHistory(text, filter, cb); });
        EXPECT_TRUE(out && out->ok());
        return out && out->ok() ? **out : std::vector<BufferSummary>{};
    }

    QTemporaryDir tmp;
    BufferStore store;
    // Refers to store, so it has to stay declared after it.
    Sync sync{store};
};

// Four characters of prefix and 36 letters, 40 in all. The tests put it into commands, outputs and
// imports as the secret to be masked.
const QString kToken = QStringLiteral("ghp_") + QString(36, u'a');

// Records as they reach the store and what it writes: no secret in the clear, no escape
// character, everything else as it came.
TEST_F(HistoryTest, RecordsAreMaskedAndStrippedBeforeTheyAreWritten) {
    // One record to save, with the strings to look for afterwards in the joined text of all
    // records. A kept string therefore has to be one that no other case contains, or it would
    // prove nothing.
    struct Case {
        const char* name;
        QString command;
        QString output;
        QStringList gone;  // nowhere in the file's records
        QStringList kept;  // still there
    };
    // In the last case the literal is split after \x07 because a hex escape takes in each hex
    // digit that follows: written in one piece, the "a" of "a.txt" would become part of the
    // escape. That case also ends in a lone escape character with no sequence after it, which has
    // to go too.
    const Case cases[] = {
        {"exported password",
         "export BILLING_DB_PASSWORD=s3cr3t-Pa55",
         "\x1B[?2004l\rroot@vm:~# ",
         {"s3cr3t-Pa55", "\x1B"},
         {"export"}},
        {"token echoed", "echo " + kToken, kToken + "\r\n", {kToken}, {"echo"}},
        {"env file shown",
         "cat .env",
         "API_KEY=abcdefghijklmnopqrstuvwx\nDEBUG=1\n",
         {"abcdefghijklmnopqrstuvwx"},
         {"DEBUG=1"}},
        {"connection string",
         "psql postgres://app:hunter22@db/prod",
         "\x1B[1;31mFATAL\x1B[0m",
         {"hunter22", "\x1B"},
         {"db/prod", "FATAL"}},
        {"escapes only",
         "\x1B[?2004hls",
         "\x1B]0;title\x07"
         "a.txt\x1B[K\r\n\x1B",
         {"\x1B", "title"},
         {"ls", "a.txt"}},
    };
    open();
    // Each save is waited for, so all five records are in the file before it is read once below.
    for (const Case& c : cases) ASSERT_TRUE(sync.saveBuffer(c.command, c.output)) << c.name;
    const QString stored = storedText();
    for (const Case& c : cases) {
        for (const QString& g : c.gone) EXPECT_FALSE(stored.contains(g)) << c.name;
        for (const QString& k : c.kept) EXPECT_TRUE(stored.contains(k)) << c.name;
    }
    // Shows that a secret is replaced by a marker; the checks above would also pass if the text
    // around it had merely been cut.
    EXPECT_TRUE(stored.contains(QStringLiteral("[REDACTED]")));
    // The search overlay finds none of them by the secret either.
    EXPECT_TRUE(find(QStringLiteral("s3cr3t")).empty());
    EXPECT_TRUE(find(kToken).empty());
}

TEST_F(HistoryTest, RedactionOffStoresRecordsAsTheyCame) {
    // Set before the store opens, so that it holds from the first record on.
    store.setRedactsSecrets(false);
    open();
    // The token stands once in the command and once in the output, which gives the two occurrences
    // counted below.
    ASSERT_TRUE(sync.saveBuffer("echo " + kToken, "\x1B[1m" + kToken));
    const QString stored = storedText();
    EXPECT_EQ(stored.count(kToken), 2);
    EXPECT_FALSE(stored.contains(QChar(0x1B)));  // escapes go all the same
}

TEST(HistoryRedactionSetting, OnUnlessTurnedOff) {
    // No value stands for a setting that was never made. Unset, empty and "1" leave masking on;
    // turning it off takes one of the off words, with surrounding spaces and letter case ignored,
    // as " 0 " and "False" show.
    const std::pair<std::optional<QString>, bool> cases[] = {
        {std::nullopt, true},
        {QStringLiteral("1"), true},
        {QStringLiteral(""), true},
        {QStringLiteral("0"), false},
        {QStringLiteral(" 0 "), false},
        {QStringLiteral("off"), false},
        {QStringLiteral("False"), false},
        {QStringLiteral("no"), false},
    };
    for (const auto& [value, on] : cases)
        EXPECT_EQ(historyRedactionFromSetting(value), on)
            << value.value_or("(unset)").toStdString();
}

TEST(TextQuery, EveryWordIsQuotedTextAndTheLastAPrefix) {
    // Quoting turns full-text operators and punctuation into plain text, so OR is searched for as
    // a word. A quote typed by the user is doubled inside the quoted word: "print with its leading
    // quote becomes an opening quote, two quotes, print and a closing quote. Just the last word
    // gets the star, since it may still be half typed. Blank input gives an empty query, not a
    // lone star.
    const std::pair<const char*, const char*> cases[] = {
        {"git sta", "\"git\" \"sta\" *"},
        {"  gam  ", "\"gam\" *"},
        {"--short", "\"--short\" *"},
        {"\"print", "\"\"\"print\" *"},
        {"a OR b", "\"a\" \"OR\" \"b\" *"},
        {"x\ty", "\"x\" \"y\" *"},
        {"", ""},
        {" \t ", ""},
    };
    for (const auto& [typed, query] : cases)
        EXPECT_EQ(textQuery(QString::fromUtf8(typed)), QString::fromUtf8(query)) << typed;
}

TEST_F(HistoryTest, SearchFindsWordsAsTypedNewestFirst) {
    open();
    // Each save is waited for, so the list order is the age order and the expected results below
    // run from its end to its start. All outputs are the same word, which leaves the commands to
    // tell the records apart.
    for (const char* command : {"git status --short", "bundle exec rails s", "echo \"print me\"",
                                "git stash pop", "make -j4 build"})
        ASSERT_TRUE(sync.saveBuffer(QString::fromUtf8(command), QStringLiteral("out")));
    struct Case {
        const char* typed;
        QStringList commands;
    };
    // "git sta" takes git whole and sta as a prefix, so it meets both stash and status. "b" meets
    // build and bundle, and build comes first because it was saved last. "rails bundle" shows that
    // the order of the words does not matter.
    const Case cases[] = {
        {"git sta", {"git stash pop", "git status --short"}},
        {"b", {"make -j4 build", "bundle exec rails s"}},
        {"--short", {"git status --short"}},
        {"\"print", {"echo \"print me\""}},
        {"-j4", {"make -j4 build"}},
        {"rails bundle", {"bundle exec rails s"}},
        {"nothing here", {}},
    };
    for (const Case& c : cases) {
        QStringList got;
        for (const BufferSummary& s : find(QString::fromUtf8(c.typed))) got << s.command;
        EXPECT_EQ(got, c.commands) << c.typed;
    }
}

// A file made before the prefix index keeps its records and gets the index, rebuilt from them.
TEST_F(HistoryTest, AFileWithoutThePrefixIndexGetsItAndKeepsItsRecords) {
    {
        // The block closes this connection before the store opens the file, so open() finds a
        // finished file that nobody else holds.
        RawDb db(path());
        db.exec(
            "CREATE TABLE buffers (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER, "
            "command TEXT, output TEXT, exit_code INTEGER, start_time INTEGER, duration_ms "
            "INTEGER, cwd TEXT)");
        // Declared without a prefix option, which is what marks the old layout. With
        // content='buffers' the index keeps no copy of the texts and reads them from the table by
        // id.
        db.exec(
            "CREATE VIRTUAL TABLE buffers_fts USING fts5(command, output, content='buffers', "
            "content_rowid='id')");
        // SQLite does not keep an index with outside content up to date by itself; this trigger
        // carries each inserted row into it. It has to exist before the two rows below are
        // inserted, or the old index would lack them.
        db.exec(
            "CREATE TRIGGER buffers_ai AFTER INSERT ON buffers BEGIN INSERT INTO "
            "buffers_fts(rowid, command, output) VALUES (new.id, new.command, new.output); END");
        db.exec(
            "CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, cwd TEXT, "
            "git_branch TEXT DEFAULT '', created_at INTEGER, ended_at INTEGER, active INTEGER "
            "DEFAULT 1)");
        db.exec(
            "INSERT INTO buffers (command, output, exit_code, start_time) VALUES "
            "('kubectl rollout status', 'deployment ready', 0, 1000), "
            "('brew upgrade', 'done', 1, 2000)");
        db.exec("PRAGMA user_version = 3");
    }
    open();
    RawDb db(path());
    // The version is 3 before and after, so the number cannot tell a file with the prefix index
    // from one without it.
    EXPECT_EQ(db.integer("PRAGMA user_version"), 3);
    // sqlite_master holds the text of the creating statement, so this compares the option letter
    // by letter, spacing and quotes included.
    EXPECT_TRUE(db.value("SELECT sql FROM sqlite_master WHERE name = 'buffers_fts'")
                    .toString()
                    .contains(QStringLiteral("prefix='1 2 3'")));
    EXPECT_EQ(db.integer("SELECT count(*) FROM buffers"), 2);
    // The old records are in the new index, and new ones reach it through the trigger.
    EXPECT_EQ(db.integer("SELECT count(*) FROM buffers_fts WHERE buffers_fts MATCH 'ku*'"), 1);
    // Saved after the upgrade, so it can reach the index just by way of a trigger that still works
    // on the rebuilt one.
    ASSERT_TRUE(sync.saveBuffer("kubectl get pods", "x"));
    QStringList got;
    for (const BufferSummary& s : find(QStringLiteral("k"))) got << s.command;
    EXPECT_EQ(got, QStringList({"kubectl get pods", "kubectl rollout status"}));
    // "deployment" occurs in an output, so the rebuild took in that column as well as the
    // commands.
    EXPECT_EQ(db.integer("SELECT count(*) FROM buffers_fts WHERE buffers_fts MATCH 'dep*'"), 1);
    // The integrity of the index against its table.
    db.exec("INSERT INTO buffers_fts(buffers_fts, rank) VALUES('integrity-check', 1)");
}

TEST_F(HistoryTest, CountIsEveryRecord) {
    open();
    // Gives -1 when there is no answer or a failed one, a value no real count can have.
    auto count = [&] {
        const auto out = testing::await<StoreResult<int>>([&](auto cb) { store.countBuffers(cb); });
        return out && out->ok() ? **out : -1;
    };
    EXPECT_EQ(count(), 0);
    // These saves are not waited for. Calls are carried out in order, so once the last save has
    // answered, the 59 before it are stored too. The total of 60 lies above the 50 records a
    // search returns, which shows that the count has no such limit.
    for (int i = 0; i < 59; ++i)
        store.saveBuffer(QStringLiteral("c %1").arg(i), QString(), 0, QDateTime::currentDateTime(),
                         QString(), std::nullopt);
    ASSERT_TRUE(sync.saveBuffer("last", ""));
    EXPECT_EQ(count(), 60);
}

// Every stored record is announced with the count it brings the history to, the count
// countBuffers() then answers: single saves, saves issued at once (stored as one group), records
// another program added to the file meanwhile, and an import.
TEST_F(HistoryTest, SavedAnnouncesTheCountTheHistoryHolds) {
    open();
    std::vector<qint64> announced;
    QObject::connect(&store, &BufferStore::bufferSaved,
                     [&](qint64 records) { announced.push_back(records); });
    // Runs the event loop until at least n announcements are in, for up to ten seconds, and
    // returns all received so far. Waiting is needed because the answer to a save does not promise
    // that its signal has been delivered.
    auto announcedAfter = [&](size_t n) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return announced.size() >= n; }, 10000))
            << announced.size() << " of " << n;
        return announced;
    };
    auto count = [&] {
        const auto out = testing::await<StoreResult<int>>([&](auto cb) { store.countBuffers(cb); });
        return out && out->ok() ? qint64(**out) : -1;
    };
    {
        // Records already there: the first count is read from the file, not assumed.
        RawDb db(path());
        // Written past the store, so these two rows are not announced, but they count: the first
        // save below brings the history to 3.
        db.exec("INSERT INTO buffers (command) VALUES ('one'), ('two')");
    }
    ASSERT_TRUE(sync.saveBuffer("first", ""));
    EXPECT_EQ(announcedAfter(1), (std::vector<qint64>{3}));

    // Four saves queued at once and one waited for still give one announcement each, 4 to 8, even
    // when they are stored as a group.
    for (int i = 0; i < 4; ++i)
        store.saveBuffer(QStringLiteral("c %1").arg(i), QString(), 0, QDateTime::currentDateTime(),
                         QString(), std::nullopt);
    ASSERT_TRUE(sync.saveBuffer("last of five", ""));
    EXPECT_EQ(announcedAfter(6), (std::vector<qint64>{3, 4, 5, 6, 7, 8}));

    {
        RawDb db(path());  // another program writes the same file
        db.exec("INSERT INTO buffers (command) VALUES ('three'), ('four')");
    }
    // Eight records, two from the other connection and this one make 11. A counter that added up
    // just the store's own saves would say 9.
    ASSERT_TRUE(sync.saveBuffer("after the other program", ""));
    EXPECT_EQ(announcedAfter(7).back(), 11);

    // Three commands in one import give a single announcement, the eighth, with the total after
    // all of them: 11 + 3 = 14.
    const auto imported = testing::await<StoreResult<qint64>>([&](auto cb) {
        store.importCommands(QStringLiteral("Imported"), parseShellHistory("ls\npwd\nid\n"), cb);
    });
    ASSERT_TRUE(imported && imported->ok());
    EXPECT_EQ(announcedAfter(8).back(), 14);
    EXPECT_EQ(count(), 14);
    // Writes of sessions store no record and announce nothing.
    ASSERT_TRUE(sync.createSession("Shell"));
    ASSERT_TRUE(sync.saveBuffer("one more", ""));
    EXPECT_EQ(announcedAfter(9).back(), 15);
    // The exact number matters here, since announcedAfter() is content with more: an announcement
    // for the session or one for each imported command would exceed 9.
    EXPECT_EQ(announced.size(), 9u);
}

struct ParseCase {
    const char* name;
    QByteArray file;
    std::vector<ImportedCommand> commands;
};

// The sizes are compared first, so b[i] stays within range. Times and durations are optional, and
// an absent one equals just another absent one: a command without a duration differs from one that
// took 0 ms.
bool sameCommands(const std::vector<ImportedCommand>& a, const std::vector<ImportedCommand>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].command != b[i].command || a[i].startMs != b[i].startMs ||
            a[i].durationMs != b[i].durationMs)
            return false;
    return true;
}

TEST(ParseShellHistory, BashAndZshFiles) {
    // Times in the files are in seconds and come out in milliseconds. In bash, "#1700000060" dates
    // just the next command, so the "ls" after "make test" has no time. In zsh, ":
    // 1700000005:12;make -j4" holds start and duration, giving 1700000005000 and 12000, and a
    // backslash at the line end joins the next line to the command with a line feed.
    const ParseCase cases[] = {
        {"bash plain",
         "ls -la\ncd /tmp\n\ngit status\n",
         {{"ls -la", {}, {}}, {"cd /tmp", {}, {}}, {"git status", {}, {}}}},
        {"bash with times",
         "#1700000000\nmake\n#1700000060\nmake test\nls\n",
         {{"make", 1700000000000, {}}, {"make test", 1700000060000, {}}, {"ls", {}, {}}}},
        {"bash comment kept", "# not a time\n", {{"# not a time", {}, {}}}},
        {"zsh extended",
         ": 1700000000:0;ls\n: 1700000005:12;make -j4\n",
         {{"ls", 1700000000000, 0}, {"make -j4", 1700000005000, 12000}}},
        {"zsh continued line",
         ": 1700000000:1;for f in *; do\\\necho $f\\\ndone\n",
         {{"for f in *; do\necho $f\ndone", 1700000000000, 1000}}},
        // zsh writes the byte 0x83 of U+0103 as 0x83 and 0x83 ^ 0x20.
        {"zsh metafied",
         QByteArray(": 1700000000:0;echo \xc4\x83\xa3\n"),
         {{QString::fromUtf8("echo \u0103"), 1700000000000, 0}}},
        {"crlf", "ls\r\npwd\r\n", {{"ls", {}, {}}, {"pwd", {}, {}}}},
        {"empty", "", {}},
    };
    for (const ParseCase& c : cases) {
        const auto got = parseShellHistory(c.file);
        EXPECT_TRUE(sameCommands(got, c.commands)) << c.name << ": " << got.size() << " commands";
    }
}

TEST_F(HistoryTest, ImportStoresOneEndedSessionOfCommands) {
    open();
    // One command that took two seconds, one that holds the token, and one with no time of its
    // own.
    const auto commands = parseShellHistory(
        ": 1700000000:2;git status\n: 1700000100:0;export TOKEN=" + kToken.toUtf8() + "\nls\n");
    const auto done = testing::await<StoreResult<qint64>>(
        [&](auto cb) { store.importCommands(QStringLiteral("Imported"), commands, cb); });
    ASSERT_TRUE(done.has_value());
    ASSERT_TRUE(done->ok()) << done->error.toStdString();
    const auto sessions = sync.sessions();
    ASSERT_TRUE(sessions.ok());
    ASSERT_EQ(sessions->size(), 1u);
    const SessionRecord& s = sessions->front();
    // The import answers with the id of the session it created.
    EXPECT_EQ(s.id, **done);
    EXPECT_EQ(s.title, QStringLiteral("Imported"));
    // An imported session is stored as ended, since no shell is running behind it.
    EXPECT_FALSE(s.isActive);
    EXPECT_EQ(s.commandCount, 3);
    const auto records = sync.sessionBuffers(s.id);
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ((*records)[0].command, QStringLiteral("git status"));
    EXPECT_EQ((*records)[0].startTime.toMSecsSinceEpoch(), 1700000000000);
    EXPECT_EQ((*records)[0].durationMs, std::optional<qint64>(2000));
    EXPECT_FALSE((*records)[1].command.contains(kToken)) << "imports are masked too";
    // A line without a time keeps its place after the one before it.
    EXPECT_EQ((*records)[2].command, QStringLiteral("ls"));
    // The third command gets the time of the second plus one millisecond, 1700000100000 + 1.
    // Session records are listed by start time, so without that step the two would tie or "ls"
    // would move elsewhere.
    EXPECT_EQ((*records)[2].startTime.toMSecsSinceEpoch(), 1700000100001);
    // Search and completion find the imported commands.
    QStringList got;
    for (const BufferSummary& r : find(QStringLiteral("git st"))) got << r.command;
    EXPECT_EQ(got, QStringList({"git status"}));
}

// The worker stores writes queued together in one transaction: an import among them is still
// stored whole, beside the saves around it.
TEST_F(HistoryTest, ImportQueuedAmongSavesIsStoredWithThem) {
    open();
    std::optional<StoreResult<qint64>> imported;
    {
        // Holds the file until everything is queued, so that the worker takes the writes together.
        RawDb other(path());
        // Takes the write lock of the file. The first queued write has to wait until the COMMIT
        // below, which must come before the store gives up on a busy file.
        other.exec("BEGIN IMMEDIATE");
        store.saveBuffer("before", QString(), 0, QDateTime::currentDateTime(), QString(),
                         std::nullopt);
        store.importCommands(QStringLiteral("Imported"), parseShellHistory("ls\npwd\n"),
                             [&](const StoreResult<qint64>& r) { imported = r; });
        store.saveBuffer("after", QString(), 0, QDateTime::currentDateTime(), QString(),
                         std::nullopt);
        other.exec("COMMIT");
    }
    // The answer is delivered by the event loop that runs in this wait, so imported is still empty
    // up to here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return imported.has_value(); }, 20000));
    ASSERT_TRUE(imported->ok()) << imported->error.toStdString();
    // "before" and "after" were saved without a session and so must not show up among the records
    // of the import.
    const auto records = sync.sessionBuffers(**imported);
    ASSERT_TRUE(records.ok());
    QStringList commands;
    for (const BufferRecord& r : *records) commands << r.command;
    EXPECT_EQ(commands, QStringList({"ls", "pwd"}));
    // A blank search lists the latest records, newest first. The import sits between the two saves
    // exactly where it was queued, and its commands keep their own order.
    const auto latest = sync.search("");
    ASSERT_TRUE(latest.ok());
    QStringList all;
    for (const BufferRecord& r : *latest) all << r.command;
    EXPECT_EQ(all, QStringList({"after", "pwd", "ls", "before"}));
}

}  // namespace
}  // namespace pellwyn::store
