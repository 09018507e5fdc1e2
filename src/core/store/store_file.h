#pragma once
// The history file on disk: only a regular file of the user's own, private to them, is opened;
// which file a path names; and opening it ready for use.

#include "core/store/store_types.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace pellwyn::store {

class SqliteConnection;

// The file at `name` now, when it is a regular file.
std::optional<FileIdentity> identityOf(const QByteArray& name);

// Opens the file at `path` (creating it, private to the user, when missing), prepares its layout
// and ends the sessions an earlier run left active. On success `realName` is the path SQLite was
// given and `identity` the file it opened; on failure the connection is closed and a file that
// existed is left exactly as it was.
InitResult openDatabase(SqliteConnection& db, const QString& path, QByteArray* realName,
                        FileIdentity* identity);

}  // namespace pellwyn::store
