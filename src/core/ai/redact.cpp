#include "core/ai/redact.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

// Three finders look at the original text and report ranges; the ranges are merged and each is
// replaced by the marker:
//
// 1. Private-key blocks: "-----BEGIN ... PRIVATE KEY-----" through the matching END line (or
//    through the last line of key material when the END line is missing). The only ranges that
//    span line breaks.
// 2. Names and values (a hand-written scan, one pass over the text): assignments and options
//    whose name says it holds a secret, in shell, JSON, YAML, URL-query, config-file and
//    command-line forms. The value is masked and the name kept ("export GITHUB_TOKEN=[REDACTED]"),
//    except for the plain names of the original rule set (token=, api_key=, password=, secret:,
//    a secret-named assignment starting a line...), where name and value become one marker.
//    A value must look like a secret: not true/false, a short number, a path, a variable
//    reference or a call.
// 3. Tokens recognisable on their own (one regular expression): vendor token formats, JWTs,
//    URL credentials, webhook URLs and signed-URL signatures.
// 4. Secrets known by their place: the password argument of admin tools (htpasswd -b,
//    rabbitmqctl add_user), what is echoed into sudo -S or chpasswd, and the answer typed after
//    an interactive prompt that names a secret.
//
// Every character class that repeats without bound excludes the line feed, and every unbounded
// run starts where the previous character cannot be part of it (a look-behind or a literal that
// cannot recur inside the run), so the expression stays linear in the length of the text.

namespace pellwyn::ai {

namespace {

using Range = RedactedRange;

// ---------------------------------------------------------------------------------------------
// Characters

bool isLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool isAlnum(char16_t c) {
    return isLetter(c) || isDigit(c);
}
bool isUpper(char16_t c) {
    return c >= u'A' && c <= u'Z';
}
bool isLower(char16_t c) {
    return c >= u'a' && c <= u'z';
}
// Characters of a name: GITHUB_TOKEN, x-api-key, spring.datasource.password, --password.
bool isNameChar(char16_t c) {
    return isAlnum(c) || c == u'_' || c == u'-' || c == u'.';
}
// White space inside a line.
bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\f' || c == u'\v';
}
bool isBase64(char16_t c) {
    return isAlnum(c) || c == u'+' || c == u'/' || c == u'=';
}
// Characters of a key-like value: letters, digits and _ - / . + =
bool isKeyLike(char16_t c) {
    return isAlnum(c) || c == u'_' || c == u'-' || c == u'/' || c == u'.' || c == u'+' || c == u'=';
}
bool isQuote(char16_t c) {
    return c == u'"' || c == u'\'' || c == u'`';
}
char toLowerAscii(char16_t c) {
    return isUpper(c) ? char(c - u'A' + u'a') : char(c);
}

bool equalsLower(QStringView text, std::string_view lower) {
    if (text.size() != qsizetype(lower.size())) return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (toLowerAscii(text[i].unicode()) != lower[size_t(i)]) return false;
    return true;
}
bool startsWithLower(QStringView text, std::string_view lower) {
    return text.size() >= qsizetype(lower.size()) &&
           equalsLower(text.first(qsizetype(lower.size())), lower);
}

template <size_t N>
bool isOneOf(std::string_view word, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// ---------------------------------------------------------------------------------------------
// Names

constexpr qsizetype kMaxNameLength = 96;

// A name split into lower-case words at _ - . and at case changes: GITHUB_TOKEN -> github token,
// SecretAccessKey -> secret access key, APIKey -> api key, _authToken -> auth token.
class NameWords {
  public:
    bool split(QStringView name) {
        if (name.size() > kMaxNameLength) return false;
        _count = 0;
        qsizetype wordStart = -1;
        auto close = [&](qsizetype end) {
            if (wordStart >= 0 && end > wordStart && _count < kMaxWords)
                _words[_count++] = {int(wordStart), int(end - wordStart)};
            wordStart = -1;
        };
        for (qsizetype i = 0; i < name.size(); ++i) {
            const char16_t c = name[i].unicode();
            if (c > 0x7f) return false;
            _lower[i] = toLowerAscii(c);
            if (!isAlnum(c)) {
                close(i);
                continue;
            }
            if (wordStart >= 0 && isUpper(c)) {
                const char16_t prev = name[i - 1].unicode();
                const bool nextLower = i + 1 < name.size() && isLower(name[i + 1].unicode());
                if (isLower(prev) || isDigit(prev) || (isUpper(prev) && nextLower)) close(i);
            }
            if (wordStart < 0) wordStart = i;
        }
        close(name.size());
        _length = int(name.size());
        return true;
    }
    int count() const { return _count; }
    std::string_view lowered() const { return std::string_view(_lower.data(), size_t(_length)); }
    std::string_view word(int i) const {
        return std::string_view(_lower.data() + _words[i].start, size_t(_words[i].length));
    }

  private:
    static constexpr int kMaxWords = 24;
    struct Word {
        int start;
        int length;
    };
    std::array<char, kMaxNameLength> _lower{};
    std::array<Word, kMaxWords> _words{};
    int _count = 0;
    int _length = 0;
};

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Words before "key" that make it a secret: api key, access key, account key...
constexpr std::string_view kKeyQualifiers[] = {
    "api",     "access",     "secret",  "private", "account", "shared",      "signing",
    "sign",    "encryption", "encrypt", "master",  "app",     "client",      "consumer",
    "license", "service",    "storage", "auth",    "admin",   "deploy",      "ingest",
    "server",  "webhook",    "session", "hmac",    "jwt",     "subscription"};

// Words that, after the secret word, say the name is about the secret rather than the secret
// itself: TOKEN_TTL_SECONDS, AUTH_ENABLED, SECRET_NAME, PASSWORD_FILE, secretKeyRef.
constexpr std::string_view kMetadataWords[] = {
    "ttl",      "seconds",  "secs",     "sec",      "ms",        "millis",      "minutes",
    "mins",     "hours",    "days",     "expiry",   "expires",   "expire",      "expiration",
    "expired",  "exp",      "lifetime", "timeout",  "age",       "url",         "uri",
    "urls",     "endpoint", "host",     "hostname", "port",      "file",        "files",
    "filename", "path",     "paths",    "dir",      "directory", "folder",      "location",
    "length",   "len",      "size",     "bytes",    "bits",      "type",        "types",
    "kind",     "name",     "names",    "enabled",  "enable",    "disabled",    "disable",
    "required", "require",  "header",   "headers",  "prefix",    "suffix",      "env",
    "var",      "vars",     "cmd",      "command",  "helper",    "min",         "max",
    "count",    "limit",    "mode",     "format",   "algorithm", "algo",        "alg",
    "method",   "provider", "version",  "policy",   "rotation",  "stdin",       "prompt",
    "rate",     "regex",    "pattern",  "field",    "label",     "description", "hint",
    "message",  "msg",      "error",    "scheme",   "scope",     "scopes",      "ref",
    "refs",     "arn",      "store",    "backend",  "source",    "usage",       "validation",
    "reset",    "changed",  "updated",  "created",  "status",    "state",       "strength"};

// Words before the secret word that turn the name into a switch: --no-password, SKIP_AUTH.
constexpr std::string_view kNegatingWords[] = {
    "no",      "skip",     "disable", "disabled", "without", "ask",     "prompt", "show",
    "hide",    "print",    "forgot",  "reset",    "has",     "is",      "use",    "allow",
    "require", "requires", "min",     "max",      "num",     "generate"};

// Extensions that make a dotted name a file name.
constexpr std::string_view kFileExtensions[] = {
    "c",   "cc",   "cpp",  "cxx", "h",    "hpp",  "py",    "js",   "mjs", "ts",  "tsx",
    "jsx", "go",   "rs",   "rb",  "java", "kt",   "swift", "php",  "cs",  "sh",  "bash",
    "zsh", "json", "yaml", "yml", "toml", "ini",  "cfg",   "conf", "txt", "md",  "log",
    "pem", "key",  "crt",  "env", "xml",  "html", "sql",   "lock", "gpg", "asc", "tf"};

// Whether name word `i` says "secret".
bool isSecretWord(const NameWords& words, int i, bool isFlag, bool isQueryParameter) {
    const std::string_view w = words.word(i);
    static constexpr std::string_view kSecretSuffixes[] = {
        "password",  "passwd",    "passphrase", "secret",     "token",      "apikey",
        "secretkey", "accesskey", "privatekey", "credential", "credentials"};
    for (std::string_view suffix : kSecretSuffixes)
        if (endsWith(w, suffix)) return true;
    if (w == "oldpwd") return false;  // the previous working directory
    // MYSQL_PWD, DBPWD; a bare PWD is the working directory.
    if (endsWith(w, "pwd")) return words.count() > 1 || w.size() > 3;
    // DB_PASS, --pass; a bare PASS is a test result ("PASS: test_foo").
    if (w == "pass") return words.count() > 1 || isFlag;
    if (w == "auth" || w == "authkey" || w == "bearer") return true;
    if (w == "key") {
        if (i > 0 && isOneOf(words.word(i - 1), kKeyQualifiers)) return true;
        if (words.count() == 1 && isQueryParameter) return true;  // ?key=...
    }
    return false;
}

// Whether a name (an assignment's left side, an option, a JSON or YAML key) names a secret.
bool isSecretName(QStringView name, bool isFlag, bool isQueryParameter) {
    NameWords words;
    if (!words.split(name)) return false;
    // Most names hold none of the stems of the secret words.
    static constexpr std::string_view kStems[] = {"pass", "pwd",  "secret", "token",
                                                  "key",  "auth", "bearer", "credential"};
    const std::string_view lowered = words.lowered();
    if (std::none_of(std::begin(kStems), std::end(kStems), [&](std::string_view stem) {
            return lowered.find(stem) != std::string_view::npos;
        }))
        return false;
    // A file name: src/auth/token.cpp:42:10, secret.yaml:3
    if (name.lastIndexOf(u'.') > 0 && words.count() > 1 &&
        isOneOf(words.word(words.count() - 1), kFileExtensions))
        return false;
    int first = -1;
    int last = -1;
    for (int i = 0; i < words.count(); ++i) {
        if (!isSecretWord(words, i, isFlag, isQueryParameter)) continue;
        if (first < 0) first = i;
        last = i;
    }
    if (last < 0) return false;
    for (int i = last + 1; i < words.count(); ++i)
        if (isOneOf(words.word(i), kMetadataWords)) return false;
    for (int i = 0; i < first; ++i)
        if (isOneOf(words.word(i), kNegatingWords)) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Values

// Plain words that are settings, types or messages, never a secret.
constexpr std::string_view kNonSecretWords[] = {
    "true",        "false",   "yes",       "no",        "on",           "off",      "none",
    "null",        "nil",     "undefined", "enabled",   "disabled",     "required", "optional",
    "empty",       "updated", "changed",   "incorrect", "invalid",      "expired",  "missing",
    "set",         "unset",   "hidden",    "redacted",  "masked",       "ok",       "str",
    "string",      "bytes",   "int",       "integer",   "number",       "bool",     "boolean",
    "any",         "object",  "unknown",   "secretstr", "secretstring", "include",  "omit",
    "same-origin", "char"};

bool isIdentifierStart(char16_t c) {
    return isLetter(c) || c == u'_' || c == u'$';
}
bool isIdentifierChar(char16_t c) {
    return isAlnum(c) || c == u'_' || c == u'$';
}

// A number of fewer than 8 digits, optionally signed, with decimals and a short unit: 3600, 30s;
// also a source position such as 42:10: after a file name.
bool isShortNumber(QStringView v) {
    bool position = true;
    int positionDigits = 0;
    for (QChar c : v) {
        position &= isDigit(c.unicode()) || c == u':';
        positionDigits += isDigit(c.unicode());
    }
    if (position && positionDigits > 0 && positionDigits < 12 && v.contains(u':')) return true;
    qsizetype i = 0;
    if (i < v.size() && (v[i] == u'+' || v[i] == u'-')) ++i;
    int digits = 0;
    while (i < v.size() && isDigit(v[i].unicode())) ++i, ++digits;
    if (digits == 0) return false;
    if (i < v.size() && v[i] == u'.') {
        ++i;
        while (i < v.size() && isDigit(v[i].unicode())) ++i, ++digits;
    }
    int unit = 0;
    while (i < v.size() && isLetter(v[i].unicode())) ++i, ++unit;
    return i == v.size() && unit <= 3 && digits < 8;
}

// A path: /home/x, ~/.ssh/id_rsa, ./run, ../x, C:\x. A segment that looks random (long, with
// upper and lower case and digits) makes it key material that happens to start with a slash.
bool isPath(QStringView v) {
    const bool rooted = v.startsWith(u'/') || v.startsWith(u'~') || v.startsWith(u"./") ||
                        v.startsWith(u"../") ||
                        (v.size() > 2 && isLetter(v[0].unicode()) && v[1] == u':' &&
                         (v[2] == u'\\' || v[2] == u'/'));
    if (!rooted) return false;
    qsizetype segmentStart = 0;
    bool upper = false, lower = false, digit = false;
    for (qsizetype i = 0; i <= v.size(); ++i) {
        const char16_t c = i < v.size() ? v[i].unicode() : u'/';
        if (c == u'/' || c == u'\\') {
            if (i - segmentStart >= 16 && upper && lower && digit) return false;
            segmentStart = i + 1;
            upper = lower = digit = false;
            continue;
        }
        if (!(isAlnum(c) || c == u'.' || c == u'_' || c == u'-' || c == u'~' || c == u':' ||
              c == u'@' || c == u'%'))
            return false;
        upper |= isUpper(c);
        lower |= isLower(c);
        digit |= isDigit(c);
    }
    return true;
}

// An identifier chain (a, a.b, self._token) and where it ends.
qsizetype identifierChainEnd(QStringView v, int* segments, qsizetype* longestSegment) {
    qsizetype i = 0;
    *segments = 0;
    *longestSegment = 0;
    while (i < v.size() && isIdentifierStart(v[i].unicode())) {
        const qsizetype start = i;
        while (i < v.size() && isIdentifierChar(v[i].unicode())) ++i;
        ++*segments;
        *longestSegment = std::max(*longestSegment, i - start);
        if (i + 1 < v.size() && v[i] == u'.' && isIdentifierStart(v[i + 1].unicode())) {
            ++i;
            continue;
        }
        break;
    }
    return i;
}

struct ValueContext {
    bool quoted = false;
    bool allowPath = false;
    bool afterColon = false;  // "name: value" or "name value", where prose can follow a name
    int minLength = 4;
    QStringView after;  // the rest of the line after the value
};

// Whether a value after a secret name looks like a secret rather than a setting, a reference to
// one, code or prose.
bool looksLikeSecret(QStringView v, const ValueContext& ctx) {
    if (v.size() < ctx.minLength || v.isEmpty()) return false;
    if (v.contains(QStringView(kRedactedMarker))) return false;
    const char16_t first = v[0].unicode();
    // $VAR, ${VAR}, $(cmd), %VAR%, {{ template }}, #{interpolation}, <placeholder>, !yaml-tag
    if (first == u'$' || first == u'!' || v.startsWith(u"{{") || v.startsWith(u"#{") ||
        (first == u'<' && v.endsWith(u'>')) || (first == u'%' && v.size() > 2 && v.endsWith(u'%')))
        return false;
    if (std::all_of(v.begin(), v.end(), [](QChar c) { return c == u'*' || c == u'.'; }))
        return false;  // already masked on screen
    if (v.size() <= 16) {
        std::array<char, 17> lower{};
        for (qsizetype i = 0; i < v.size(); ++i) lower[size_t(i)] = toLowerAscii(v[i].unicode());
        if (isOneOf(std::string_view(lower.data(), size_t(v.size())), kNonSecretWords))
            return false;
    }
    if (isShortNumber(v)) return false;
    // Punctuation only: [], {}, "[" opening a list; a long run may still be a password.
    if (v.size() < 8 &&
        std::none_of(v.begin(), v.end(), [](QChar c) { return isAlnum(c.unicode()); }))
        return false;
    if (!ctx.allowPath && isPath(v)) return false;
    int segments = 0;
    qsizetype longest = 0;
    const qsizetype chainEnd = identifierChainEnd(v, &segments, &longest);
    if (chainEnd > 0) {
        // A call or a subscript: getpass.getpass(), request.headers.get("X"), os.environ["X"]
        const QStringView rest = chainEnd < v.size() ? v.mid(chainEnd) : ctx.after;
        if (rest.startsWith(u'(') || rest.startsWith(u'[')) return false;
        // Names without digits (passwords and keys mostly have some):
        if (chainEnd == v.size() &&
            std::none_of(v.begin(), v.end(), [](QChar c) { return isDigit(c.unicode()); })) {
            // attribute access: self.token, settings.SECRET_KEY, args.password
            if (segments > 1 && longest <= 24) return false;
            // another secret-named variable: password = password, token: apiToken
            if (segments == 1 && isSecretName(v, false, false)) return false;
        }
    }
    // Prose after a colon: "passwd: password updated successfully"
    if (ctx.afterColon && !ctx.quoted && v.size() < 16 &&
        std::all_of(v.begin(), v.end(), [](QChar c) { return isLetter(c.unicode()); })) {
        const QStringView after = ctx.after;
        if (after.size() >= 2 && isBlank(after[0].unicode()) && isLetter(after[1].unicode()))
            return false;
    }
    return true;
}

// A value that stands alone after "Bearer": token characters only, and with digits among
// letters or long with mixed case, so "bearer authentication" stays.
bool looksLikeToken(QStringView v) {
    if (v.size() < 8) return false;
    bool upper = false, lower = false, digit = false;
    for (QChar ch : v) {
        const char16_t c = ch.unicode();
        if (!(isAlnum(c) || c == u'.' || c == u'_' || c == u'~' || c == u'+' || c == u'/' ||
              c == u'=' || c == u'-'))
            return false;
        upper |= isUpper(c);
        lower |= isLower(c);
        digit |= isDigit(c);
    }
    return ((upper || lower) && digit) || (v.size() >= 20 && upper && lower);
}

// A Twilio account or API key SID: "AC" or "SK" and 32 hexadecimal digits.
bool isTwilioSid(QStringView v) {
    if (v.size() != 34 || !(v.startsWith(u"AC") || v.startsWith(u"SK"))) return false;
    return std::all_of(v.begin() + 2, v.end(), [](QChar ch) {
        const char16_t c = ch.unicode();
        return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
}

// Prefixes of vendor tokens: after a secret name a value with one of them is a secret whatever
// its length (the token rules below ask for each format's usual length).
bool hasVendorPrefix(QStringView v) {
    static constexpr QStringView kPrefixes[] = {
        u"ghp_",  u"gho_",   u"ghu_",   u"ghs_",     u"ghr_",     u"github_pat_", u"glpat-",
        u"gldt-", u"glrt-",  u"sk-",    u"sk_live_", u"sk_test_", u"rk_live_",    u"rk_test_",
        u"xoxb-", u"xoxp-",  u"xoxa-",  u"xoxe.",    u"AKIA",     u"ASIA",        u"AIza",
        u"ya29.", u"hf_",    u"npm_",   u"key-",     u"SG.",      u"hvs.",        u"dop_v1_",
        u"pypi-", u"shpat_", u"whsec_", u"glsa_",    u"gsk_",     u"r8_",         u"lin_api_"};
    for (QStringView prefix : kPrefixes)
        if (v.size() > prefix.size() + 2 && v.startsWith(prefix)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Finder 1: private-key blocks

// The label between "-----BEGIN " and "-----" when it names a private key, e.g. "RSA PRIVATE KEY",
// "ENCRYPTED PRIVATE KEY", "OPENSSH PRIVATE KEY", "PGP PRIVATE KEY BLOCK".
bool isPrivateKeyLabel(QStringView label) {
    return label.endsWith(u"PRIVATE KEY") || label.endsWith(u"PRIVATE KEY BLOCK");
}

// Where the "-----END <label>-----" marker that starts at `pos` ends, or -1.
qsizetype endMarkerEnd(QStringView t, qsizetype pos) {
    static constexpr QStringView kEnd = u"-----END ";
    if (!t.mid(pos).startsWith(kEnd)) return -1;
    qsizetype j = pos + kEnd.size();
    const qsizetype limit = std::min(t.size(), j + 64);
    while (j < limit && (isUpper(t[j].unicode()) || isDigit(t[j].unicode()) || t[j] == u' ')) ++j;
    if (!t.mid(j).startsWith(u"-----")) return -1;
    return j + 5;
}

struct TrimmedLine {
    qsizetype start;
    qsizetype end;
};
// A line without surrounding blanks, quotes and commas (YAML and JSON hold key lines quoted).
TrimmedLine trimKeyLine(QStringView t, qsizetype start, qsizetype end) {
    auto trimmable = [](char16_t c) { return isBlank(c) || c == u'"' || c == u'\'' || c == u','; };
    while (start < end && trimmable(t[start].unicode())) ++start;
    while (end > start && trimmable(t[end - 1].unicode())) --end;
    return {start, end};
}

bool isBase64Run(QStringView t, qsizetype start, qsizetype end) {
    for (qsizetype i = start; i < end; ++i)
        if (!isBase64(t[i].unicode())) return false;
    return end > start;
}

// "Proc-Type: 4,ENCRYPTED", "DEK-Info: ...", "Version: ...", "Comment: ..." after BEGIN.
bool isPemHeader(QStringView t, qsizetype start, qsizetype end) {
    qsizetype i = start;
    while (i < end && (isAlnum(t[i].unicode()) || t[i] == u'-')) ++i;
    return i > start && i + 1 < end && t[i] == u':' && t[i + 1] == u' ';
}

void findPrivateKeyBlocks(QStringView t, std::vector<Range>& out) {
    static constexpr QStringView kBegin = u"-----BEGIN ";
    const qsizetype n = t.size();
    qsizetype from = 0;
    while (from < n) {
        const qsizetype pos = t.indexOf(kBegin, from);
        if (pos < 0) return;
        qsizetype j = pos + kBegin.size();
        const qsizetype labelStart = j;
        const qsizetype labelLimit = std::min(n, j + 48);
        while (j < labelLimit &&
               (isUpper(t[j].unicode()) || isDigit(t[j].unicode()) || t[j] == u' '))
            ++j;
        if (!t.mid(j).startsWith(u"-----") ||
            !isPrivateKeyLabel(t.mid(labelStart, j - labelStart))) {
            from = pos + 1;
            continue;
        }
        const qsizetype markerEnd = j + 5;
        qsizetype end = markerEnd;

        // The whole block on one line, its line breaks written as "\n" (JSON, env files).
        qsizetype k = markerEnd;
        while (k < n &&
               (isBase64(t[k].unicode()) || t[k] == u'\\' || t[k] == u' ' || t[k] == u'\t'))
            ++k;
        const qsizetype sameLineEnd = endMarkerEnd(t, k);
        if (sameLineEnd >= 0) {
            end = sameLineEnd;
        } else if (k - markerEnd >= 16) {
            end = k;
        } else {
            // One key line per text line, up to the END line.
            qsizetype lineEnd = t.indexOf(u'\n', markerEnd);
            const TrimmedLine rest = trimKeyLine(t, markerEnd, lineEnd < 0 ? n : lineEnd);
            const bool markerEndsLine = rest.start == rest.end;
            bool sawBody = false;
            while (markerEndsLine && lineEnd >= 0) {
                const qsizetype lineStart = lineEnd + 1;
                lineEnd = t.indexOf(u'\n', lineStart);
                const TrimmedLine line = trimKeyLine(t, lineStart, lineEnd < 0 ? n : lineEnd);
                if (line.start == line.end) continue;  // blank: taken only if key lines follow
                const qsizetype endMarker = endMarkerEnd(t, line.start);
                if (endMarker >= 0) {
                    end = endMarker;
                    break;
                }
                if (!sawBody && isPemHeader(t, line.start, line.end)) {
                    end = line.end;
                    continue;
                }
                if (!isBase64Run(t, line.start, line.end)) break;
                if (line.end - line.start < 16) {
                    // A short key line ends the key: take it only when END follows.
                    qsizetype next = lineEnd;
                    TrimmedLine following{0, 0};
                    while (next >= 0) {
                        const qsizetype start = next + 1;
                        next = t.indexOf(u'\n', start);
                        following = trimKeyLine(t, start, next < 0 ? n : next);
                        if (following.start != following.end) break;
                    }
                    if (following.start == following.end || endMarkerEnd(t, following.start) < 0)
                        break;
                }
                sawBody = true;
                end = line.end;
            }
        }
        out.push_back({pos, end});
        from = end;
    }
}

// ---------------------------------------------------------------------------------------------
// Finder 2: names and values

// Plain names of the original rule set; name and value are replaced together.
constexpr std::string_view kKeyLikeNames[] = {"api_key",    "api-key",    "apikey",
                                              "api_secret", "api-secret", "apisecret",
                                              "token",      "bearer",     "auth"};
constexpr std::string_view kAwsSecretNames[] = {"aws_secret_access_key", "aws_session_token"};
constexpr std::string_view kPasswordNames[] = {"password", "passwd", "pwd", "secret", "credential"};

// Secret-word prefixes of an assignment that starts a line: SECRET_KEY=, TOKEN=, API_KEY_ID=.
bool isLineStartSecretName(QStringView name) {
    for (QChar c : name)
        if (!isLetter(c.unicode()) && c != u'_') return false;
    static constexpr std::string_view kPrefixes[] = {"secret",      "token", "password",  "api_key",
                                                     "private_key", "auth",  "credential"};
    for (std::string_view prefix : kPrefixes) {
        if (!startsWithLower(name, prefix)) continue;
        QStringView rest = name.mid(qsizetype(prefix.size()));
        if (rest.startsWith(u's') || rest.startsWith(u'S')) rest = rest.mid(1);
        if (rest.isEmpty() || rest.startsWith(u'_')) return true;
    }
    return false;
}

enum class Separator { None, Equals, Colon, Arrow, Walrus, Space };

struct Value {
    qsizetype start = 0;  // the value without its quotes
    qsizetype end = 0;
    qsizetype outerEnd = 0;  // after the closing quote, if any
    bool quoted = false;
};

// Commands seen on the current line; they decide what a short option such as -p means.
struct LineContext {
    bool mysql = false;        // mysql, mysqldump, mariadb...: -pSECRET
    bool sevenZip = false;     // 7z -pSECRET
    bool sshpass = false;      // sshpass -p SECRET
    bool login = false;        // docker/podman/helm login -p SECRET
    bool mongo = false;        // mongosh -p SECRET
    bool redis = false;        // redis-cli -a SECRET
    bool zip = false;          // zip/unzip -P SECRET
    bool sshKeygen = false;    // ssh-keygen -N/-P SECRET
    bool curl = false;         // curl -u user:SECRET
    bool netrc = false;        // machine host login user password SECRET
    bool openssl = false;      // openssl enc -k SECRET
    bool twilio = false;       // twilio ... -u SID:SECRET
    qsizetype configEnd = -1;  // end of a "config"/"configure" word: config set NAME VALUE
    int words = 0;
};

class NameScanner {
  public:
    NameScanner(QStringView text, std::vector<Range>& out) : t(text), n(text.size()), out(out) {}

    void run() {
        qsizetype i = 0;
        while (i < n) {
            const char16_t c = t[i].unicode();
            if (c == u'\n') {
                ++i;
                startLine(i);
                continue;
            }
            if (!isNameChar(c)) {
                ++i;
                continue;
            }
            const qsizetype start = i;
            while (i < n && isNameChar(t[i].unicode())) ++i;
            i = std::max(i, handleName(start, i));
        }
    }

  private:
    QStringView t;
    qsizetype n;
    std::vector<Range>& out;
    qsizetype lineStart = 0;
    qsizetype lineFirst = -1;  // first non-blank character of the line, once known
    qsizetype lineEnd = -1;
    bool contextReady = false;
    LineContext ctx;
    bool afterColon = false;  // the separator of the name being handled is ":" or blanks

    void startLine(qsizetype start) {
        lineStart = start;
        lineFirst = -1;
        lineEnd = -1;
        contextReady = false;
    }
    qsizetype currentLineEnd() {
        if (lineEnd < 0) {
            lineEnd = t.indexOf(u'\n', lineStart);
            if (lineEnd < 0) lineEnd = n;
        }
        return lineEnd;
    }
    bool startsLine(qsizetype pos) {
        if (lineFirst < 0) {
            lineFirst = lineStart;
            while (lineFirst < n && isBlank(t[lineFirst].unicode())) ++lineFirst;
        }
        return pos == lineFirst;
    }
    const LineContext& context() {
        if (contextReady) return ctx;
        ctx = LineContext{};
        const qsizetype end = currentLineEnd();
        qsizetype i = lineStart;
        while (i < end) {
            while (i < end && isBlank(t[i].unicode())) ++i;
            if (i >= end) break;
            const qsizetype wordStart = i;
            while (i < end && !isBlank(t[i].unicode())) ++i;
            ++ctx.words;
            QStringView word = t.mid(wordStart, i - wordStart);
            const qsizetype slash = word.lastIndexOf(u'/');
            if (slash >= 0) word = word.mid(slash + 1);
            if (word.startsWith(u"mysql") || word.startsWith(u"mariadb")) ctx.mysql = true;
            if (word == u"7z" || word == u"7za" || word == u"7zz") ctx.sevenZip = true;
            if (word == u"sshpass") ctx.sshpass = true;
            if (word == u"login") ctx.login = true;
            if (word.startsWith(u"mongo")) ctx.mongo = true;
            if (word == u"redis-cli") ctx.redis = true;
            if (word == u"zip" || word == u"unzip") ctx.zip = true;
            if (word == u"ssh-keygen") ctx.sshKeygen = true;
            if (word == u"curl") ctx.curl = true;
            if (word == u"machine" || word == u"default") ctx.netrc = true;
            if (word == u"openssl") ctx.openssl = true;
            if (word == u"twilio") ctx.twilio = true;
            if (ctx.configEnd < 0 &&
                (word == u"config" || word == u"configure" || word.startsWith(u"config:")))
                ctx.configEnd = i;
        }
        contextReady = true;
        return ctx;
    }

    void mask(qsizetype start, qsizetype end) {
        if (end > start) out.push_back({start, end});
    }

    ValueContext valueContext(const Value& v, int minLength, bool allowPath = false) {
        const qsizetype end = std::max(v.outerEnd, std::min(currentLineEnd(), n));
        return {v.quoted, allowPath, afterColon, minLength, t.mid(v.outerEnd, end - v.outerEnd)};
    }

    // The value that starts at `p`: a quoted string (which may hold blanks) or a run of
    // non-blank characters that stops where shell, JSON, connection strings and query strings
    // end a value. With `toLineEnd`, an unquoted value runs to the end of the line or to a
    // quote (an HTTP header value).
    Value parseValue(qsizetype p, bool toLineEnd = false) {
        Value v;
        v.start = v.end = v.outerEnd = p;
        if (p >= n) return v;
        const char16_t c = t[p].unicode();
        if (isQuote(c) || (c == u'\\' && p + 1 < n && t[p + 1] == u'"')) {
            const bool escaped = c == u'\\';
            const char16_t quote = escaped ? u'"' : c;
            qsizetype j = p + (escaped ? 2 : 1);
            v.start = j;
            v.quoted = true;
            while (j < n && t[j] != u'\n' && t[j] != u'\r') {
                if (escaped) {
                    if (t[j] == u'\\' && j + 1 < n && t[j + 1] == u'"') {
                        v.end = j;
                        v.outerEnd = j + 2;
                        return v;
                    }
                } else if (t[j] == quote) {
                    v.end = j;
                    v.outerEnd = j + 1;
                    return v;
                } else if (quote == u'"' && t[j] == u'\\' && j + 1 < n && t[j + 1] != u'\n') {
                    ++j;
                }
                ++j;
            }
            v.end = v.outerEnd = j;  // never closed on this line: the rest of the line
            return v;
        }
        qsizetype j = p;
        while (j < n) {
            const char16_t d = t[j].unicode();
            if (d == u'\n' || d == u'"' || d == u'\'' || d == u'`') break;
            if (!toLineEnd && (isBlank(d) || d == u';' || d == u'&')) break;
            if (d == u'\\' && j + 1 < n && t[j + 1] == u'"') break;
            if (!toLineEnd && d == u',' &&
                (j + 1 >= n || isBlank(t[j + 1].unicode()) || isQuote(t[j + 1].unicode()) ||
                 t[j + 1] == u'\n'))
                break;
            ++j;
        }
        // Trailing separators and closing brackets that belong to the surrounding text.
        while (j > p) {
            const char16_t last = t[j - 1].unicode();
            if (isBlank(last) || last == u',') {
                --j;
                continue;
            }
            const char16_t open = last == u')'   ? u'('
                                  : last == u']' ? u'['
                                  : last == u'}' ? u'{'
                                                 : 0;
            if (!open) break;
            const QStringView body = t.mid(p, j - 1 - p);
            if (body.count(QChar(open)) > body.count(QChar(last))) break;
            --j;
        }
        v.end = v.outerEnd = j;
        return v;
    }

    // Name and value replaced together (the original rules): [nameStart, after the value).
    qsizetype maskAssignment(qsizetype nameStart, const Value& v, int minLength,
                             bool allowPath = false) {
        if (looksLikeSecret(t.mid(v.start, v.end - v.start), valueContext(v, minLength, allowPath)))
            mask(nameStart, v.outerEnd);
        return v.outerEnd;
    }
    // Only the value replaced; the name and the quotes stay.
    qsizetype maskValue(const Value& v, int minLength = 4) {
        if (looksLikeSecret(t.mid(v.start, v.end - v.start), valueContext(v, minLength)))
            mask(v.start, v.end);
        return v.outerEnd;
    }

    // token=, api_key:, bearer= with at least 16 key-like characters, optionally quoted.
    qsizetype keyLikeAssignment(qsizetype nameStart, qsizetype p) {
        char16_t quote = 0;
        if (p < n && (t[p] == u'"' || t[p] == u'\'')) quote = t[p++].unicode();
        qsizetype r = p;
        while (r < n && isKeyLike(t[r].unicode())) ++r;
        const qsizetype end = quote && r < n && t[r] == quote ? r + 1 : r;
        if (r - p < 16) {
            // Too short for the rule, but a vendor's token by its prefix: the value alone.
            if (hasVendorPrefix(t.mid(p, r - p))) mask(p, r);
            return r;
        }
        Value v{p, r, end, quote != 0};
        return maskAssignment(nameStart, v, 16);
    }

    // Words before `pos` on the line, nearest first, up to `max`.
    int previousWords(qsizetype pos, std::array<QStringView, 4>& words) {
        int count = 0;
        qsizetype i = pos;
        while (count < int(words.size())) {
            while (i > lineStart && isBlank(t[i - 1].unicode())) --i;
            if (i <= lineStart) break;
            const qsizetype end = i;
            while (i > lineStart && !isBlank(t[i - 1].unicode())) --i;
            words[size_t(count++)] = t.mid(i, end - i);
        }
        return count;
    }

    // fish "set -gx NAME value", csh/launchctl "setenv NAME value"
    bool followsSetCommand(qsizetype nameStart) {
        std::array<QStringView, 4> words;
        const int count = previousWords(nameStart, words);
        int i = 0;
        while (i < count && words[size_t(i)].startsWith(u'-')) ++i;
        if (i >= count) return false;
        return words[size_t(i)] == u"set" || words[size_t(i)] == u"setenv";
    }

    // A secret name followed by blanks and a value: only in forms where that is how a value is
    // given (config set NAME VALUE, netrc, fish set).
    bool takesValueAfterBlank(qsizetype nameStart, QStringView name) {
        const LineContext& c = context();
        if (c.configEnd >= 0 && c.configEnd <= nameStart) return true;
        if (equalsLower(name, "password") || equalsLower(name, "passwd")) {
            if (c.netrc || (startsLine(nameStart) && c.words == 2)) return true;
        }
        return followsSetCommand(nameStart);
    }

    qsizetype authorizationHeader(qsizetype p) {
        const Value v = parseValue(p, true);
        qsizetype c = v.start;
        qsizetype w = c;
        while (w < v.end && (isAlnum(t[w].unicode()) || t[w] == u'-')) ++w;
        qsizetype credentialEnd = v.end;
        if (w > c && w < v.end && isBlank(t[w].unicode())) {
            const QStringView scheme = t.mid(c, w - c);
            c = w;
            while (c < v.end && isBlank(t[c].unicode())) ++c;
            static constexpr std::string_view kOneWordSchemes[] = {
                "bearer", "basic", "token", "apikey", "key", "dpop", "otp"};
            bool oneWord = false;
            for (std::string_view s : kOneWordSchemes) oneWord |= equalsLower(scheme, s);
            if (oneWord) {
                credentialEnd = c;
                while (credentialEnd < v.end && !isBlank(t[credentialEnd].unicode()))
                    ++credentialEnd;
            }
        }
        while (credentialEnd > c && isBlank(t[credentialEnd - 1].unicode())) --credentialEnd;
        Value credential{c, credentialEnd, v.outerEnd, true};
        maskValue(credential);
        return v.outerEnd;
    }

    qsizetype option(qsizetype s, qsizetype e, Separator sep, qsizetype p) {
        const QStringView name = t.mid(s, e - s);
        // A password written against its option: mysql -pSECRET, 7z -pSECRET, sshpass -pSECRET
        if (name[1] == u'p') {
            const LineContext& c = context();
            if (c.mysql || c.sevenZip || c.sshpass) {
                if (name.size() > 2) {
                    const Value v = parseValue(s + 2);
                    mask(v.start, v.end);
                    return v.outerEnd;
                }
                if (e < n && (t[e] == u'"' || t[e] == u'\'')) {
                    const Value v = parseValue(e);
                    mask(v.start, v.end);
                    return v.outerEnd;
                }
            }
        }
        if (sep == Separator::None) return e;
        if (sep == Separator::Space && name.size() == 2) {
            const LineContext& c = context();
            const bool nextIsSecret =
                (name == u"-p" && (c.sshpass || c.login || c.mongo)) ||
                (name == u"-a" && c.redis) || (name == u"-P" && (c.zip || c.sshKeygen)) ||
                (name == u"-N" && c.sshKeygen) || (name == u"-k" && c.openssl && !c.curl);
            if (nextIsSecret) {
                if (t[p] == u'-') return e;
                return maskValue(parseValue(p), 1);
            }
        }
        if ((name == u"-u" || name == u"--user") &&
            (sep == Separator::Space || sep == Separator::Equals)) {
            const Value v = parseValue(p);
            const qsizetype colon = t.mid(v.start, v.end - v.start).indexOf(u':');
            if (colon < 0) return v.outerEnd;
            // curl's user:password; a Twilio account or key SID before the colon says the same
            // for any client (docker -u 1000:1000 is a user and group).
            const bool credentialPair =
                context().curl || context().twilio || isTwilioSid(t.mid(v.start, colon));
            if (!credentialPair) return e;
            Value password{v.start + colon + 1, v.end, v.outerEnd, v.quoted};
            return maskValue(password, 1);
        }
        if (startsWithLower(name, "--no-")) return e;
        const bool passArgument = equalsLower(name, "-passin") || equalsLower(name, "-passout");
        if (!passArgument && !isSecretName(name, true, false)) return e;
        if (sep != Separator::Equals && sep != Separator::Space) return e;
        Value v = parseValue(p);
        if (sep == Separator::Space && !v.quoted && t[p] == u'-') return e;
        // openssl pass phrase arguments: pass:SECRET; env:, file:, fd: and stdin name no secret
        const QStringView content = t.mid(v.start, v.end - v.start);
        if (content.startsWith(u"pass:")) {
            v.start += 5;
        } else if (content.startsWith(u"env:") || content.startsWith(u"file:") ||
                   content.startsWith(u"fd:") || content == u"stdin") {
            return v.outerEnd;
        }
        return maskValue(v);
    }

    // Called for each name; returns where to go on scanning.
    qsizetype handleName(qsizetype s, qsizetype e) {
        if (e - s < 2 || e - s > kMaxNameLength) return e;
        const QStringView name = t.mid(s, e - s);

        // The separator, after a closing quote of a quoted name ("name": or \"name\":).
        qsizetype p = e;
        bool quotedName = false;
        if (p < n && (t[p] == u'"' || t[p] == u'\'') && s > 0 && t[s - 1] == t[p]) {
            ++p;
            quotedName = true;
        } else if (p + 1 < n && t[p] == u'\\' && t[p + 1] == u'"' && s >= 2 && t[s - 2] == u'\\' &&
                   t[s - 1] == u'"') {
            p += 2;
            quotedName = true;
        }
        qsizetype q = p;
        while (q < n && isBlank(t[q].unicode())) ++q;
        Separator sep = Separator::None;
        qsizetype v = q;
        if (q < n) {
            const char16_t next = q + 1 < n ? t[q + 1].unicode() : 0;
            if (t[q] == u'=') {
                if (next == u'>') {
                    sep = Separator::Arrow;
                    v = q + 2;
                } else if (next != u'=' && next != u'~') {
                    sep = Separator::Equals;
                    v = q + 1;
                }
            } else if (t[q] == u':') {
                if (next == u'=') {
                    sep = Separator::Walrus;
                    v = q + 2;
                } else if (next != u':') {
                    sep = Separator::Colon;
                    v = q + 1;
                }
            } else if (q > p && t[q] != u'\n') {
                sep = Separator::Space;
            }
        }
        while (v < n && isBlank(t[v].unicode())) ++v;
        afterColon = sep == Separator::Colon || sep == Separator::Space;
        const bool hasValue = sep != Separator::None && v < n && t[v] != u'\n';

        if (t[s] == u'-') return option(s, e, hasValue ? sep : Separator::None, v);
        if (!hasValue) return e;

        // The original rules: a plain name with "=" or ":" becomes one marker with its value.
        // NAME=value starting a line, NAME beginning with a secret word: one marker, whatever
        // the length of the value.
        const bool lineStartForm = sep == Separator::Equals && !quotedName && startsLine(s) &&
                                   isLineStartSecretName(name) && isSecretName(name, false, false);
        const bool plainForm = !quotedName && (sep == Separator::Equals || sep == Separator::Colon);
        if (plainForm) {
            const size_t before = out.size();
            qsizetype next = -1;
            for (std::string_view plain : kKeyLikeNames)
                if (next < 0 && equalsLower(name, plain)) next = keyLikeAssignment(s, v);
            for (std::string_view plain : kAwsSecretNames)
                if (next < 0 && equalsLower(name, plain))
                    next = maskAssignment(s, parseValue(v), 20);
            for (std::string_view plain : kPasswordNames) {
                if (next >= 0 || !equalsLower(name, plain)) continue;
                // "pwd: /some/path" counts as a secret here, as it always did
                const bool pwdColon = plain == "pwd" && sep == Separator::Colon;
                next = maskAssignment(s, parseValue(v), 4, pwdColon);
            }
            if (next >= 0) {
                if (out.size() == before && lineStartForm)
                    return maskAssignment(s, parseValue(v), 1);
                return next;
            }
        }
        if ((equalsLower(name, "authorization") || equalsLower(name, "proxy-authorization")) &&
            (sep == Separator::Equals || sep == Separator::Colon))
            return authorizationHeader(v);
        if ((equalsLower(name, "cookie") || equalsLower(name, "set-cookie")) &&
            sep == Separator::Colon)
            return cookieHeader(v, equalsLower(name, "set-cookie"));

        if (sep == Separator::Space && equalsLower(name, "bearer")) {
            const Value value = parseValue(v);
            if (looksLikeToken(t.mid(value.start, value.end - value.start)))
                return maskValue(value);
            return e;
        }
        const bool queryParameter = s > 0 && (t[s - 1] == u'?' || t[s - 1] == u'&');
        if (!isSecretName(name, false, queryParameter)) {
            if (sep == Separator::Colon && lastWordIs(name, "key")) {
                // A key file's content under its name, as in a Kubernetes secret: tls.key: LS0t
                const Value value = parseValue(v);
                const QStringView content = t.mid(value.start, value.end - value.start);
                if (content.size() >= 24 && isBase64Run(t, value.start, value.end) &&
                    (looksLikeToken(content) || content.endsWith(u'=')))
                    mask(value.start, value.end);
                return value.outerEnd;
            }
            return e;
        }
        if (lineStartForm) return maskAssignment(s, parseValue(v), 1);
        if (sep == Separator::Space && !takesValueAfterBlank(s, name)) return e;
        Value value = parseValue(v);
        if (sep == Separator::Space && !value.quoted && t[v] == u'-') return e;
        if (sep == Separator::Equals && !value.quoted && nameContains(name, "phrase"))
            value = overPlainWords(value);
        return maskValue(value);
    }

    // A passphrase written without quotes (an env file's GPG_PASSPHRASE=correct horse battery
    // staple): the value runs over the plain words that end the line. A line that goes on with
    // an option, an operator or another assignment is a command, and the value its first word.
    Value overPlainWords(Value v) {
        // A passphrase is a few words: a longer rest of the line is not looked at (which also
        // keeps a line of many such names linear).
        const qsizetype end = currentLineEnd();
        if (end - v.end > 256) return v;
        qsizetype j = v.end;
        while (j < end) {
            if (!isBlank(t[j].unicode())) return v;  // an operator or a quote: a command
            while (j < end && isBlank(t[j].unicode())) ++j;
            if (j >= end) break;
            if (t[j] == u'-' || t[j] == u'#') return v;
            while (j < end && !isBlank(t[j].unicode())) {
                const char16_t c = t[j].unicode();
                if (c == u'=' || c == u'|' || c == u';' || c == u'&' || c == u'<' || c == u'>' ||
                    c == u'$' || c == u'`' || isQuote(c))
                    return v;
                ++j;
            }
        }
        while (j > v.end && isBlank(t[j - 1].unicode())) --j;
        v.end = v.outerEnd = j;
        return v;
    }

    // Cookie: a=1; b=2 (every value) and Set-Cookie: a=1; Path=/ (the first value; the rest are
    // attributes). Values that look like tokens are masked, names kept: theme=dark stays.
    qsizetype cookieHeader(qsizetype p, bool setCookie) {
        const Value header = parseValue(p, true);
        qsizetype i = header.start;
        while (i < header.end) {
            qsizetype pairEnd = i;
            while (pairEnd < header.end && t[pairEnd] != u';') ++pairEnd;
            const qsizetype eq = t.mid(i, pairEnd - i).indexOf(u'=');
            if (eq > 0) {
                qsizetype vs = i + eq + 1, ve = pairEnd;
                while (vs < ve && isBlank(t[vs].unicode())) ++vs;
                while (ve > vs && isBlank(t[ve - 1].unicode())) --ve;
                if (ve - vs >= 2 && t[vs] == u'"' && t[ve - 1] == u'"') ++vs, --ve;
                const QStringView value = t.mid(vs, ve - vs);
                if (looksLikeToken(value) || (value.size() >= 16 && !value.contains(u' ')))
                    mask(vs, ve);
            }
            if (setCookie) break;
            i = pairEnd + 1;
        }
        return header.outerEnd;
    }

    static bool nameContains(QStringView name, std::string_view lower) {
        NameWords words;
        return words.split(name) && words.lowered().find(lower) != std::string_view::npos;
    }
    static bool lastWordIs(QStringView name, std::string_view lower) {
        NameWords words;
        return words.split(name) && words.count() > 0 && words.word(words.count() - 1) == lower;
    }
};

// ---------------------------------------------------------------------------------------------
// Finder 4: secrets known by their place on a command line or after a prompt

struct ShellWord {
    qsizetype start = 0;  // the content, without quotes
    qsizetype end = 0;
    bool pipe = false;       // "|"
    bool separator = false;  // ";", "&", "&&", "||"
};

// The words of one line as the shell splits them, roughly: quotes group, and | ; & stand alone.
std::vector<ShellWord> shellWords(QStringView t, qsizetype start, qsizetype end) {
    std::vector<ShellWord> words;
    qsizetype i = start;
    while (i < end) {
        const char16_t c = t[i].unicode();
        if (isBlank(c)) {
            ++i;
            continue;
        }
        if (c == u'|' || c == u';' || c == u'&') {
            qsizetype j = i + 1;
            if (j < end && t[j] == c && c != u';') ++j;
            words.push_back({i, j, c == u'|' && j == i + 1, !(c == u'|' && j == i + 1)});
            i = j;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            qsizetype j = i + 1;
            while (j < end && t[j] != c) ++j;
            words.push_back({i + 1, j});
            i = std::min(end, j + 1);
            continue;
        }
        qsizetype j = i;
        while (j < end) {
            const char16_t d = t[j].unicode();
            if (isBlank(d) || d == u'|' || d == u';' || d == u'&' || d == u'"' || d == u'\'') break;
            ++j;
        }
        words.push_back({i, j});
        i = j;
    }
    return words;
}

class CommandLineScanner {
  public:
    CommandLineScanner(QStringView text, std::vector<Range>& out) : t(text), out(out) {}

    void run() {
        qsizetype start = 0;
        while (start <= t.size()) {
            qsizetype end = t.indexOf(u'\n', start);
            if (end < 0) end = t.size();
            scanLine(start, end);
            start = end + 1;
        }
    }

  private:
    QStringView t;
    std::vector<Range>& out;
    std::vector<ShellWord> words;

    QStringView text(const ShellWord& w) const { return t.mid(w.start, w.end - w.start); }
    void mask(qsizetype start, qsizetype end) {
        if (end > start) out.push_back({start, end});
    }

    // The command of the pipeline stage that starts at word `i`: past sudo and its options, env
    // and assignments. Returns its index (words.size() when there is none).
    size_t commandOf(size_t i, bool* sudoStdin) const {
        *sudoStdin = false;
        while (i < words.size() && !words[i].pipe && !words[i].separator) {
            QStringView w = text(words[i]);
            const qsizetype slash = w.lastIndexOf(u'/');
            if (slash >= 0) w = w.mid(slash + 1);
            if (w == u"sudo" || w == u"env" || w == u"doas") {
                ++i;
                while (i < words.size() && text(words[i]).startsWith(u'-')) {
                    const QStringView o = text(words[i]);
                    if (w == u"sudo" &&
                        (o == u"--stdin" || (!o.startsWith(u"--") && o.contains(u'S'))))
                        *sudoStdin = true;
                    ++i;
                }
                continue;
            }
            if (w.contains(u'=') && !w.startsWith(u'=')) {
                ++i;
                continue;
            }
            return i;
        }
        return words.size();
    }
    bool commandIs(size_t i, QStringView name) const {
        if (i >= words.size()) return false;
        QStringView w = text(words[i]);
        const qsizetype slash = w.lastIndexOf(u'/');
        if (slash >= 0) w = w.mid(slash + 1);
        return w == name;
    }
    // The arguments of the stage whose command is word `command`, options excluded when asked.
    std::vector<size_t> arguments(size_t command, bool skipOptions) const {
        std::vector<size_t> args;
        for (size_t i = command + 1; i < words.size() && !words[i].pipe && !words[i].separator; ++i)
            if (!skipOptions || !text(words[i]).startsWith(u'-')) args.push_back(i);
        return args;
    }

    void scanLine(qsizetype start, qsizetype end) {
        if (end <= start) return;
        prompt(start, end);
        const QStringView line = t.mid(start, end - start);
        if (!(line.contains(u"echo") || line.contains(u"printf") || line.contains(u"htpasswd") ||
              line.contains(u"rabbitmqctl")))
            return;
        words = shellWords(t, start, end);
        for (size_t i = 0; i < words.size(); ++i) {
            if (i > 0 && !words[i - 1].pipe && !words[i - 1].separator) continue;
            bool unused = false;
            const size_t command = commandOf(i, &unused);
            if (commandIs(command, u"htpasswd")) htpasswd(command);
            if (commandIs(command, u"rabbitmqctl")) rabbitmqctl(command);
            if (commandIs(command, u"echo") || commandIs(command, u"printf")) echoIntoPipe(command);
        }
    }

    // htpasswd -b[c] FILE USER PASSWORD, htpasswd -nb USER PASSWORD
    void htpasswd(size_t command) {
        bool batch = false, noFile = false;
        for (size_t i : arguments(command, false)) {
            const QStringView w = text(words[i]);
            if (w.startsWith(u'-') && !w.startsWith(u"--")) {
                batch |= w.contains(u'b');
                noFile |= w.contains(u'n');
            }
        }
        const std::vector<size_t> args = arguments(command, true);
        const size_t password = noFile ? 1 : 2;
        if (batch && args.size() > password)
            mask(words[args[password]].start, words[args[password]].end);
    }

    // rabbitmqctl add_user USER PASSWORD (also change_password, authenticate_user)
    void rabbitmqctl(size_t command) {
        const std::vector<size_t> args = arguments(command, true);
        if (args.size() < 3) return;
        const QStringView sub = text(words[args[0]]);
        if (sub == u"add_user" || sub == u"change_password" || sub == u"authenticate_user")
            mask(words[args[2]].start, words[args[2]].end);
    }

    // echo PASSWORD | sudo -S ..., echo user:PASSWORD | chpasswd
    void echoIntoPipe(size_t command) {
        std::vector<size_t> args = arguments(command, true);
        size_t pipe = command + 1;
        while (pipe < words.size() && !words[pipe].pipe && !words[pipe].separator) ++pipe;
        if (pipe >= words.size() || !words[pipe].pipe) return;
        bool sudoStdin = false;
        const size_t next = commandOf(pipe + 1, &sudoStdin);
        const bool chpasswd = commandIs(next, u"chpasswd");
        if (!sudoStdin && !chpasswd) return;
        if (commandIs(command, u"printf") && !args.empty() &&
            text(words[args.front()]).contains(u'%'))
            args.erase(args.begin());  // the format
        for (size_t i : args) {
            qsizetype from = words[i].start;
            if (chpasswd) {
                const qsizetype colon = text(words[i]).indexOf(u':');
                if (colon < 0) continue;
                from += colon + 1;
            }
            mask(from, words[i].end);
        }
    }

    // An interactive prompt and the answer echoed after it: "AWS Secret Access Key [None]: ...",
    // "Vault token: ...". The prompt starts the line, is a few words that name a secret, and ends
    // in ":" (after an optional "[default]"); the answer is the one word that follows.
    void prompt(qsizetype start, qsizetype end) {
        qsizetype i = start;
        while (i < end && isBlank(t[i].unicode())) ++i;
        const qsizetype phraseStart = i;
        int phraseWords = 0;
        while (i < end && i - phraseStart <= 64) {
            if (!isLetter(t[i].unicode())) break;
            while (i < end && isAlnum(t[i].unicode())) ++i;
            ++phraseWords;
            if (i < end && t[i] == u' ' && i + 1 < end && isLetter(t[i + 1].unicode())) {
                ++i;
                continue;
            }
            break;
        }
        if (phraseWords == 0) return;
        const qsizetype phraseEnd = i;
        bool bracket = false;
        if (i + 1 < end && t[i] == u' ' && t[i + 1] == u'[') {
            const qsizetype close = t.mid(i, end - i).indexOf(u']');
            if (close < 0) return;
            i += close + 1;
            bracket = true;
        }
        if (i >= end || t[i] != u':' || !(phraseWords >= 2 || bracket)) return;
        ++i;
        if (i >= end || !isBlank(t[i].unicode())) return;
        while (i < end && isBlank(t[i].unicode())) ++i;
        qsizetype valueEnd = end;
        while (valueEnd > i && isBlank(t[valueEnd - 1].unicode())) --valueEnd;
        const QStringView value = t.mid(i, valueEnd - i);
        if (value.isEmpty() || value.contains(u' ') || isPath(value) || isShortNumber(value))
            return;
        if (!(looksLikeToken(value) || value.size() >= 8)) return;
        QString name = t.mid(phraseStart, phraseEnd - phraseStart).toString();
        name.replace(u' ', u'_');
        if (isSecretName(name, false, false)) mask(i, valueEnd);
    }
};

// ---------------------------------------------------------------------------------------------
// Finder 3: tokens recognisable on their own

// Each alternative's group 1 is what gets masked.
const QRegularExpression& tokenPattern() {
    static const QRegularExpression pattern = [] {
        QRegularExpression re(QString::fromLatin1(
            "(?|"
            // AWS access key IDs: long-term (AKIA), temporary (ASIA) and the rarer ABIA/ACCA
            R"re((?<![A-Za-z0-9])((?:AKIA|ASIA|ABIA|ACCA)[0-9A-Z]{16}))re"
            // GitHub: classic (ghp_ gho_ ghu_ ghs_ ghr_) and fine-grained tokens
            R"re(|(?<![A-Za-z0-9_])(gh[pousr]_[A-Za-z0-9_]{36,}+|github_pat_[A-Za-z0-9_]{22,}+))re"
            // GitLab: personal (also the routable form with dots), runner, deploy, trigger,
            // feed, CI job, incoming mail, OAuth, SCIM, agent, feature-flag tokens
            R"re(|(?<![A-Za-z0-9_-])(gl(?:pat|rt|dt|ptt|ft|cbt|imt|oas|soat|agent|ffct)-[A-Za-z0-9_-]{20,}+(?:\.[A-Za-z0-9_-]++)*+))re"
            // Anthropic, OpenAI (project, service-account, admin and plain keys), OpenRouter
            R"re(|(?<![A-Za-z0-9_-])(sk-ant-[A-Za-z0-9_-]{20,}+|sk-(?:proj|svcacct|admin)-[A-Za-z0-9_-]{20,}+|sk-or-v1-[A-Za-z0-9]{32,}+|sk-[A-Za-z0-9]{20,}+))re"
            // Stripe secret and restricted keys, webhook signing secrets
            R"re(|(?<![A-Za-z0-9_])((?:sk|rk)_(?:live|test)_[A-Za-z0-9]{10,}+|whsec_[A-Za-z0-9]{24,}+))re"
            // Slack bot/user/app/refresh tokens
            R"re(|(?<![A-Za-z0-9_-])(xox[abposre]-[A-Za-z0-9-]{10,}+|xoxe\.xox[bp]-[A-Za-z0-9-]{10,}+|xapp-[0-9]-[A-Za-z0-9-]{10,}+))re"
            // Slack and Discord webhook URLs: the part after the fixed prefix
            R"re(|hooks\.slack\.com/(?:services|workflows|triggers)/([A-Za-z0-9_/-]{8,}+))re"
            R"re(|discord(?:app)?\.com/api/webhooks/[0-9]++/([A-Za-z0-9_-]{20,}+))re"
            // Google API keys, OAuth client secrets and access tokens
            R"re(|(?<![A-Za-z0-9_-])(AIza[0-9A-Za-z_-]{35}|GOCSPX-[0-9A-Za-z_-]{24,}+|ya29\.(?=[0-9A-Za-z_.-]{20})[0-9A-Za-z_-]*+(?:\.[0-9A-Za-z_-]++)*+))re"
            // Mailgun API keys
            R"re(|(?<![A-Za-z0-9_-])(key-[0-9a-z]{32})(?![A-Za-z0-9_-]))re"
            // Hugging Face, npm, Replicate, Groq, Doppler, Linear, Supabase
            R"re(|(?<![A-Za-z0-9_])(hf_[A-Za-z0-9]{30,}+|npm_[A-Za-z0-9]{36}|r8_[A-Za-z0-9]{37}|gsk_[A-Za-z0-9]{48,}+|dp\.pt\.[A-Za-z0-9]{40,}+|lin_api_[A-Za-z0-9]{40}|sbp_[a-f0-9]{40}))re"
            // PyPI upload tokens (a macaroon: "pypi-AgE..."), Postman, New Relic, Heroku
            R"re(|(?<![A-Za-z0-9_-])(pypi-Ag[A-Za-z0-9_-]{50,}+|PMAK-[a-f0-9]{24}-[a-f0-9]{34}|NRAK-[A-Z0-9]{27}|HRKU-[A-Za-z0-9_-]{60,}+))re"
            // DigitalOcean personal, OAuth and refresh tokens
            R"re(|(?<![A-Za-z0-9_])(do[por]_v1_[a-f0-9]{64}))re"
            // SendGrid
            R"re(|(?<![A-Za-z0-9_-])(SG\.[A-Za-z0-9_-]{22}\.[A-Za-z0-9_-]{43}))re"
            // HashiCorp Vault service, batch and recovery tokens; Shopify; Grafana; Databricks
            R"re(|(?<![A-Za-z0-9_])(hv[sbr]\.[A-Za-z0-9_-]{24,}+|shp(?:at|ca|pa|ss)_[a-fA-F0-9]{32}|glsa_[A-Za-z0-9]{32}_[a-f0-9]{8}|glc_[A-Za-z0-9+/]{32,}+={0,2}|dapi[a-f0-9]{32}(?:-[0-9])?))re"
            // Tailscale keys, age secret keys
            R"re(|(?<![A-Za-z0-9_-])(tskey-[a-z]++-[A-Za-z0-9]{6,}+-[A-Za-z0-9]{10,}+|AGE-SECRET-KEY-1[0-9A-Z]{58}))re"
            // JSON Web Tokens (header.payload.signature, the signature may be empty)
            R"re(|(?<![A-Za-z0-9_-])(eyJ[A-Za-z0-9_-]{8,}+\.[A-Za-z0-9_-]{8,}+\.[A-Za-z0-9_-]*+))re"
            // The password of a URL's user information, up to its last "@"
            R"re(|://[^\s:/?#@]*+:((?:[^\s/?#@]|@(?=[^\s/?#@]*+@))++)@)re"
            // Signatures of signed URLs: Azure SAS, AWS and Google presigned URLs
            R"re(|[?&](?:sig|[Xx]-[Aa]mz-(?:Signature|Security-Token)|[Xx]-[Gg]oog-Signature)=([^&\s"'#]++))re"
            ")"));
        re.optimize();
        return re;
    }();
    return pattern;
}

// Whether the text may hold a token at all: every token format is a run of at least 15 token
// characters, and URL credentials and signatures need "://", "?" or "&". Most short lines have
// neither, and this pass costs far less than starting the matcher.
bool mayHoldToken(QStringView text) {
    qsizetype run = 0;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (isNameChar(c) || c == u'+' || c == u'/' || c == u'=' || c == u'%') {
            if (++run >= 15) return true;
        } else {
            if (c == u':' || c == u'?' || c == u'&') return true;
            run = 0;
        }
    }
    return false;
}

void findTokens(const QString& text, std::vector<Range>& out) {
    if (!mayHoldToken(text)) return;
    QRegularExpressionMatchIterator it = tokenPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength(1) > 0)
            out.push_back({match.capturedStart(1), match.capturedEnd(1)});
    }
}

}  // namespace

QList<RedactedRange> redactedRanges(const QString& text) {
    std::vector<Range> found;
    if (text.isEmpty()) return {};
    findPrivateKeyBlocks(text, found);
    NameScanner(text, found).run();
    CommandLineScanner(text, found).run();
    findTokens(text, found);
    std::sort(found.begin(), found.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    QList<RedactedRange> merged;
    for (const Range& r : found) {
        if (r.end <= r.start) continue;
        if (!merged.isEmpty() && r.start < merged.last().end) {
            merged.last().end = std::max(merged.last().end, r.end);
        } else {
            merged.append(r);
        }
    }
    return merged;
}

QString redact(const QString& text) {
    const QList<RedactedRange> ranges = redactedRanges(text);
    if (ranges.isEmpty()) return text;
    static const QString marker = QString::fromUtf16(kRedactedMarker);
    QString result;
    result.reserve(text.size());
    qsizetype from = 0;
    for (const RedactedRange& r : ranges) {
        result.append(QStringView(text).mid(from, r.start - from));
        result.append(marker);
        from = r.end;
    }
    result.append(QStringView(text).mid(from));
    return result;
}

}  // namespace pellwyn::ai
