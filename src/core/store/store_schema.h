#pragma once
// The history file's layout: the tables, the full-text index and its trigger, and the upgrades
// of files written by earlier versions.

#include <QString>

#include <optional>

namespace pellwyn::store {

class SqliteConnection;

// Creates the layout in a new file, or brings a file of an earlier version up to date; a file of
// a newer or unknown version is left as it is. Returns why it failed, in which case nothing has
// been changed. Runs on a connection just opened, outside any transaction.
std::optional<QString> prepareSchema(SqliteConnection& db);

}  // namespace pellwyn::store
