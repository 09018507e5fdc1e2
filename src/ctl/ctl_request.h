#pragma once
// The command line of pellwyn-ctl turned into one request:
//   pellwyn-ctl [--socket PATH] ACTION [key=value | key:=JSON ...]
// key=value gives an integer when the value is one, else a string; key:=JSON gives any JSON
// value (key:='"5"' for the string "5").

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace pellwyn::ctl {

struct CtlRequest {
    std::string socketPath;  // empty: from $PELLWYN_CONTROL_SOCKET
    nlohmann::ordered_json request;
};

// The request, or the usage error in `error`.
std::optional<CtlRequest> parseArguments(const std::vector<std::string>& arguments,
                                         std::string& error);

}  // namespace pellwyn::ctl
