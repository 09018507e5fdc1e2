#pragma once
// The agent's request to the Anthropic messages API: the system prompt, the six tool
// definitions, the JSON body, and the answer read back into text and tool calls.
//
// One request per "#" line; tool results are never sent back to the model. The request goes
// through the AI service (its base URL, its time limit, its refusal of plain http to non-loopback
// hosts); the working directory and the user's request are redacted before they leave.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai_http.h"

class QObject;

namespace pellwyn::ai {
class AiService;
}  // namespace pellwyn::ai

namespace pellwyn::agent {

inline constexpr char kAgentModel[] = "claude-sonnet-5";
inline constexpr int kAgentMaxTokens = 1024;

// One tool invocation from the model.
struct ToolCall {
    QString name;
    nlohmann::json input = nlohmann::json::object();  // a copy of the call's input object
};

// What a request yields: the model's text (or, for a failed request, "API error: N") and the
// tool calls in answer order.
struct AgentResponse {
    std::optional<QString> text;
    std::vector<ToolCall> toolCalls;
    // The service answered with a status other than 200: the text is the error report and must
    // never be offered as a command.
    bool failedRequest = false;
};

// Either a response or the description of why there is none (no answer, an unreadable one).
struct AgentOutcome {
    std::optional<AgentResponse> response;
    QString error;
};

// The system prompt for a working directory (redacted here).
QString agentSystemPrompt(const QString& workingDirectory);
// The six tool definitions, in the order they are sent.
nlohmann::ordered_json agentToolDefinitions();
// The request body as sent: model, max_tokens, thinking, system, tools, messages.
QByteArray agentRequestBody(const QString& workingDirectory, const QString& request);
// Reads an HTTP answer: a response for status 200 with a readable body, the "API error: N"
// response for any other status, an error for no answer or an unreadable body.
AgentOutcome parseAgentReply(const ai::HttpResponse& reply);

// Sends the request with the given key through the service and reports once, later, from the
// event loop; not at all when `context` is destroyed first.
void callAgentAI(ai::AiService& service, const QString& apiKey, const QString& workingDirectory,
                 const QString& request, QObject* context, std::function<void(AgentOutcome)> done);

}  // namespace pellwyn::agent
