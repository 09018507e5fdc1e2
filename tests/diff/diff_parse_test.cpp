// Status lines and unified diffs as a real git prints them, made by each test in a temporary
// repository, read into DiffFile records.
#include "core/diff/diff_parse.h"

#include <QStringList>

#include <gtest/gtest.h>

#include "../capture/qt_print.h"
#include "git_repo.h"

namespace pellwyn::diff {
namespace {

using testsupport::GitRepo;
using testsupport::numberedLines;

// These are the two inputs of buildFiles(): the status says which files exist and with what code,
// the diff supplies their hunks.
struct Snapshot {
    QStringList lines;
    QString diff;
};

// What one poll reads: the status, and the diff against HEAD or, without a commit, the unstaged
// and staged diffs joined.
Snapshot snapshot(const GitRepo& repo) {
    Snapshot s;
    s.lines = statusLines(QString::fromLocal8Bit(repo.git({"status", "--porcelain"})));
    // rev-list prints nothing while no ref has a commit. HEAD then names no commit, and a diff
    // against it would fail.
    if (!repo.git({"rev-list", "-n1", "--all"}).trimmed().isEmpty()) {
        s.diff = QString::fromLocal8Bit(repo.git({"diff", "--unified=3", "HEAD"}));
    } else {
        // The newline between the two diffs adds an empty line, or starts the text with one when
        // the first diff is empty. Neither may show up as a line of a file.
        s.diff = QString::fromLocal8Bit(repo.git({"diff", "--unified=3"})) + QLatin1Char('\n') +
                 QString::fromLocal8Bit(repo.git({"diff", "--unified=3", "--cached"}));
    }
    return s;
}

// A hunk list as text: one "type|number|text" per line, hunks separated by "@@".
QString dump(const QList<DiffHunk>& hunks) {
    QStringList out;
    for (const DiffHunk& h : hunks) {
        out << QStringLiteral("@@");
        for (const DiffLine& l : h.lines)
            out << QString(l.type) + QLatin1Char('|') +
                       (l.lineNumber ? QString::number(*l.lineNumber) : QString()) +
                       QLatin1Char('|') + l.text;
    }
    return out.join(QLatin1Char('\n'));
}

// Reads the snapshot into files; every path's hunks must be the same whether the text is read
// once into sections or scanned for that path alone.
DiffFileList filesOf(const Snapshot& s) {
    // The text holds every section, while each file may only receive the hunks of its own path.
    // Checking this here covers each test that reads its files through this helper.
    DiffFileList files = buildFiles(s.lines, s.diff);
    for (const DiffFile& f : files)
        EXPECT_EQ(dump(f.hunks), dump(parseHunksForFile(s.diff, f.path))) << f.path.toStdString();
    return files;
}

// The result points into `files` and is valid only as long as that list lives unchanged; it is
// null when no entry has the path.
const DiffFile* find(const DiffFileList& files, const QString& path) {
    for (const DiffFile& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

// Octal escapes stand for single bytes, not characters, so \303\251 has to be joined into the two
// bytes C3 A9 before it is decoded as UTF-8 and gives one letter. Each quoted stretch in a line is
// handled by itself, as in a rename with two names. A quote that is never closed stays as it is,
// with the quote mark.
TEST(GitPathQuoting, UnquotesQuotedStretchesOnly) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {R"("a b.txt")", "a b.txt"},
        {R"("\303\251t\303\251.txt")", "\xC3\xA9t\xC3\xA9.txt"},
        {R"("q\"t\\x.txt")", R"(q"t\x.txt)"},
        {R"("tab\there")", "tab\there"},
        {R"("a b" -> "c d")", "a b -> c d"},
        {R"(old.txt -> "new name.txt")", "old.txt -> new name.txt"},
        {R"(diff --git "a/\303\251.txt" "b/\303\251.txt")",
         "diff --git a/\xC3\xA9.txt b/\xC3\xA9.txt"},
        {R"("unterminated)", R"("unterminated)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unquoteGitPaths(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// Trimming makes " M" and "M " the same code "M", so a change in the work tree and a staged one
// look alike. A line that has a code but no path gives no entry.
TEST(StatusLine, CodesComparedTrimmedAndShortLinesSkipped) {
    const struct {
        const char* line;
        bool parsed;
        const char* code;
        const char* path;
    } cases[] = {
        {" M src/a.c", true, "M", "src/a.c"},
        {"M  src/a.c", true, "M", "src/a.c"},
        {"?? new.txt", true, "??", "new.txt"},
        {"A  added.txt", true, "A", "added.txt"},
        {" D gone.txt", true, "D", "gone.txt"},
        {"D  gone.txt", true, "D", "gone.txt"},
        {"AM both.txt", true, "AM", "both.txt"},
        {"UU merge.txt", true, "UU", "merge.txt"},
        {R"(?? "a b.txt")", true, "??", "a b.txt"},
        {"?? dir/", true, "??", "dir/"},
        {"M ", false, "", ""},
        {"??", false, "", ""},
    };
    for (const auto& c : cases) {
        const std::optional<StatusEntry> e = parseStatusLine(QString::fromUtf8(c.line));
        ASSERT_EQ(e.has_value(), c.parsed) << c.line;
        // A line that was rightly refused has no fields to compare.
        if (!e) continue;
        EXPECT_EQ(e->code, QString::fromUtf8(c.code)) << c.line;
        EXPECT_EQ(e->path, QString::fromUtf8(c.path)) << c.line;
    }
    // New and deleted follow the whole trimmed code: "AM" is neither.
    const DiffFileList files =
        buildFiles({"?? u.txt", "A  a.txt", " D d.txt", "AM am.txt", "MM mm.txt", "xy"}, QString());
    // Six lines go in and five files come out, since "xy" is too short to hold a path. The diff is
    // empty, so the flags below come from the status codes alone.
    ASSERT_EQ(files.size(), 5u);
    const bool newFlags[] = {true, true, false, false, false};
    const bool deletedFlags[] = {false, false, true, false, false};
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].isNew, newFlags[i]) << files[i].path.toStdString();
        EXPECT_EQ(files[i].isDeleted, deletedFlags[i]) << files[i].path.toStdString();
    }
}

TEST(DiffParsing, ModifiedLinesAreNumberedInTheNewFile) {
    GitRepo repo;
    repo.write("a.txt", numberedLines(20));
    repo.commitAll();
    QByteArray text = numberedLines(20);
    text.replace("line 10\n", "line ten\nline ten and a half\n");
    repo.write("a.txt", text);

    const DiffFileList files = filesOf(snapshot(repo));
    ASSERT_EQ(files.size(), 1u);
    const DiffFile& f = files[0];
    EXPECT_EQ(f.path, "a.txt");
    EXPECT_FALSE(f.isNew);
    EXPECT_EQ(f.additions, 2);
    EXPECT_EQ(f.deletions, 1);
    EXPECT_EQ(dump(f.hunks), QStringLiteral("@@\n"
                                            " |7|line 7\n |8|line 8\n |9|line 9\n"
                                            "-||line 10\n"
                                            "+|10|line ten\n+|11|line ten and a half\n"
                                            " |12|line 11\n |13|line 12\n |14|line 13"));
}

// A diff against HEAD covers staged and unstaged changes together, so the staged line appears, and
// appears once. A plain diff would compare with the index and show nothing here.
TEST(DiffParsing, StagedOnlyChangeIsListedOnceWithItsHunks) {
    GitRepo repo;
    repo.write("a.txt", "one\n");
    repo.commitAll();
    repo.write("a.txt", "one\ntwo\n");
    repo.git({"add", "a.txt"});

    const DiffFileList files = filesOf(snapshot(repo));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].additions, 1);
    EXPECT_EQ(dump(files[0].hunks), QStringLiteral("@@\n |1|one\n+|2|two"));
}

// Without a commit the unstaged diff compares the work tree with the index, and the staged one
// compares the index with nothing. The same path therefore has two sections, and its hunks and
// counts are added up: "two" from the first and "one" from the second make 2 additions.
TEST(DiffParsing, WithoutCommitsStagedAndUnstagedSectionsBothCount) {
    GitRepo repo;
    repo.write("a.txt", "one\n");
    repo.git({"add", "a.txt"});
    repo.write("a.txt", "one\ntwo\n");
    repo.write("new.txt", "untracked\n");

    const DiffFileList files = filesOf(snapshot(repo));
    const DiffFile* a = find(files, "a.txt");
    ASSERT_NE(a, nullptr);
    // The unstaged section (two against one) comes first, then the staged file's creation.
    EXPECT_EQ(dump(a->hunks), QStringLiteral("@@\n |1|one\n+|2|two\n@@\n+|1|one"));
    EXPECT_EQ(a->additions, 2);
    // "AM" is neither new nor deleted.
    EXPECT_FALSE(a->isNew);

    const DiffFile* untracked = find(files, "new.txt");
    ASSERT_NE(untracked, nullptr);
    EXPECT_TRUE(untracked->isNew);
    EXPECT_TRUE(untracked->hunks.isEmpty());
    EXPECT_EQ(untracked->additions + untracked->deletions, 0);
}

// Everything after the status code is taken as the path, arrow included. No section of the diff
// carries such a name, so the lookup finds nothing for it.
TEST(DiffParsing, RenameEntryKeepsItsWholeTextAndHasNoHunks) {
    GitRepo repo;
    repo.write("old.txt", numberedLines(5));
    repo.commitAll();
    repo.git({"mv", "old.txt", "new.txt"});

    const DiffFileList files = filesOf(snapshot(repo));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "old.txt -> new.txt");
    EXPECT_TRUE(files[0].hunks.isEmpty());
}

// One path is the tail of the other: "sub/a.txt" ends in "a.txt". A section matched only by the
// end of its name would mix up the two files.
TEST(DiffParsing, PathGetsOnlyItsOwnSectionAndNoHeaderLines) {
    GitRepo repo;
    repo.write("a.txt", "top\n");
    repo.write("sub/a.txt", "nested\n");
    repo.write("tail.txt", "no newline");
    repo.commitAll();
    repo.write("a.txt", "top\nmore top\n");
    repo.write("sub/a.txt", "nested changed\n");
    repo.write("tail.txt", "no newline, still");

    const Snapshot s = snapshot(repo);
    // This makes sure that git did print the marker; otherwise the check on tail.txt would pass
    // without testing anything.
    ASSERT_TRUE(s.diff.contains(QLatin1String("\\ No newline at end of file")));
    const DiffFileList files = filesOf(s);
    const DiffFile* a = find(files, "a.txt");
    const DiffFile* sub = find(files, "sub/a.txt");
    const DiffFile* tail = find(files, "tail.txt");
    ASSERT_TRUE(a && sub && tail);
    EXPECT_EQ(dump(a->hunks), QStringLiteral("@@\n |1|top\n+|2|more top"));
    EXPECT_EQ(dump(sub->hunks), QStringLiteral("@@\n-||nested\n+|1|nested changed"));
    // The marker about the missing newline is not a line of the file.
    EXPECT_EQ(dump(tail->hunks), QStringLiteral("@@\n-||no newline\n+|1|no newline, still"));
}

// In the diff each content line has its own sign in front, so the added "+++ another" reads "++++
// another" and a kept "--- looks like a header" starts with a space. The hard spot is the start of
// the second section: a hunk is already open there, and the section's own "---" line would pass
// for a removed line if the hunk were not ended first.
TEST(DiffParsing, SecondSectionOfAPathSkipsItsFileHeaders) {
    GitRepo repo;
    repo.write("a.txt", "--- looks like a header\n");
    repo.git({"add", "a.txt"});
    repo.write("a.txt", "--- looks like a header\n+++ another\n");

    const DiffFileList files = filesOf(snapshot(repo));
    ASSERT_EQ(files.size(), 1u);
    // Content lines that happen to start like headers stay; the real "---"/"+++" lines of both
    // sections never appear.
    EXPECT_EQ(dump(files[0].hunks), QStringLiteral("@@\n |1|--- looks like a header\n"
                                                   "+|2|+++ another\n"
                                                   "@@\n+|1|--- looks like a header"));
}

// Status lines put a name with a space in quotes, while the diff header writes it plainly; an
// accented name is by default written in quotes with octal escapes. Both spellings must lead to
// the same path for the section to be found.
TEST(DiffParsing, QuotedPathsFindTheirSections) {
    GitRepo repo;
    const QString spaced = QStringLiteral("a b.txt");
    const QString accented = QString::fromUtf8("r\xC3\xA9sum\xC3\xA9.txt");
    repo.write(spaced, "x\n");
    repo.write(accented, "y\n");
    repo.commitAll();
    repo.write(spaced, "x\nx2\n");
    repo.write(accented, "y\ny2\n");

    const Snapshot s = snapshot(repo);
    // The quoting is checked first, because without it in the status output the test would not
    // reach the unquoting at all.
    ASSERT_TRUE(s.lines.join('\n').contains(QLatin1String("\"a b.txt\"")));
    const DiffFileList files = filesOf(s);
    for (const QString& path : {spaced, accented}) {
        const DiffFile* f = find(files, path);
        ASSERT_NE(f, nullptr) << path.toStdString();
        EXPECT_EQ(f->additions, 1) << path.toStdString();
        EXPECT_EQ(f->hunks.size(), 1) << path.toStdString();
    }
}

}  // namespace
}  // namespace pellwyn::diff
