/*
 * Judges a shell command line by its text, without running it, and keeps the highest risk found
 * with a reason for the user. The line is parsed into simple commands; each has its substitutions
 * and redirects checked, then its wrappers (sudo, env, xargs and the like) peeled off until the
 * real command can be matched against the known dangerous ones. Script text given to a shell or to
 * eval goes through the same steps one level deeper. All levels write into one shared result that
 * can only rise, while what downloads or reads a script from its input travels back as return
 * values.
 */
#include "core/risk/command_risk.h"

#include "core/risk/shell_parse.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace pellwyn::risk {

namespace {

// Scripts inside scripts (sh -c "eval '…'") are followed this deep; deeper ones count as
// destructive, since nothing below can be seen.
constexpr int kMaxDepth = 8;

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// substr() stops at the end of the text, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A lone "-" is an operand, by convention standard input, hence the length test. "--" does count
// as an option here, so callers that care about it test for it first.
bool isOption(const Word& word) {
    return word.text.size() > 1 && word.text[0] == '-';
}

// A short-option cluster ("-rf") that holds the letter, or the long option.
bool hasFlag(const std::vector<Word>& args, char letter, std::string_view longName) {
    // The search ends at "--", after which a word like "-f" is a file name. Within a cluster the
    // letter may stand anywhere: "-xfd" holds 'f'. An empty long name switches that comparison off
    // and leaves the letter alone.
    for (const Word& arg : args) {
        if (arg.text == "--") break;
        if (!longName.empty() && arg.text == longName) return true;
        if (arg.text.size() > 1 && arg.text[0] == '-' && arg.text[1] != '-' &&
            arg.text.find(letter) != std::string::npos)
            return true;
    }
    return false;
}

bool hasWord(const std::vector<Word>& args, std::string_view text) {
    return std::any_of(args.begin(), args.end(), [&](const Word& w) { return w.text == text; });
}

std::string lowerCase(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for the negative values a
    // plain char can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// An absolute path without ".", ".." and repeated slashes.
std::string normalizePath(const std::string& path) {
    // Works on the text only, so symbolic links are not followed. "/a/./b/../c//" gives the parts
    // a, b, then a again after "..", then c, and so "/a/c". A ".." at the root has nothing to
    // remove and is dropped, as the system treats it.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        // For the last part end equals the size, so start becomes size + 1 and the loop ends.
        start = end + 1;
    }
    std::string normal;
    for (const std::string& part : parts) normal += "/" + part;
    return normal.empty() ? "/" : normal;
}

// The absolute, lexically normalised path a word names.
std::string resolvePath(const Word& word, const RiskContext& context) {
    // The tilde counts only when the parser marked it as one, so a file really named "~" stays
    // relative. "~/x" loses 1 character, "$HOME/x" 5 and "${HOME}/x" 7 before the home directory
    // goes in front. Callers rule out words with other expansions first, because their text is not
    // yet a path.
    std::string path = word.text;
    if (word.tilde && (path == "~" || startsWith(path, "~/")))
        path = context.homeDirectory + path.substr(1);
    else if (startsWith(path, "$HOME") || startsWith(path, "${HOME}"))
        path = context.homeDirectory + path.substr(path[1] == '{' ? 7 : 5);
    if (path.empty() || path[0] != '/') path = context.workingDirectory + "/" + path;
    return normalizePath(path);
}
bool isInside(const std::string& path, const std::string& directory) {
    // The root needs its own case, since adding a slash to it would give "//", which no normalised
    // path starts with. For other directories that slash keeps "/home/ab" from counting as inside
    // "/home/a".
    if (directory == "/") return true;
    return path == directory || startsWith(path, directory + "/");
}

bool isShell(const std::string& name) {
    static const std::array<std::string_view, 8> kShells = {"sh",  "bash", "zsh",  "dash",
                                                            "ksh", "ash",  "fish", "mksh"};
    return std::find(kShells.begin(), kShells.end(), name) != kShells.end();
}

bool isDownloader(const std::string& name) {
    return name == "curl" || name == "wget";
}

bool containsSqlWord(const std::string& sql, std::string_view word) {
    const std::string lower = lowerCase(sql);
    size_t at = 0;
    // A hit counts only with no name character on either side: "DROP TABLE t" matches "drop",
    // while "backdrop" does not and the search goes on behind it. The word must be passed in lower
    // case, as only the statement is converted.
    while ((at = lower.find(word, at)) != std::string::npos) {
        const bool startOk = at == 0 || !isNameChar(lower[at - 1]);
        const size_t end = at + word.size();
        const bool endOk = end >= lower.size() || !isNameChar(lower[end]);
        if (startOk && endOk) return true;
        at = end;
    }
    return false;
}

// One analyzer handles one script. Nested scripts get their own, one level deeper, with the same
// context and result by reference, so both must outlive it; only the download mark is kept per
// analyzer and merged upwards.
class Analyzer {
  public:
    Analyzer(const RiskContext& context, int depth, CommandRisk& risk)
        : _context(context), _depth(depth), _risk(risk) {}

    // Whether any command of the scripts analysed so far fetches from the network.
    bool downloads() const { return _downloads; }

    void script(std::string_view text) {
        // The typed line is depth 0, so depths 0 to 8 are parsed and depth 9 is refused. This also
        // bounds the recursion for scripts that keep nesting.
        if (_depth > kMaxDepth) {
            flag(RiskLevel::destructive, "runs scripts nested too deep to check");
            return;
        }
        const std::vector<SimpleCommand> commands = parseScript(text);
        // Remembers for each command whether it is itself a downloader, so that a later shell in
        // the same pipeline can be tied to it.
        std::vector<bool> fetches(commands.size(), false);
        for (size_t i = 0; i < commands.size(); ++i) {
            const SimpleCommand& command = commands[i];
            // Substitutions are examined whatever the command turns out to be, even for words that
            // simple() later skips, such as the list of a "for" loop. They run before the command
            // does, and since the first reason wins a tie, theirs is the one shown.
            for (const Word& word : command.words)
                for (const std::string& inner : word.substitutions) nested(inner);
            for (const Redirect& redirect : command.redirects) {
                for (const std::string& inner : redirect.target.substitutions) nested(inner);
                checkRedirect(redirect);
            }
            const Effective effective = simple(command.words, false);
            fetches[i] = effective.downloads;
            // Code that a download feeds into a shell through a pipe.
            if (effective.runsStdin) {
                // Looks at all earlier stages, not just the neighbour: in "curl u | tee f | sh"
                // command 0 fetches and command 2 reads its script from the pipe, so index 2 finds
                // index 0. Commands of another pipeline are left out, because their output does
                // not reach this shell.
                for (size_t j = 0; j < i; ++j)
                    if (commands[j].pipeline == command.pipeline && fetches[j])
                        flag(RiskLevel::remoteCode, "runs a script downloaded from the network");
            }
        }
    }

  private:
    struct Effective {
        bool downloads = false;  // curl or wget
        bool runsStdin = false;  // a shell or eval reading the script from its input
    };

    void flag(RiskLevel level, std::string reason) {
        // Compared strictly, in the order of the enum: on a tie the first reason stays. The order
        // of the checks below therefore decides which message the user sees, even where the level
        // would be the same.
        if (level > _risk.level) {
            _risk.level = level;
            _risk.reason = std::move(reason);
        }
    }

    void nested(std::string_view inner) {
        Analyzer analyzer(_context, _depth + 1, _risk);
        analyzer.script(inner);
        _downloads = _downloads || analyzer._downloads;
    }

    // Whether a script would fetch from the network (without flagging anything for it).
    bool scriptDownloads(std::string_view inner) const {
        // Collects the flags of this trial run and is thrown away; the same analysis as a real one
        // is used, but only its download mark is wanted.
        CommandRisk ignored;
        Analyzer analyzer(_context, _depth + 1, ignored);
        analyzer.script(inner);
        return analyzer._downloads;
    }

    // The words before `from` are left out, so a caller can limit the question to the script's
    // name or text and what follows it.
    bool wordsDownload(const std::vector<Word>& words, size_t from) const {
        for (size_t i = from; i < words.size(); ++i)
            for (const std::string& inner : words[i].substitutions)
                if (scriptDownloads(inner)) return true;
        return false;
    }

    void checkRedirect(const Redirect& redirect) {
        // Only operators that empty their target are of interest; appending with ">>" keeps what
        // the file holds.
        if (redirect.op != ">" && redirect.op != ">|" && redirect.op != "&>") return;
        const Word& target = redirect.target;
        // A name with an expansion or a pattern is settled only at run time, so there is no path
        // to look up yet.
        if (target.text.empty() || target.expands || target.glob) return;
        if (startsWith(target.text, "/dev/")) {
            // The streams and terminals are where output belongs; anything else is a device.
            static const std::array<std::string_view, 5> kHarmless = {
                "/dev/null", "/dev/stdout", "/dev/stderr", "/dev/tty", "/dev/fd/"};
            for (std::string_view harmless : kHarmless)
                if (startsWith(target.text, harmless)) return;
            if (startsWith(target.text, "/dev/pts/")) return;
            return flag(RiskLevel::destructive, "writes straight to a device");
        }
        const std::string path = resolvePath(target, _context);
        // The callback is optional: without one, no overwrite is reported. The path passed to it
        // is absolute, with ~ and relative names already resolved.
        if (_context.fileExists && _context.fileExists(path))
            flag(RiskLevel::destructive, "overwrites an existing file");
    }

    // Options of a wrapper before the command it runs: flags, and those in `withValue` that take
    // the next word. Returns the index of the command's first word.
    static size_t skipOptions(const std::vector<Word>& words, size_t i,
                              std::initializer_list<std::string_view> withValue) {
        // "--" ends the options and is itself skipped. A value written into the option, as in
        // "--signal=KILL", is one word and moves on by 1, a listed option by 2. If the value is
        // absent, the index can pass the end of the words; rest() and skipAssignments() allow for
        // that.
        while (i < words.size() && isOption(words[i])) {
            if (words[i].text == "--") return i + 1;
            const std::string& text = words[i].text;
            bool takesValue = false;
            for (std::string_view option : withValue)
                if (text == option) takesValue = true;
            i += takesValue ? 2 : 1;
        }
        return i;
    }

    static size_t skipAssignments(const std::vector<Word>& words, size_t i) {
        // Steps over leading NAME=value words: "A=1 B=2 rm x" gives 2. A word with nothing before
        // the '=' or with a character not allowed in a name is the command itself and stops the
        // loop.
        while (i < words.size()) {
            const std::string& text = words[i].text;
            const size_t eq = text.find('=');
            if (eq == std::string::npos || eq == 0 || !isNameStart(text[0]) ||
                !std::all_of(text.begin(), text.begin() + long(eq), isNameChar))
                break;
            ++i;
        }
        return i;
    }

    Effective simple(const std::vector<Word>& all, bool fromInput) {
        size_t i = skipAssignments(all, 0);
        // Reserved words that only open or close a compound command.
        static const std::array<std::string_view, 12> kOpeners = {
            "!", "{", "}", "if", "then", "elif", "else", "fi", "do", "done", "while", "until"};
        // Several such words can follow one another, and each may be followed by assignments:
        // "then ! A=1 rm x" ends at rm. Without this step the reserved word would be taken for the
        // command's name and the rm behind it would go unseen.
        while (i < all.size() &&
               std::find(kOpeners.begin(), kOpeners.end(), all[i].text) != kOpeners.end())
            i = skipAssignments(all, i + 1);
        if (i >= all.size()) return {};
        const std::string& first = all[i].text;
        if (first == "for" || first == "case" || first == "select" || first == "function")
            return {};  // their words are not a command
        return run(std::vector<Word>(all.begin() + long(i), all.end()), fromInput);
    }

    // A command with its name first.
    Effective run(const std::vector<Word>& words, bool fromInput) {
        if (words.empty()) return {};
        // Judged by the file name alone, so "/bin/rm" is handled like "rm". Each wrapper below
        // strips its own words and calls run() again, which lets wrappers stack in any order;
        // `fromInput` is handed on so that a command deep inside still knows its operands arrive
        // from elsewhere.
        const std::string name = baseName(words[0].text);
        const std::vector<Word> args(words.begin() + 1, words.end());
        // Clamped to the end, because a wrapper without a command gives an index at or past it.
        // The result is then empty, and run() returns at once for that.
        auto rest = [&](size_t from) {
            return std::vector<Word>(words.begin() + long(std::min(from, words.size())),
                                     words.end());
        };

        // Words that run the command after them.
        if (name == "command" || name == "builtin") {
            if (hasWord(args, "-v") || hasWord(args, "-V")) return {};  // a look-up only
            return run(rest(skipOptions(words, 1, {})), fromInput);
        }
        if (name == "exec") return run(rest(skipOptions(words, 1, {"-a"})), fromInput);
        if (name == "env") {
            // In "env -u X A=1 rm f" the options end at index 3, the assignments at 4, and rm is
            // what gets judged.
            const size_t at = skipAssignments(
                words, skipOptions(words, 1, {"-u", "--unset", "-C", "--chdir", "-S"}));
            return run(rest(at), fromInput);
        }
        // The word after busybox is the name of the tool to run, so it becomes the command's name.
        if (name == "busybox") return run(rest(1), fromInput);
        if (name == "nohup" || name == "time")
            return run(rest(skipOptions(words, 1, {})), fromInput);
        if (name == "nice" || name == "ionice" || name == "stdbuf" || name == "watch")
            return run(rest(skipOptions(words, 1, {"-n", "-c", "-i", "-p", "-o", "-e", "-d"})),
                       fromInput);
        if (name == "timeout") {
            // For "timeout -k 5 10 rm x" the options end at index 3, the duration, and the command
            // starts at 4.
            const size_t at = skipOptions(words, 1, {"-s", "--signal", "-k", "--kill-after"});
            return run(rest(at + 1), fromInput);  // after the duration
        }
        if (name == "xargs") {
            const size_t at = skipOptions(
                words, 1, {"-I", "-n", "-P", "-d", "-E", "-L", "-s", "-a", "--max-args"});
            // From here on `fromInput` is true: xargs appends names it reads, so "xargs rm"
            // deletes files although no operand is written out.
            return run(rest(at), true);
        }
        if (name == "sudo" || name == "doas" || name == "pkexec" || name == "su") {
            // Flagged before the command is looked at, so the elevation is reported even if the
            // command is unknown. A command of a higher level still replaces it, and the return
            // value is passed on: in "curl u | sudo sh" the shell is still seen to read from the
            // pipe.
            flag(RiskLevel::privileged, "runs with elevated privileges");
            if (name == "su") {
                // su takes its command as one string, which is parsed as a script. Without such an
                // option nothing more can be read from the line, and the elevation is the whole
                // finding.
                for (size_t k = 1; k + 1 < words.size(); ++k)
                    if (words[k].text == "-c" || words[k].text == "--command")
                        return shellScript(words[k + 1].text, words, k + 2);
                return {};
            }
            const size_t at = skipOptions(
                words, 1,
                {"-u", "-g", "-h", "-p", "-C", "-D", "-r", "-t", "-U", "-T", "--user", "--group"});
            return run(rest(at), fromInput);
        }

        // Scripts run by a shell or eval.
        if (isShell(name)) {
            // Walks the shell's options until one settles where the script comes from: a first
            // operand is a script file, a cluster with 'c' has the script in the next word ("-lc
            // 'rm -rf x'"), and one with 's' means standard input. The test for 'c' comes before
            // the one for 's', so a cluster with both is read as holding a script.
            for (size_t k = 1; k < words.size(); ++k) {
                const Word& word = words[k];
                if (word.text == "--") {
                    if (k + 1 >= words.size()) break;
                    return scriptFile(words, k + 1);
                }
                if (!isOption(word)) return scriptFile(words, k);
                if (word.text[1] == '-') continue;
                // The search for downloads starts at the script word itself, so that sh -c "$(curl
                // u)" counts as remote code: there the fetched text is the script.
                if (word.text.find('c') != std::string::npos && k + 1 < words.size())
                    return shellScript(words[k + 1].text, words, k + 1);
                if (word.text.find('s') != std::string::npos) break;
            }
            // This is what script() needs to link a shell to a downloader in the same pipeline;
            // the shell alone raises nothing.
            return {false, true};  // no script named: it reads one from its input
        }
        if (name == "eval" || name == "source" || name == ".") {
            // Covers "source <(curl u)" as well as eval "$(curl u)": in both, what was fetched is
            // run by the current shell.
            if (wordsDownload(words, 1))
                flag(RiskLevel::remoteCode, "runs a script downloaded from the network");
            if (name != "eval") return {};
            if (args.empty()) return {false, false};
            // eval joins its arguments with single spaces and parses the result anew, so the same
            // is done here: the two words rm and '-rf x' become "rm -rf x", and the recursion is
            // seen.
            std::string joined;
            for (const Word& arg : args) joined += (joined.empty() ? "" : " ") + arg.text;
            nested(joined);
            return {};
        }

        if (isDownloader(name)) {
            // A download by itself is not flagged. The member tells wordsDownload() that a
            // substitution fetches, the return value tells script() that this stage of a pipeline
            // does.
            _downloads = true;
            return {true, false};
        }
        classify(name, args, fromInput);
        return {};
    }

    // A shell runs a script file: one that a process substitution downloads is remote code.
    Effective scriptFile(const std::vector<Word>& words, size_t at) {
        if (wordsDownload(words, at))
            flag(RiskLevel::remoteCode, "runs a script downloaded from the network");
        return {};
    }

    Effective shellScript(const std::string& script, const std::vector<Word>& words, size_t from) {
        if (wordsDownload(words, from))
            flag(RiskLevel::remoteCode, "runs a script downloaded from the network");
        nested(script);
        return {};
    }

    // The end of the chain: a name that matches nothing below adds no risk. `fromInput` matters to
    // rm only.
    void classify(const std::string& name, const std::vector<Word>& args, bool fromInput) {
        if (name == "rm") return removal(args, fromInput);
        if (name == "dd") {
            for (const Word& arg : args)
                if (startsWith(arg.text, "of=/dev/") && arg.text != "of=/dev/null")
                    flag(RiskLevel::destructive, "writes straight to a device");
            return;
        }
        // The prefix also takes in the variants named after a file system, such as mkfs.ext4.
        if (startsWith(name, "mkfs") || name == "mke2fs" || name == "mkswap")
            return flag(RiskLevel::destructive, "creates a file system, erasing what was there");
        if (name == "shred")
            return flag(RiskLevel::destructive, "overwrites files beyond recovery");
        if (name == "wipefs") return flag(RiskLevel::destructive, "erases file-system signatures");
        if (name == "truncate") return flag(RiskLevel::destructive, "cuts files short");
        if (name == "chmod" || name == "chown" || name == "chgrp") return ownership(name, args);
        if (name == "git") return git(args);
        if (name == "find") return find(args);
        if (name == "kubectl") {
            // Options that take a value must be listed, or the value would pass for the verb:
            // "kubectl -n prod delete pod x" has to yield "delete", not "prod".
            const std::optional<std::string> verb =
                firstOperand(args, {"-n", "--namespace", "--context", "--kubeconfig", "--cluster",
                                    "--user", "-s", "--server", "-l"});
            if (verb == "delete") flag(RiskLevel::destructive, "deletes cluster resources");
            return;
        }
        if (name == "docker" || name == "podman") {
            const std::vector<Word> operands = operandsOf(
                args, {"-H", "--host", "-c", "--context", "--config", "-l", "--log-level"});
            // The first operand is the kind of object and the second the action: "docker -H h
            // system prune" gives system, prune.
            if (operands.size() >= 2 && operands[1].text == "prune")
                flag(RiskLevel::destructive, "deletes unused containers, images or volumes");
            return;
        }
        if (name == "terraform" || name == "tofu") {
            const std::optional<std::string> verb = firstOperand(args, {});
            if (verb == "destroy" || (verb == "apply" && hasWord(args, "-destroy")))
                flag(RiskLevel::destructive, "destroys the infrastructure it manages");
            return;
        }
        if (name == "psql" || name == "mysql" || name == "mariadb") return sql(name, args);
    }

    void removal(const std::vector<Word>& args, bool fromInput) {
        bool recursive = false, force = false, pattern = false, outside = false, unknown = false;
        bool operands = false;
        for (const Word& arg : args) {
            // Only the first "--" ends the options; whatever follows is a file, even if it starts
            // with '-' or is another "--".
            if (!operands && arg.text == "--") {
                operands = true;
                continue;
            }
            if (!operands && isOption(arg)) {
                if (arg.text == "--recursive") recursive = true;
                if (arg.text == "--force") force = true;
                if (arg.text[1] != '-') {
                    recursive = recursive || arg.text.find_first_of("rR") != std::string::npos;
                    force = force || arg.text.find('f') != std::string::npos;
                }
                continue;
            }
            // A pattern is noted separately from the location. isKnownPath() refuses words with a
            // pattern, so such a word never counts as outside the working directory.
            if (arg.glob) pattern = true;
            if (isKnownPath(arg)) {
                if (isOutside(arg)) outside = true;
            } else if (arg.expands) {
                unknown = true;
            }
        }
        // One finding is reported, the most telling first, as the level is the same for each: "rm
        // -rf /x" is described by its recursion, not by the missing question. A plain "rm
        // notes.txt" inside the working directory passes every test and stays unflagged.
        if (recursive) return flag(RiskLevel::destructive, "deletes files recursively");
        if (pattern) return flag(RiskLevel::destructive, "deletes every file matching a pattern");
        if (outside)
            return flag(RiskLevel::destructive, "deletes files outside the working directory");
        if (force) return flag(RiskLevel::destructive, "deletes files without asking");
        if (fromInput) return flag(RiskLevel::destructive, "deletes the files named in its input");
        if (unknown)
            flag(RiskLevel::destructive, "deletes files whose names are known only when it runs");
    }

    void ownership(const std::string& name, const std::vector<Word>& args) {
        // Without recursion a change touches only the files named, which is not reported.
        if (!hasFlag(args, 'R', "--recursive")) return;
        // An unknown home directory must stay empty: normalizePath() would turn it into "/".
        const std::string home =
            _context.homeDirectory.empty() ? std::string() : normalizePath(_context.homeDirectory);
        // The mode or owner is not told apart from the files. It is resolved as a name in the
        // working directory like any other operand.
        for (const Word& arg : args) {
            if (isOption(arg)) continue;
            std::string path;
            if (isKnownPath(arg)) {
                path = resolvePath(arg, _context);
            } else if (arg.glob && !arg.expands) {
                // A pattern covers the directory it starts from: "/*" is everything on the system.
                const std::string fixed = arg.text.substr(0, arg.text.find_first_of("*?["));
                const size_t slash = fixed.rfind('/');
                Word directory = arg;
                directory.glob = false;
                directory.text = slash == std::string::npos ? "." : fixed.substr(0, slash + 1);
                path = resolvePath(directory, _context);
            } else {
                continue;
            }
            const bool root = path == "/";
            // Only the root and the home directory themselves count; a directory below either is
            // left alone.
            if (!root && (home.empty() || path != home)) continue;
            const std::string what = name == "chmod" ? "changes the permissions of every file"
                                                     : "changes the owner of every file";
            return flag(RiskLevel::destructive,
                        what + (root ? " on the system" : " in the home directory"));
        }
    }

    void git(const std::vector<Word>& args) {
        // The position is needed rather than the word, to cut off the subcommand's own words: "git
        // -C dir push -f" gives index 2, and the rest is "-f". This keeps git's global options,
        // such as -c, out of the tests below.
        const std::optional<size_t> at =
            firstOperandIndex(args, {"-C", "-c", "--git-dir", "--work-tree", "--namespace"});
        if (!at) return;
        const std::string& sub = args[*at].text;
        // The subcommand's own words, options included.
        const std::vector<Word> own(args.begin() + long(*at) + 1, args.end());
        if (sub == "reset" && hasWord(own, "--hard"))
            return flag(RiskLevel::destructive, "discards uncommitted changes");
        // A dry run only lists what would go, so "git clean -fn" is not flagged.
        if (sub == "clean" && (hasFlag(own, 'f', "--force")) && !hasFlag(own, 'n', "--dry-run"))
            return flag(RiskLevel::destructive, "deletes untracked files");
        if (sub == "push") {
            const bool forced = hasFlag(own, 'f', "--force") ||
                                hasWord(own, "--force-with-lease") ||
                                std::any_of(own.begin(), own.end(), [](const Word& w) {
                                    // The lease may carry a value after '=', and a refspec such as
                                    // "+main" forces the push of that one branch without any
                                    // option.
                                    return startsWith(w.text, "--force-with-lease=") ||
                                           (w.text.size() > 1 && w.text[0] == '+');
                                });
            if (forced) return flag(RiskLevel::destructive, "overwrites the remote's history");
            if (hasWord(own, "--delete") || hasWord(own, "-d"))
                return flag(RiskLevel::destructive, "deletes a remote branch");
            return;
        }
        if (sub == "checkout") {
            const auto dashes =
                std::find_if(own.begin(), own.end(), [](const Word& w) { return w.text == "--"; });
            // With "--", something has to follow it, for only then are paths named whose changes
            // are lost. A plain "git checkout main" matches none of the three tests.
            if ((dashes != own.end() && dashes + 1 != own.end()) || hasWord(own, ".") ||
                hasFlag(own, 'f', "--force"))
                return flag(RiskLevel::destructive, "discards changes to files");
            return;
        }
        // The empty long name makes hasFlag() look for the letter only, as the long form is tested
        // beside it.
        if (sub == "restore" && !hasWord(own, "--staged") && !hasFlag(own, 'S', "")) {
            if (std::any_of(own.begin(), own.end(), [](const Word& w) { return !isOption(w); }))
                flag(RiskLevel::destructive, "discards changes to files");
        }
    }

    void find(const std::vector<Word>& args) {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& text = args[i].text;
            if (text == "-delete")
                return flag(RiskLevel::destructive, "deletes the files it finds");
            if ((text == "-exec" || text == "-execdir" || text == "-ok" || text == "-okdir") &&
                i + 1 < args.size()) {
                std::vector<Word> inner;
                size_t k = i + 1;
                // Gathers the command up to its terminator; if there is none, it takes the
                // remaining words.
                for (; k < args.size() && args[k].text != ";" && args[k].text != "+"; ++k)
                    inner.push_back(args[k]);
                if (!inner.empty() && baseName(inner[0].text) == "rm")
                    return flag(RiskLevel::destructive, "deletes the files it finds");
                // The file names are filled in by find, hence true. A wrapped command is still
                // recognised this way: with "nice rm {}" the first word is not rm, but run()
                // reaches it behind the wrapper.
                run(inner, true);
                // Leaves the index on the terminator, which the loop then steps over, so a second
                // -exec or a later -delete is examined too.
                i = k;
            }
        }
    }

    void sql(const std::string& name, const std::vector<Word>& args) {
        const std::string shortOption = name == "psql" ? "-c" : "-e";
        const std::string longOption = name == "psql" ? "--command" : "--execute";
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& text = args[i].text;
            std::optional<std::string> statement;
            // The statement may be the next word, follow the long option after '=', or be attached
            // to the short one: "-eDROP TABLE t" gives "DROP TABLE t". A long option cannot fall
            // into that last case, since its second character is '-'. An option at the very end
            // has no statement.
            if ((text == shortOption || text == longOption) && i + 1 < args.size())
                statement = args[i + 1].text;
            else if (startsWith(text, longOption + "="))
                statement = text.substr(longOption.size() + 1);
            else if (text.size() > 2 && startsWith(text, shortOption))
                statement = text.substr(2);
            // The loop goes on after a harmless statement, as a command line can hold several.
            if (statement &&
                (containsSqlWord(*statement, "drop") || containsSqlWord(*statement, "truncate")))
                return flag(RiskLevel::destructive, "drops or empties database tables");
        }
    }

    // The words that are not options (nor the values of the options listed), in order.
    static std::vector<Word> operandsOf(const std::vector<Word>& args,
                                        std::initializer_list<std::string_view> withValue) {
        std::vector<Word> operands;
        for (size_t i = 0; i < args.size(); ++i) {
            if (!isOption(args[i])) {
                operands.push_back(args[i]);
                continue;
            }
            // Steps over the option's value as well. In the form "--context=x" the word differs
            // from the listed name, and rightly nothing more is skipped.
            for (std::string_view option : withValue)
                if (args[i].text == option) ++i;
        }
        return operands;
    }

    static std::optional<size_t> firstOperandIndex(
        const std::vector<Word>& args, std::initializer_list<std::string_view> withValue) {
        for (size_t i = 0; i < args.size(); ++i) {
            if (!isOption(args[i])) return i;
            for (std::string_view option : withValue)
                if (args[i].text == option) ++i;
        }
        return std::nullopt;
    }

    // Without a known working directory only absolute and home paths count as outside it.
    bool isOutside(const Word& word) const {
        // There is no directory to compare with, so the form of the word decides. isKnownPath()
        // has already been asked, which means that a word with an expansion is one starting at
        // $HOME.
        if (_context.workingDirectory.empty())
            return startsWith(word.text, "/") || word.tilde || word.expands;
        return !isInside(resolvePath(word, _context), _context.workingDirectory);
    }

    // A word whose path is known before the command runs ("$HOME/…" counts).
    static bool isKnownPath(const Word& word) {
        if (word.glob) return false;
        if (!word.expands) return true;
        // The slash or exact match shuts out other variables such as $HOMEPAGE, and the search
        // from index 1 shuts out a second expansion: in "$HOME/$X" the final path is still open.
        return word.substitutions.empty() &&
               (word.text == "$HOME" || word.text == "${HOME}" || startsWith(word.text, "$HOME/") ||
                startsWith(word.text, "${HOME}/")) &&
               word.text.find('$', 1) == std::string::npos;
    }

    static std::optional<std::string> firstOperand(
        const std::vector<Word>& args, std::initializer_list<std::string_view> withValue) {
        const std::vector<Word> operands = operandsOf(args, withValue);
        if (operands.empty()) return std::nullopt;
        return operands[0].text;
    }

    const RiskContext& _context;
    int _depth;
    CommandRisk& _risk;
    bool _downloads = false;
};

}  // namespace

CommandRisk classifyCommand(std::string_view commandLine, const RiskContext& context) {
    CommandRisk risk;
    // The temporary analyzer writes into `risk` by reference and is gone at the end of the
    // statement. A line in which nothing is found returns the result as it was
    // default-constructed.
    Analyzer(context, 0, risk).script(commandLine);
    return risk;
}

std::string_view riskLevelName(RiskLevel level) {
    // There is no default label, so a compiler can warn when a new level is added without a name
    // here. The views point to string literals and stay valid for the life of the program.
    switch (level) {
        case RiskLevel::destructive:
            return "destructive";
        case RiskLevel::privileged:
            return "privileged";
        case RiskLevel::remoteCode:
            return "remote code";
        case RiskLevel::normal:
            break;
    }
    return "normal";
}

}  // namespace pellwyn::risk
