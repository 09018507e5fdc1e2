#include "core/store/store_file.h"

#include "core/store/sqlite_connection.h"
#include "core/store/store_schema.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellwyn::store {

namespace {

// The history holds the output of every command, secrets included: only its owner may read it.
// The database is created 0600 before SQLite opens it (SQLite gives its journal files the
// database's own mode), and a file or journal of ours left readable by others is tightened.
constexpr mode_t kPrivateDirectoryMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

const char* const kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

// Tightens the mode of what `fd` refers to when it is a regular file of ours.
void tightenOwnFile(int fd, const struct stat& st) {
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::fchmod(fd, st.st_mode & 07700);
}

// Nothing at a path is followed or waited on: a link, a FIFO, a device or a directory at the
// database's name (or a journal's) is refused, and so is a file of another user. A missing file
// is created 0600. Returns why the path cannot be used, or nothing with `identity` set to the
// file's device and inode.
std::optional<QString> prepareDatabaseFile(const QByteArray& name, FileIdentity* identity) {
    auto describe = [](const struct stat& st) {
        if (S_ISLNK(st.st_mode)) return QStringLiteral("it is a symbolic link");
        if (S_ISDIR(st.st_mode)) return QStringLiteral("it is a directory");
        if (S_ISFIFO(st.st_mode)) return QStringLiteral("it is a FIFO");
        return QStringLiteral("it is not a regular file");
    };
    for (const char* suffix : kJournalSuffixes) {
        struct stat st {};
        const QByteArray journal = name + suffix;
        if (::lstat(journal.constData(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("%1: %2").arg(QFile::decodeName(journal), describe(st));
    }
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) return describe(st);
    // O_NOFOLLOW and O_NONBLOCK: whatever replaced the file since the check is neither followed
    // nor waited on; the descriptor is checked again below.
    const int fd = ::open(name.constData(),
                          O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                          kPrivateFileMode);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP) return QStringLiteral("it is a symbolic link");
        return QString::fromLocal8Bit(std::strerror(err));
    }
    std::optional<QString> error;
    if (::fstat(fd, &st) != 0)
        error = QString::fromLocal8Bit(std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        error = describe(st);
    else if (st.st_uid != ::geteuid())
        error = QStringLiteral("it belongs to another user");
    else
        tightenOwnFile(fd, st);
    ::close(fd);
    if (error) return error;
    *identity = FileIdentity{st.st_dev, st.st_ino};
    for (const char* suffix : kJournalSuffixes) {
        const int journal =
            ::open((name + suffix).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (journal < 0) continue;
        struct stat js {};
        if (::fstat(journal, &js) == 0) tightenOwnFile(journal, js);
        ::close(journal);
    }
    return std::nullopt;
}

const QString kEndStaleSessions =
    QStringLiteral("UPDATE sessions SET active = ?, ended_at = ? WHERE active = 1");

}  // namespace

std::optional<FileIdentity> identityOf(const QByteArray& name) {
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

InitResult openDatabase(SqliteConnection& db, const QString& path, QByteArray* realName,
                        FileIdentity* identity) {
    InitResult result;
    result.path = path;
    auto fail = [&](const QString& error) {
        db.close();
        result.error = error;
        return result;
    };
    if (path.isEmpty()) return fail(QStringLiteral("no application data directory"));

    const QString dir = QFileInfo(path).absolutePath();
    const bool dirExisted = QFileInfo::exists(dir);
    if (!QDir().mkpath(dir)) return fail(QStringLiteral("cannot create the directory %1").arg(dir));
    if (!dirExisted) ::chmod(QFile::encodeName(dir).constData(), kPrivateDirectoryMode);
    // SQLite is given the directory's real path, so that its refusal of links (it opens the file
    // with SQLITE_OPEN_NOFOLLOW) concerns the file alone and a linked home still works.
    const QString realDir = QFileInfo(dir).canonicalFilePath();
    if (realDir.isEmpty()) return fail(QStringLiteral("cannot resolve the directory %1").arg(dir));
    const QString realPath = QDir(realDir).filePath(QFileInfo(path).fileName());
    const QByteArray name = QFile::encodeName(realPath);
    FileIdentity checked;
    if (auto error = prepareDatabaseFile(name, &checked)) return fail(*error);
    if (auto error = db.open(realPath)) return fail(*error);
    if (identityOf(name) != checked)
        return fail(QStringLiteral("the file was replaced while it was being opened"));
    *identity = checked;
    *realName = name;
    // A write-protected file opens read-only; every command would then be lost without a word.
    if (db.isReadOnly()) return fail(QStringLiteral("attempt to write a readonly database"));

    if (auto error = prepareSchema(db)) return fail(*error);

    // Only once the file is known to be usable (a file that fails is left exactly as it was):
    // a write-ahead log, synced at checkpoints rather than at every commit: a crash or power loss
    // may lose the last moments of history but never corrupts the file, and a stream of records
    // costs no fsync each. Where the file system cannot hold a log the file keeps its journal.
    db.run(QStringLiteral("PRAGMA journal_mode = WAL"));
    db.run(QStringLiteral("PRAGMA synchronous = NORMAL"));

    // Sessions still marked active belong to tabs of an earlier run that ended without closing
    // them; they end now.
    const SqlResult repair = db.run(kEndStaleSessions, {0, QDateTime::currentMSecsSinceEpoch()});
    if (!repair.ok) return fail(repair.error);

    result.ok = true;
    return result;
}

}  // namespace pellwyn::store
