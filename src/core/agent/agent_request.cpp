/*
 * Builds the JSON bodies for one "#" request and turns the HTTP answer back into an AgentOutcome.
 * callAgentAI is the entry: it picks the provider, lets the matching body function assemble
 * prompt, tools and redacted request, and hands the reply to that provider's parser. Both
 * providers share one system prompt and one tool list; the OpenAI side only rewraps them. Replies
 * with an error status go through apiErrorText for either provider, and rejectsTools uses the same
 * text to decide on a second, tool-free request. No state is kept between calls: what a callback
 * needs is copied into it.
 */
#include "core/agent/agent_request.h"

#include "core/ai/ai_service.h"
#include "core/ai/redact.h"
#include "core/text/prompt_characters.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <utility>

namespace pellwyn::agent {

using ai::AiService;
using ai::HttpResponse;
using ai::parseJsonBody;
using ai::redact;

namespace {

using ordered = nlohmann::ordered_json;

// Qt strings are UTF-16 while the JSON library stores UTF-8 in std::string, so text crosses over
// here on its way into a body.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// The length is passed explicitly, so a NUL inside the text does not cut it short; invalid UTF-8
// becomes replacement characters instead of failing.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A braced list of pairs that each begin with a string becomes a JSON object, here {"type": …,
// "description": …}. Fields that need more keys, such as an enum, have to be built by hand.
ordered property(const char* type, const char* description) {
    return ordered{{"type", type}, {"description", description}};
}

// Wraps the properties in an object schema. ordered_json keeps insertion order, so the keys are
// sent in the order they are assigned here.
ordered tool(const char* name, const char* description, ordered properties,
             std::optional<std::vector<std::string>> required) {
    ordered schema;
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    // With nullopt the "required" key is left out altogether, which makes every property optional.
    if (required) schema["required"] = *required;
    ordered definition;
    definition["name"] = name;
    definition["description"] = description;
    definition["input_schema"] = std::move(schema);
    return definition;
}

}  // namespace

// Works inward from both ends of the record: first the echo and all before it go, then the prompt
// and the blank lines around it. With the command "ls" and the lines "$ ls", "a.txt", "", "$ ",
// the first step leaves "a.txt", "", "$ "; if "$" counts as a prompt character, "a.txt" is what
// remains.
LastCommand lastCommandFrom(const QString& commandLine, int exitStatus, const QString& recordText) {
    QStringList lines = recordText.split(u'\n');
    // A carriage return left at a line's end would otherwise be carried into the stored output.
    for (QString& line : lines)
        if (line.endsWith(u'\r')) line.chop(1);
    // Trimmed for the comparison only; the result keeps the command line as it was given. An empty
    // command must skip the search, because every line ends with the empty string and the first
    // one would be removed.
    const QString command = commandLine.trimmed();
    // The echo is the record's first line, unless output from before the prompt (the shell's
    // start) came first: everything up to it goes.
    if (!command.isEmpty()) {
        // endsWith rather than equality, since the echo has the prompt in front of it. The search
        // stops at the first match, so a later output line that repeats the command stays. When no
        // line matches, nothing is removed.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].trimmed().endsWith(command)) continue;
            lines.remove(0, i + 1);
            break;
        }
    }
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.removeLast();
    // The blank lines had to go first, so that the last line is the prompt if there is one.
    // Removing it can uncover blank lines that stood between output and prompt, hence the second
    // trim below.
    if (!lines.isEmpty()) {
        const QString last = lines.back().trimmed();
        if (!last.isEmpty() && text::isShellPromptCharacter(last.back().unicode()))
            lines.removeLast();
    }
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.removeLast();
    return LastCommand{commandLine, exitStatus, lines.join(u'\n')};
}

// Begins with two line breaks because agentSystemPrompt appends it directly to the guidelines.
QString lastCommandBlock(const LastCommand& last) {
    // The end of the output is what explains a failure; blank lines at its end say nothing.
    QStringList lines = last.output.split(u'\n');
    // The same clean-up as in lastCommandFrom, repeated because a LastCommand can also be filled
    // in by other means.
    for (QString& line : lines)
        if (line.endsWith(u'\r')) line.chop(1);
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.removeLast();
    // Trailing blank lines are already gone, so they do not use up the limit. With 100 lines left,
    // mid(20) keeps the last 80.
    if (lines.size() > kLastCommandOutputLines)
        lines = lines.mid(lines.size() - kLastCommandOutputLines);
    QString block = QStringLiteral("\n\nLast command:\n$ ") + redact(last.commandLine) +
                    QStringLiteral("\nExit status: ") + QString::number(last.exitStatus);
    // A command without output gets no "Output" heading, so the block then ends with the exit
    // status.
    if (!lines.isEmpty())
        block += QStringLiteral("\nOutput (last lines):\n") + redact(lines.join(u'\n'));
    return block;
}

// The working directory is redacted here and the command block arrives already redacted from
// lastCommandBlock, so callers pass both in raw form. Without a last command the prompt simply
// ends after the guidelines.
QString agentSystemPrompt(const QString& workingDirectory,
                          const std::optional<LastCommand>& lastCommand) {
    const QString context = lastCommand ? lastCommandBlock(*lastCommand) : QString();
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
               "\n- Be concise. Act, don't explain.") +
           context;
}

// The single source of the tool list: openaiToolDefinitions derives from it, so a tool added or
// changed here changes for both providers. The property names are the keys under which a call's
// input comes back in ToolCall::input.
nlohmann::ordered_json agentToolDefinitions() {
    ordered tools = ordered::array();
    tools.push_back(tool("run_command",
                         "Execute a shell command in the main terminal and return output",
                         ordered{{"command", property("string", "The shell command to execute")}},
                         std::vector<std::string>{"command"}));

    // Built by assignment because property() has no room for the enum of permitted values.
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
    // The one tool without a required list: the model may leave the path out, and its input can
    // then be an empty object.
    tools.push_back(
        tool("list_files", "List files in a directory",
             ordered{{"path", property("string", "Directory path (default: current directory)")}},
             std::nullopt));
    tools.push_back(tool("notify", "Show a notification/message to the user in the terminal",
                         ordered{{"message", property("string", "The message to display")}},
                         std::vector<std::string>{"message"}));
    return tools;
}

// Only the wrapping differs from the Anthropic form: "input_schema" becomes "parameters", and each
// definition sits under "function" beside a "type".
nlohmann::ordered_json openaiToolDefinitions() {
    ordered tools = ordered::array();
    for (const ordered& definition : agentToolDefinitions()) {
        ordered function;
        // The definition is const here, and reading a missing key from a const JSON object is
        // undefined, so each entry of agentToolDefinitions must have a name, a description and an
        // input_schema.
        function["name"] = definition["name"];
        function["description"] = definition["description"];
        function["parameters"] = definition["input_schema"];
        tools.push_back(ordered{{"type", "function"}, {"function", std::move(function)}});
    }
    return tools;
}

namespace {

ordered message(const char* role, const QString& content) {
    ordered m;
    m["role"] = role;
    m["content"] = utf8(content);
    return m;
}

// Writes compact JSON with non-ASCII characters left as UTF-8. The replace handler puts U+FFFD in
// place of invalid UTF-8; the default handler would throw instead.
QByteArray dump(const ordered& body) {
    const std::string text = body.dump(-1, ' ', false, ordered::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

}  // namespace

// The API key and the provider are not part of the body; callAgentAI uses them when it posts.
QByteArray agentRequestBody(const AgentQuery& query) {
    ordered body;
    body["model"] = utf8(query.model);
    body["max_tokens"] = kAgentMaxTokens;
    body["thinking"] = ordered{{"type", "disabled"}};
    body["system"] = utf8(agentSystemPrompt(query.workingDirectory, query.lastCommand));
    body["tools"] = agentToolDefinitions();
    // The conversation is always this single user message. The request is redacted at this point,
    // so the query itself still holds the original text.
    body["messages"] = ordered::array({message("user", redact(query.request))});
    return dump(body);
}

// Uses the query's defaults: the standard model and no last command.
QByteArray agentRequestBody(const QString& workingDirectory, const QString& request) {
    AgentQuery query;
    query.workingDirectory = workingDirectory;
    query.request = request;
    return agentRequestBody(query);
}

// Chat completions have no separate system field, so the prompt travels as the first message.
QByteArray openaiAgentRequestBody(const AgentQuery& query, bool withTools) {
    ordered body;
    body["model"] = utf8(query.model);
    body["max_completion_tokens"] = kAgentMaxTokens;
    body["messages"] = ordered::array(
        {message("system", agentSystemPrompt(query.workingDirectory, query.lastCommand)),
         message("user", redact(query.request))});
    // Both keys go together, because tool_choice is not accepted without a tools list.
    if (withTools) {
        body["tools"] = openaiToolDefinitions();
        body["tool_choice"] = "auto";
    }
    return dump(body);
}

// Statuses about the key (401, 403) or the request rate (429) are ruled out first, since repeating
// the request without tools would not help there. For the rest the wording decides: a 400 whose
// message is "Tools are not supported" gives true, a 400 about the model name gives false.
bool rejectsTools(const HttpResponse& reply) {
    if (reply.failed() || reply.status == 200 || reply.status == 401 || reply.status == 403 ||
        reply.status == 429)
        return false;
    // The search sees the message as apiErrorText leaves it, redacted and cut to 200 characters,
    // so a mention of tools further on does not count. The fixed prefix does not contain the word
    // itself.
    return apiErrorText(reply).contains(QLatin1String("tool"), Qt::CaseInsensitive);
}

// The order of steps matters: the message is redacted before it is cut, so that the cut cannot
// split a secret into a piece redact would not recognise.
QString apiErrorText(const HttpResponse& reply) {
    QString message;
    if (const std::optional<nlohmann::json> json = parseJsonBody(reply);
        json && json->is_object()) {
        // {"error": {"message": …}} (both services), {"error": "…"} or {"message": "…"}.
        const auto error = json->find("error");
        // An "error" object whose message is absent or not a string ends the search with no
        // message; the top-level "message" is looked at only when "error" is absent or is neither
        // object nor string.
        if (error != json->end() && error->is_object()) {
            const auto text = error->find("message");
            if (text != error->end() && text->is_string())
                message = fromUtf8(text->get_ref<const std::string&>());
        } else if (error != json->end() && error->is_string()) {
            message = fromUtf8(error->get_ref<const std::string&>());
        } else if (const auto text = json->find("message");
                   text != json->end() && text->is_string()) {
            message = fromUtf8(text->get_ref<const std::string&>());
        }
    } else if (!json) {
        // Reached only when the body is not JSON at all. Valid JSON that is not an object, such as
        // a list, leaves the message empty.
        message = QString::fromUtf8(reply.body);
        if (message.contains(u'<')) message.clear();  // an HTML error page says nothing useful
    }
    // One line: every run of white space, line breaks included, becomes one space.
    message = redact(message).simplified();
    // Drops what simplified() does not treat as white space, such as ESC and DEL, because this
    // text is shown in the terminal.
    QString cleaned;
    for (const QChar c : std::as_const(message))
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F) cleaned += c;
    constexpr qsizetype kMaxMessage = 200;
    // The ellipsis counts towards the limit: 250 characters become 199 plus the ellipsis, 200 in
    // all.
    if (cleaned.size() > kMaxMessage) cleaned = cleaned.left(kMaxMessage - 1) + QChar(0x2026);
    QString text = QStringLiteral("API error: ") + QString::number(reply.status);
    if (!cleaned.isEmpty()) text += QStringLiteral(" \u2014 ") + cleaned;
    return text;
}

// Sets either response or error, not both. The response is built in a local and moved in at the
// very end, so an error found halfway discards the blocks already read.
AgentOutcome parseAgentReply(const HttpResponse& reply) {
    AgentOutcome outcome;
    if (reply.failed()) {
        outcome.error = *reply.error;
        return outcome;
    }
    if (reply.status != 200) {
        // An error status is reported as a response, not as an error; failedRequest is what tells
        // its text apart from a model's answer.
        AgentResponse failed;
        failed.text = apiErrorText(reply);
        failed.failedRequest = true;
        outcome.response = std::move(failed);
        return outcome;
    }
    const std::optional<nlohmann::json> json = parseJsonBody(reply);
    if (!json) {
        outcome.error = QStringLiteral("the answer is not JSON");
        return outcome;
    }
    // The type is tested before each access because the body may be valid JSON without being an
    // object; the iterator is used only once is_object() has held.
    const auto content = json->is_object() ? json->find("content") : json->end();
    if (!json->is_object() || content == json->end() || !content->is_array()) {
        outcome.error = QStringLiteral("the answer has no content list");
        return outcome;
    }
    AgentResponse response;
    // Blocks of an unknown type are passed over, so new kinds do not break the reading. A
    // malformed text or tool_use block fails the whole answer.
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
            // The response has room for one text, so with several text blocks the last one is
            // kept.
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
            // A missing or null input leaves the empty object a ToolCall starts with, so the input
            // is an object in every call returned.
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

// Keeps the rules of parseAgentReply: either a response or an error, and a single malformed tool
// call rejects the whole answer along with the calls read before it.
AgentOutcome parseOpenaiAgentReply(const HttpResponse& reply) {
    AgentOutcome outcome;
    // Connection failures and error statuses do not depend on the answer's format, so the
    // Anthropic parser handles them for both.
    if (reply.failed() || reply.status != 200) return parseAgentReply(reply);
    const std::optional<nlohmann::json> json = parseJsonBody(reply);
    if (!json) {
        outcome.error = QStringLiteral("the answer is not JSON");
        return outcome;
    }
    const auto choices = json->is_object() ? json->find("choices") : json->end();
    if (!json->is_object() || choices == json->end() || !choices->is_array() || choices->empty() ||
        !choices->front().is_object()) {
        outcome.error = QStringLiteral("the answer has no choices");
        return outcome;
    }
    // Only the first choice is read; the request does not ask for more than one.
    const nlohmann::json& choice = choices->front();
    const auto message = choice.find("message");
    if (message == choice.end() || !message->is_object()) {
        outcome.error = QStringLiteral("the answer has no message");
        return outcome;
    }
    AgentResponse response;
    // The content is null when the model answers with tool calls alone; the text then stays unset,
    // which differs from an empty text.
    if (const auto content = message->find("content");
        content != message->end() && !content->is_null()) {
        if (!content->is_string()) {
            outcome.error = QStringLiteral("the answer's content is not text");
            return outcome;
        }
        response.text = ai::withoutReasoning(fromUtf8(content->get_ref<const std::string&>()));
    }
    const auto calls = message->find("tool_calls");
    if (calls != message->end() && !calls->is_null()) {
        if (!calls->is_array()) {
            outcome.error = QStringLiteral("the answer's tool calls are not a list");
            return outcome;
        }
        for (const nlohmann::json& entry : *calls) {
            const auto function = entry.is_object() ? entry.find("function") : entry.end();
            if (!entry.is_object() || function == entry.end() || !function->is_object()) {
                outcome.error = QStringLiteral("a tool call of the answer has no function");
                return outcome;
            }
            const auto name = function->find("name");
            if (name == function->end() || !name->is_string()) {
                outcome.error = QStringLiteral("a tool call of the answer has no name");
                return outcome;
            }
            ToolCall call;
            call.name = fromUtf8(name->get_ref<const std::string&>());
            // The arguments are a JSON text; some servers send the object itself.
            const auto arguments = function->find("arguments");
            if (arguments != function->end() && arguments->is_string()) {
                const std::string& text = arguments->get_ref<const std::string&>();
                // Blank arguments mean a call without any, and leave the input as the empty
                // object.
                if (!QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed().isEmpty()) {
                    // The last argument turns exceptions off: bad JSON comes back as a discarded
                    // value. The text {"path":"src"} becomes the input, while [1] parses but is
                    // refused as not being an object.
                    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
                    if (parsed.is_discarded() || !parsed.is_object()) {
                        outcome.error = QStringLiteral("the arguments of %1 are not a JSON object")
                                            .arg(call.name);
                        return outcome;
                    }
                    call.input = parsed;
                }
            } else if (arguments != function->end() && arguments->is_object()) {
                call.input = *arguments;
            } else if (arguments != function->end() && !arguments->is_null()) {
                // What is left here is a number, a boolean or a list. Missing or null arguments
                // reach none of these branches and keep the empty object.
                outcome.error =
                    QStringLiteral("the arguments of %1 are not a JSON object").arg(call.name);
                return outcome;
            }
            response.toolCalls.push_back(std::move(call));
        }
    }
    outcome.response = std::move(response);
    return outcome;
}

// The reply arrives after this function has returned, so the callbacks hold copies of the query
// and weak pointers to the objects. The query reference need only last for the call.
void callAgentAI(AiService& service, const AgentQuery& query, QObject* context,
                 std::function<void(AgentOutcome)> done) {
    // Becomes null when the context is destroyed, and then done is not called. A null context has
    // the same effect from the start, so callers must pass a live object.
    QPointer<QObject> guard(context);
    if (query.provider == ai::AiProvider::openai) {
        QPointer<AiService> owner(&service);
        QPointer<QObject> contextGuard(context);
        // Tied to the context: destroying it abandons the request and closes its connection.
        service.postOpenai(
            query.apiKey, openaiAgentRequestBody(query),
            [guard, owner, contextGuard, query, done = std::move(done)](const HttpResponse& reply) {
                if (!guard) return;
                // If the service has gone there is nothing to send a second request with, so the
                // refusal itself is parsed and reported.
                if (!owner || !rejectsTools(reply)) return done(parseOpenaiAgentReply(reply));
                // Sent at most once: the second reply goes straight to the parser without another
                // rejectsTools check, so a server that keeps refusing cannot cause a loop. The
                // context was found alive just above, so it can own this request too.
                owner->postOpenai(
                    query.apiKey, openaiAgentRequestBody(query, false),
                    [guard, done](const HttpResponse& plain) {
                        if (guard) done(parseOpenaiAgentReply(plain));
                    },
                    contextGuard.data());
            },
            context);
        return;
    }
    // Anthropic takes a plain string, so a missing key is passed as an empty one; the OpenAI call
    // above receives the optional itself and can tell the two apart.
    service.postAnthropic(
        query.apiKey.value_or(QString()), agentRequestBody(query),
        [guard, done = std::move(done)](const HttpResponse& reply) {
            if (guard) done(parseAgentReply(reply));
        },
        context);
}

// Leaves provider, model and last command at the query's defaults, which selects the Anthropic
// branch.
void callAgentAI(AiService& service, const QString& apiKey, const QString& workingDirectory,
                 const QString& request, QObject* context, std::function<void(AgentOutcome)> done) {
    AgentQuery query;
    query.apiKey = apiKey;
    query.workingDirectory = workingDirectory;
    query.request = request;
    callAgentAI(service, query, context, std::move(done));
}

}  // namespace pellwyn::agent
