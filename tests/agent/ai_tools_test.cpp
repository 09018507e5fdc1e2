// The file work of the agent's tools and the clean-up of outside text: what the terminal is given
// for read_file and list_files, control characters dropped, a text answer made a command.
#include "core/agent/ai_tools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace pellwyn::agent {
namespace {

// The line break is part of the heading, so file content starts at column one of the next line,
// and an empty file leaves the heading alone.
const QString kHeadingEnd = QStringLiteral(" ──\x1B[0m\r\n");

// Builds the expected text from the path exactly as the caller passes it, so a relative path has
// to appear relative in the heading rather than resolved.
QString heading(const QString& path) {
    return QStringLiteral("\r\n\x1B[90m  ── ") + path + kHeadingEnd;
}

// Expected error line in red. Unlike the heading it ends at the colour reset, with no line break
// after it.
QString cannot(const char* what, const QString& path) {
    return QStringLiteral("\r\n\x1B[31m  ") + QLatin1String(what) + path +
           QStringLiteral("\x1B[0m");
}

// Writes the bytes unchanged, since the file is not opened in text mode; the QFile destructor
// closes it, so the content is on disk on return. A failed ASSERT leaves just this helper: the
// calling test is marked failed but runs on.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

TEST(OutsideText, ControlCharactersAreDroppedExceptLineBreaksAndTabs) {
    struct Case {
        const char* name;
        QString in;
        QString out;
    };
    // Dropping the escape character alone is enough: what followed it stays as harmless-looking
    // printable text, so "]52;c;" survives in the output. The C0 literal is split because "\x00b"
    // would be read as one hex escape, and its length of 7 is given because the NUL would
    // otherwise end the string.
    const Case cases[] = {
        {"plain text stays", QStringLiteral("du -sh * | sort -h ✨ Größe"),
         QStringLiteral("du -sh * | sort -h ✨ Größe")},
        {"line breaks and tabs stay", QStringLiteral("a\r\nb\tc\n"), QStringLiteral("a\r\nb\tc\n")},
        {"clipboard write loses its escape", QStringLiteral("x\x1B]52;c;ZXZpbA==\x07y"),
         QStringLiteral("x]52;c;ZXZpbA==y")},
        {"title and colour", QStringLiteral("\x1B]0;owned\x1B\\\x1B[31mred"),
         QStringLiteral("]0;owned\\[31mred")},
        {"C1 controls and DEL",
         QString(QChar(0x9B)) + QStringLiteral("2J") + QChar(0x9D) + QStringLiteral("8;;http://x") +
             QChar(0x7F),
         QStringLiteral("2J8;;http://x")},
        {"other C0 controls",
         QString::fromLatin1("a\x00"
                             "b\x08"
                             "c\x15"
                             "d",
                             7),
         QStringLiteral("abcd")},
        {"characters outside the BMP stay", QStringLiteral("📁 🦀"),
         QStringLiteral("📁 🦀")},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitizeOutsideText(c.in), c.out) << c.name;
}

// A line feed that already has its carriage return must not get a second one. In the last case the
// escape sits between the two: it has to go before the pair is looked for, or the result would be
// "\r\r\n".
TEST(OutsideText, DisplayGivesEveryLineFeedItsCarriageReturn) {
    EXPECT_EQ(displayText(QStringLiteral("a\nb\r\nc\n")), QStringLiteral("a\r\nb\r\nc\r\n"));
    EXPECT_EQ(displayText(QStringLiteral("\n\x1B[1mx")), QStringLiteral("\r\n[1mx"));
    EXPECT_EQ(displayText(QStringLiteral("\r\x1B\n")), QStringLiteral("\r\n"));
}

TEST(PendingCommand, FencesAndSurroundingBlanksAreRemoved) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The language tag goes with the fence, even when the command follows on the same line. Single
    // backticks are shell syntax and stay, as do the line breaks and indentation inside a
    // multi-line command.
    const Case cases[] = {
        {"du -sh .", "du -sh ."},
        {"  du -sh .\n", "du -sh ."},
        {"```bash\ndf -h\n```", "df -h"},
        {"```\ndf -h\n```", "df -h"},
        {"```sh df -h```", "df -h"},
        {"\n```zsh\nls | wc -l\n```\n", "ls | wc -l"},
        {"echo `date`", "echo `date`"},
        {"```bash\nfor f in *; do\n  echo $f\ndone\n```", "for f in *; do\n  echo $f\ndone"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleanPendingCommand(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// A tab does not end the label: "tail\t-f x" is cut at the space and gives "tail\t-f".
TEST(PaneLabel, IsTheCommandUpToItsFirstSpace) {
    EXPECT_EQ(paneLabelFromCommand(QStringLiteral("npm run dev")), QStringLiteral("npm"));
    EXPECT_EQ(paneLabelFromCommand(QStringLiteral("htop")), QStringLiteral("htop"));
    EXPECT_EQ(paneLabelFromCommand(QStringLiteral("tail\t-f x")), QStringLiteral("tail\t-f"));
}

// GoogleTest builds a new fixture for each test, so files made by one are not seen by another. If
// the directory could not be created, the ASSERT in SetUp keeps the test body from running.
class FileToolTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Deletes the directory and its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(FileToolTest, ReadFileShowsAtMost500CharactersFromTheWorkingDirectory) {
    // Exactly at the limit, so no dots may follow; the next file is one character over and gets
    // them.
    const QByteArray exact(500, 'a');
    const QByteArray longer = QByteArray(500, 'b') + "c";
    // 501 two-byte characters: the cut counts characters, not bytes.
    QByteArray umlauts;
    for (int i = 0; i < 501; ++i) umlauts += "é";
    // One byte, then four-byte characters: the read stops inside the 502nd character.
    QByteArray crabs = "x";
    for (int i = 0; i < 600; ++i) crabs += "🦀";
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("sub")));
    writeFile(path(QStringLiteral("sub/notes.txt")), "line 1\nline 2\n");
    writeFile(path(QStringLiteral("exact")), exact);
    writeFile(path(QStringLiteral("longer")), longer);
    writeFile(path(QStringLiteral("umlauts")), umlauts);
    writeFile(path(QStringLiteral("crabs")), crabs);
    writeFile(path(QStringLiteral("empty")), "");
    writeFile(path(QStringLiteral("escapes")), "ok\x1B]52;c;ZXZpbA==\x07 \x1B[2Jdone");

    // The "x" takes one of the 500 places, leaving 499 crabs. Each is a surrogate pair, so the
    // string holds 999 UTF-16 units: the limit counts whole characters, not QChars.
    QString crabsShown = QStringLiteral("x");
    for (int i = 0; i < 499; ++i) crabsShown += QStringLiteral("🦀");
    struct Case {
        QString given;  // the path as the model gives it
        QString content;
    };
    // Relative paths resolve against the directory passed in, while an absolute one is used as it
    // is; both reach the same notes file.
    const Case cases[] = {
        {QStringLiteral("sub/notes.txt"), QStringLiteral("line 1\r\nline 2\r\n")},
        {path(QStringLiteral("sub/notes.txt")), QStringLiteral("line 1\r\nline 2\r\n")},
        {QStringLiteral("exact"), QString::fromLatin1(exact)},
        {QStringLiteral("longer"), QString(500, QLatin1Char('b')) + QStringLiteral("...")},
        {QStringLiteral("umlauts"), QString(500, QChar(0xE9)) + QStringLiteral("...")},
        {QStringLiteral("crabs"), crabsShown + QStringLiteral("...")},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("escapes"), QStringLiteral("ok]52;c;ZXZpbA== [2Jdone")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readFileForTerminal(c.given, dir.path()), heading(c.given) + c.content)
            << c.given.toStdString();
}

TEST_F(FileToolTest, ReadFileRefusesWhatItCannotShow) {
    writeFile(path(QStringLiteral("latin1")), "caf\xE9 au lait");
    // The first three bytes of a four-byte character, with the file ending there. This is invalid
    // text and refused, unlike the crabs file above, where the read limit rather than the file
    // splits a character.
    writeFile(path(QStringLiteral("cut")), "ends inside \xF0\x9F\xA6");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("fifo"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path(QStringLiteral("missing")), path(QStringLiteral("dangling"))));
    for (const char* name : {"missing", "latin1", "cut", "fifo", "dangling", "."}) {
        const QString given = QString::fromLatin1(name);
        // A FIFO without a writer would block an ordinary open for ever.
        EXPECT_EQ(readFileForTerminal(given, dir.path()), cannot("Cannot read: ", given)) << name;
    }
    // This device opens and reads without error but never ends, so a successful open cannot be the
    // test for what may be shown.
    EXPECT_EQ(readFileForTerminal(QStringLiteral("/dev/zero"), dir.path()),
              cannot("Cannot read: ", QStringLiteral("/dev/zero")));
    // The shown path loses its control characters too.
    EXPECT_EQ(readFileForTerminal(QStringLiteral("no\x1B[2Jsuch"), dir.path()),
              cannot("Cannot read: ", QStringLiteral("no[2Jsuch")));
}

TEST_F(FileToolTest, ReadFileOfATwoGigabyteSparseFileReadsOnlyItsHead) {
    const QString big = path(QStringLiteral("big.log"));
    writeFile(big, "first line of a huge log\n");
    // Extends the file without writing data; the gap reads as zeros. The off_t operand keeps the
    // product out of int, which 2147483648 would overflow by one.
    ASSERT_EQ(::truncate(QFile::encodeName(big).constData(), off_t(2) * 1024 * 1024 * 1024), 0);
    // The rest of the head is NUL bytes, which are dropped as control characters.
    EXPECT_EQ(
        readFileForTerminal(QStringLiteral("big.log"), dir.path()),
        heading(QStringLiteral("big.log")) + QStringLiteral("first line of a huge log\r\n..."));
}

// Of the 25 entries, six sort before the numbered files, so file00 to file13 fill the remaining 14
// places. file14 to file17 and zeta are left out, with nothing in the output to mark the cut.
TEST_F(FileToolTest, ListFilesShowsTheFirst20EntriesInPathOrder) {
    QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("work")));
    QDir work(path(QStringLiteral("work")));
    // 25 entries: files, folders, a hidden file, a link to a folder, upper case before lower.
    for (int i = 0; i < 18; ++i)
        writeFile(work.filePath(QStringLiteral("file%1.txt").arg(i, 2, 10, QLatin1Char('0'))), "x");
    ASSERT_TRUE(work.mkpath(QStringLiteral("Build")));
    ASSERT_TRUE(work.mkpath(QStringLiteral("docs")));
    ASSERT_TRUE(work.mkpath(QStringLiteral("zeta")));
    writeFile(work.filePath(QStringLiteral(".env")), "x");
    writeFile(work.filePath(QStringLiteral("README")), "x");
    // A link to a folder is expected to be listed like a folder, with its icon and trailing slash.
    ASSERT_TRUE(QFile::link(work.filePath(QStringLiteral("docs")),
                            work.filePath(QStringLiteral("a-link"))));
    writeFile(work.filePath(QStringLiteral("e\x1B]0;tsc")), "x");
    // Guards the setup: if an entry were missing, the cut at 20 would no longer be tested as
    // intended. QDir::Hidden is needed for .env to be counted.
    ASSERT_EQ(work.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 25);

    QStringList expected = {QStringLiteral("  📄 .env"),   QStringLiteral("  📁 Build/"),
                            QStringLiteral("  📄 README"), QStringLiteral("  📁 a-link/"),
                            QStringLiteral("  📁 docs/"),  QStringLiteral("  📄 e]0;tsc")};
    for (int i = 0; i < 14; ++i)
        expected << QStringLiteral("  📄 file%1.txt").arg(i, 2, 10, QLatin1Char('0'));
    const QString listing = QStringLiteral("\r\n") + expected.join(QStringLiteral("\r\n"));
    // The same listing by three routes: a relative name, an absolute path whose working directory
    // does not exist and so must not matter, and "." for the working directory itself.
    EXPECT_EQ(listFilesForTerminal(QStringLiteral("work"), dir.path()), listing);
    EXPECT_EQ(listFilesForTerminal(work.path(), QStringLiteral("/nonexistent")), listing);
    EXPECT_EQ(listFilesForTerminal(QStringLiteral("."), work.path()), listing);
}

TEST_F(FileToolTest, ListFilesReportsWhatItCannotList) {
    writeFile(path(QStringLiteral("plain")), "x");
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("empty")));
    // An empty folder is not an error: what remains is the line break that opens a listing.
    EXPECT_EQ(listFilesForTerminal(QStringLiteral("empty"), dir.path()), QStringLiteral("\r\n"));
    for (const char* name : {"missing", "plain"}) {
        const QString given = QString::fromLatin1(name);
        EXPECT_EQ(listFilesForTerminal(given, dir.path()), cannot("Cannot list: ", given)) << name;
    }
}

}  // namespace
}  // namespace pellwyn::agent
