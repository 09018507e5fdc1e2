/*
 * Turns a percent-encoded file URL into a decoded path and refuses whatever it cannot read
 * exactly. directoryFromUrl() splits off scheme and host, unescapes the rest byte by byte and
 * decodes the collected bytes as UTF-8 at the end. localHostName() supplies a name that fits its
 * hostName argument; when that name is empty, only URLs without a host pass.
 */
#include "core/capture/directory_url.h"

#include <unistd.h>

#include <climits>
#include <string>

namespace pellwyn::capture {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool sameHost(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<QString> directoryFromUrl(std::string_view url, std::string_view hostName) {
    constexpr std::string_view kScheme = "file://";
    if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
    url.remove_prefix(kScheme.size());
    const size_t slash = url.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = url.substr(0, slash);
    if (!host.empty() && !sameHost(host, hostName)) return std::nullopt;
    const std::string_view encoded = url.substr(slash);
    std::string path;
    path.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c != '%') {
            // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed
            // and count as a control byte.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            path.push_back(c);
            continue;
        }
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int hi = hexValue(encoded[i + 1]), lo = hexValue(encoded[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const char decoded = char(hi * 16 + lo);
        if (decoded == 0) return std::nullopt;
        path.push_back(decoded);
        i += 2;
    }
    const QString text = QString::fromUtf8(path.data(), qsizetype(path.size()));
    // fromUtf8() puts U+FFFD in place of bad bytes, so finding one refuses the path, even if the
    // name really holds that character.
    if (text.contains(QChar::ReplacementCharacter) ||
        text.toUtf8() != QByteArray::fromStdString(path))
        return std::nullopt;
    return text;
}

const std::string& localHostName() {
    static const std::string name = [] {
        char buffer[HOST_NAME_MAX + 1] = {};
        // The last byte is not offered, so the buffer stays terminated even when a long name is
        // cut off.
        if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
        return std::string(buffer);
    }();
    return name;
}

}  // namespace pellwyn::capture
