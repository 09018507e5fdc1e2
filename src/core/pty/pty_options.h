#pragma once
// What to start on a new pseudo-terminal and how.

#include <optional>
#include <string>
#include <vector>

namespace pellwyn::pty {

struct PtyOptions {
    std::string program;  // looked up in the given environment's PATH if it has no '/'
    std::vector<std::string> arguments;           // argv[1..]
    std::string argv0;                            // argv[0]; empty means `program` as given
    std::optional<std::string> workingDirectory;  // unset: inherit the caller's directory
    std::vector<std::string> environment;         // the complete child environment, "NAME=value"
    int columns = 80;
    int rows = 24;
};

}  // namespace pellwyn::pty
