#include "agent/agent_request.h"

#include "ai/ai_service.h"
#include "ai/redact.h"

#include <QObject>
#include <QPointer>

namespace pellwyn::agent {

using ai::AiService;
using ai::HttpResponse;
using ai::parseJsonBody;
using ai::redact;

namespace {

using ordered = nlohmann::ordered_json;

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

ordered property(const char* type, const char* description) {
    return ordered{{"type", type}, {"description", description}};
}

ordered tool(const char* name, const char* description, ordered properties,
             std::optional<std::vector<std::string>> required) {
    ordered schema;
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    if (required) schema["required"] = *required;
    ordered definition;
    definition["name"] = name;
    definition["description"] = description;
    definition["input_schema"] = std::move(schema);
    return definition;
}

}  // namespace

QString agentSystemPrompt(const QString& workingDirectory) {
    return QStringLiteral(
               "You are an AI assistant embedded in a terminal emulator called Pellwyn. You can "
               "execute commands, open panes, read files, and more using the provided tools. "
               "Current working directory: ") +
           redact(workingDirectory) +
           QStringLiteral(
               "\n\nGuidelines:"
               "\n- Use open_pane for background tasks, log tailing, test watching, monitoring"
               "\n- Use run_command for quick one-shot commands"
               "\n- Choose appropriate pane sizes: 0.15 for logs, 0.2 for tests, 0.3-0.4 for code"
               "\n- Use \"bottom\" position for logs/tests, \"right\" for code/previews"
               "\n- Give panes short, descriptive labels"
               "\n- Use notify to tell the user what you did"
               "\n- Be concise. Act, don't explain.");
}

nlohmann::ordered_json agentToolDefinitions() {
    ordered tools = ordered::array();
    tools.push_back(tool("run_command",
                         "Execute a shell command in the main terminal and return output",
                         ordered{{"command", property("string", "The shell command to execute")}},
                         std::vector<std::string>{"command"}));

    ordered position;
    position["type"] = "string";
    position["enum"] = ordered::array({"bottom", "right"});
    position["description"] = "Where to place the pane";
    ordered paneProperties;
    paneProperties["position"] = position;
    paneProperties["size"] =
        property("number",
                 "Size as fraction of screen (0.1 to 0.5). Use 0.15-0.2 for logs/monitoring, "
                 "0.3-0.4 for code/tests.");
    paneProperties["command"] = property("string", "Command to run in the pane");
    paneProperties["label"] = property("string", "Short label for the pane tab");
    paneProperties["minimized"] =
        property("boolean", "Start minimized as a status line. Good for background monitoring.");
    tools.push_back(tool("open_pane",
                         "Open a new terminal pane to run a command. Use for background "
                         "processes, log tailing, monitoring, test watching.",
                         std::move(paneProperties),
                         std::vector<std::string>{"position", "command", "label"}));

    tools.push_back(tool("close_pane", "Close a previously opened pane by its label",
                         ordered{{"label", property("string", "Label of the pane to close")}},
                         std::vector<std::string>{"label"}));
    tools.push_back(tool(
        "read_file", "Read the contents of a file",
        ordered{{"path", property("string", "Path to the file (relative to cwd or absolute)")}},
        std::vector<std::string>{"path"}));
    tools.push_back(
        tool("list_files", "List files in a directory",
             ordered{{"path", property("string", "Directory path (default: current directory)")}},
             std::nullopt));
    tools.push_back(tool("notify", "Show a notification/message to the user in the terminal",
                         ordered{{"message", property("string", "The message to display")}},
                         std::vector<std::string>{"message"}));
    return tools;
}

QByteArray agentRequestBody(const QString& workingDirectory, const QString& request) {
    ordered body;
    body["model"] = kAgentModel;
    body["max_tokens"] = kAgentMaxTokens;
    body["thinking"] = ordered{{"type", "disabled"}};
    body["system"] = utf8(agentSystemPrompt(workingDirectory));
    body["tools"] = agentToolDefinitions();
    ordered message;
    message["role"] = "user";
    message["content"] = utf8(redact(request));
    body["messages"] = ordered::array({message});
    const std::string text = body.dump(-1, ' ', false, ordered::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

AgentOutcome parseAgentReply(const HttpResponse& reply) {
    AgentOutcome outcome;
    if (reply.failed()) {
        outcome.error = *reply.error;
        return outcome;
    }
    if (reply.status != 200) {
        AgentResponse failed;
        failed.text = QStringLiteral("API error: ") + QString::number(reply.status);
        failed.failedRequest = true;
        outcome.response = std::move(failed);
        return outcome;
    }
    const std::optional<nlohmann::json> json = parseJsonBody(reply);
    if (!json) {
        outcome.error = QStringLiteral("the answer is not JSON");
        return outcome;
    }
    const auto content = json->is_object() ? json->find("content") : json->end();
    if (!json->is_object() || content == json->end() || !content->is_array()) {
        outcome.error = QStringLiteral("the answer has no content list");
        return outcome;
    }
    AgentResponse response;
    for (const nlohmann::json& block : *content) {
        if (!block.is_object()) continue;
        const auto type = block.find("type");
        if (type == block.end() || !type->is_string()) continue;
        if (*type == "text") {
            const auto text = block.find("text");
            if (text == block.end() || !text->is_string()) {
                outcome.error = QStringLiteral("a text block of the answer has no text");
                return outcome;
            }
            response.text = fromUtf8(text->get_ref<const std::string&>());
        } else if (*type == "tool_use") {
            const auto name = block.find("name");
            const auto input = block.find("input");
            if (name == block.end() || !name->is_string()) {
                outcome.error = QStringLiteral("a tool call of the answer has no name");
                return outcome;
            }
            ToolCall call;
            call.name = fromUtf8(name->get_ref<const std::string&>());
            if (input != block.end() && !input->is_null()) {
                if (!input->is_object()) {
                    outcome.error =
                        QStringLiteral("the input of %1 is not an object").arg(call.name);
                    return outcome;
                }
                call.input = *input;
            }
            response.toolCalls.push_back(std::move(call));
        }
    }
    outcome.response = std::move(response);
    return outcome;
}

void callAgentAI(AiService& service, const QString& apiKey, const QString& workingDirectory,
                 const QString& request, QObject* context, std::function<void(AgentOutcome)> done) {
    QPointer<QObject> guard(context);
    // Tied to the context: destroying it abandons the request and closes its connection.
    service.postAnthropic(
        apiKey, agentRequestBody(workingDirectory, request),
        [guard, done = std::move(done)](const HttpResponse& reply) {
            if (guard) done(parseAgentReply(reply));
        },
        context);
}

}  // namespace pellwyn::agent
