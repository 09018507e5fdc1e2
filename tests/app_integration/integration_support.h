#pragma once
// Shared pieces of the window integration tests: a private HOME and data directory for each test,
// waiting on the event loop, and blocking helpers that read the history store through its own
// asynchronous operations (or the file directly, with SQLite, where the store would change it).

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/shell_window.h"
#include "app/tab/tab_view.h"
#include "core/store/buffer_store.h"
#include "support/event_loop_support.h"
#include "support/window_sandbox.h"

// Failure messages show texts as text.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pellwyn::itest {

using testsupport::EnvGuard;
using testsupport::waitFor;

// Runs one asynchronous store operation and waits for its answer.
template <typename T, typename Call>
std::optional<T> awaitStore(Call call, int timeoutMs = 10000) {
    std::optional<T> answer;
    bool done = false;
    call([&](const T& value) {
        answer = value;
        done = true;
    });
    if (!waitFor([&] { return done; }, timeoutMs)) return std::nullopt;
    return answer;
}

inline std::vector<store::SessionRecord> allSessions(store::BufferStore& s) {
    using R = store::StoreResult<std::vector<store::SessionRecord>>;
    auto r = awaitStore<R>([&](auto done) { s.getAllSessions(std::nullopt, done); });
    EXPECT_TRUE(r && r->ok()) << (r ? r->error.toStdString() : "no answer");
    return r && r->ok() ? **r : std::vector<store::SessionRecord>{};
}

inline std::vector<store::BufferRecord> sessionBuffers(store::BufferStore& s, qint64 id) {
    using R = store::StoreResult<std::vector<store::BufferRecord>>;
    auto r = awaitStore<R>([&](auto done) { s.getSessionBuffers(id, done); });
    EXPECT_TRUE(r && r->ok()) << (r ? r->error.toStdString() : "no answer");
    return r && r->ok() ? **r : std::vector<store::BufferRecord>{};
}

inline std::vector<store::BufferRecord> search(store::BufferStore& s, const QString& query) {
    using R = store::StoreResult<std::vector<store::BufferRecord>>;
    auto r = awaitStore<R>([&](auto done) { s.search(query, done); });
    EXPECT_TRUE(r && r->ok()) << (r ? r->error.toStdString() : "no answer");
    return r && r->ok() ? **r : std::vector<store::BufferRecord>{};
}

inline std::optional<store::SessionRecord> sessionById(store::BufferStore& s, qint64 id) {
    for (const auto& r : allSessions(s))
        if (r.id == id) return r;
    return std::nullopt;
}

// A store of its own on a file, for filling it before a window starts or reading it afterwards.
class OpenedStore {
  public:
    explicit OpenedStore(const QString& path) {
        auto r = awaitStore<store::InitResult>([&](auto done) { store.init(path, done); });
        ok = r && r->ok;
        error = r ? r->error : QStringLiteral("no answer");
    }
    store::BufferStore store;
    bool ok = false;
    QString error;
};

// The `active` flags of the sessions table, read with SQLite itself so that nothing repairs them.
inline std::vector<int> rawActiveFlags(const QString& path) {
    std::vector<int> flags;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return flags;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT active FROM sessions ORDER BY id", -1, &st, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) flags.push_back(sqlite3_column_int(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return flags;
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const bool written = f.write(bytes) == bytes.size();
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                         QFile::ExeGroup);
    return written;
}

// Every test gets its own HOME, data and configuration directories and no API keys, so neither
// the user's history nor their keys are touched or seen (tests/support/sandbox.h).
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox.isValid());
        env.set("SHELL", "/bin/cat");
        // Polls and idle flushes only where a test asks for them: a poll would rename the tabs
        // under the test, an idle flush on a slow machine would split its records.
        options = testsupport::quietWindowOptions();
    }

    QString path(const QString& relative) const { return sandbox.path(relative); }
    QString databasePath() const { return sandbox.databasePath(); }

    std::unique_ptr<ShellWindow> openWindow() {
        auto w = std::make_unique<ShellWindow>(options);
        w->resize(1000, 640);
        w->show();
        EXPECT_TRUE(waitFor([&] { return w->tabCount() == 1; }));
        return w;
    }

    // Waits until every tab of the window has its session id.
    static bool waitForSessions(const ShellWindow& w) {
        return waitFor([&] {
            for (const auto& t : w.tabs())
                if (!t->sessionId()) return false;
            return true;
        });
    }

    testsupport::Sandbox sandbox;
    EnvGuard& env = sandbox.env;
    ShellWindow::Options options;
};

}  // namespace pellwyn::itest
