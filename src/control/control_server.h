#pragma once
// The local socket that carries the automation protocol: a Unix-domain socket at a path the
// user names, readable and writable by the user only (mode 0600), accepting connections from
// processes of the same user id only. Each connection sends request lines and gets one answer
// line per request, in order.
//
// Nothing here blocks the UI thread: reads and writes are driven by the socket's signals. A
// connection that reads nothing stops being read once its unsent answers pass a bound, so the
// kernel holds its further requests back. Idle connections cannot lock others out: one that sends
// no complete request within the idle limit (from its start or its last request) is closed, and
// when kMaxConnections are open the one idle longest is closed to admit a new one.

#include <QObject>
#include <QPointer>
#include <QString>

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace pellwyn::control {

class ControlServer : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<std::string(std::string_view line)>;
    // Unsent answers past this size pause the reading of that connection.
    static constexpr int64_t kDefaultMaxPendingOutput = 1024 * 1024;
    static constexpr int kMaxConnections = 64;
    static constexpr int kDefaultIdleLimitMs = 10000;

    ControlServer(Handler handler, int64_t maxLineBytes,
                  int64_t maxPendingOutput = kDefaultMaxPendingOutput, QObject* parent = nullptr);
    ~ControlServer() override;

    // Creates the socket at `path`. A socket file left by a program that no longer listens is
    // replaced; anything else already there (a live socket, a file, a directory) is left as it
    // is and the reason returned.
    std::optional<QString> listen(const QString& path);
    // Stops listening, drops every connection and removes the socket file it made.
    void close();
    QString path() const { return _path; }
    int connectionCount() const { return int(_connections.size()); }
    // For connections accepted from now on.
    void setIdleLimit(int ms) { _idleLimitMs = ms; }

  private:
    void _accept();
    void _serve(QLocalSocket* socket);
    void _drop(QLocalSocket* socket);
    void _closeConnection(QLocalSocket* socket);
    void _noteRequest(QLocalSocket* socket);

    struct Connection {
        QPointer<QLocalSocket> socket;
        QTimer* idle = nullptr;   // owned by the socket
        uint64_t lastActive = 0;  // the serial of its accept or last complete request
    };

    Handler _handler;
    int64_t _maxLineBytes;
    int64_t _maxPendingOutput;
    QLocalServer* _server = nullptr;
    QString _path;
    dev_t _device = 0;  // the socket file made, to remove only that one
    ino_t _inode = 0;
    int _idleLimitMs = kDefaultIdleLimitMs;
    uint64_t _activity =
        0;  // counts accepts and complete requests, to order connections by idleness
    std::vector<Connection> _connections;
};

// The user id of the process at the other end of a connected Unix-domain socket.
std::optional<uid_t> peerUserId(int socketDescriptor);

}  // namespace pellwyn::control
