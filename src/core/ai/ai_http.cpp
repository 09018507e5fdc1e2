/*
 * Decides which base URLs may be used and sends single JSON POSTs, handing back one HttpResponse
 * for each. acceptBaseUrl and baseUrlRefusal run the same check, so the verdict and the stated
 * reason cannot disagree. In postJson a timer, a size check and the reply's finished signal share
 * one small state object: the first two only set a flag and abort, while the finished handler
 * builds the result and cleans up. parseJsonBody is a separate step for callers to apply to the
 * response.
 */
#include "core/ai/ai_http.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

namespace pellwyn::ai {

namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// The charset parameter of a Content-Type value, lower-cased; empty when none.
QByteArray charsetOf(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    // Starts at 1 because part 0 is the media type. For `application/json; Charset="UTF-8"` the
    // result is utf-8: the name is matched without regard to case and one pair of quotes is
    // removed.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0 || part.left(eq).trimmed().toLower() != "charset") continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

}  // namespace

namespace {

// The URL, or why it is refused.
std::optional<QUrl> checkBaseUrl(const QString& text, QString& refusal) {
    // Strict mode refuses malformed text that the default tolerant mode would try to repair.
    QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        refusal = QStringLiteral("it is not a URL with a host");
        return std::nullopt;
    }
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        refusal = QStringLiteral("it may not hold a user name, a query or a fragment");
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        if (!isLoopbackHost(url.host())) {
            refusal = QStringLiteral("plain http is allowed only on this machine");
            return std::nullopt;
        }
    } else if (scheme != QLatin1String("https")) {
        refusal = QStringLiteral("only https (or http on this machine) is allowed");
        return std::nullopt;
    }
    // endpointUrl appends paths that begin with a slash, so trailing ones go: "/v1//" becomes
    // "/v1", and a lone "/" becomes empty.
    QString path = url.path();
    while (path.endsWith(u'/')) path.chop(1);
    url.setPath(path);
    return url;
}

}  // namespace

std::optional<QUrl> acceptBaseUrl(const QString& text) {
    QString refusal;
    return checkBaseUrl(text, refusal);
}

QString baseUrlRefusal(const QString& text) {
    QString refusal;
    // The text is written only where the check refuses, so an accepted URL leaves it empty.
    checkBaseUrl(text, refusal);
    return refusal;
}

bool isLoopbackUrl(const QUrl& url) {
    return isLoopbackHost(url.host());
}

QString serverName(const QUrl& url) {
    QString host = url.host();
    // QUrl gives an IPv6 host without brackets, so they are put back: ::1 with port 8080 reads
    // "[::1]:8080". port() is -1 when the URL names no port, and then none is shown.
    if (host.contains(u':')) host = u'[' + host + u']';
    return url.port() >= 0 ? host + u':' + QString::number(url.port()) : host;
}

QUrl endpointUrl(const QUrl& base, const QString& path) {
    QUrl url = base;
    // setPath replaces the whole path, so the base's prefix has to be put in front: "/proxy" and
    // "/v1/messages" give "/proxy/v1/messages".
    url.setPath(base.path() + path);
    return url;
}

void postJson(const QUrl& url, const HttpHeaders& headers, const QByteArray& body,
              std::chrono::milliseconds timeout, QObject* context, HttpCallback done) {
    // A manager of its own per request: a fresh connection, dropped with the manager.
    auto* manager = new QNetworkAccessManager(context);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);

    QNetworkReply* reply = manager->post(request, body);

    struct State {
        bool timedOut = false;
        bool tooLarge = false;
    };
    // Owned jointly by the handlers, which run after postJson has returned. The manager is their
    // receiver and the timer's parent, so destroying `context` takes the request and its handlers
    // along.
    auto state = std::make_shared<State>();

    auto* timer = new QTimer(manager);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5% early
    QObject::connect(timer, &QTimer::timeout, manager, [reply, state] {
        // Set before abort, because abort can emit finished before it returns and the handler
        // below reads this flag.
        state->timedOut = true;
        reply->abort();
    });
    timer->start(timeout);

    QObject::connect(reply, &QNetworkReply::downloadProgress, manager,
                     [reply, state](qint64 received, qint64) {
                         // The count is of bytes so far, so an oversized reply is cut off on its
                         // way. Exactly 8388608 bytes still pass; the flag keeps a later signal
                         // from aborting again.
                         if (received > kMaxReplySize && !state->tooLarge) {
                             state->tooLarge = true;
                             reply->abort();
                         }
                     });

    QObject::connect(
        reply, &QNetworkReply::finished, manager,
        [manager, reply, timer, state, server = serverName(url), timeout, done = std::move(done)] {
            // Stopped first, so that the time limit cannot strike a reply that has already
            // finished.
            timer->stop();
            HttpResponse response;
            const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const QNetworkReply::NetworkError error = reply->error();
            // Errors below 200 are connection-level (and proxy) failures; from 200 on, Qt maps
            // HTTP statuses such as 401 or 500 to errors although an answer was received.
            const bool transportFailure =
                (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
                !statusAttr.isValid();
            // The two flags are tested before transportFailure: an aborted reply carries a
            // cancellation error, which also lies below 200 and would hide the real reason.
            if (state->timedOut) {
                // A timeout of 60000 ms prints as "60 s", one of 1500 ms as "1.5 s".
                response.error = QStringLiteral("%1 did not answer within %2 s")
                                     .arg(server)
                                     .arg(double(timeout.count()) / 1000.0);
            } else if (state->tooLarge) {
                response.error = QStringLiteral("reply too large");
            } else if (transportFailure) {
                QString reason = reply->errorString();
                if (reason.isEmpty()) reason = QStringLiteral("network error");
                response.error = server + QStringLiteral(": ") + reason;
            } else {
                // Any HTTP status ends up here with its body, 401 and 500 included; judging it is
                // left to the caller.
                response.status = statusAttr.toInt();
                response.body = reply->readAll();
                response.contentType = reply->rawHeader("Content-Type");
            }
            // Deferred, since this code runs inside a signal of the reply itself.
            reply->deleteLater();
            manager->deleteLater();
            // Finished may be emitted from inside post() or abort(); hand the result over from
            // the event loop so callers never see a re-entrant call.
            if (QObject* owner = manager->parent())
                QTimer::singleShot(0, owner, [done, response] { done(response); });
            else
                QTimer::singleShot(0, [done, response] { done(response); });
        });
}

std::optional<nlohmann::json> parseJsonBody(const HttpResponse& response) {
    QByteArray utf8 = response.body;
    const QByteArray charset = charsetOf(response.contentType);
    // UTF-8 goes to the parser unchanged, and other charsets are converted first because the
    // parser expects UTF-8. An unknown charset, or bytes that do not fit the named one, gives
    // nothing.
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8") {
        QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
        if (!decoder.isValid()) return std::nullopt;
        const QString text = decoder.decode(response.body);
        if (decoder.hasError()) return std::nullopt;
        utf8 = text.toUtf8();
    }
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value
    // instead.
    nlohmann::json parsed = nlohmann::json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace pellwyn::ai
