#pragma once
// A minimal HTTP/1.1 server on 127.0.0.1 for the AI tests: records each raw request and answers
// with canned replies, or hangs, or drops the connection.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <deque>

class QTcpServer;
class QTcpSocket;

namespace pellwyn::test {

struct RecordedRequest {
    QByteArray method;
    QByteArray target;                     // path, or the absolute URL when sent to a proxy
    QMap<QByteArray, QByteArray> headers;  // names lower-cased
    QByteArray body;
};

struct CannedReply {
    // hold: answers like respond, but only once the test calls releaseHeld().
    enum class Kind { respond, hang, close, hold };
    Kind kind = Kind::respond;
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QByteArray extraHeaders;  // raw "Name: value\r\n" lines
    int delayMs = 0;

    static CannedReply json(int status, QByteArray body) {
        CannedReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
};

class FakeHttpServer : public QObject {
  public:
    FakeHttpServer();
    ~FakeHttpServer() override;

    bool listen();
    quint16 port() const;
    QString baseUrl() const;  // "http://127.0.0.1:<port>"

    // Replies are used in order; when the queue is empty the default reply answers.
    void enqueue(CannedReply reply) { _queue.push_back(std::move(reply)); }
    void setDefaultReply(CannedReply reply) { _default = std::move(reply); }

    const QList<RecordedRequest>& requests() const { return _requests; }
    int connectionCount() const { return _connections; }
    // Answers every request held so far (Kind::hold); returns how many were answered.
    int releaseHeld();
    // Held requests whose client has not closed the connection yet.
    int heldOpen() const;

  private:
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const CannedReply& reply);

    QTcpServer* _server;
    std::deque<CannedReply> _queue;
    CannedReply _default = CannedReply::json(200, R"({"content":[{"type":"text","text":"ok"}]})");
    QList<RecordedRequest> _requests;
    QMap<QTcpSocket*, QByteArray> _buffers;
    QList<QPair<QPointer<QTcpSocket>, CannedReply>> _held;
    int _connections = 0;
};

}  // namespace pellwyn::test
