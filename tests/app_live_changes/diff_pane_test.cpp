// The live-changes pane over a watcher of a real repository: header badges, footer texts, the
// empty states, expanding rows, and the question asked before a revert.
#include "app/panels/diff_pane.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app_integration/integration_support.h"
#include "core/diff/diff_watcher.h"
#include "diff/git_repo.h"

namespace pellwyn::panels {
namespace {

using diff::DiffWatcher;
using diff::SafetyLevel;
using testsupport::EnvGuard;
using testsupport::GitRepo;
using testsupport::numberedLines;
using testsupport::waitFor;

// The spy is attached before refresh() so that a poll finishing during the call itself is still
// counted. The result is false when refresh() returns false or when no pollFinished arrives within
// 30 seconds, so callers wrap it in ASSERT_TRUE.
bool pollOnce(DiffWatcher& w) {
    QSignalSpy ended(&w, &DiffWatcher::pollFinished);
    if (!w.refresh()) return false;
    return waitFor([&] { return ended.count() > 0; }, 30000);
}

// A pane shown on its own, with what it asked to revert.
class PaneTest : public ::testing::Test {
  protected:
    // Can be called several times in one test: assigning the new pane destroys the previous one,
    // while closes and reverts carry on counting. The pane must be shown, because the tests ask
    // isVisible(), which is false for children of a hidden parent. The final checkWatcher() makes
    // the pane take in the watcher's present state without waiting.
    void open(DiffWatcher& w) {
        pane = std::make_unique<DiffPaneWidget>(
            &w, [this] { ++closes; }, [this](const QString& path) { reverts << path; });
        pane->resize(280, 600);
        pane->show();
        pane->checkWatcher();
    }
    // Badge texts that are shown, "safe flag block" order.
    QStringList shownBadges() const {
        QStringList out;
        for (SafetyLevel level : {SafetyLevel::Safe, SafetyLevel::Flag, SafetyLevel::Block}) {
            DiffBadge* b = pane->badge(level);
            if (b->isVisible()) out << diff::safetyLevelName(level) + QLatin1Char('=') + b->text();
        }
        return out;
    }
    // Gives -1 for a path that is not listed. The click helpers pass the result straight on and
    // then assert that the rectangle they got is not empty.
    int rowIndex(const QString& path) const {
        const auto& files = *pane->files();
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].path == path) return int(i);
        return -1;
    }
    // A failed ASSERT here leaves only this helper, not the calling test, so the test goes on
    // without the click having happened.
    void clickRow(const QString& path) {
        ChangedFilesView* list = pane->fileList();
        const QRect row = list->rowRect(rowIndex(path));
        ASSERT_FALSE(row.isEmpty()) << path.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(60, row.center().y()));
    }
    void clickUndo(const QString& path) {
        ChangedFilesView* list = pane->fileList();
        const QRect undo = list->undoRect(rowIndex(path));
        ASSERT_FALSE(undo.isEmpty()) << path.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, undo.center());
    }

    std::unique_ptr<DiffPaneWidget> pane;
    int closes = 0;
    QStringList reverts;
};

TEST_F(PaneTest, HeaderBadgesAndFooterFollowTheList) {
    GitRepo repo;
    repo.write("Makefile", "all:\n");
    repo.write("main.c", "int main;\n");
    repo.write("notes.txt", "a\nb\n");
    repo.commitAll();
    DiffWatcher w(repo.path());
    open(w);

    // One flagged file: the safe badge still shows its 0.
    repo.write("Makefile", "all:\n\techo\n");
    ASSERT_TRUE(pollOnce(w));
    pane->checkWatcher();
    EXPECT_EQ(pane->countLabel()->text(), "1 file changed");
    EXPECT_EQ(pane->totalsLabel()->text(), "+1 -0");
    // A zero count is treated differently by level: safe is shown as 0, while block stays hidden
    // until a file has that level.
    EXPECT_EQ(shownBadges(), (QStringList{"safe=0", "flag=1"}));
    EXPECT_TRUE(pane->footer()->isVisible());
    EXPECT_FALSE(pane->emptyTitle()->isVisible());

    repo.write("main.c", "int main(void);\n");
    repo.write("notes.txt", "a\n");
    repo.write(".env", "KEY=1\n");
    ASSERT_TRUE(pollOnce(w));
    pane->checkWatcher();
    EXPECT_EQ(pane->countLabel()->text(), "4 files changed");
    // Makefile gives +1 -0, main.c +1 -1 and notes.txt +0 -1, which makes +2 -2. The untracked
    // .env counts as a changed file but adds nothing to the line totals.
    EXPECT_EQ(pane->totalsLabel()->text(), "+2 -2");
    EXPECT_EQ(shownBadges(), (QStringList{"safe=2", "flag=1", "block=1"}));

    // The close mark hides the pane through the window.
    pane->closeButton()->click();
    EXPECT_EQ(closes, 1);
}

TEST_F(PaneTest, EmptyStatesNameTheDirectoryAndTheError) {
    GitRepo clean;
    DiffWatcher cleanWatcher(clean.path());
    // Here the poll comes before open(), so the pane starts with a finished result. The two cases
    // below open first and need another checkWatcher() after their poll.
    ASSERT_TRUE(pollOnce(cleanWatcher));
    open(cleanWatcher);
    EXPECT_EQ(pane->emptyTitle()->text(), "No changes");
    EXPECT_EQ(pane->emptyDirectory()->text(), clean.path());
    EXPECT_FALSE(pane->emptyError()->isVisible());
    EXPECT_FALSE(pane->footer()->isVisible());
    EXPECT_TRUE(shownBadges().isEmpty());

    QTemporaryDir plain;
    DiffWatcher plainWatcher(plain.path());
    open(plainWatcher);
    ASSERT_TRUE(pollOnce(plainWatcher));
    pane->checkWatcher();
    EXPECT_EQ(pane->emptyTitle()->text(), "Not a git repo");
    EXPECT_EQ(pane->emptyDirectory()->text(), plain.path());

    QTemporaryDir emptyBin;
    EnvGuard env;
    // With PATH naming an empty directory git cannot be found, so the poll fails although the
    // watched directory is a valid repository. This has to come after the earlier cases, which
    // need git to work.
    env.set("PATH", emptyBin.path().toUtf8());
    DiffWatcher failing(clean.path());
    open(failing);
    ASSERT_TRUE(pollOnce(failing));
    pane->checkWatcher();
    EXPECT_TRUE(pane->emptyError()->isVisible());
    EXPECT_EQ(pane->emptyError()->text(), failing.lastError().value_or(QString()));
}

TEST_F(PaneTest, RowsExpandOneAtATimeAndKeepTheirExpansionAcrossPolls) {
    GitRepo repo;
    repo.write("a.txt", numberedLines(3));
    repo.write("gone.txt", "bye\n");
    repo.commitAll();
    repo.write("a.txt", numberedLines(4));
    QFile::remove(repo.file("gone.txt"));
    repo.write("new.txt", "hello\n");
    DiffWatcher w(repo.path());
    ASSERT_TRUE(pollOnce(w));
    open(w);
    ChangedFilesView* list = pane->fileList();

    clickRow("a.txt");
    EXPECT_EQ(pane->expandedPath(), std::optional<QString>("a.txt"));
    ASSERT_NE(list->linesView(), nullptr);
    ASSERT_TRUE(list->linesView()->isVisible());
    // Three unchanged lines and the added fourth one make 4, so index 3 is the addition. The count
    // is asserted first because the next checks index into the lines.
    ASSERT_EQ(list->linesView()->lineCount(), 4);
    EXPECT_EQ(list->linesView()->line(3).text, "line 4");
    EXPECT_EQ(list->linesView()->line(3).type, QLatin1Char('+'));
    EXPECT_EQ(list->linesView()->blockHeight(), 4 * DiffLinesView::kLineHeight);

    // A new list from the watcher keeps the expanded path.
    ASSERT_TRUE(pollOnce(w));
    pane->checkWatcher();
    EXPECT_EQ(pane->expandedPath(), std::optional<QString>("a.txt"));
    EXPECT_TRUE(list->linesView()->isVisible());

    clickRow("new.txt");
    EXPECT_EQ(pane->expandedPath(), std::optional<QString>("new.txt"));
    EXPECT_FALSE(list->linesView()->isVisible());
    EXPECT_EQ(list->placeholderText(), "(new file)");
    // A deleted file shows its removed lines, unnumbered.
    clickRow("gone.txt");
    ASSERT_EQ(list->linesView()->lineCount(), 1);
    EXPECT_EQ(list->linesView()->line(0).type, QLatin1Char('-'));
    EXPECT_FALSE(list->linesView()->line(0).lineNumber);
    // A second click on the expanded row folds it, which clears both the path and the placeholder.
    clickRow("gone.txt");
    EXPECT_FALSE(pane->expandedPath());
    EXPECT_TRUE(list->placeholderText().isEmpty());
}

TEST_F(PaneTest, LongDiffBlockStopsAtItsHeightAndFilesBeyondTheLimitHaveNoDiff) {
    GitRepo repo;
    for (int i = 0; i < 101; ++i) repo.write(QStringLiteral("f%1.txt").arg(i), "a\n");
    repo.commitAll();
    for (int i = 0; i < 101; ++i) repo.write(QStringLiteral("f%1.txt").arg(i), numberedLines(200));
    // The deletion still counts as a change, so 101 paths are changed, one more than still get
    // diffs. The deleted file keeps its own placeholder even then.
    QFile::remove(repo.file("f1.txt"));
    DiffWatcher w(repo.path());
    ASSERT_TRUE(pollOnce(w));
    open(w);
    clickRow("f1.txt");
    EXPECT_EQ(pane->fileList()->placeholderText(), "(deleted)");
    clickRow("f0.txt");
    EXPECT_EQ(pane->fileList()->placeholderText(), "(no diff available)");

    repo.git({"checkout", "--", "f100.txt"});  // 100 changed paths: diffs again
    ASSERT_TRUE(pollOnce(w));
    pane->checkWatcher();
    DiffLinesView* lines = pane->fileList()->linesView();
    // f0.txt is still expanded from the click above, so the new list fills its row without another
    // click. Its one committed line is removed and 200 are added, giving 201.
    EXPECT_EQ(lines->lineCount(), 201);
    EXPECT_EQ(lines->blockHeight(), DiffLinesView::kMaxHeight);
    EXPECT_EQ(lines->height(), DiffLinesView::kMaxHeight);
}

TEST_F(PaneTest, RevertAsksFirstAndOnlyRevertGoesAhead) {
    GitRepo repo;
    repo.write("a b.txt", "one\n");
    repo.commitAll();
    repo.write("a b.txt", "two\n");
    DiffWatcher w(repo.path());
    ASSERT_TRUE(pollOnce(w));
    open(w);

    clickUndo("a b.txt");
    // The arrow does not toggle the row.
    EXPECT_FALSE(pane->expandedPath());
    // The question does not block: clickUndo() has returned while the box is still open, which
    // lets the test inspect it and press its buttons.
    QMessageBox* box = pane->openQuestion();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Revert a b.txt? Its uncommitted changes will be lost.");
    QStringList buttons;
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    // Button order differs between platforms, so the texts are sorted before comparing, and the
    // clicks below find their button by text.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Cancel", "Revert"}));
    EXPECT_EQ(box->defaultButton()->text(), "Cancel");
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Cancel") b->click();
    EXPECT_TRUE(reverts.isEmpty());

    clickUndo("a b.txt");
    box = pane->openQuestion();
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Revert") b->click();
    // Exactly one entry shows that the cancelled question added nothing. The path arrives with its
    // space intact and unquoted.
    EXPECT_EQ(reverts, QStringList{"a b.txt"});
}

}  // namespace
}  // namespace pellwyn::panels
