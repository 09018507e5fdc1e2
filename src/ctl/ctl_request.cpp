/*
 * Turns command-line words into one JSON request: an optional leading --socket path, then the
 * action, then key=value parameters. The id is fixed at 1, and no parameter may replace it or the
 * action. The first bad word ends the parse with a message in error and no request.
 */
#include "ctl/ctl_request.h"

#include <charconv>

namespace pellwyn::ctl {

namespace {

// The whole text must be a number in range: 007 gives 7, while 12x, +5 or an overflowing value
// gives nothing, so the caller keeps it as a string.
std::optional<long long> asInteger(const std::string& text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

std::optional<CtlRequest> parseArguments(const std::vector<std::string>& arguments,
                                         std::string& error) {
    CtlRequest out;
    out.request = nlohmann::ordered_json::object();
    out.request["id"] = 1;
    size_t i = 0;
    if (i < arguments.size() && arguments[i] == "--socket") {
        if (i + 1 >= arguments.size()) {
            error = "--socket needs a path";
            return std::nullopt;
        }
        out.socketPath = arguments[i + 1];
        i += 2;
    }
    if (i >= arguments.size() || arguments[i].empty() || arguments[i][0] == '-') {
        error = "no action given";
        return std::nullopt;
    }
    out.request["action"] = arguments[i++];
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const size_t equals = argument.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "expected key=value, got: " + argument;
            return std::nullopt;
        }
        // equals is at least 1 here, so the index is valid. A colon before the first = marks JSON:
        // size:="12" keeps the string that size=12 would make a number.
        const bool raw = argument[equals - 1] == ':';
        const std::string key = argument.substr(0, raw ? equals - 1 : equals);
        const std::string value = argument.substr(equals + 1);
        if (key.empty() || key == "id" || key == "action") {
            error = "not a parameter name: " + argument.substr(0, equals);
            return std::nullopt;
        }
        if (raw) {
            // With exceptions off, malformed JSON comes back as a discarded value.
            auto parsed = nlohmann::ordered_json::parse(value, nullptr, false);
            if (parsed.is_discarded()) {
                error = "not JSON: " + value;
                return std::nullopt;
            }
            out.request[key] = std::move(parsed);
        } else if (const std::optional<long long> number = asInteger(value)) {
            out.request[key] = *number;
        } else {
            out.request[key] = value;
        }
    }
    return out;
}

}  // namespace pellwyn::ctl
