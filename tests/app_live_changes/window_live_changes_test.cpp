// The window's side of live changes: showing the pane starts a watcher for the active tab's work
// tree, directory changes replace it, hiding stops it, and a confirmed revert restores the file.
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/chrome/main_area.h"
#include "app/panels/diff_pane.h"
#include "app/terminal_view.h"
#include "app_integration/integration_support.h"
#include "core/diff/diff_watcher.h"
#include "diff/git_repo.h"

namespace pellwyn {
namespace {

using diff::DiffWatcher;
using panels::DiffPaneWidget;
using testsupport::GitRepo;

class WindowLiveChanges : public itest::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The tab's shell starts in the test's directory, which must lie outside any work tree.
        ASSERT_TRUE(QDir::setCurrent(path("home")));
    }
    void TearDown() override { QDir::setCurrent(_oldCurrent); }

    // Makes the active tab report `directory` as a prompt would.
    static void promptIn(ShellWindow& w, const QString& directory) {
        tab::TabSession* t = w.tab(w.activeTab());
        t->handleChunk(("\r\nuser@host " + directory + " $ ").toStdString());
    }
    static DiffPaneWidget* pane(ShellWindow& w) {
        return qobject_cast<DiffPaneWidget*>(w.mainArea()->diffPane());
    }
    static bool watching(ShellWindow& w, const QString& directory) {
        return w.diffWatcher() && w.diffWatcher()->directory() == directory && pane(w) &&
               pane(w)->watcher() == w.diffWatcher();
    }

  private:
    QString _oldCurrent = QDir::currentPath();
};

TEST_F(WindowLiveChanges, PaneWatchesTheTrackedWorkTreeAndRevertsAfterConfirming) {
    GitRepo repo;
    repo.write("sub/x.txt", "committed\n");
    repo.commitAll();
    repo.write("sub/x.txt", "changed\n");
    const QString top = QDir(repo.path()).canonicalPath();

    auto w = openWindow();
    promptIn(*w, repo.file("sub"));
    ASSERT_EQ(w->currentCwd(), repo.file("sub"));
    EXPECT_FALSE(w->diffWatcher());

    // The shell's own directory is outside any repository; the tracked one is inside.
    w->toggleDiffPane();
    EXPECT_TRUE(w->showDiffPane());
    ASSERT_TRUE(itest::waitFor([&] { return watching(*w, top); }, 20000));
    DiffPaneWidget* p = pane(*w);
    EXPECT_EQ(p->width(), 280);
    ASSERT_TRUE(itest::waitFor([&] { return p->files()->size() == 1; }, 20000));
    EXPECT_EQ(p->files()->front().path, "sub/x.txt");

    // Clicking a row unfolds it and leaves the keyboard with the terminal.
    TerminalView* view = w->tabView(0)->view();
    ASSERT_TRUE(itest::waitFor([&] { return view->hasFocus(); }));
    QTest::mouseClick(p->fileList()->viewport(), Qt::LeftButton, {},
                      p->fileList()->rowRect(0).center());
    EXPECT_EQ(p->expandedPath(), std::optional<QString>("sub/x.txt"));
    ASSERT_TRUE(itest::waitFor([&] { return view->hasFocus(); }));

    // Reverting from the pane, with the shell in a subdirectory: paths are relative to the top.
    p->requestRevert("sub/x.txt");
    QMessageBox* box = p->openQuestion();
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Revert") b->click();
    ASSERT_TRUE(itest::waitFor([&] { return repo.read("sub/x.txt") == "committed\n"; }, 20000));
    ASSERT_TRUE(itest::waitFor([&] { return p->files()->empty(); }, 20000));

    // Hiding stops the watcher and removes the pane.
    QPointer<DiffWatcher> old = w->diffWatcher();
    w->toggleDiffPane();
    EXPECT_FALSE(w->showDiffPane());
    EXPECT_FALSE(w->diffWatcher());
    EXPECT_TRUE(!old || old->isStopped());
    EXPECT_EQ(w->mainArea()->diffPane(), nullptr);
}

// Files git cannot restore (untracked, or only added to the index) go to the trash; a revert
// that fails says so in the pane, in one red line.
TEST_F(WindowLiveChanges, NewFilesGoToTheTrashAndAFailedRevertShowsOneRedLine) {
    GitRepo repo;
    repo.write("kept.txt", "committed\n");
    repo.commitAll();
    repo.write("staged.txt", "new\n");
    repo.git({"add", "staged.txt"});
    repo.write("untracked.txt", "new\n");
    const QString top = QDir(repo.path()).canonicalPath();

    auto w = openWindow();
    promptIn(*w, repo.path());
    w->toggleDiffPane();
    ASSERT_TRUE(itest::waitFor([&] { return watching(*w, top); }, 20000));
    DiffPaneWidget* p = pane(*w);
    ASSERT_TRUE(itest::waitFor([&] { return p->files()->size() == 2; }, 20000));

    const QString trash = sandbox.dataHome() + QStringLiteral("/Trash/files/");
    for (const QString& name : {QStringLiteral("staged.txt"), QStringLiteral("untracked.txt")}) {
        SCOPED_TRACE(name.toStdString());
        p->requestRevert(name);
        QMessageBox* box = p->openQuestion();
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Revert") b->click();
        ASSERT_TRUE(itest::waitFor([&] { return !QFile::exists(repo.file(name)); }, 20000));
        EXPECT_EQ(w->deleteQuestion(), nullptr) << "a trash is at hand: nothing to ask";
        QFile trashed(trash + name);
        ASSERT_TRUE(trashed.open(QIODevice::ReadOnly)) << "in the trash, not gone for good";
        EXPECT_EQ(trashed.readAll(), "new\n");
        EXPECT_TRUE(p->revertError()->isHidden());
    }
    EXPECT_EQ(repo.git({"status", "--porcelain"}), QByteArray());
    ASSERT_TRUE(itest::waitFor([&] { return p->files()->empty(); }, 20000));

    // Nothing to revert any more: said in one red line, and the file stays as it is.
    p->requestRevert(QStringLiteral("kept.txt"));
    for (QAbstractButton* b : p->openQuestion()->buttons())
        if (b->text() == "Revert") b->click();
    ASSERT_TRUE(itest::waitFor([&] { return p->revertError()->isVisible(); }, 20000));
    EXPECT_TRUE(p->revertError()->text().contains("no uncommitted changes"))
        << p->revertError()->text().toStdString();
    EXPECT_FALSE(p->revertError()->text().contains('\n'));
    EXPECT_EQ(repo.read("kept.txt"), "committed\n");
}

// Without a trash, removing a new file for good is asked first; Cancel keeps it.
TEST_F(WindowLiveChanges, WithoutATrashANewFileIsDeletedOnlyAfterAsking) {
    GitRepo repo;
    repo.write("kept.txt", "committed\n");
    repo.commitAll();
    repo.write("a.txt", "new\n");
    repo.write("b.txt", "new\n");
    const QString top = QDir(repo.path()).canonicalPath();
    options.moveToTrash = [](const QString&) { return false; };

    auto w = openWindow();
    promptIn(*w, repo.path());
    w->toggleDiffPane();
    ASSERT_TRUE(itest::waitFor([&] { return watching(*w, top); }, 20000));
    DiffPaneWidget* p = pane(*w);
    ASSERT_TRUE(itest::waitFor([&] { return p->files()->size() == 2; }, 20000));

    struct Case {
        const char* file;
        const char* answer;
        bool kept;
    };
    for (const Case& c : {Case{"a.txt", "Cancel", true}, Case{"b.txt", "Delete", false}}) {
        SCOPED_TRACE(c.file);
        p->requestRevert(QString::fromUtf8(c.file));
        for (QAbstractButton* b : p->openQuestion()->buttons())
            if (b->text() == "Revert") b->click();
        ASSERT_TRUE(itest::waitFor([&] { return w->deleteQuestion() != nullptr; }, 20000));
        QMessageBox* ask = w->deleteQuestion();
        EXPECT_EQ(ask->text(), QStringLiteral("Delete %1?").arg(c.file));
        EXPECT_EQ(ask->defaultButton(), ask->button(QMessageBox::Cancel));
        EXPECT_TRUE(QFile::exists(repo.file(c.file))) << "nothing is deleted before the answer";
        for (QAbstractButton* b : ask->buttons())
            if (b->text().remove('&') == c.answer) b->click();
        ASSERT_TRUE(itest::waitFor([&] { return w->deleteQuestion() == nullptr; }));
        EXPECT_EQ(QFile::exists(repo.file(c.file)), c.kept);
    }
}

TEST_F(WindowLiveChanges, NewDirectoryGetsANewWatcherAndPane) {
    GitRepo first;
    GitRepo second;
    auto w = openWindow();
    promptIn(*w, first.path());
    w->toggleDiffPane();
    const QString firstTop = QDir(first.path()).canonicalPath();
    ASSERT_TRUE(itest::waitFor([&] { return watching(*w, firstTop); }, 20000));
    QPointer<DiffWatcher> before = w->diffWatcher();
    QPointer<DiffPaneWidget> beforePane = pane(*w);

    promptIn(*w, second.path());
    const QString secondTop = QDir(second.path()).canonicalPath();
    ASSERT_TRUE(itest::waitFor([&] { return watching(*w, secondTop); }, 20000));
    EXPECT_TRUE(!before || before->isStopped());
    EXPECT_NE(pane(*w), beforePane.data());
}

TEST_F(WindowLiveChanges, WithoutAWorkTreeTheFirstCandidateIsWatched) {
    auto w = openWindow();
    w->toggleDiffPane();
    // The shell's directory (or, without lsof, the window's) is the home directory here.
    ASSERT_TRUE(itest::waitFor([&] { return watching(*w, path("home")); }, 20000));
    DiffWatcher* watcher = w->diffWatcher();
    ASSERT_TRUE(itest::waitFor([&] { return !watcher->isPolling(); }, 20000));
    EXPECT_FALSE(watcher->isGitRepo());
    pane(*w)->checkWatcher();
    EXPECT_EQ(pane(*w)->emptyTitle()->text(), "Not a git repo");
}

}  // namespace
}  // namespace pellwyn
