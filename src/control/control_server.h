#pragma once
// The local socket that carries the automation protocol: a Unix-domain socket at a path the
// user names, readable and writable by the user only (mode 0600), accepting connections from
// processes of the same user id only. Each connection sends request lines and gets one answer
// line per request, in order.
//
// Nothing here blocks the UI thread: reads and writes are driven by the socket's signals. A
// connection that sends nothing costs nothing; one that reads nothing stops being read once its
// unsent answers pass a bound, so the kernel holds its further requests back.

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

namespace pellwyn::control {

class ControlServer : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<std::string(std::string_view line)>;
    // Unsent answers past this size pause the reading of that connection.
    static constexpr int64_t kDefaultMaxPendingOutput = 1024 * 1024;
    static constexpr int kMaxConnections = 128;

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

  private:
    void _accept();
    void _serve(QLocalSocket* socket);
    void _drop(QLocalSocket* socket);

    Handler _handler;
    int64_t _maxLineBytes;
    int64_t _maxPendingOutput;
    QLocalServer* _server = nullptr;
    QString _path;
    dev_t _device = 0;  // the socket file made, to remove only that one
    ino_t _inode = 0;
    std::vector<QPointer<QLocalSocket>> _connections;
};

// The user id of the process at the other end of a connected Unix-domain socket.
std::optional<uid_t> peerUserId(int socketDescriptor);

}  // namespace pellwyn::control
