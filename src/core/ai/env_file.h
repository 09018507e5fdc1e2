#pragma once
// A small reader for .env files (NAME=value lines), as used for the AI keys and overrides.
//
// Rules, line by line:
//  - a line ends at "\n", "\r\n" or "\r";
//  - the first "#" and the rest of the line are a comment, unless the line's last character is
//    a single or double quote (then nothing is dropped);
//  - the line is trimmed; an empty line or one without "=" is skipped;
//  - the name is the text before the first "=", with every "export" removed, trimmed; a line
//    with an empty name is skipped;
//  - the value is the trimmed text after the first "=", with one pair of matching surrounding
//    single or double quotes removed and trimmed again;
//  - in a value that was not single-quoted, "$NAME" and "${NAME}" (NAME: a letter or "_", then
//    letters, digits or "_") are replaced by the value of NAME from an earlier line of the same
//    file, else from the given environment, else by the empty text;
//  - a later line for a name replaces an earlier one;
//  - an expanded value holds at most kMaxEnvValueLength characters, and expansion adds at most
//    kMaxEnvExpansion characters over the whole file (the rest of a value is cut off).
// Text that is not valid UTF-8 gives nothing (std::nullopt), as does a file that cannot be read.

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace pellwyn::ai {

using EnvMap = QMap<QString, QString>;

inline constexpr qsizetype kMaxEnvValueLength = 64 * 1024;
inline constexpr qsizetype kMaxEnvExpansion = 1024 * 1024;
std::optional<EnvMap> parseEnvText(const QByteArray& utf8, const QProcessEnvironment& environment);

// Reads a regular file (following links); anything else (a directory, a FIFO, a device) is
// treated as unreadable, without blocking. Only the first kMaxEnvFileSize bytes are read: in a
// longer file the line that crosses the limit and all after it are ignored.
inline constexpr qint64 kMaxEnvFileSize = 1024 * 1024;
std::optional<EnvMap> readEnvFile(const QString& path, const QProcessEnvironment& environment);

// The env files that hold the user's settings, in the order they are read: the configuration
// home ($XDG_CONFIG_HOME, else $HOME/.config) + "/orvane/ai.env", $HOME/.pellwyn/.env,
// $HOME/.env. A name whose base is unset is left out.
QStringList settingsFiles(const QProcessEnvironment& environment);

// A setting by name: the environment's value when the variable is set (even empty), else the
// value of the first settings file that names it, else nothing.
std::optional<QString> settingValue(const QString& name, const QProcessEnvironment& environment);

}  // namespace pellwyn::ai
