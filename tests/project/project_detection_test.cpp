/*
 * Checks which commands and Docker services the build files in a folder yield, and how the
 * folder's entries are listed. The detection table and the listing fixture write real files into a
 * temporary directory with writeFiles, run the code on that path and compare whole lists, so the
 * order of the results is tested too. makeTargets, composeServices and scriptArgument are also
 * called directly on strings. Each test has its own QTemporaryDir, which removes its files when it
 * is destroyed.
 */
#include "core/project/project_detection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace pellwyn::project {
namespace {

// A file whose name ends in "/" is made as a directory: it exists but cannot be read as a file.
using Files = std::map<QString, QByteArray>;

// An ASSERT in a helper returns from the helper only, which is why this one returns void; the test
// that called it goes on to its own checks.
void writeFiles(const QString& root, const Files& files) {
    for (const auto& [name, content] : files) {
        const QString path = root + QLatin1Char('/') + name;
        if (name.endsWith(QLatin1Char('/'))) {
            ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
            continue;
        }
        // Opening a file for writing does not create missing directories, so the parent is made
        // first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(content);
    }
}

struct DetectionCase {
    // Becomes part of the test's name, so it has to be unique in the table and may hold only
    // letters and digits.
    const char* name;
    Files files;
    QStringList scripts;
    QStringList services;
};

class ProjectFilesTest : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(ProjectFilesTest, FindsCommandsAndServices) {
    const DetectionCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFiles(dir.path(), c.files);
    // This call covers files alone, so the branch stays unset and the git status empty in every
    // case of the table.
    const ProjectInfo info = detectProjectFiles(dir.path());
    EXPECT_EQ(info.scripts, c.scripts);
    EXPECT_EQ(info.dockerServices, c.services);
    EXPECT_FALSE(info.branch.has_value());
    EXPECT_TRUE(info.gitStatus.isEmpty());
}

// A target is a name at the very start of a line followed by a colon, with spaces allowed before
// the colon. That gives all, X from the assignment line, and build-it. The name with a leading
// dot, the recipe line, the indented line and the comment are left out.
const QByteArray kMakefile =
    ".PHONY: all build\n"
    "all: build\n"
    "\tgcc -o app main.c\n"
    "X := 1\n"
    "build-it : main.o\n"
    "  indented: nothing\n"
    "# comment: no\n";

// Names are found by their indent: exactly two spaces, a name, a colon and then nothing but
// spaces. So db counts in spite of its trailing spaces and cache does not, because a value
// follows. The section plays no part, which is why data and front-end are in the expected list as
// well.
const QByteArray kCompose =
    "version: '3'\n"
    "services:\n"
    "  web:\n"
    "    image: nginx\n"
    "    ports:\n"
    "  db:   \n"
    "    image: postgres\n"
    "  cache: {}\n"
    "volumes:\n"
    "  data:\n"
    "networks:\n"
    "  front-end:\n";

// Each row writes its files to a new folder. The lock file decides the runner, and yarn takes the
// script name without "run". Commands from several build files are joined in a fixed order,
// package scripts before make targets before cargo. In valid JSON a brace inside a command does
// not end the scripts, unlike in the pattern fallback. The lambda at the end names each test after
// its row, so a failure shows YarnLockfile and not a number.
INSTANTIATE_TEST_SUITE_P(
    Detection, ProjectFilesTest,
    ::testing::Values(
        DetectionCase{"Empty", {}, {}, {}},
        DetectionCase{
            "PackageScriptsWithColonsAndBraceInCommand",
            {{"package.json",
              R"({"name": "x", "scripts": {"dev": "vite", "build:prod": "node -e \"if (1) {}\"",
                            "test:e2e": "playwright", "my script": "echo 'hi'"}, "version": "1"})"}},
            {"npm run dev", "npm run build:prod", "npm run test:e2e", "npm run 'my script'"},
            {}},
        DetectionCase{"PnpmLockfile",
                      {{"package.json", R"({"scripts": {"dev": "x"}})"}, {"pnpm-lock.yaml", ""}},
                      {"pnpm run dev"},
                      {}},
        DetectionCase{"YarnLockfile",
                      {{"package.json", R"({"scripts": {"dev": "x"}})"}, {"yarn.lock", ""}},
                      {"yarn dev"},
                      {}},
        DetectionCase{"BunBinaryLockfile",
                      {{"package.json", R"({"scripts": {"dev": "x"}})"}, {"bun.lockb", ""}},
                      {"bun run dev"},
                      {}},
        DetectionCase{"BunTextLockfile",
                      {{"package.json", R"({"scripts": {"dev": "x"}})"}, {"bun.lock", ""}},
                      {"bun run dev"},
                      {}},
        // Not JSON: the names of the scripts object's text up to its first "}", word names only.
        DetectionCase{
            "InvalidJsonFallsBackToPattern",
            {{"package.json",
              R"({"scripts": {"dev": "vite", "build:prod": "x", "lint-all": "echo }", "after": "y"}, )"}},
            {"npm run dev", "npm run lint-all"},
            {}},
        DetectionCase{"PackageWithoutScripts", {{"package.json", R"({"name": "x"})"}}, {}, {}},
        DetectionCase{"ScriptsNotAnObject", {{"package.json", R"({"scripts": ["a"]})"}}, {}, {}},
        DetectionCase{"MakefileTargets",
                      {{"Makefile", kMakefile}},
                      {"make all", "make X", "make build-it"},
                      {}},
        DetectionCase{
            "PackageThenMakeThenCargo",
            {{"package.json", R"({"scripts": {"start": "x"}})"},
             {"Makefile", "all:\n"},
             {"Cargo.toml", "[package]\n"}},
            {"npm run start", "make all", "cargo run", "cargo build", "cargo test", "cargo check"},
            {}},
        DetectionCase{"FlutterAndGo",
                      {{"pubspec.yaml", ""}, {"go.mod", ""}},
                      {"flutter run", "flutter build", "flutter test", "flutter analyze",
                       "go run .", "go build", "go test ./..."},
                      {}},
        DetectionCase{"Django",
                      {{"requirements.txt", ""}, {"manage.py", ""}},
                      {"python manage.py runserver", "python manage.py test"},
                      {}},
        DetectionCase{"PyprojectWithoutManagePy", {{"pyproject.toml", ""}}, {}, {}},
        DetectionCase{"ComposeServicesTwoSpaceRule",
                      {{"docker-compose.yml", kCompose}},
                      {},
                      {"web", "db", "data", "front-end"}},
        DetectionCase{
            "ComposeYamlAlone", {{"docker-compose.yaml", "services:\n  api:\n"}}, {}, {"api"}},
        DetectionCase{"BothComposeFilesReadsYml",
                      {{"docker-compose.yml", "services:\n  from-yml:\n"},
                       {"docker-compose.yaml", "services:\n  from-yaml:\n"}},
                      {},
                      {"from-yml"}},
        // A build file that cannot be read (here a directory by that name) adds nothing; the
        // others are still read.
        DetectionCase{
            "EachDetectorFailsAlone",
            {{"package.json/", ""}, {"Makefile/", ""}, {"docker-compose.yml/", ""}, {"go.mod", ""}},
            {"go run .", "go build", "go test ./..."},
            {}}),
    [](const ::testing::TestParamInfo<DetectionCase>& info) { return info.param.name; });

// The carriage return has to be dropped before the line is judged: otherwise it would follow the
// colon of "web:" and the line would no longer end there.
TEST(ProjectFiles, CrLfLinesAreRead) {
    EXPECT_EQ(makeTargets("all:\r\nclean:\r\n"), QStringList({"make all", "make clean"}));
    EXPECT_EQ(composeServices("services:\r\n  web:\r\n"), QStringList({"web"}));
}

// Words made of plain characters, including colon, dash and dot, are typed as they are; the rest
// go in single quotes, where the shell expands nothing. A single quote cannot stand inside such
// quotes, so it's becomes 'it'\''s': close the quotes, add an escaped quote, open them again.
TEST(ProjectFiles, ScriptArgumentQuotesAllButPlainWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"build", "build"},     {"build:prod", "build:prod"},   {"lint-fix.all", "lint-fix.all"},
        {"a b", "'a b'"},       {"x;rm -rf ~", "'x;rm -rf ~'"}, {"$(id)", "'$(id)'"},
        {"it's", "'it'\\''s'"},
    };
    for (const auto& [name, typed] : cases)
        EXPECT_EQ(scriptArgument(QString::fromUtf8(name)), QString::fromUtf8(typed)) << name;
}

// --- listing

class ListingTest : public ::testing::Test {
  protected:
    // Makes eleven entries, counting the link. The files b and B differ only in case, so the
    // expected lists need a file system that tells them apart. If an ASSERT fails here, GoogleTest
    // skips the body of the test.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        writeFiles(dir.path(), {{"b", ""},
                                {"B", ""},
                                {".hidden", ""},
                                {"a dir/", ""},
                                {"Zdir/", ""},
                                {".git/", ""},
                                {"_x", ""},
                                {"10", ""},
                                {"9", ""},
                                {"run.sh", "#!/bin/sh\n"}});
        // Only the group gets the execute bit, so the test shows that a file counts as executable
        // without the owner's bit.
        QFile::setPermissions(dir.filePath("run.sh"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeGroup);
        // A link to a directory lists as a directory.
        QFile::link(dir.filePath("Zdir"), dir.filePath("link"));
    }
    QTemporaryDir dir;
};

TEST_F(ListingTest, DirectoriesFirstThenByCharacterCode) {
    const std::optional<Listing> listing = listDirectory(dir.path());
    ASSERT_TRUE(listing.has_value());
    QStringList names;
    QStringList executables;
    for (const DirectoryEntry& e : listing->entries) {
        names << e.name;
        if (e.isExecutable) executables << e.name;
        EXPECT_EQ(e.path, dir.path() + "/" + e.name);
    }
    // Directories come first, then files, each group sorted by character code: upper case before
    // lower case, the underscore between them, and "10" before "9" because digits are compared as
    // characters. Hidden entries are listed too.
    EXPECT_EQ(names, QStringList({".git", "Zdir", "a dir", "link", ".hidden", "10", "9", "B", "_x",
                                  "b", "run.sh"}));
    EXPECT_EQ(executables, QStringList({"run.sh"}));
    EXPECT_EQ(listing->total, 11);
}

// The limit applies after sorting, so the three entries kept are .git, Zdir and "a dir". The total
// still counts all eleven, which lets a caller tell that entries were left out.
TEST_F(ListingTest, KeepsTheFirstEntriesAndCountsAll) {
    const std::optional<Listing> listing = listDirectory(dir.path(), 3);
    ASSERT_TRUE(listing.has_value());
    ASSERT_EQ(listing->entries.size(), 3u);
    EXPECT_EQ(listing->entries[2].name, "a dir");
    EXPECT_EQ(listing->total, 11);
}

// A missing path, a plain file and an empty path give no value at all, so a caller can tell a
// failure from a listing without entries.
TEST_F(ListingTest, MissingDirectoryOrFileCannotBeListed) {
    EXPECT_FALSE(listDirectory(dir.filePath("nope")).has_value());
    EXPECT_FALSE(listDirectory(dir.filePath("b")).has_value());
    EXPECT_FALSE(listDirectory(QString()).has_value());
}

// Joining the folder, a slash and the name would give two slashes for the root, whose path already
// ends in one. The test reads the machine's real root directory.
TEST(Listing, RootPathsHaveOneSlash) {
    const std::optional<Listing> listing = listDirectory(QStringLiteral("/"), 5);
    ASSERT_TRUE(listing.has_value());
    // Has to stop the test, since front() on an empty vector is undefined.
    ASSERT_FALSE(listing->entries.empty());
    EXPECT_FALSE(listing->entries.front().path.startsWith("//"));
}

}  // namespace
}  // namespace pellwyn::project
