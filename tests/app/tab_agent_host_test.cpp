// The tab's side of the agent's host: panes through the window's operations, the directory the
// agent works in, messages on their own line, and a closed tab that shows and sends nothing.
#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/panes/pane_manager.h"
#include "app/tab/tab_agent_host.h"
#include "app/tab/tab_view.h"
#include "app_test_support.h"

namespace pellwyn {
namespace {

using tab::TabAgentHost;

// Builds a host on a tab with a fake shell and lets each test play the window by assigning
// openPane and closePane. The host sees assignments made after it was built, so both functions
// must outlive it; being declared last, it is destroyed first.
class TabAgentHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString error = hosted.openOnFake(nullptr, nullptr, QSize(640, 400));
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        data = hosted.data.get();
        host = std::make_unique<TabAgentHost>(data, hosted.tab->view(),
                                              TabAgentHost::WindowPanes{openPane, closePane});
    }
    QString screen() const { return test::screenText(*data->terminal()); }

    test::HostedTab hosted;
    // Not owned: points into hosted, and stays usable after dispose() for reading the screen.
    tab::TabSession* data = nullptr;
    std::function<panes::PaneOpenResult(const QString&, double, const QString&, const QString&,
                                        bool)>
        openPane;
    std::function<void(const QString&)> closePane;
    std::unique_ptr<TabAgentHost> host;
};

TEST_F(TabAgentHostTest, PanesOpenThroughTheWindowAndSayWhyNot) {
    struct Case {
        const char* label;
        std::optional<panes::PaneOpenResult> window;  // unset: the tab is in no window
        QString said;
    };
    const std::vector<Case> cases = {
        {"no window", std::nullopt, QStringLiteral("panes are not available here")},
        {"opened", panes::PaneOpenResult{QStringLiteral("pane-1"), QString()}, QString()},
        {"the launcher's error",
         panes::PaneOpenResult{QString(), QStringLiteral("no such program")},
         QStringLiteral("no such program")},
        {"failed without a reason", panes::PaneOpenResult{},
         QStringLiteral("the pane could not be opened")},
    };
    for (const Case& c : cases) {
        QStringList asked;
        // An empty function stands for a tab without a window. It is cleared every round so that
        // the previous case's answer cannot remain.
        openPane = nullptr;
        if (c.window)
            openPane = [&, result = *c.window](const QString& position, double size,
                                               const QString& command, const QString& label,
                                               bool minimized) {
                // Records the arguments as one string to show that they arrive unchanged and in
                // order. The flag true is written as 1, giving "bottom 0.3 top cpu 1".
                asked << QStringLiteral("%1 %2 %3 %4 %5")
                             .arg(position)
                             .arg(size)
                             .arg(command, label)
                             .arg(minimized);
                return result;
            };
        // An empty answer means success. When the window returns neither a pane nor an error, the
        // host supplies a general message, since an empty one would look like success.
        EXPECT_EQ(host->openPane(QStringLiteral("bottom"), 0.3, QStringLiteral("top"),
                                 QStringLiteral("cpu"), true),
                  c.said)
            << c.label;
        EXPECT_EQ(asked,
                  c.window ? QStringList{QStringLiteral("bottom 0.3 top cpu 1")} : QStringList())
            << c.label;
    }
}

TEST_F(TabAgentHostTest, TheDirectoryIsTheShellsOnceKnown) {
    // Until the shell's directory is known, the home directory stands in for it.
    EXPECT_EQ(host->workingDirectory(), QDir::homePath());
    data->setCwd(QStringLiteral("/srv/app"));
    EXPECT_EQ(host->workingDirectory(), QStringLiteral("/srv/app"));
}

TEST_F(TabAgentHostTest, AMessageStartsOnItsOwnLineOnce) {
    // The prompt leaves the cursor in the middle of a row, so the first message's leading line
    // break is needed and takes effect.
    data->handleChunk("$ ");
    host->writeToTerminal(QStringLiteral("\r\nfirst\r\n"));
    // The cursor stands at the start of an empty row: the next message's line break is not doubled.
    host->writeToTerminal(QStringLiteral("\r\nsecond"));
    EXPECT_TRUE(screen().contains(QStringLiteral("$\nfirst\nsecond"))) << screen().toStdString();
}

TEST_F(TabAgentHostTest, AClosedTabShowsAndSendsNothing) {
    int asked = 0;
    closePane = [&](const QString&) { ++asked; };
    openPane = [&](const QString&, double, const QString&, const QString&, bool) {
        ++asked;
        return panes::PaneOpenResult{QStringLiteral("pane-1"), QString()};
    };
    data->dispose();
    const QString before = screen();
    // The result is dropped on purpose: this call takes away what was sent to the shell so far, so
    // the one at the end sees only what the closed tab sends.
    hosted.fresh();
    host->writeToTerminal(QStringLiteral("\r\nlate answer"));
    host->writeToShell(QStringLiteral("rm -rf build\n"));
    host->putOnInputLine(QStringLiteral("make"));
    host->closePane(QStringLiteral("cpu"));
    // The answer is empty, as for an opened pane, so the agent gets no error. Only the untouched
    // counter shows that the window was not asked.
    EXPECT_EQ(host->openPane(QStringLiteral("right"), 0.5, QStringLiteral("top"),
                             QStringLiteral("cpu"), false),
              QString());
    EXPECT_EQ(screen(), before);
    EXPECT_TRUE(hosted.fresh().isEmpty());
    EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace pellwyn
