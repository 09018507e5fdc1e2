#pragma once
// Directory detection from the shell's prompt, and the rules that turn a detected or polled
// directory into changes of a tab's title and directory.
//
// A prompt is what the shell prints last before it waits, so of each output chunk only the line it
// ends on is scanned: the text after its last line break, joined to the unfinished line of the
// chunks before when a prompt may have been cut there. Program output above that line (a `cat` of
// a file full of prompt-like lines) never moves the directory. Colour and other control sequences
// are removed, then the text is searched for a prompt of the form user@host followed by a path
// ("~/src/app", "/etc") or by a bare directory name followed by "on" or "via" (as prompt themes
// print before a branch or toolchain). Text without an "@" cannot hold such a prompt and costs
// one byte search.
//
// UI-free (Qt Core only).

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pellwyn::capture {

// The variables used to expand a "~" path.
struct CwdEnvironment {
    std::optional<QString> home;  // HOME
    std::optional<QString> user;  // USER
    static CwdEnvironment fromProcess();
};

// What a prompt revealed about the shell's directory.
struct PromptDirectory {
    enum class Kind {
        Path,      // the prompt shows a path: `path` is the directory, `name` its title
        NameOnly,  // the prompt shows only a name: `name` is the title; the directory must be
                   // polled
    };
    Kind kind = Kind::Path;
    QString path;  // the directory with "~" expanded; "" when it cannot be expanded
    QString name;  // the title to show for it
};

class CwdDetector {
  public:
    using EnvironmentProvider = std::function<CwdEnvironment()>;

    CwdDetector();  // reads HOME and USER of the process when a prompt is found
    explicit CwdDetector(EnvironmentProvider environment);

    // The longest unfinished line kept for the next chunk; a longer one is not taken for the
    // start of a prompt.
    static constexpr std::size_t kMaxCarriedLine = 1024;

    // Scans one decoded output chunk (UTF-8) of a stream: the line the chunk ends on. That line's
    // text is kept for the next chunk while it has shown no prompt, or one that runs up to its
    // end (the path may go on in the next chunk); a line break or a finished prompt drops it.
    std::optional<PromptDirectory> detect(std::string_view chunk);
    // Searches all of `text` for a prompt (the first match of the path patterns, in order, then
    // of the name-only one), without regard to lines or earlier chunks.
    std::optional<PromptDirectory> search(std::string_view text);

    // Removes CSI sequences made of ESC "[", digits and semicolons and one letter, and operating
    // system commands from ESC "]" to the next BEL. Private-mode sequences (ESC "[?2004h") and
    // everything else stay.
    static void ansiStrip(std::string_view in, std::string& out);
    static std::string ansiStrip(std::string_view in);

    // "~" or "~/..." with the home directory put in; other paths unchanged. "" when the path
    // starts with "~" and neither HOME nor USER is known.
    static QString expandPath(const QString& path, const CwdEnvironment& environment);
    // The title for a prompt path: "~" for "~" and "~/", "/" for "/", else the last component
    // (or the whole path when it ends in "/").
    static QString directoryName(const QString& path);

  private:
    enum : std::uint8_t { kWord = 1, kSpace = 2 };
    enum { kHome = 0, kAbsolute = 1, kNameOnly = 2 };
    static constexpr std::size_t kMaxCachedClasses = 4096;

    std::uint8_t _classify(char32_t cp);
    // The part of `text` that one pattern must be matched against for the "@" at `at`, or none
    // when that pattern cannot match there.
    std::optional<std::pair<std::size_t, std::size_t>> _candidate(std::string_view text,
                                                                  std::size_t at, int pattern);

    // `search`; `*atEnd` tells whether the match ran up to the end of the text.
    std::optional<PromptDirectory> _search(std::string_view text, bool* atEnd);

    EnvironmentProvider _environment;
    std::string _line;                                    // the unfinished line, kept for the next
    std::string _stripped;                                // reused between chunks
    std::vector<std::size_t> _ats;                        // positions of "@", reused
    std::unordered_map<char32_t, std::uint8_t> _classes;  // non-ASCII code points seen
};

// The changes a tab makes to its title and directory, in order.
struct CwdChange {
    std::optional<QString> title;  // set `title` to this, then call onChanged
    std::optional<QString> cwd;    // set `cwd` to this, then call onCwdChanged with it
    bool cwdFirst = false;         // the directory is stored before the title changes
    bool pollNow = false;          // ask the process table at once (name-only prompt)
};

// From a prompt: the title follows the directory name when it is not empty and differs; the
// directory changes when it differs; a name-only prompt asks for a poll.
CwdChange cwdChangeFromPrompt(const PromptDirectory& prompt, const QString& title,
                              const QString& cwd);

// From a poll's result: nothing when it equals `cwd`; otherwise the directory, and the title
// when the last path component is not empty and differs.
CwdChange cwdChangeFromPoll(const QString& directory, const QString& title, const QString& cwd);

// Applies a change to a tab's fields and calls its callbacks (either may be empty), in the order
// the change gives: the title with onChanged and the directory with onCwdChanged, or for a poll
// the directory first, then the title with onChanged, then onCwdChanged. `pollNow` runs last.
void applyCwdChange(const CwdChange& change, QString& title, QString& cwd,
                    const std::function<void()>& onChanged,
                    const std::function<void(const QString&)>& onCwdChanged,
                    const std::function<void()>& pollNow = {});

}  // namespace pellwyn::capture
