/*
 * Lets a test drive the asynchronous store as if its calls were blocking, then look at the
 * database file over a separate connection. Each Sync method hands await a lambda that starts one
 * store operation; await turns the event loop until the callback has stored its answer, so the
 * answer is in hand before the test's next line runs. RawDb reports failing SQL as a test failure
 * rather than an error code. Waiting needs a live QCoreApplication, whose thread also serves as
 * the reference for the thread check.
 */
#pragma once
// Helpers for the history store tests: waiting for an asynchronous answer on the event loop, and a
// raw SQLite connection to build fixture files and look at what the store wrote.

#include "core/store/buffer_store.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace pellwyn::store::testing {

// Runs the event loop until the callback handed to `start` has been called (or 10 s have passed).
// Also checks that the answer arrives on the test's (UI) thread.
template <typename R>
std::optional<R> await(const std::function<void(std::function<void(const R&)>)>& start) {
    std::optional<R> out;
    bool onUiThread = false;
    // The answer is copied because the reference may not outlive the callback. If start calls back
    // at once, out is already set and the loop below is not entered.
    start([&](const R& r) {
        onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        out = r;
    });
    bool expired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { expired = true; });
    // WaitForMoreEvents sleeps until something happens, so without an answer it could block for
    // good; the timer's own event wakes it and sets expired.
    guard.start(10000);
    while (!out && !expired) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(out.has_value()) << "no answer within 10 s";
    // After a timeout out is empty and this check passes, so a missing answer is reported once, by
    // the line above, and not also as a wrong thread.
    EXPECT_TRUE(onUiThread || !out) << "answer delivered off the UI thread";
    return out;
}

// Blocking wrappers over the asynchronous operations, for tests only.
struct Sync {
    BufferStore& store;

    InitResult init(const QString& path) {
        return *await<InitResult>([&](auto cb) { store.init(path, cb); });
    }
    StoreResult<qint64> createSession(const QString& title) {
        return *await<StoreResult<qint64>>([&](auto cb) { store.createSession(title, cb); });
    }
    StoreStatus updateSession(qint64 id, const QString& cwd, std::optional<QString> title = {}) {
        return *await<StoreStatus>([&](auto cb) { store.updateSession(id, cwd, title, cb); });
    }
    StoreStatus closeSession(qint64 id) {
        return *await<StoreStatus>([&](auto cb) { store.closeSession(id, cb); });
    }
    StoreStatus saveBuffer(const QString& command, const QString& output, qint64 exitCode = 0,
                           QDateTime start = QDateTime::currentDateTime(),
                           const QString& cwd = QStringLiteral("/tmp"),
                           std::optional<qint64> session = std::nullopt) {
        return *await<StoreStatus>(
            [&](auto cb) { store.saveBuffer(command, output, exitCode, start, cwd, session, cb); });
    }
    StoreResult<std::vector<SessionRecord>> sessions(std::optional<QString> query = {}) {
        return *await<StoreResult<std::vector<SessionRecord>>>(
            [&](auto cb) { store.getAllSessions(query, cb); });
    }
    StoreResult<std::vector<BufferRecord>> sessionBuffers(qint64 id) {
        return *await<StoreResult<std::vector<BufferRecord>>>(
            [&](auto cb) { store.getSessionBuffers(id, cb); });
    }
    StoreResult<std::vector<BufferRecord>> search(const QString& query) {
        return *await<StoreResult<std::vector<BufferRecord>>>(
            [&](auto cb) { store.search(query, cb); });
    }
    StoreResult<std::vector<BufferRecord>> searchCommands(const QString& query) {
        return *await<StoreResult<std::vector<BufferRecord>>>(
            [&](auto cb) { store.searchCommands(query, cb); });
    }
    StoreResult<int> searchCount(const QString& query) {
        return *await<StoreResult<int>>([&](auto cb) { store.searchCount(query, cb); });
    }
    StoreStatus close() {
        return *await<StoreStatus>([&](auto cb) { store.close(cb); });
    }
};

// A direct connection for building fixtures and checking results.
class RawDb {
  public:
    explicit RawDb(const QString& path) {
        sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr);
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const QString& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << sql.toStdString() << ": " << (error ? error : "");
        sqlite3_free(error);
    }

    // All rows of a query, each as a list of values (qlonglong, QString or null).
    std::vector<QVariantList> rows(const QString& sql) {
        std::vector<QVariantList> out;
        sqlite3_stmt* stmt = nullptr;
        const QByteArray text = sql.toUtf8();
        // With a null tail pointer only the first statement of the text is compiled and run. A
        // failure leaves stmt null, so there is nothing to finalize on this early return.
        if (sqlite3_prepare_v2(db_, text.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql.toStdString() << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QVariantList row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                    case SQLITE_INTEGER:
                        row << QVariant(qlonglong(sqlite3_column_int64(stmt, c)));
                        break;
                    case SQLITE_NULL:
                        row << QVariant();
                        break;
                    // Floating-point values land here too and come back as text, so 1.5 reads as
                    // "1.5". The text pointer lasts only until the next step, and fromUtf8 copies
                    // it in time.
                    default:
                        row << QVariant(QString::fromUtf8(
                            reinterpret_cast<const char*>(sqlite3_column_text(stmt, c))));
                }
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // Takes the first column of the first row. No row at all and an SQL NULL both give a null
    // QVariant.
    QVariant value(const QString& sql) {
        const auto r = rows(sql);
        return r.empty() || r.front().empty() ? QVariant() : r.front().front();
    }
    // A null or non-numeric value converts to 0, so a missing row cannot be told from a stored 0.
    qint64 integer(const QString& sql) { return value(sql).toLongLong(); }

    QStringList columns(const QString& table) {
        QStringList names;
        for (const auto& row : rows(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            names << row[1].toString();
        return names;
    }

  private:
    sqlite3* db_ = nullptr;
};

// A file that cannot be opened and an empty file both give an empty array.
inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace pellwyn::store::testing
