#pragma once
// The automation registry: named actions that a script may call, and the line protocol that
// reaches them. One request is one JSON object on one line; one answer is one line back:
//
//   {"id":1,"action":"state"}            -> {"id":1,"ok":true,"result":{...}}
//   {"id":2,"action":"nope"}             -> {"id":2,"ok":false,"error":"unknown action: nope"}
//
// "id" is any JSON value and is echoed (null when absent). Every other key of the request is a
// parameter of the action. "state" is always available: it answers the state report.

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellwyn::control {

using Json = nlohmann::ordered_json;

// What an action gives back: a result, or the text of what went wrong.
struct ActionResult {
    bool ok = true;
    Json result;
    std::string error;

    static ActionResult success(Json value = Json::object()) {
        return {true, std::move(value), {}};
    }
    static ActionResult failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

// A request's parameters with typed access. Each getter either fills `value` or records why it
// could not, so a handler reads all it needs and then asks failed() once.
class Params {
  public:
    explicit Params(const Json& request) : _request(request) {}

    // An integer in [min, max]; absent gives `fallback` (none: the parameter is required).
    std::optional<int64_t> integer(const char* key, std::optional<int64_t> fallback, int64_t min,
                                   int64_t max);
    // A string; absent gives `fallback` (none: required).
    std::optional<std::string> string(const char* key,
                                      std::optional<std::string> fallback = std::nullopt);

    bool failed() const { return !_error.empty(); }
    ActionResult failure() const { return ActionResult::failure(_error); }

  private:
    void _fail(std::string text) {
        if (_error.empty()) _error = std::move(text);
    }
    const Json& _request;
    std::string _error;
};

struct AppAction {
    QString name;
    std::function<ActionResult(Params&)> run;
};

class ControlServer;

class AppControl {
  public:
    // A request line longer than this (without its line break) is refused.
    static constexpr int64_t kMaxLineBytes = 1024 * 1024;

    explicit AppControl(std::function<Json()> stateReport);
    ~AppControl();
    AppControl(const AppControl&) = delete;
    AppControl& operator=(const AppControl&) = delete;

    // Stores the action under its name, replacing one of the same name; returns the stored one.
    const AppAction& registerAction(AppAction action);
    const AppAction* action(const QString& name) const;
    std::vector<QString> actionNames() const;  // sorted by name

    // One request line in, one answer line out (without the line break).
    std::string answer(std::string_view requestLine) const;

    // Opens the local socket at `socketPath` that carries the protocol; an empty path opens
    // nothing. Returns the reason when the socket could not be made.
    std::optional<QString> start(const QString& socketPath = QString());
    // Closes the socket and every connection; later answers are not sent.
    void stop();
    bool isListening() const;
    QString socketPath() const;

  private:
    std::function<Json()> _stateReport;
    std::map<QString, AppAction> _registry;
    std::unique_ptr<ControlServer> _server;
};

// The answer line of a request that could not be read at all (id unknown).
std::string errorAnswer(const Json& id, std::string_view text);

}  // namespace pellwyn::control
