#include "fake_http_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace pellwyn::test {

FakeHttpServer::FakeHttpServer() : _server(new QTcpServer(this)) {
    connect(_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server->nextPendingConnection()) {
            ++_connections;
            // The server owns its pending sockets by default; this moves them to the fake server.
            socket->setParent(this);
            _buffers.insert(socket, {});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                _buffers.remove(socket);
                // Deferred because the socket is still emitting the signal being handled.
                socket->deleteLater();
            });
        }
    });
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::listen() {
    // Port 0 lets the system pick a free port.
    return _server->listen(QHostAddress::LocalHost, 0);
}
quint16 FakeHttpServer::port() const {
    return _server->serverPort();
}
QString FakeHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FakeHttpServer::onReadyRead(QTcpSocket* socket) {
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;

    RecordedRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(),
                                   line.mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank line's length: with headerEnd 60 and length 10, 74 bytes are needed.
    if (buffer.size() - (headerEnd + 4) < length) return;  // body still arriving
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.clear();
    _requests.append(request);

    CannedReply reply = _default;
    if (!_queue.empty()) {
        reply = _queue.front();
        _queue.pop_front();
    }
    if (reply.delayMs > 0) {
        // Becomes null if the client disconnects and the socket is deleted during the delay.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
            if (guard) answer(guard, reply);
        });
    } else {
        answer(socket, reply);
    }
}

void FakeHttpServer::answer(QTcpSocket* socket, const CannedReply& reply) {
    switch (reply.kind) {
        case CannedReply::Kind::hang:
            return;
        case CannedReply::Kind::close:
            socket->abort();
            return;
        case CannedReply::Kind::hold:
            _held.append({QPointer<QTcpSocket>(socket), reply});
            return;
        case CannedReply::Kind::respond:
            break;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Canned\r\n";
    if (!reply.contentType.isEmpty()) out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += reply.extraHeaders;
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    socket->write(out);
    // Closes only after the pending bytes are written, unlike abort() above.
    socket->disconnectFromHost();
}

int FakeHttpServer::releaseHeld() {
    const auto held = std::exchange(_held, {});
    int answered = 0;
    for (const auto& [socket, reply] : held) {
        if (!socket) continue;
        CannedReply now = reply;
        // Left as hold, the reply would go straight back into _held.
        now.kind = CannedReply::Kind::respond;
        answer(socket, now);
        ++answered;
    }
    return answered;
}

int FakeHttpServer::heldOpen() const {
    int open = 0;
    for (const auto& held : _held)
        if (held.first && held.first->state() == QAbstractSocket::ConnectedState) ++open;
    return open;
}

}  // namespace pellwyn::test
