/*
 * Turns one directory's files into command lines a user can run and into a sorted listing.
 * detectProjectFiles tests for known marker names, reads package.json, the Makefile and a compose
 * file whole, and hands their bytes to parsers that never touch the disk. listDirectory works
 * apart from it: it collects the entries, sorts, counts, cuts and then reads execute bits, in that
 * order. No state is kept between calls.
 */
#include "core/project/project_detection.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/text/shell_word.h"

namespace pellwyn::project {

// Detection runs on worker threads, so each call compiles its own patterns rather than sharing
// static ones between threads.

namespace {

// Joined as text: the directory is not normalised.
QString join(const QString& directory, const char* name) {
    return directory + QLatin1Char('/') + QLatin1String(name);
}

bool exists(const QString& directory, const char* name) {
    return QFileInfo::exists(join(directory, name));
}

std::optional<QByteArray> readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// Lines without their "\n" or "\r\n".
QList<QByteArrayView> lines(const QByteArray& text) {
    // The views point into the buffer of `text`, which must outlive them. For "a\r\nb\n" the loop
    // adds "a" and "b"; start then equals the size, 5, so the final newline adds no empty line.
    QList<QByteArrayView> out;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0) end = text.size();
        QByteArrayView line(text.constData() + start, end - start);
        if (line.endsWith('\r')) line.chop(1);
        out.append(line);
        start = end + 1;
    }
    return out;
}

// Takes text the JSON parser rejects, such as a file with a trailing comma. In `"dev": "vite",`
// the name pattern picks dev, whose closing quote is followed by a colon, and passes over vite,
// which a comma follows.
QStringList scriptNamesByPattern(const QByteArray& packageJson) {
    const QRegularExpression scriptsObject(QStringLiteral(R"re("scripts"\s*:\s*\{([^}]+)\})re"));
    const QRegularExpression scriptName(QStringLiteral(R"re("(\w[\w-]*)"\s*:)re"));
    const QString text = QString::fromUtf8(packageJson);
    const QRegularExpressionMatch object = scriptsObject.match(text);
    if (!object.hasMatch()) return {};
    QStringList names;
    auto it = scriptName.globalMatch(object.captured(1));
    while (it.hasNext()) names << it.next().captured(1);
    return names;
}

}  // namespace

// "build:css" passes as it is, while "my script" goes to quoteShellWord because of its space. So
// does an empty name, since the pattern needs at least one character.
QString scriptArgument(const QString& name) {
    // Characters no shell gives a meaning to inside a word.
    const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9_@%+=:,./-]+$)"));
    return plain.match(name).hasMatch() ? name : text::quoteShellWord(name);
}

// The order decides when several lockfiles are present: pnpm goes before yarn, and yarn before
// bun. Each text ends in a space because the script name is appended directly.
QString packageRunnerPrefix(const QString& directory) {
    if (exists(directory, "pnpm-lock.yaml")) return QStringLiteral("pnpm run ");
    if (exists(directory, "yarn.lock")) return QStringLiteral("yarn ");
    if (exists(directory, "bun.lockb") || exists(directory, "bun.lock"))
        return QStringLiteral("bun run ");
    return QStringLiteral("npm run ");
}

QStringList packageScriptNames(const QByteArray& packageJson) {
    // The false argument makes a syntax error yield a discarded value instead of an exception.
    // ordered_json keeps the keys in file order, where the plain json type would sort them.
    const nlohmann::ordered_json json =
        nlohmann::ordered_json::parse(packageJson.cbegin(), packageJson.cend(), nullptr, false);
    if (json.is_discarded()) return scriptNamesByPattern(packageJson);
    QStringList names;
    if (!json.is_object()) return names;
    const auto scripts = json.find("scripts");
    // Valid JSON without a scripts object gives no names; the pattern fallback is kept for text
    // that failed to parse.
    if (scripts == json.end() || !scripts->is_object()) return names;
    for (const auto& [name, command] : scripts->items()) {
        if (name.empty()) continue;
        names << QString::fromStdString(name);
    }
    return names;
}

// "build: main.o" gives "make build". An indented recipe line or ".PHONY: build" gives nothing,
// because the name must start in the first column with a word character or a hyphen.
QStringList makeTargets(const QByteArray& makefile) {
    const QRegularExpression target(QStringLiteral(R"(^([\w-]+)\s*:)"));
    QStringList out;
    for (QByteArrayView line : lines(makefile)) {
        const QRegularExpressionMatch m = target.match(QString::fromUtf8(line));
        if (m.hasMatch()) out << QStringLiteral("make ") + m.captured(1);
    }
    return out;
}

// "  web:" matches. "    ports:" does not, since a word character must follow the two whitespace
// characters, and "  image: x" fails because it has a value.
QStringList composeServices(const QByteArray& composeFile) {
    const QRegularExpression service(QStringLiteral(R"(^\s{2}(\w[\w-]*):\s*$)"));
    QStringList out;
    for (QByteArrayView line : lines(composeFile)) {
        const QRegularExpressionMatch m = service.match(QString::fromUtf8(line));
        if (m.hasMatch()) out << m.captured(1);
    }
    return out;
}

// Commands accumulate instead of the first match winning: a directory with both package.json and
// Cargo.toml offers the package scripts, then the cargo commands.
ProjectInfo detectProjectFiles(const QString& directory) {
    ProjectInfo info;

    if (exists(directory, "package.json")) {
        if (const auto json = readWhole(join(directory, "package.json"))) {
            const QString runner = packageRunnerPrefix(directory);
            for (const QString& name : packageScriptNames(*json))
                info.scripts << runner + scriptArgument(name);
        }
    }

    if (exists(directory, "Makefile")) {
        if (const auto makefile = readWhole(join(directory, "Makefile")))
            info.scripts << makeTargets(*makefile);
    }

    struct FixedSet {
        const char* marker;
        QStringList commands;
    };
    const FixedSet fixedSets[] = {
        {"pubspec.yaml",
         {QStringLiteral("flutter run"), QStringLiteral("flutter build"),
          QStringLiteral("flutter test"), QStringLiteral("flutter analyze")}},
        {"Cargo.toml",
         {QStringLiteral("cargo run"), QStringLiteral("cargo build"), QStringLiteral("cargo test"),
          QStringLiteral("cargo check")}},
        {"go.mod",
         {QStringLiteral("go run ."), QStringLiteral("go build"), QStringLiteral("go test ./...")}},
    };
    for (const FixedSet& set : fixedSets)
        if (exists(directory, set.marker)) info.scripts << set.commands;
    if ((exists(directory, "requirements.txt") || exists(directory, "pyproject.toml")) &&
        exists(directory, "manage.py")) {
        info.scripts << QStringLiteral("python manage.py runserver")
                     << QStringLiteral("python manage.py test");
    }

    // The ".yml" name wins when both files exist, so at most one compose file is read.
    const char* composeName = exists(directory, "docker-compose.yml")    ? "docker-compose.yml"
                              : exists(directory, "docker-compose.yaml") ? "docker-compose.yaml"
                                                                         : nullptr;
    if (composeName) {
        if (const auto compose = readWhole(join(directory, composeName)))
            info.dockerServices = composeServices(*compose);
    }
    return info;
}

void sortEntries(std::vector<DirectoryEntry>& entries) {
    // QString's < compares UTF-16 code units: upper case before lower case, "." before letters.
    std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
        if (a.isDir != b.isDir) return a.isDir;
        return a.name < b.name;
    });
}

std::optional<Listing> listDirectory(const QString& directory, qsizetype limit) {
    const QFileInfo dirInfo(directory);
    if (directory.isEmpty() || !dirInfo.isDir() || !dirInfo.isReadable()) return std::nullopt;

    // "/" lists "/etc", not "//etc".
    const QString prefix =
        directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
    Listing listing;
    QDirIterator it(directory,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        DirectoryEntry entry;
        entry.name = info.fileName();
        entry.path = prefix + entry.name;
        entry.isDir = info.isDir();  // a link to a directory counts as one
        listing.entries.push_back(std::move(entry));
    }
    // Sorting comes before the cut because the iterator promises no order. With five entries and a
    // limit of two, total stays 5 and the first two in display order remain; a negative limit
    // keeps them all.
    sortEntries(listing.entries);
    listing.total = qsizetype(listing.entries.size());
    if (limit >= 0 && listing.total > limit) listing.entries.resize(size_t(limit));

    // Runs after the cut, so permissions are read for the kept entries alone. isFile keeps FIFOs
    // and devices from counting as executable.
    constexpr auto anyExecute = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    for (DirectoryEntry& entry : listing.entries) {
        if (entry.isDir) continue;
        const QFileInfo info(entry.path);
        entry.isExecutable = info.isFile() && (info.permissions() & anyExecute);
    }
    return listing;
}

}  // namespace pellwyn::project
