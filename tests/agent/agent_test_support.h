#pragma once
// Shared by the agent tests: an AI service pointed at the fake server, and waiting on the loop.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "core/agent/agent.h"
#include "core/ai/ai_service.h"

// Failures show texts as UTF-8 with their control characters escaped, not as code units.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"';
    for (const char c : text.toStdString()) {
        if (static_cast<unsigned char>(c) < 0x20)
            *os << "\\x" << std::hex << int(c) << std::dec;
        else
            *os << c;
    }
    *os << '"';
}

namespace pellwyn::agenttest {

inline const QString kFakeKey = QStringLiteral("test-agent-key-0003");

// A tab as the agent tests play it: each operation the test gives a hook for goes to the hook;
// the others do nothing (the questions answer as the interface's defaults do).
class FakeHost : public agent::AgentHost {
  public:
    std::function<void(const QString&)> onWriteToTerminal, onWriteToShell, onCommandSent,
        onPutOnInputLine, onClosePane, onShowWaiting;
    std::function<QString()> onWorkingDirectory;
    std::function<QString(const QString& position, double size, const QString& command,
                          const QString& label, bool minimized)>
        onOpenPane;
    std::function<void(std::function<void()>)> onAfterShellEcho;
    std::function<bool()> onAtPrompt, onLineHoldsText, onFreshPrompt;
    std::function<std::optional<agent::LastCommand>()> onLastCommand;

    void writeToTerminal(const QString& t) override { call(onWriteToTerminal, t); }
    void writeToShell(const QString& t) override { call(onWriteToShell, t); }
    void commandSent(const QString& t) override { call(onCommandSent, t); }
    void putOnInputLine(const QString& t) override { call(onPutOnInputLine, t); }
    QString workingDirectory() const override {
        return onWorkingDirectory ? onWorkingDirectory() : QString();
    }
    QString openPane(const QString& position, double size, const QString& command,
                     const QString& label, bool minimized) override {
        return onOpenPane ? onOpenPane(position, size, command, label, minimized) : QString();
    }
    void closePane(const QString& label) override { call(onClosePane, label); }
    void afterShellEcho(std::function<void()> then) override {
        if (onAfterShellEcho)
            onAfterShellEcho(std::move(then));
        else
            AgentHost::afterShellEcho(std::move(then));
    }
    bool atPrompt() const override { return onAtPrompt ? onAtPrompt() : AgentHost::atPrompt(); }
    bool lineHoldsText() const override {
        return onLineHoldsText ? onLineHoldsText() : AgentHost::lineHoldsText();
    }
    bool freshPrompt() const override {
        return onFreshPrompt ? onFreshPrompt() : AgentHost::freshPrompt();
    }
    void showWaiting(const QString& note) override { call(onShowWaiting, note); }
    std::optional<agent::LastCommand> lastCommand() const override {
        return onLastCommand ? onLastCommand() : AgentHost::lastCommand();
    }

  private:
    static void call(const std::function<void(const QString&)>& hook, const QString& text) {
        if (hook) hook(text);
    }
};

// Runs the event loop until pred() holds or the time is up (a hang guard); returns pred().
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return pred();
}

// A service with the given keys whose Anthropic requests go to `baseUrl`; no file is read
// (HOME is an empty temporary directory).
inline std::unique_ptr<ai::AiService> serviceFor(const QString& home, const QString& baseUrl,
                                                 bool anthropicKey = true, bool openaiKey = false) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    if (anthropicKey) env.insert(QStringLiteral("ANTHROPIC_API_KEY"), kFakeKey);
    if (openaiKey) env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("test-openai-4"));
    env.insert(QStringLiteral("PELLWYN_ANTHROPIC_BASE_URL"), baseUrl);
    return std::make_unique<ai::AiService>(env);
}

}  // namespace pellwyn::agenttest
