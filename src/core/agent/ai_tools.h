#pragma once
// The file-system side of the agent's tools and the clean-up of text that comes from outside
// (the model, files, directory listings) before the terminal shows it or the shell gets it.
//
// read_file shows at most the first 500 characters and reads only as much as that needs, so a
// huge log, a sparse file or a device never stalls the window; only regular files are read (a
// FIFO or a device is refused without being waited on). list_files shows the first 20 entries
// in path order.

#include <QString>

namespace pellwyn::agent {

inline constexpr int kReadFileShownChars = 500;
inline constexpr int kListFilesShownEntries = 20;

// Removes every control character except line feed, carriage return and tab (C0, DEL and C1),
// so that text from outside cannot drive the terminal with escape sequences (title, clipboard,
// links, colours). Everything printable stays as it is.
QString sanitizeOutsideText(const QString& text);

// Whether a command from outside holds a control character other than a line feed (a carriage
// return, a tab, an escape, any C0 or C1 control, DEL): such a command could show one thing and
// run another, so it is refused rather than cleaned.
bool holdsControlCharacters(const QString& command);

// A proposed command as the terminal shows it: one line as it is; several lines each on a line of
// their own, numbered from 1, so that what Enter runs is what the screen shows.
QString proposalDisplay(const QString& command);

// Outside text for display: sanitised, and each line feed without its carriage return given one,
// so that text with bare line feeds starts every line at the left edge.
QString displayText(const QString& text);

// A model's text answer as a command: trimmed, a leading fence line ("```" and a language name)
// and a trailing fence removed, trimmed again.
QString cleanPendingCommand(const QString& text);

// The label of a pane opened without one: the command up to its first space.
QString paneLabelFromCommand(const QString& command);

// A path given by the model: taken as it is when absolute, else under the working directory.
QString resolveToolPath(const QString& path, const QString& workingDirectory);

// read_file: the terminal text for a path (the heading and at most 500 characters, "..." when
// there is more), or the red "Cannot read: " line for a missing file, one that is not a regular
// file or not UTF-8. `path` is as the model gave it.
QString readFileForTerminal(const QString& path, const QString& workingDirectory);

// list_files: the terminal text for a directory (the first 20 entries in path order, folders
// with "/"), or the red "Cannot list: " line. `path` is as the model gave it ("." when absent).
QString listFilesForTerminal(const QString& path, const QString& workingDirectory);

}  // namespace pellwyn::agent
