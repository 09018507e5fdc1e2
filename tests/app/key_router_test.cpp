// The key router: each press is decided once (at the ShortcutOverride Qt sends first) and carried
// out once (at the KeyPress); and the terminal's mouse and focus reports, which are not input.
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/tab/key_router.h"
#include "app/tab/tab_view.h"
#include "app/terminal_session.h"
#include "app/terminal_view.h"
#include "app_test_support.h"

namespace pellwyn {
namespace {

using chrome::kCommandModifier;
using chrome::kControlModifier;
using tab::KeyDecision;
using tab::KeyPress;
using tab::KeyRoute;
using tab::KeyRouter;
using test::waitFor;

// A chain of three steps, as a tab has them: "agent" takes E, "binding" takes Ctrl+T, "shell"
// takes every key that types text. Each counts its runs and what it carried out.
class CountingChain {
  public:
    std::map<std::string, int> runs;
    std::vector<std::string> acted;

    CountingChain() {
        router.setSteps(
            {
                step(
                    "agent", [](const KeyPress& k) { return k.key == Qt::Key_E; },
                    KeyRoute::TabHandler),
                step(
                    "binding",
                    [](const KeyPress& k) {
                        return k.key == Qt::Key_T && k.mods == Qt::ControlModifier;
                    },
                    KeyRoute::TabHandler),
                step(
                    "shell", [](const KeyPress& k) { return !k.event->text().isEmpty(); },
                    KeyRoute::Character),
            },
            step(
                "release", [](const KeyPress& k) { return k.release; }, KeyRoute::Encoder));
    }

    KeyRouter router;

  private:
    KeyRouter::Step step(std::string name, std::function<bool(const KeyPress&)> wants,
                         KeyRoute route) {
        return [this, name, wants, route](const KeyPress& k) -> std::optional<KeyDecision> {
            ++runs[name];
            if (!wants(k)) return std::nullopt;
            return KeyDecision{route, [this, name] { acted.push_back(name); }};
        };
    }
};

struct PressCase {
    const char* label;
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
    KeyRoute route;
    std::map<std::string, int> runs;  // per step, for the override and the press together
    std::vector<std::string> acted;
};

TEST(KeyRouterTest, EachPressIsDecidedOnceAndCarriedOutOnce) {
    const std::vector<PressCase> cases = {
        {"the first step's key",
         Qt::Key_E,
         {},
         "e",
         KeyRoute::TabHandler,
         {{"agent", 1}},
         {"agent"}},
        {"a binding",
         Qt::Key_T,
         Qt::ControlModifier,
         "\x14",
         KeyRoute::TabHandler,
         {{"agent", 1}, {"binding", 1}},
         {"binding"}},
        {"a character",
         Qt::Key_X,
         {},
         "x",
         KeyRoute::Character,
         {{"agent", 1}, {"binding", 1}, {"shell", 1}},
         {"shell"}},
        {"a key nobody takes",
         Qt::Key_Shift,
         Qt::ShiftModifier,
         "",
         KeyRoute::NotHandled,
         {{"agent", 1}, {"binding", 1}, {"shell", 1}},
         {}},
    };
    for (const PressCase& c : cases) {
        CountingChain chain;
        // As Qt delivers a press: the ShortcutOverride asks, then the KeyPress with the same
        // fields.
        QKeyEvent ask(QEvent::ShortcutOverride, c.key, c.mods, QString::fromUtf8(c.text));
        EXPECT_EQ(chain.router.route(&ask, true), c.route) << c.label;
        EXPECT_TRUE(chain.acted.empty()) << c.label << ": acted before the press";
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods, QString::fromUtf8(c.text));
        EXPECT_EQ(chain.router.route(&press), c.route) << c.label;
        EXPECT_EQ(chain.runs, c.runs) << c.label;
        EXPECT_EQ(chain.acted, c.acted) << c.label;
    }
}

TEST(KeyRouterTest, APressIsDecidedAfreshUnlessItIsTheOneThatAsked) {
    struct Case {
        const char* label;
        bool ask;            // a ShortcutOverride came first
        int askedKey;        // the key it asked about
        quint64 askedStamp;  // and its time stamp (the press has 7)
        int shellRuns;       // the "shell" step's runs in all
    };
    const std::vector<Case> cases = {
        {"asked first: decided once", true, Qt::Key_X, 7, 1},
        {"no ShortcutOverride: decided at the press", false, Qt::Key_X, 7, 1},
        {"another key asked (its shortcut took it)", true, Qt::Key_Y, 7, 2},
        {"the same key asked at another time", true, Qt::Key_X, 3, 2},
    };
    for (const Case& c : cases) {
        CountingChain chain;
        if (c.ask) {
            QKeyEvent ask(QEvent::ShortcutOverride, c.askedKey, {},
                          c.askedKey == Qt::Key_X ? QStringLiteral("x") : QStringLiteral("y"));
            ask.setTimestamp(c.askedStamp);
            chain.router.route(&ask, true);
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, {}, QStringLiteral("x"));
        press.setTimestamp(7);
        EXPECT_EQ(chain.router.route(&press), KeyRoute::Character) << c.label;
        EXPECT_EQ(chain.runs["shell"], c.shellRuns) << c.label;
        EXPECT_EQ(chain.acted, std::vector<std::string>{"shell"}) << c.label << ": acted once";
        // What was asked is used up: the next press of the same key is decided on its own.
        QKeyEvent again(QEvent::KeyPress, Qt::Key_X, {}, QStringLiteral("x"));
        again.setTimestamp(7);
        chain.router.route(&again);
        EXPECT_EQ(chain.runs["shell"], c.shellRuns + 1) << c.label;
    }
}

// Qt may ask about a second press before it delivers the first: a decision is carried out only
// where its press follows it, so the second press sees what the first one did.
TEST(KeyRouterTest, APressAskedAboutAheadIsDecidedWhenItComes) {
    bool offer = true;  // a proposal that Enter accepts and E edits, while it stands
    std::vector<std::string> acted;
    KeyRouter router;
    router.setSteps(
        {
            [&](const KeyPress& k) -> std::optional<KeyDecision> {
                if (!offer || (k.key != Qt::Key_Return && k.key != Qt::Key_E)) return std::nullopt;
                const std::string what = k.key == Qt::Key_E ? "edit" : "accept";
                return KeyDecision{KeyRoute::TabHandler, [&, what] {
                                       acted.push_back(what);
                                       offer = false;
                                   }};
            },
            [&](const KeyPress& k) -> std::optional<KeyDecision> {
                const std::string text = k.event->text().toStdString();
                return KeyDecision{KeyRoute::Character, [&, text] { acted.push_back(text); }};
            },
        },
        {});
    QKeyEvent askEnter(QEvent::ShortcutOverride, Qt::Key_Return, {}, QStringLiteral("\r"));
    QKeyEvent askE(QEvent::ShortcutOverride, Qt::Key_E, {}, QStringLiteral("e"));
    EXPECT_EQ(router.route(&askEnter, true), KeyRoute::TabHandler);
    EXPECT_EQ(router.route(&askE, true), KeyRoute::TabHandler);  // while the offer stands
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, {}, QStringLiteral("\r"));
    QKeyEvent e(QEvent::KeyPress, Qt::Key_E, {}, QStringLiteral("e"));
    EXPECT_EQ(router.route(&enter), KeyRoute::TabHandler);
    EXPECT_EQ(router.route(&e), KeyRoute::Character);  // the offer has gone: E types
    EXPECT_EQ(acted, (std::vector<std::string>{"accept", "e"}));
}

TEST(KeyRouterTest, DryRunsAndReleasesTakeTheirOwnWay) {
    CountingChain chain;
    // A dry run of a press only asks: nothing is carried out, and nothing is kept for later.
    QKeyEvent dry(QEvent::KeyPress, Qt::Key_E, {}, QStringLiteral("e"));
    EXPECT_EQ(chain.router.route(&dry, true), KeyRoute::TabHandler);
    EXPECT_TRUE(chain.acted.empty());
    EXPECT_EQ(chain.router.route(&dry), KeyRoute::TabHandler);
    EXPECT_EQ(chain.runs["agent"], 2);
    EXPECT_EQ(chain.acted, std::vector<std::string>{"agent"});

    // A release goes to the release step alone.
    chain.runs.clear();
    chain.acted.clear();
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_E, {}, QStringLiteral("e"));
    EXPECT_EQ(chain.router.route(&release), KeyRoute::Encoder);
    EXPECT_EQ(chain.runs, (std::map<std::string, int>{{"release", 1}}));
    EXPECT_EQ(chain.acted, std::vector<std::string>{"release"});
}

TEST(KeyRouterTest, OneModifierMapForKeysAndMouse) {
    struct Case {
        Qt::KeyboardModifiers mods;
        uint8_t engine;
    };
    const std::vector<Case> cases = {
        {{}, 0},
        {Qt::ShiftModifier, term::kShift},
        {Qt::AltModifier, term::kAlt},
        {kControlModifier, term::kControl},
        {kCommandModifier, term::kMeta},
        {Qt::ShiftModifier | kControlModifier | Qt::AltModifier,
         term::kShift | term::kControl | term::kAlt},
        {Qt::KeypadModifier, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(tab::engineModifiers(c.mods), c.engine) << int(c.mods);
}

// The keypad as xterm 379 sends it with its default NumLock handling (the bytes were read from
// xterm with these keys pressed): with NumLock on it types its characters in either keypad mode;
// with NumLock off (or on a platform that does not tell) the operators, Enter and the digits
// follow the keypad mode. Its modifiers are dropped where it types, and the main keyboard's keys
// never change with the keypad mode.
TEST(KeyRouterTest, TheKeypadFollowsTheKeypadModeAndNumLock) {
    constexpr Qt::KeyboardModifier KP = Qt::KeypadModifier;
    struct Case {
        const char* label;
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;
        bool appKeypad;
        bool numLock;
        std::string bytes;
        term::Key engineKey;
        bool plainText;
    };
    using K = term::Key;
    const std::vector<Case> cases = {
        {"kp 5, numeric", Qt::Key_5, KP, "5", false, true, "5", K::Kp5, true},
        {"kp 5, application, NumLock on", Qt::Key_5, KP, "5", true, true, "5", K::Kp5, true},
        {"kp 5, application, NumLock unknown", Qt::Key_5, KP, "5", true, false, "\x1bOu", K::Kp5,
         false},
        {"kp 0, application, NumLock unknown", Qt::Key_0, KP, "0", true, false, "\x1bOp", K::Kp0,
         false},
        {"kp +, numeric", Qt::Key_Plus, KP, "+", false, false, "+", K::KpAdd, true},
        {"kp +, application", Qt::Key_Plus, KP, "+", true, false, "\x1bOk", K::KpAdd, false},
        {"kp +, application, NumLock on", Qt::Key_Plus, KP, "+", true, true, "+", K::KpAdd, true},
        {"kp -, application", Qt::Key_Minus, KP, "-", true, false, "\x1bOm", K::KpSubtract, false},
        {"kp *, application", Qt::Key_Asterisk, KP, "*", true, false, "\x1bOj", K::KpMultiply,
         false},
        {"kp /, application", Qt::Key_Slash, KP, "/", true, false, "\x1bOo", K::KpDivide, false},
        {"kp ., application", Qt::Key_Period, KP, ".", true, false, "\x1bOn", K::KpDecimal, false},
        {"ctrl kp +, application", Qt::Key_Plus, KP | kControlModifier, "+", true, false, "\x1bO5k",
         K::KpAdd, false},
        {"kp enter, application", Qt::Key_Enter, KP, "\r", true, false, "\x1bOM", K::KpEnter,
         false},
        {"alt kp enter, application", Qt::Key_Enter, KP | Qt::AltModifier, "\r", true, false,
         "\x1bO3M", K::KpEnter, false},
        // a return from the keypad enters the line as Enter does
        {"kp enter, numeric", Qt::Key_Enter, KP, "\r", false, false, "\r", K::Enter, false},
        {"kp enter, application, NumLock on", Qt::Key_Enter, KP, "\r", true, true, "\r", K::Enter,
         false},
        {"alt kp enter, numeric", Qt::Key_Enter, KP | Qt::AltModifier, "\r", false, true, "\r",
         K::Enter, false},
        {"ctrl kp -, numeric", Qt::Key_Minus, KP | kControlModifier, "-", false, true, "-",
         K::KpSubtract, true},
        {"alt kp 5, numeric", Qt::Key_5, KP | Qt::AltModifier, "5", false, true, "5", K::Kp5, true},
        {"ctrl kp 5, application, NumLock on", Qt::Key_5, KP | kControlModifier, "\x1d", true, true,
         "5", K::Kp5, true},
        // without NumLock the digits are the editing keys, in either keypad mode
        {"kp insert, application", Qt::Key_Insert, KP, "", true, false, "\x1b[2~", K::Insert,
         false},
        {"ctrl kp end, application", Qt::Key_End, KP | kControlModifier, "", true, false,
         "\x1b[1;5F", K::End, false},
        {"shift kp delete, numeric", Qt::Key_Delete, KP | Qt::ShiftModifier, "", false, false,
         "\x1b[3;2~", K::Delete, false},
        // the main keyboard
        {"5, application", Qt::Key_5, {}, "5", true, false, "5", K::Character, true},
        {"+, application", Qt::Key_Plus, Qt::ShiftModifier, "+", true, false, "+", K::Character,
         true},
        {"return, application", Qt::Key_Return, {}, "\r", true, false, "\r", K::Enter, false},
        {"ctrl -, numeric", Qt::Key_Minus, kControlModifier, "-", false, false, "\x1f",
         K::Character, false},
    };
    for (const Case& c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods, QString::fromUtf8(c.text));
        const KeyPress k{&e, c.mods & ~Qt::KeypadModifier, c.key, false, false, c.numLock};
        term::Modes modes;
        modes.applicationKeypad = c.appKeypad;
        const tab::EncodedKey encoded = tab::encodeKey(k, modes);
        EXPECT_EQ(encoded.bytes, c.bytes) << c.label;
        EXPECT_EQ(encoded.key, c.engineKey) << c.label;
        EXPECT_EQ(encoded.plainText, c.plainText) << c.label;
    }
}

// Under the kitty keyboard protocol the keypad's keys are reported as the main keyboard's.
TEST(KeyRouterTest, TheKittyProtocolReportsTheKeypadAsTheMainKeyboard) {
    struct Case {
        const char* label;
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"ctrl kp 5", Qt::Key_5, Qt::KeypadModifier | kControlModifier, "5", "\x1b[53;5u"},
        {"ctrl kp enter", Qt::Key_Enter, Qt::KeypadModifier | kControlModifier, "\r", "\x1b[13;5u"},
        {"kp +", Qt::Key_Plus, Qt::KeypadModifier, "+", "+"},
    };
    for (const Case& c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods, QString::fromUtf8(c.text));
        const KeyPress k{&e, c.mods & ~Qt::KeypadModifier, c.key, false, false, false};
        term::Modes modes;
        modes.applicationKeypad = true;
        modes.keyboardFlags = term::kDisambiguateKeys;
        EXPECT_EQ(tab::encodeKey(k, modes).bytes, c.bytes) << c.label;
    }
}

// A terminal session over a stand-in pty that counts what it was told was input.
class CountingSession : public TerminalSession {
  public:
    CountingSession() {
        createEngine(80, 24, 200);
        auto stand = std::make_unique<test::FakePty>();
        fake = stand.get();
        attachPty(std::move(stand));
    }
    void inputSent() override { ++inputs; }
    int inputs = 0;
    test::FakePty* fake = nullptr;
};

TEST(InputReportsTest, MouseAndFocusReportsAreNotInput) {
    CountingSession session;
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new tab::TabView(&session, 12, &host);
    layout->addWidget(view);
    host.resize(640, 400);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // The program asks for focus reports and for button presses in the SGR form.
    session.terminal()->write("\x1b[?1004h\x1b[?1000h\x1b[?1006h");

    struct Case {
        const char* label;
        std::function<void()> send;
        QByteArray report;
    };
    const std::vector<Case> cases = {
        {"focus in",
         [&] {
             QFocusEvent in(QEvent::FocusIn);
             QApplication::sendEvent(view->view(), &in);
         },
         "\x1b[I"},
        {"focus out",
         [&] {
             QFocusEvent out(QEvent::FocusOut);
             QApplication::sendEvent(view->view(), &out);
         },
         "\x1b[O"},
        {"a click on the first cell",
         [&] {
             QTest::mouseClick(view->view(), Qt::LeftButton, {},
                               QPoint(TerminalView::kMargin + 1, TerminalView::kMargin + 1));
         },
         "\x1b[<0;1;1M\x1b[<0;1;1m"},
    };
    for (const Case& c : cases) {
        session.fake->written.clear();
        c.send();
        EXPECT_TRUE(session.fake->written.contains(c.report))
            << c.label << ": " << session.fake->written.toStdString();
        EXPECT_EQ(session.inputs, 0) << c.label;
    }
    // A typed key is input.
    session.fake->written.clear();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, {}, QStringLiteral("q"));
    view->routeKey(&press);
    EXPECT_EQ(session.fake->written, QByteArray("q"));
    EXPECT_EQ(session.inputs, 1);
}

// A keypad press reaches the program through the tab: its SS3 form once the program asked for
// the application keypad (ESC =), its character again after ESC >.
TEST(InputReportsTest, KeypadPressesFollowTheProgramsKeypadMode) {
    CountingSession session;
    tab::TabView view(&session, 12);
    struct Case {
        const char* label;
        const char* mode;
        int key;
        const char* text;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {"kp + in application mode", "\x1b=", Qt::Key_Plus, "+", "\x1bOk"},
        {"kp enter in application mode", "\x1b=", Qt::Key_Enter, "\r", "\x1bOM"},
        {"kp + in numeric mode", "\x1b>", Qt::Key_Plus, "+", "+"},
        {"kp 7 in numeric mode", "\x1b>", Qt::Key_7, "7", "7"},
        {"kp enter in numeric mode", "\x1b>", Qt::Key_Enter, "\r", "\r"},
    };
    for (const Case& c : cases) {
        session.terminal()->write(c.mode);
        session.fake->written.clear();
        QKeyEvent press(QEvent::KeyPress, c.key, Qt::KeypadModifier, QString::fromUtf8(c.text));
        view.routeKey(&press);
        EXPECT_EQ(session.fake->written, c.bytes) << c.label;
    }
}

// The window's position a program asks for (CSI 13 t) follows the window when it moves.
TEST(InputReportsTest, TheWindowPositionReportFollowsMoves) {
    CountingSession session;
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* view = new tab::TabView(&session, 12, &host);
    layout->addWidget(view);
    host.resize(640, 400);
    host.move(40, 30);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    auto positionReport = [&] {
        session.fake->written.clear();
        session.terminal()->write("\x1b[13t");
        return session.fake->written;
    };
    auto reportFor = [](QPoint p) {
        return QByteArray("\x1b[3;") + QByteArray::number(p.x()) + ';' + QByteArray::number(p.y()) +
               't';
    };
    ASSERT_TRUE(
        waitFor([&] { return positionReport() == reportFor(host.frameGeometry().topLeft()); }));
    for (const QPoint& to : {QPoint(130, 70), QPoint(5, 210)}) {
        host.move(to);
        EXPECT_TRUE(waitFor([&] { return positionReport() == reportFor(to); }))
            << positionReport().toStdString();
    }
}

}  // namespace
}  // namespace pellwyn
