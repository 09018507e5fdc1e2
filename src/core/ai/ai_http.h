#pragma once
// The HTTP side of the AI service: checking provider base URLs and sending one JSON POST.
//
// Every request runs on the event loop through its own QNetworkAccessManager, so it opens its
// own connection, which is closed when the reply has been read. Redirects are not followed (a
// redirect would carry the key headers to another place), and every request has a time limit.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

class QObject;

namespace pellwyn::ai {

// A base URL is "scheme://host[:port][/prefix]" without user info, query or fragment. https is
// accepted for any host; plain http only for loopback hosts (127.0.0.0/8, ::1, localhost), since
// the request carries the API key. Returns the URL without trailing slashes, or nothing when it
// is refused.
std::optional<QUrl> acceptBaseUrl(const QString& text);
// Why a base URL is refused ("plain http is allowed only on this machine"); "" when accepted.
QString baseUrlRefusal(const QString& text);
// Whether the URL's host is this machine (127.0.0.0/8, ::1, localhost).
bool isLoopbackUrl(const QUrl& url);
// The server a URL names, as people write it: "127.0.0.1:8080", "api.openai.com".
QString serverName(const QUrl& url);

// base + path, e.g. "https://api.openai.com" + "/v1/chat/completions".
QUrl endpointUrl(const QUrl& base, const QString& path);

struct HttpResponse {
    // Set when no HTTP answer was received: connection failure, time-out, refused endpoint,
    // oversized reply. Status and body are then empty. The text names the server ("127.0.0.1:8080
    // did not answer within 60 s") and never holds a header value.
    std::optional<QString> error;
    int status = 0;
    QByteArray body;
    QByteArray contentType;  // the Content-Type header as received

    bool failed() const { return error.has_value(); }
};
using HttpCallback = std::function<void(const HttpResponse&)>;
using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{60'000};
inline constexpr qint64 kMaxReplySize = 8 * 1024 * 1024;

// Sends `body` as a POST to `url` with the given headers. `done` runs exactly once, always from
// the event loop (never inside this call), unless `context` is destroyed first, which aborts the
// request silently. A request not finished within `timeout` is aborted and reported as failed.
void postJson(const QUrl& url, const HttpHeaders& headers, const QByteArray& body,
              std::chrono::milliseconds timeout, QObject* context, HttpCallback done);

// Parses a reply body as JSON: decoded by the charset of its Content-Type (UTF-8 when none is
// given). Nothing when it cannot be decoded or parsed.
std::optional<nlohmann::json> parseJsonBody(const HttpResponse& response);

}  // namespace pellwyn::ai
