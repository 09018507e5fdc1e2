#pragma once
// The agent's request to the selected provider (the Anthropic messages API, or OpenAI chat
// completions with the same six tools as functions): the system prompt, the tool definitions, the
// JSON body, and the answer read back into text and tool calls.
//
// One request per "#" line; tool results are never sent back to the model. The request goes
// through the AI service (its base URL, its time limit, its refusal of plain http to non-loopback
// hosts); the working directory, the user's request and the last command's block are redacted
// before they leave. Nothing else of the screen or the history is sent.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ai/ai_http.h"
#include "core/ai/ai_service.h"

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

// The tab's last finished command, as its history knows it.
struct LastCommand {
    QString commandLine;
    int exitStatus = 0;
    QString output;  // plain text (no escape sequences), its lines as shown
};

inline constexpr int kLastCommandOutputLines = 80;

// Everything one request needs.
struct AgentQuery {
    ai::AiProvider provider = ai::AiProvider::anthropic;
    std::optional<QString> apiKey;  // none: a local OpenAI-compatible server, asked without one
    QString model = QString::fromLatin1(kAgentModel);
    QString workingDirectory;
    QString request;
    std::optional<LastCommand> lastCommand;  // none: left out of the prompt
};

// The last command from a history record's parts: the record's plain text begins with the echo of
// the command line and ends with the next prompt, neither of which is output.
LastCommand lastCommandFrom(const QString& commandLine, int exitStatus, const QString& recordText);

// The "Last command" block of the system prompt: the command line, its exit status and the last
// kLastCommandOutputLines lines of its output, each passed through redact.
QString lastCommandBlock(const LastCommand& last);
// The system prompt for a working directory (redacted here), with the last command's block.
QString agentSystemPrompt(const QString& workingDirectory,
                          const std::optional<LastCommand>& lastCommand = std::nullopt);
// The six tool definitions, in the order they are sent.
nlohmann::ordered_json agentToolDefinitions();
// The tools as OpenAI function definitions: type "function", then name, description, parameters.
nlohmann::ordered_json openaiToolDefinitions();
// The Anthropic request body as sent: model, max_tokens, thinking, system, tools, messages.
QByteArray agentRequestBody(const AgentQuery& query);
QByteArray agentRequestBody(const QString& workingDirectory, const QString& request);
// The OpenAI request body: model, max_completion_tokens, messages (system, user), tools,
// tool_choice "auto"; without the last two when `withTools` is false.
QByteArray openaiAgentRequestBody(const AgentQuery& query, bool withTools = true);
// Whether an OpenAI-compatible server refused the request for its tools (a local server started
// without tool support); the request is then sent once more without them, for a text answer.
bool rejectsTools(const ai::HttpResponse& reply);
// Reads an HTTP answer: a response for status 200 with a readable body, the "API error: N — …"
// response for any other status, an error for no answer or an unreadable body.
AgentOutcome parseAgentReply(const ai::HttpResponse& reply);
// The same for a chat-completions answer: its text, and its tool_calls in order with their
// arguments (a JSON text) read as the input; arguments that are not a JSON object are an error.
AgentOutcome parseOpenaiAgentReply(const ai::HttpResponse& reply);
// "API error: 401 — <the server's message>": the message redacted, on one line, cut short;
// "API error: 401" when the answer gives none.
QString apiErrorText(const ai::HttpResponse& reply);

// Sends the request to the query's provider through the service and reports once, later, from
// the event loop; not at all when `context` is destroyed first.
void callAgentAI(ai::AiService& service, const AgentQuery& query, QObject* context,
                 std::function<void(AgentOutcome)> done);
// The Anthropic request with the given key and the default model.
void callAgentAI(ai::AiService& service, const QString& apiKey, const QString& workingDirectory,
                 const QString& request, QObject* context, std::function<void(AgentOutcome)> done);

}  // namespace pellwyn::agent
