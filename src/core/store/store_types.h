#pragma once
// What the history store hands out and takes in: records, sessions, their summaries, search
// filters, imported commands, results with their errors, and which file was opened.

#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <variant>
#include <vector>

namespace pellwyn::store {

// One stored command (a row of `buffers`).
struct BufferRecord {
    qint64 id = 0;
    QString command;
    QString output;
    qint64 exitCode = 0;
    QDateTime startTime;  // local time
    std::optional<qint64> durationMs;
    std::optional<QString> cwd;
    std::optional<qint64> sessionId;

    // Builds a record from a row given as column name -> value (qlonglong, QString or null).
    // NULL columns take their defaults; a row without an integer id is not convertible.
    static std::optional<BufferRecord> fromMap(const QVariantMap& row);
};

// One session (a row of `sessions`) with its command count and latest command.
struct SessionRecord {
    qint64 id = 0;
    QString title;
    QString cwd;
    QString gitBranch;
    QDateTime createdAt;  // local time
    std::optional<QDateTime> endedAt;
    bool isActive = false;
    qint64 commandCount = 0;
    QString lastCommand;

    static std::optional<SessionRecord> fromMap(const QVariantMap& row);
};

// What a list of stored commands shows of one record: everything but the bulk of its output,
// which can be megabytes. Search results and session expansions are drawn from these.
struct BufferSummary {
    // The part of the output a summary carries, in characters (Unicode code points).
    static constexpr int kHeadChars = 2000;

    qint64 id = 0;
    QString command;
    qint64 exitCode = 0;
    QDateTime startTime;  // local time
    std::optional<qint64> durationMs;
    // The first line of the output once leading and trailing white space is removed (up to the
    // first line feed), at most kHeadChars characters of it.
    QString firstOutputLine;
    // The output's first kHeadChars characters; outputCut says that more followed.
    QString outputHead;
    bool outputCut = false;
};

// The first line of `text` once leading and trailing white space is removed: the text up to the
// first line feed, without the white space at the line's end (a carriage return, blanks).
QString firstLineOfTrimmed(QStringView text);
// `text` cut to its first `maxChars` Unicode code points (a surrogate pair is never split);
// *cut tells whether anything was left off.
QString headOf(QStringView text, int maxChars, bool* cut = nullptr);

// The full-text query that finds `text` as the user typed it: every word (a run of characters
// between white space) as quoted text, so that "-", ".", quotes and AND, OR, NOT are no query
// syntax, and the last one also as the beginning of a word (it may still be being typed). Empty
// for a text without words.
QString textQuery(QStringView text);

// Which records a history search looks at.
struct SearchFilter {
    enum class Scope { All, Directory, Session, Failed };
    Scope scope = Scope::All;
    QString cwd;                      // Directory: the records run in it
    std::optional<qint64> sessionId;  // Session: the records of that session
};

// Whether stored records have their secrets masked, from the PELLWYN_HISTORY_REDACT setting:
// on unless it says "0", "false", "off" or "no".
bool historyRedactionFromSetting(const std::optional<QString>& value);

// One command taken from another shell's history file.
struct ImportedCommand {
    QString command;
    std::optional<qint64> startMs;     // when it ran, when the file says
    std::optional<qint64> durationMs;  // how long it took, when the file says
};

// The result of one operation: a value, or the reason it failed.
template <typename T>
struct StoreResult {
    std::optional<T> value;  // absent when the operation failed
    QString error;           // SQLite's message when it failed

    static StoreResult success(T v) { return StoreResult{std::move(v), {}}; }
    static StoreResult failure(QString e) { return StoreResult{std::nullopt, std::move(e)}; }
    bool ok() const { return value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& operator*() const { return *value; }
    const T* operator->() const { return &*value; }
};
using StoreStatus = StoreResult<std::monostate>;

struct InitResult {
    bool ok = false;
    QString path;   // the database file that was opened or tried
    QString error;  // why it could not be opened (SQLite's message or the file system's), when !ok
};

// Which file a path named when it was opened (device and inode): a different one, or none, later
// means the file was removed or replaced meanwhile.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

}  // namespace pellwyn::store
