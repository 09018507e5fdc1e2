/*
 * Turns one line of JSON into one line of JSON by way of a table of named handlers. answer()
 * parses the line, finds the handler, lets it read its arguments through Params and wraps what it
 * returns; errorAnswer() shapes the failures. start() hands answer() to a ControlServer as its
 * callback, so a request takes the same path whether it comes from the socket or from a direct
 * call.
 */
#include "control/app_control.h"

#include "control/control_server.h"

namespace pellwyn::control {

namespace {

// An indent of -1 gives compact output, and line breaks inside strings are escaped, so an answer
// cannot spill onto a second line.
std::string dump(const Json& json) {
    // Replacement keeps dump() from throwing on text that is not UTF-8 (a screen line never is,
    // but a handler's error text may quote what it was given).
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string typeName(const Json& value) {
    return value.type_name();
}

}  // namespace

// An explicit null counts as absent. Without a fallback both record an error and return nullopt;
// the fallback itself is returned without a range check.
std::optional<int64_t> Params::integer(const char* key, std::optional<int64_t> fallback,
                                       int64_t min, int64_t max) {
    const auto it = _request.find(key);
    if (it == _request.end() || it->is_null()) {
        if (!fallback) _fail(std::string("missing parameter: ") + key);
        return fallback;
    }
    // Goes by the JSON type, not the value: 3 passes, while 3.0 and "3" are refused.
    if (!it->is_number_integer()) {
        _fail(std::string("parameter ") + key + " must be an integer, not " + typeName(*it));
        return std::nullopt;
    }
    // Unsigned values past int64's range arrive as number_unsigned; they are out of range too.
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) {
        _fail(std::string("parameter ") + key + " is out of range");
        return std::nullopt;
    }
    const int64_t value = it->get<int64_t>();
    if (value < min || value > max) {
        _fail(std::string("parameter ") + key + " must be between " + std::to_string(min) +
              " and " + std::to_string(max));
        return std::nullopt;
    }
    return value;
}

// Treats null as absent, as integer() does, but an empty string is a value and is returned as
// such.
std::optional<std::string> Params::string(const char* key, std::optional<std::string> fallback) {
    const auto it = _request.find(key);
    if (it == _request.end() || it->is_null()) {
        if (!fallback) _fail(std::string("missing parameter: ") + key);
        return fallback;
    }
    if (!it->is_string()) {
        _fail(std::string("parameter ") + key + " must be a string, not " + typeName(*it));
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::string errorAnswer(const Json& id, std::string_view text) {
    Json answer = Json::object();
    answer["id"] = id;
    answer["ok"] = false;
    answer["error"] = std::string(text);
    return dump(answer);
}

AppControl::AppControl(std::function<Json()> stateReport) : _stateReport(std::move(stateReport)) {}

// Stops the server while the registry and the state report still exist, because its callback
// reaches them through this object.
AppControl::~AppControl() {
    stop();
}

// The name is copied first because the action is moved into the map. Map entries do not move, so
// the returned reference survives later registrations; registering the same name again overwrites
// the entry in place.
const AppAction& AppControl::registerAction(AppAction action) {
    const QString name = action.name;
    auto [it, inserted] = _registry.insert_or_assign(name, std::move(action));
    return it->second;
}

const AppAction* AppControl::action(const QString& name) const {
    const auto it = _registry.find(name);
    return it == _registry.end() ? nullptr : &it->second;
}

std::vector<QString> AppControl::actionNames() const {
    std::vector<QString> names;
    names.reserve(_registry.size());
    for (const auto& [name, action] : _registry) names.push_back(name);
    return names;
}

std::string AppControl::answer(std::string_view requestLine) const {
    Json request = Json::parse(requestLine, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded()) return errorAnswer(nullptr, "malformed JSON");
    if (!request.is_object()) return errorAnswer(nullptr, "a request must be a JSON object");
    // Read before the action is looked at, so the errors from here on can echo it; the two above
    // have no id to give.
    const Json id = request.contains("id") ? request["id"] : Json(nullptr);

    const auto actionIt = request.find("action");
    if (actionIt == request.end()) return errorAnswer(id, "missing parameter: action");
    if (!actionIt->is_string()) return errorAnswer(id, "parameter action must be a string");
    const std::string name = actionIt->get<std::string>();

    ActionResult result;
    // Compared before the registry is searched, so a registered action called "state" is not
    // reached from here.
    if (name == "state") {
        result = ActionResult::success(_stateReport ? _stateReport() : Json::object());
    } else if (const AppAction* found = action(QString::fromStdString(name)); found && found->run) {
        // Holds a reference to the request, which outlives the call. The handler has to ask
        // failed() itself; nothing here looks at the recorded error.
        Params params(request);
        try {
            result = found->run(params);
        } catch (const std::exception& e) {
            // A handler's fault answers this request; it never takes the window down.
            result = ActionResult::failure(std::string("internal error: ") + e.what());
        }
    } else {
        return errorAnswer(id, "unknown action: " + name);
    }

    if (!result.ok) return errorAnswer(id, result.error);
    Json answer = Json::object();
    answer["id"] = id;
    answer["ok"] = true;
    answer["result"] = std::move(result.result);
    return dump(answer);
}

// Whatever was open is closed first, so an empty path amounts to stop(), and after a failure
// nothing is listening.
std::optional<QString> AppControl::start(const QString& socketPath) {
    stop();
    if (socketPath.isEmpty()) return std::nullopt;
    auto server = std::make_unique<ControlServer>(
        [this](std::string_view line) { return answer(line); }, kMaxLineBytes);
    if (std::optional<QString> error = server->listen(socketPath)) return error;
    // Kept only once it listens, which is what lets isListening() test the pointer alone.
    _server = std::move(server);
    return std::nullopt;
}

void AppControl::stop() {
    if (_server) _server->close();
    _server.reset();
}

bool AppControl::isListening() const {
    return _server != nullptr;
}

QString AppControl::socketPath() const {
    return _server ? _server->path() : QString();
}

}  // namespace pellwyn::control
