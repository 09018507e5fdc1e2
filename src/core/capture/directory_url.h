#pragma once
// The directory a shell reports with OSC 7: "file://host/path", the path percent-encoded.

#include <QString>

#include <optional>
#include <string_view>

namespace pellwyn::capture {

// The decoded absolute path of a "file://host/path" report whose host is empty or `hostName`
// (compared without regard to case); none for another host, another scheme, a relative or empty
// path, a malformed escape or a path that is not UTF-8 ("%00" included).
std::optional<QString> directoryFromUrl(std::string_view url, std::string_view hostName);

// This machine's name as reports carry it (gethostname).
const std::string& localHostName();

}  // namespace pellwyn::capture
