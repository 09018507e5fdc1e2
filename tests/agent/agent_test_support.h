#pragma once
// Shared by the agent tests: an AI service pointed at the fake server, and waiting on the loop.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

#include "ai/ai_service.h"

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
