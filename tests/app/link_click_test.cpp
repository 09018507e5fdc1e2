// Links in the terminal: a click without a drag opens one once no second click follows; a double
// or triple click selects instead, and a drag that starts on a link selects. Hovering a link
// underlines it and shows a pointing hand; hyperlinks a program marks (OSC 8) behave the same and
// show their address, and only addresses that are safe to hand to the desktop open.
#include <QApplication>
#include <QStyleHints>
#include <QSysInfo>
#include <QTest>

#include <gtest/gtest.h>

#include "app/tab/tab_view.h"
#include "app/terminal_view.h"
#include "app_test_support.h"

namespace pellwyn {
namespace {

using test::waitFor;

class LinkFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString error = hosted.openOnFake(nullptr, nullptr, QSize(800, 500));
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        data = hosted.data.get();
        tab = hosted.tab;
        view = tab->view();
        ASSERT_TRUE(waitFor([&] { return data->terminal()->columns() != 80; }));
        tab->openUrl = [this](const QString& url) { opened << url; };
        data->handleChunk("\x1b[2J\x1b[H");
        // Row 0: a web link at columns 4..23; row 1: a marked hyperlink on "docs" (6..9).
        data->handleChunk("see https://example.com/abc and more\r\n");
        data->handleChunk(
            "read \x1b]8;;https://example.org/guide\x1b\\docs\x1b]8;;\x1b\\ here\r\n");
        QCoreApplication::processEvents();
    }
    // The centre of a cell on a screen row.
    QPoint cellCentre(int row, int column) const {
        const QSizeF cell = view->cellSize();
        return QPoint(int(TerminalView::kMargin + (column + 0.5) * cell.width()),
                      int(TerminalView::kMargin + (row + 0.5) * cell.height()));
    }
    // A click far from the links, so that the next click there starts a new series; then
    // nothing selected and nothing pending.
    void resetClicks() {
        click(cellCentre(8, 0), 1);
        ASSERT_TRUE(waitFor([&] { return !view->hasPendingTap(); }));
        data->selection()->clear();
        opened.clear();
    }
    int bufferLine(int row) const { return view->topBufferLine() + row; }
    // Clicks a number of times in quick succession at one place.
    void click(QPoint at, int times) {
        for (int i = 0; i < times; ++i) {
            QTest::mousePress(view, Qt::LeftButton, {}, at);
            QTest::mouseRelease(view, Qt::LeftButton, {}, at);
        }
    }

    test::HostedTab hosted;
    tab::TabSession* data = nullptr;
    tab::TabView* tab = nullptr;
    TerminalView* view = nullptr;
    QStringList opened;
};

TEST_F(LinkFixture, ASingleClickOpensOnceNoSecondClickFollows) {
    struct Case {
        const char* name;
        int row;
        int column;
        QStringList expected;
    };
    const Case cases[] = {
        {"web link", 0, 10, {"https://example.com/abc"}},
        {"marked hyperlink", 1, 7, {"https://example.org/guide"}},
        {"plain text", 0, 1, {}},
        {"beside the hyperlink", 1, 11, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        click(cellCentre(c.row, c.column), 1);
        if (c.expected.isEmpty()) {
            // Nothing to open: the tap finds no link.
            ASSERT_TRUE(waitFor([&] { return !view->hasPendingTap(); }));
            EXPECT_TRUE(opened.isEmpty());
        } else {
            EXPECT_TRUE(opened.isEmpty()) << "held back for the double-click interval";
            EXPECT_TRUE(view->hasPendingTap());
            ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); },
                                QApplication::styleHints()->mouseDoubleClickInterval() + 5000));
            EXPECT_EQ(opened, c.expected);
        }
        resetClicks();
    }
}

TEST_F(LinkFixture, DoubleTripleClicksAndDragsSelectAndOpenNothing) {
    struct Case {
        const char* name;
        int row;
        int column;
        int clicks;
    };
    const Case cases[] = {
        {"double click on a web link", 0, 10, 2},
        {"triple click on a web link", 0, 10, 3},
        {"double click on a hyperlink", 1, 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        click(cellCentre(c.row, c.column), c.clicks);
        EXPECT_FALSE(view->hasPendingTap()) << "the first click's open is called off";
        EXPECT_TRUE(!data->selection()->isEmpty());
        resetClicks();
    }

    // A drag that starts on the link selects from there.
    const QPoint from = cellCentre(0, 10);
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QTest::mouseMove(view, cellCentre(0, 20));
    QTest::mouseRelease(view, Qt::LeftButton, {}, cellCentre(0, 20));
    EXPECT_FALSE(view->hasPendingTap());
    EXPECT_TRUE(!data->selection()->isEmpty());

    // Pressed on the link and released elsewhere, with no move reported between.
    resetClicks();
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QTest::mouseRelease(view, Qt::LeftButton, {}, cellCentre(0, 30));
    EXPECT_FALSE(view->hasPendingTap());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(LinkFixture, HoveringALinkUnderlinesItWithAPointingHand) {
    struct Case {
        const char* name;
        int row;
        int column;
        bool link;
        int start, end;  // the cells underlined
        const char* tooltip;
    };
    const Case cases[] = {
        {"web link", 0, 10, true, 4, 27, ""},
        {"marked hyperlink", 1, 6, true, 5, 9, "https://example.org/guide"},
        {"plain text", 0, 1, false, 0, 0, ""},
        {"after the hyperlink", 1, 10, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseMove(view, cellCentre(c.row, c.column));
        ASSERT_TRUE(waitFor([&] { return view->hoveredLink().has_value() == c.link; }));
        if (c.link) {
            EXPECT_EQ(view->hoveredLink()->line, bufferLine(c.row));
            EXPECT_EQ(view->hoveredLink()->start, c.start);
            EXPECT_EQ(view->hoveredLink()->end, c.end);
            EXPECT_EQ(view->toolTip(), QString::fromUtf8(c.tooltip));
            EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);
        } else {
            EXPECT_EQ(view->cursor().shape(), Qt::IBeamCursor);
            EXPECT_TRUE(view->toolTip().isEmpty());
        }
    }
}

TEST(Hyperlinks, OnlyAddressesSafeToHandToTheDesktopOpen) {
    const QString host = QSysInfo::machineHostName();
    struct Case {
        QString uri;
        bool openable;
    };
    const Case cases[] = {
        {"https://example.org/a?b=1", true},
        {"http://example.org", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"mailto:someone@example.org", true},
        {"file:///etc/hostname", true},
        {"file://localhost/tmp/x", true},
        {"file://" + host + "/tmp/x", true},
        {"file://elsewhere.example/etc/passwd", false},
        {"ftp://example.org/file", false},
        {"javascript:alert(1)", false},
        {"ssh://example.org", false},
        {"https://", false},
        {"mailto:", false},
        {"relative/path", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tab::TabView::isOpenableHyperlink(c.uri), c.openable) << c.uri.toStdString();
}

TEST_F(LinkFixture, AMarkedHyperlinkToAnotherHostIsNotALink) {
    data->handleChunk(
        "\x1b]8;;file://elsewhere.example/etc/passwd\x1b\\remote\x1b]8;;\x1b\\\r\n"
        "\x1b]8;;javascript:alert(1)\x1b\\script\x1b]8;;\x1b\\\r\n");
    for (int row : {2, 3}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(tab->linkAt(bufferLine(row), 1), QString());
        QTest::mouseMove(view, cellCentre(row, 1));
        EXPECT_FALSE(view->hoveredLink().has_value());
    }
}

}  // namespace
}  // namespace pellwyn
