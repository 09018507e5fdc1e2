// The ghost-text strip end to end: a real bash in the window, a command it ran stored by the
// capture, then offered when the start of it is typed again, and typed in full with Tab.
#include <QTest>

#include <gtest/gtest.h>

#include "app/tab/ghost_text.h"
#include "app/terminal_view.h"
#include "core/ghost/ghost_text_state.h"
#include "integration_support.h"

namespace pellwyn::itest {
namespace {

class GhostWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        const QString wrapper = path(QStringLiteral("bash-with-prompt"));
        ASSERT_TRUE(writeFile(wrapper,
                              "#!/bin/sh\n"
                              "PS1='tester@box $ '\n"
                              "HISTFILE=/dev/null\n"
                              "export PS1 HISTFILE\n"
                              "exec bash --norc --noprofile -i\n",
                              true));
        env.set("SHELL", wrapper.toUtf8());
    }
};

TEST_F(GhostWindowTest, StoredCommandIsOfferedAfterAPauseAndTabTypesIt) {
    auto w = openWindow();
    tab::TabView* tab = w->tabView(0);
    tab::GhostTextOverlay* strip = tab->ghostText();
    ASSERT_NE(strip, nullptr);
    store::BufferStore& s = *w->bufferStore();
    ASSERT_TRUE(waitFor([&] {
        return tab->getCurrentLine().isEmpty() && w->tab(0)->terminal()->cursorColumn() > 0;
    }));

    // bash runs the command; the capture stores it at the next prompt.
    QTest::keyClicks(tab->view(), QStringLiteral("echo ghost-marker-one"));
    ASSERT_TRUE(waitFor([&] { return tab->getCurrentLine() == "echo ghost-marker-one"; }));
    QTest::keyClick(tab->view(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] {
        for (const auto& r : search(s, QStringLiteral("marker")))
            if (r.command == QStringLiteral("echo ghost-marker-one")) return true;
        return false;
    }));
    EXPECT_FALSE(strip->hasSuggestion());

    // Typing its start and pausing offers the rest.
    QTest::keyClicks(tab->view(), QStringLiteral("echo ghost"));
    ASSERT_TRUE(waitFor([&] { return strip->hasSuggestion(); }))
        << tab->getCurrentLine().toStdString();
    EXPECT_EQ(*strip->state()->suggestion(), QStringLiteral("-marker-one"));
    EXPECT_EQ(strip->state()->currentInput(), QStringLiteral("echo ghost"));
    EXPECT_TRUE(strip->isVisible());

    // Tab types it; bash echoes the whole command on the line.
    QTest::keyClick(tab->view(), Qt::Key_Tab);
    ASSERT_TRUE(waitFor([&] { return tab->getCurrentLine() == "echo ghost-marker-one"; }))
        << tab->getCurrentLine().toStdString();
    EXPECT_FALSE(strip->hasSuggestion());
    // Enter runs it: the output line shows bash received exactly that command.
    QTest::keyClick(tab->view(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] {
        int count = 0;
        for (const auto& r : search(s, QStringLiteral("marker")))
            if (r.command == QStringLiteral("echo ghost-marker-one")) ++count;
        return count == 2;
    }));
}

}  // namespace
}  // namespace pellwyn::itest
