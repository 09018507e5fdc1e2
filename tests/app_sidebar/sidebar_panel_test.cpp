// The sidebar panel over real directories: the spinner until the first refresh, one refresh at a
// time, directory changes, clicks typing commands; and the window's side: placed at the left,
// toggled, following the active tab's directory.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <gtest/gtest.h>

#include "app/chrome/loading_view.h"
#include "app/chrome/main_area.h"
#include "app/panels/sidebar_panel.h"
#include "app/terminal_view.h"
#include "app_integration/integration_support.h"
#include "core/text/shell_word.h"
#include "diff/git_repo.h"

namespace pellwyn {
namespace {

using panels::SidebarPanel;
using panels::SidebarRow;
using panels::SidebarRowKind;
using testsupport::GitRepo;

// The first row with this label (of this kind, when given).
int rowIndex(const SidebarPanel& panel, const QString& label,
             std::optional<SidebarRowKind> kind = std::nullopt) {
    const auto& rows = panel.list()->rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].label == label && (!kind || rows[i].kind == *kind)) return int(i);
    return -1;
}

void clickRow(SidebarPanel& panel, int index) {
    ASSERT_GE(index, 0);
    panel.list()->scrollToRow(index);
    QTest::mouseClick(panel.list()->viewport(), Qt::LeftButton, {},
                      panel.list()->rowRect(index).center());
}

class SidebarPanelTest : public ::testing::Test {
  protected:
    std::unique_ptr<SidebarPanel> makePanel(const QString& cwd) {
        auto panel = std::make_unique<SidebarPanel>([this](const QString& c) { typed << c; });
        panel->resize(SidebarPanel::kWidth, 600);
        panel->setCwd(cwd);
        return panel;
    }
    testsupport::Sandbox sandbox;
    QStringList typed;
};

TEST_F(SidebarPanelTest, ShowsTheProjectAndTypesWhatIsClicked) {
    GitRepo repo;
    repo.write("package.json", R"({"scripts": {"build:prod": "x"}})");
    repo.write("docker-compose.yml", "services:\n  web:\n");
    repo.write("my dir/keep", "");
    repo.write("a;b$c", "");
    repo.commitAll();
    repo.write("package.json", R"({"scripts": {"build:prod": "y"}})");
    repo.write("tool", "#!/bin/sh\n");
    QFile::setPermissions(repo.file("tool"), QFile::ReadOwner | QFile::ExeOwner);

    auto panel = makePanel(repo.path());
    EXPECT_EQ(panel->titleLabel()->text(), QDir(repo.path()).dirName());
    panel->show();
    // Until the first refresh ends: the spinner and nothing else.
    EXPECT_TRUE(panel->isLoading());
    EXPECT_TRUE(panel->spinner()->isVisible());
    EXPECT_FALSE(panel->list()->isVisible());
    ASSERT_TRUE(itest::waitFor([&] { return panel->refreshCount() == 1; }, 30000));
    EXPECT_FALSE(panel->isLoading());
    EXPECT_FALSE(panel->spinner()->isVisible());
    EXPECT_TRUE(panel->list()->isVisible());
    ASSERT_TRUE(panel->info().has_value());
    EXPECT_TRUE(panel->info()->branch.has_value());
    EXPECT_EQ(panel->info()->gitStatus, QStringList({" M package.json", "?? tool"}));

    // Rows that only inform do nothing; commands and entries type their command.
    clickRow(*panel, rowIndex(*panel, *panel->info()->branch));
    clickRow(*panel, rowIndex(*panel, "web"));
    clickRow(*panel, rowIndex(*panel, "package.json", SidebarRowKind::Info));  // its status line
    EXPECT_TRUE(typed.isEmpty()) << typed.join('|').toStdString();
    clickRow(*panel, rowIndex(*panel, "npm run build:prod"));
    clickRow(*panel, rowIndex(*panel, ".."));
    clickRow(*panel, rowIndex(*panel, "my dir"));
    clickRow(*panel, rowIndex(*panel, "a;b$c"));
    clickRow(*panel, rowIndex(*panel, "tool", SidebarRowKind::File));
    EXPECT_EQ(typed, QStringList({"npm run build:prod", "cd ..", "cd '" + repo.path() + "/my dir'",
                                  "cat 'a;b$c'", "'./tool'"}));
}

TEST_F(SidebarPanelTest, OneRefreshAtATime) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto panel = makePanel(dir.path());
    panel->show();
    ASSERT_TRUE(panel->isRefreshing());
    panel->refresh();
    panel->refresh();
    ASSERT_TRUE(itest::waitFor([&] { return !panel->isRefreshing(); }, 30000));
    EXPECT_EQ(panel->refreshCount(), 1);
}

// A change of directory while a refresh runs: the older result is dropped and the new directory
// is refreshed once that one has ended.
TEST_F(SidebarPanelTest, FollowsADirectoryChangedDuringARefresh) {
    QTemporaryDir first;
    QTemporaryDir second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    QFile(second.filePath("marker")).open(QIODevice::WriteOnly);
    auto panel = makePanel(first.path());
    panel->show();
    ASSERT_TRUE(panel->isRefreshing());
    panel->setCwd(second.path());
    EXPECT_EQ(panel->titleLabel()->text(), QDir(second.path()).dirName());
    ASSERT_TRUE(
        itest::waitFor([&] { return panel->refreshCount() > 0 && !panel->isRefreshing(); }, 30000));
    EXPECT_EQ(panel->refreshCount(), 1);
    EXPECT_EQ(panel->shownDirectory(), second.path());
    EXPECT_GE(rowIndex(*panel, "marker"), 0);

    // Later changes keep the old content on screen until the new one is ready.
    panel->setCwd(first.path());
    EXPECT_FALSE(panel->isLoading());
    EXPECT_GE(rowIndex(*panel, "marker"), 0);
    ASSERT_TRUE(itest::waitFor([&] { return panel->shownDirectory() == first.path(); }, 30000));
    EXPECT_EQ(rowIndex(*panel, "marker"), -1);
}

// While hidden the panel does not refresh; shown again it refreshes at once, keeping its last
// content until then.
TEST_F(SidebarPanelTest, RefreshesWhenShownAgain) {
    QTemporaryDir first;
    QTemporaryDir second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    QFile(second.filePath("marker")).open(QIODevice::WriteOnly);
    auto panel = makePanel(first.path());
    panel->show();
    ASSERT_TRUE(itest::waitFor([&] { return panel->refreshCount() == 1; }, 30000));
    panel->hide();
    panel->setCwd(second.path());
    EXPECT_FALSE(panel->isRefreshing());
    panel->show();
    EXPECT_TRUE(panel->isRefreshing());
    EXPECT_FALSE(panel->isLoading());
    EXPECT_EQ(panel->shownDirectory(), first.path());
    ASSERT_TRUE(itest::waitFor([&] { return panel->shownDirectory() == second.path(); }, 30000));
    EXPECT_GE(rowIndex(*panel, "marker"), 0);
}

TEST_F(SidebarPanelTest, MissingDirectoryKeepsTheSpinner) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto panel = makePanel(dir.filePath("gone"));
    panel->show();
    ASSERT_TRUE(itest::waitFor([&] { return !panel->isRefreshing(); }, 30000));
    EXPECT_TRUE(panel->isLoading());
    EXPECT_TRUE(panel->spinner()->isVisible());
    EXPECT_EQ(panel->refreshCount(), 0);
}

TEST_F(SidebarPanelTest, ListsTheFirstHundredEntriesAndCountsTheRest) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int i = 0; i < 101; ++i)
        QFile(dir.filePath(QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'))))
            .open(QIODevice::WriteOnly);
    auto panel = makePanel(dir.path());
    panel->show();
    ASSERT_TRUE(itest::waitFor([&] { return panel->refreshCount() == 1; }, 30000));
    const auto& rows = panel->list()->rows();
    EXPECT_EQ(rows.back().label, "+1 more");
    EXPECT_EQ(rows[rows.size() - 2].label, "f099");
    // The list scrolls: the last row can be brought into view and hit.
    clickRow(*panel, rowIndex(*panel, "f099"));
    EXPECT_EQ(typed, QStringList({"cat 'f099'"}));
}

TEST_F(SidebarPanelTest, RootTitle) {
    auto panel = makePanel(QStringLiteral("/"));
    EXPECT_EQ(panel->titleLabel()->text(), "/");
}

// --- the window's side

class WindowSidebar : public itest::WindowTest {};

TEST_F(WindowSidebar, ShownAtTheLeftAndToggled) {
    auto w = openWindow();
    SidebarPanel* panel = w->sidebarPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(w->mainArea()->sidebar(), panel);
    ASSERT_TRUE(itest::waitFor([&] { return panel->isVisible(); }));
    EXPECT_EQ(panel->width(), SidebarPanel::kWidth);
    EXPECT_EQ(panel->mapTo(w->mainArea(), QPoint(0, 0)).x(), 0);
    EXPECT_EQ(panel->cwd(), w->currentCwd());
    ASSERT_TRUE(itest::waitFor([&] { return panel->shownDirectory() == w->currentCwd(); }, 30000));

    w->toggleSidebar();
    EXPECT_FALSE(w->showSidebar());
    EXPECT_FALSE(panel->isVisible());
    w->toggleSidebar();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(w->sidebarPanel(), panel);  // kept while hidden
}

TEST_F(WindowSidebar, ClickingADirectoryChangesTheTabAndTheSidebarFollows) {
    env.set("SHELL", "bash");
    options.tab.firstPollMs = 50;
    options.tab.pollPeriodMs = 100;
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString dir = QDir(work.path()).canonicalPath();
    ASSERT_TRUE(QDir(dir).mkpath("with space"));
    auto w = openWindow();
    SidebarPanel* panel = w->sidebarPanel();
    w->runInActiveTab(QStringLiteral("cd ") + pellwyn::text::quoteShellWord(dir));
    ASSERT_TRUE(itest::waitFor([&] { return panel->shownDirectory() == dir; }, 30000))
        << w->currentCwd().toStdString();

    // The click types the command and leaves the keyboard with the terminal.
    TerminalView* view = w->tabView(0)->view();
    ASSERT_TRUE(itest::waitFor([&] { return view->hasFocus(); }));
    clickRow(*panel, rowIndex(*panel, "with space"));
    const QString target = dir + "/with space";
    ASSERT_TRUE(itest::waitFor([&] { return w->currentCwd() == target; }, 30000))
        << w->currentCwd().toStdString();
    ASSERT_TRUE(itest::waitFor([&] { return panel->shownDirectory() == target; }, 30000));
    EXPECT_EQ(panel->titleLabel()->text(), "with space");
    EXPECT_TRUE(itest::waitFor([&] { return view->hasFocus(); }));
}

// Before the first tab exists there is nowhere to type: a click changes nothing.
TEST_F(WindowSidebar, NothingTypedWithoutATab) {
    ShellWindow w(options);
    ASSERT_EQ(w.tabCount(), 0);
    w.sidebarPanel()->list()->onCommand(QStringLiteral("cd .."));
    EXPECT_EQ(w.tabCount(), 0);
}

}  // namespace
}  // namespace pellwyn
