// The ghost-text state with a hand-driven debounce timer: when a fetch is armed, what ends a wait,
// the history winning over the model, the model's answers (fenced, equal to the input, stale), a
// query the full-text index rejects, no key, and accepting. The history is a real store on a
// temporary file; the model is the fake server on 127.0.0.1, which records every request.
#include "core/ghost/ghost_text_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "ai/fake_http_server.h"
#include "core/ai/ai_service.h"
#include "core/store/buffer_store.h"
#include "core/terminal/terminal.h"

namespace pellwyn::ghost {
namespace {

using ai::AiProvider;
using ai::AiService;

using test::CannedReply;
using test::FakeHttpServer;

template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return pred();
}

// Fires only when the test says so.
class ManualTimer : public DebounceTimer {
  public:
    void start(int ms, std::function<void()> fire) override {
        ++starts;
        lastMs = ms;
        _fire = std::move(fire);
    }
    void cancel() override { _fire = nullptr; }
    bool isActive() const override { return bool(_fire); }
    void fire() {
        auto f = std::move(_fire);
        _fire = nullptr;
        ASSERT_TRUE(f) << "no wait to end";
        f();
    }
    int starts = 0;
    int lastMs = 0;

  private:
    std::function<void()> _fire;
};

QByteArray anthropicReply(const QString& text) {
    QByteArray escaped = text.toUtf8();
    escaped.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
    return R"({"content":[{"type":"text","text":")" + escaped + R"("}]})";
}

class GhostStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(server.listen());
        bool opened = false;
        store.init(home.filePath(QStringLiteral("history.db")), [&](const store::InitResult& r) {
            EXPECT_TRUE(r.ok) << r.error.toStdString();
            opened = true;
        });
        ASSERT_TRUE(waitFor([&] { return opened; }));
    }

    // The service with an Anthropic key pointing at the fake server, or without any key.
    void makeState(bool withKey = true, bool withStore = true) {
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("cfg")));
        if (withKey) env.insert(QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("test-key"));
        env.insert(QStringLiteral("PELLWYN_ANTHROPIC_BASE_URL"), server.baseUrl());
        ai = std::make_unique<AiService>(env);
        auto owned = std::make_unique<ManualTimer>();
        timer = owned.get();
        state = std::make_unique<GhostTextOverlayState>(
            &terminal, ai.get(), withStore ? &store : nullptr,
            [this](const QString& text) { accepted << text; }, std::move(owned));
        QObject::connect(state.get(), &GhostTextOverlayState::changed, [this] {
            shown.push_back({state->loading(), state->suggestion().value_or(QString())});
        });
    }

    // Stores commands, oldest first, and waits until the store has them.
    void remember(std::initializer_list<const char*> oldestFirst) {
        for (const char* command : oldestFirst)
            store.saveBuffer(QString::fromUtf8(command), QStringLiteral("output"), 0,
                             QDateTime::currentDateTime(), QStringLiteral("/"), std::nullopt);
        bool done = false;
        store.search(QString(), [&](const auto&) { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }

    // Output of the shell (the echo of typing), then the read the strip does once per frame.
    void show(const char* text) {
        terminal.write(text);
        state->onTerminalChange();
    }

    // Types a command at a fresh prompt, ends the pause and waits for the fetch to finish.
    void fetchFor(const char* command) {
        show("\r\n$ ");
        show(command);
        ASSERT_TRUE(timer->isActive());
        timer->fire();
        EXPECT_TRUE(state->loading());
        ASSERT_TRUE(waitFor([&] { return !state->loading(); }));
    }

    struct Shown {
        bool loading;
        QString suggestion;
    };

    QTemporaryDir home;
    FakeHttpServer server;
    store::BufferStore store;
    term::Terminal terminal{60, 6, 200};
    std::unique_ptr<AiService> ai;
    ManualTimer* timer = nullptr;
    std::unique_ptr<GhostTextOverlayState> state;
    QStringList accepted;
    std::vector<Shown> shown;
};

TEST_F(GhostStateTest, PauseIsArmedFromThreeCharactersAndEndedByChanges) {
    makeState();
    using P = GhostTextOverlayState::Phase;
    show("$ g");
    show("i");
    EXPECT_EQ(timer->starts, 0);  // two characters start nothing
    EXPECT_EQ(state->phase(), P::Idle);
    show("t");
    EXPECT_EQ(timer->starts, 1);
    EXPECT_EQ(timer->lastMs, 600);
    EXPECT_EQ(state->phase(), P::Waiting);
    EXPECT_EQ(state->currentInput(), QStringLiteral("git"));

    // Output that leaves the line as it is (here a window title) neither restarts nor cancels.
    show("\x1b]0;busy\x07");
    state->onTerminalChange();
    EXPECT_EQ(timer->starts, 1);
    EXPECT_TRUE(timer->isActive());

    show("x");  // a change restarts the wait
    EXPECT_EQ(timer->starts, 2);
    EXPECT_EQ(state->lastInput(), QStringLiteral("gitx"));
    show("\b\x1b[K\b\x1b[K");  // back to two characters: no wait
    EXPECT_EQ(state->currentInput(), QStringLiteral("gi"));
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(timer->starts, 2);

    show("t");
    EXPECT_TRUE(timer->isActive());
    // A full-screen program cancels the wait; nothing it shows starts one.
    show("\x1b[?1049h");
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(state->phase(), P::Idle);
    show("$ vim is drawing here");
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(timer->starts, 3);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(shown.empty());  // nothing was ever on display
}

TEST_F(GhostStateTest, HistoryWinsOverTheModel) {
    struct Case {
        const char* label;
        std::initializer_list<const char*> oldestFirst;
    };
    const Case cases[] = {
        {"newer git status --short, older git status", {"git status", "git status --short"}},
        {"newer git status is equal and skipped", {"git status --short", "git status"}},
    };
    makeState();
    server.setDefaultReply(CannedReply::json(200, anthropicReply(QStringLiteral("git status -v"))));
    for (const Case& c : cases) {
        remember(c.oldestFirst);
        fetchFor("git status");
        ASSERT_TRUE(state->hasSuggestion()) << c.label;
        EXPECT_EQ(*state->suggestion(), QStringLiteral(" --short")) << c.label;
        EXPECT_EQ(state->phase(), GhostTextOverlayState::Phase::Showing);
        // Tab: the remainder is typed, the strip empties.
        state->acceptSuggestion();
        EXPECT_EQ(accepted, QStringList{QStringLiteral(" --short")}) << c.label;
        EXPECT_FALSE(state->hasSuggestion());
        state->acceptSuggestion();  // nothing left to accept
        EXPECT_EQ(accepted.size(), 1);
        accepted.clear();
    }
    EXPECT_TRUE(server.requests().isEmpty()) << "the model was asked";
}

TEST_F(GhostStateTest, ModelAnswersWhenTheHistoryHasNoCompletion) {
    struct Case {
        const char* label;
        QString answer;
        std::optional<QString> suggestion;
    };
    const Case cases[] = {
        {"fenced with a language word", QStringLiteral("```bash\ngit status\n```"),
         QStringLiteral("tus")},
        {"equal to the input", QStringLiteral("git sta"), std::nullopt},
        {"not beginning with the input", QStringLiteral("status"), QStringLiteral("status")},
    };
    makeState();
    // Stored commands, none of which begins with the input.
    remember({"git st", "sudo git status", "ls -la"});
    for (const Case& c : cases) {
        const qsizetype before = server.requests().size();
        server.enqueue(CannedReply::json(200, anthropicReply(c.answer)));
        fetchFor("git sta");
        ASSERT_EQ(server.requests().size(), before + 1) << c.label;
        EXPECT_TRUE(server.requests().back().body.contains("Partial command: git sta")) << c.label;
        EXPECT_EQ(state->suggestion(), c.suggestion) << c.label;
        EXPECT_FALSE(state->loading());
    }
}

TEST_F(GhostStateTest, StaleAnswerIsDropped) {
    makeState();
    CannedReply slow = CannedReply::json(200, anthropicReply(QStringLiteral("git stash list")));
    slow.delayMs = 300;
    server.enqueue(slow);
    show("$ git sta");
    timer->fire();
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));
    show("t");  // typing goes on while the model thinks: "thinking..." stays, a new wait starts
    EXPECT_TRUE(state->loading());
    EXPECT_TRUE(timer->isActive());
    ASSERT_TRUE(waitFor([&] { return !state->loading(); }));
    EXPECT_FALSE(state->suggestion().has_value());
    for (const Shown& s : shown) EXPECT_TRUE(s.suggestion.isEmpty());
}

TEST_F(GhostStateTest, NoKeyShowsThinkingThenNothing) {
    makeState(/*withKey=*/false);
    remember({"ls -la"});
    fetchFor("git sta");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].loading);
    EXPECT_FALSE(shown[1].loading);
    EXPECT_TRUE(shown[1].suggestion.isEmpty());
    EXPECT_EQ(state->phase(), GhostTextOverlayState::Phase::Idle);
    EXPECT_TRUE(server.requests().isEmpty());
}

// Typed text is looked up as text: options, paths, quotes and the index's operator words are
// completed from the history like any other word, without asking the model.
TEST_F(GhostStateTest, PunctuationAndOperatorWordsAreCompletedFromTheHistory) {
    makeState();
    remember({"ls -la --color", "cd ../src/app", "git commit -m \"fix: the tab\"", "echo a OR b",
              "kubectl get pods -n kube-system", "NOT_A_WORD=1 make"});
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"ls -la", " --color"},
        {"cd ../src", "/app"},
        {"git commit -m \"fix:", " the tab\""},
        {"echo a OR", " b"},
        {"kubectl get pods -n kube", "-system"},
        {"NOT_A", "_WORD=1 make"},
        // The last word may be cut short: it is still being typed.
        {"ls -l", "a --color"},
        {"cd ../sr", "c/app"},
        {"kubectl get pods -n kube-sy", "stem"},
        {"git commit -m \"fi", "x: the tab\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        fetchFor(c.typed);
        ASSERT_TRUE(state->suggestion().has_value());
        EXPECT_EQ(*state->suggestion(), QString::fromUtf8(c.shown));
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(GhostStateTest, AlternateScreenClearsTheSuggestionAndThinking) {
    makeState();
    remember({"make test-all"});
    fetchFor("make test");
    ASSERT_TRUE(state->hasSuggestion());
    show("\x1b[?1049h");
    EXPECT_FALSE(state->hasSuggestion());
    EXPECT_EQ(state->phase(), GhostTextOverlayState::Phase::Idle);

    // Entering it while "thinking..." shows clears that too.
    show("\x1b[?1049l");
    CannedReply slow = CannedReply::json(200, anthropicReply(QStringLiteral("git status")));
    slow.delayMs = 200;
    server.enqueue(slow);
    show("\r\n$ git sta");
    timer->fire();
    ASSERT_TRUE(state->loading());
    show("\x1b[?1049h");
    EXPECT_FALSE(state->loading());
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));
    // The answer for the unchanged typed command may still arrive; it is what the rule allows.
}

TEST_F(GhostStateTest, AnswersAfterDisposalChangeNothing) {
    makeState();
    CannedReply slow = CannedReply::json(200, anthropicReply(QStringLiteral("git status")));
    slow.delayMs = 200;
    server.setDefaultReply(slow);
    const auto answered = [&](size_t n) {
        return waitFor([&] { return ai->latencies().at(AiProvider::anthropic).size() == n; });
    };

    // Disposed while the model thinks: the answer arrives and nothing on display changes.
    show("$ git sta");
    timer->fire();
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 1; }));
    show("t");
    ASSERT_TRUE(timer->isActive());
    const size_t shownBefore = shown.size();
    state->dispose();
    EXPECT_FALSE(timer->isActive());
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(shown.size(), shownBefore);
    EXPECT_FALSE(state->hasSuggestion());
    show("x");  // no longer listening
    EXPECT_EQ(timer->starts, 2);

    // Destroyed while the model thinks: the answer is delivered to nobody (a fresh service).
    makeState();
    show("\r\n$ git sta");
    timer->fire();
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 2; }));
    state.reset();
    EXPECT_TRUE(answered(1));
}

TEST_F(GhostStateTest, WithoutAHistoryStoreTheModelIsAsked) {
    makeState(/*withKey=*/true, /*withStore=*/false);
    server.enqueue(CannedReply::json(200, anthropicReply(QStringLiteral("git status"))));
    fetchFor("git sta");
    EXPECT_EQ(state->suggestion(), std::optional<QString>(QStringLiteral("tus")));
}

}  // namespace
}  // namespace pellwyn::ghost

namespace pellwyn::ghost {
namespace {

// The typed command is the whole logical line: a secret whose name sits on the row above the
// cursor's is seen whole by the redaction check, and nothing of the line goes to the model.
TEST_F(GhostStateTest, AWrappedSecretLineIsNeverSent) {
    makeState(true, false);
    const char* lines[] = {
        "export PRODUCTION_DATABASE_PASSWORD_FOR_THE_MAIN_CLUSTER_X=Tr0ub4dor-and-3-horses",
        "curl -H 'Authorization: Bearer "
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJFWEFNUExFIn0.c2lnbmF0dXJlX2hlcmVfYWJjZGVm'",
        "export AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY0123",
    };
    for (const char* line : lines) {
        fetchFor(line);
        EXPECT_EQ(state->currentInput(), QString::fromUtf8(line)) << "read whole: " << line;
        EXPECT_FALSE(state->hasSuggestion()) << line;
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// Outside the shell's own prompt (the owner's rule says so) nothing is read, armed or fetched,
// and what was on display goes.
TEST_F(GhostStateTest, NothingHappensOutsideTheShellsPrompt) {
    makeState();
    bool atPrompt = false;
    state->setPromptCheck([&] { return atPrompt; });
    show("\r\n$ git sta");
    EXPECT_FALSE(timer->isActive());
    EXPECT_TRUE(state->currentInput().isEmpty());
    // Back at the prompt the line is read; leaving it again before the pause ends fetches
    // nothing.
    atPrompt = true;
    show("t");
    ASSERT_TRUE(timer->isActive());
    atPrompt = false;
    timer->fire();
    EXPECT_FALSE(state->loading());
    EXPECT_TRUE(server.requests().isEmpty());
}

}  // namespace
}  // namespace pellwyn::ghost
