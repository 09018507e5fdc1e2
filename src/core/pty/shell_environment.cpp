/*
 * Builds the list of "NAME=value" strings a new shell is given. shellEnvironment() supplies two
 * callbacks, one reading this process's variables and one testing locale names, and
 * buildShellEnvironment() puts the list together from them alone, so it can run on made-up
 * variables and locales too. A locale test goes through a mutex-guarded map shared by the whole
 * process, and only an unknown name reaches the C library.
 */
#include "core/pty/shell_environment.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <langinfo.h>
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace pellwyn::pty {

namespace {

bool isUtf8Codeset(const char* codeset) {
    if (!codeset) return false;
    return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf-8") == 0 ||
           std::strcmp(codeset, "UTF8") == 0 || std::strcmp(codeset, "utf8") == 0;
}

// Locale names already asked: the answers do not change while the program runs, and opening a
// locale reads the system's locale archive.
bool cachedUtf8Locale(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, bool> answers;
    // The lock is held across the system query as well, so two threads asking for the same new
    // name cannot both open the locale. Negative answers are kept too: a locale installed later is
    // not noticed until the next start.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = answers.find(name);
    if (it == answers.end()) it = answers.emplace(name, isInstalledUtf8Locale(name)).first;
    return it->second;
}

}  // namespace

bool isInstalledUtf8Locale(const std::string& name) {
    // An empty name would mean "the environment's locale", a path would load a file of the user's.
    if (name.empty() || name.find('/') != std::string::npos) return false;
    locale_t locale = ::newlocale(LC_ALL_MASK, name.c_str(), locale_t(nullptr));
    if (locale == locale_t(nullptr)) return false;
    // Evaluated before freelocale(), because the codeset string may belong to the locale object.
    const bool utf8 = isUtf8Codeset(::nl_langinfo_l(CODESET, locale));
    ::freelocale(locale);
    return utf8;
}

std::vector<std::string> buildShellEnvironment(const EnvironmentLookup& lookup,
                                               const Utf8LocaleTest& isUtf8Locale) {
    auto usable = [&](const char* name) -> std::optional<std::string> {
        std::optional<std::string> value = lookup(name);
        if (value && isUtf8Locale(*value)) return value;
        return std::nullopt;
    };

    std::vector<std::string> env = {"TERM=xterm-256color"};
    std::string lang;
    if (std::optional<std::string> own = usable("LANG"))
        lang = *own;
    else if (isUtf8Locale(kPreferredLocale))
        lang = kPreferredLocale;
    else
        lang = kFallbackLocale;
    env.push_back("LANG=" + lang);

    for (const char* name : kCopiedVariables)
        if (std::optional<std::string> value = lookup(name))
            env.push_back(std::string(name) + "=" + *value);
    for (const char* name : {"LC_ALL", "LC_CTYPE"})
        if (std::optional<std::string> value = usable(name))
            env.push_back(std::string(name) + "=" + *value);
    for (const char* name : kSessionVariables)
        if (std::optional<std::string> value = lookup(name))
            env.push_back(std::string(name) + "=" + *value);
    return env;
}

std::vector<std::string> shellEnvironment() {
    return buildShellEnvironment(
        [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            // Unset and empty differ: an empty variable comes back as "" and is copied as "NAME=",
            // while an unset one adds no entry.
            if (!value) return std::nullopt;
            return std::string(value);
        },
        cachedUtf8Locale);
}

}  // namespace pellwyn::pty
