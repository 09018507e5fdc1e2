/*
 * Carries a line protocol over a local socket that only the user's own processes may use. listen()
 * binds the socket in a scratch directory, links it to its final path and hands the descriptor to
 * a QLocalServer. _accept() then checks each peer's user and wires the socket's signals, so that
 * arriving data and drained output both lead to _serve(), which passes one line at a time to the
 * handler and writes its answer. _connections holds the accepted sockets with their idle timers
 * and a rank of last use; _closeConnection(), _drop() and close() take entries out of it.
 */
#include "control/control_server.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pellwyn::control {

namespace {

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A descriptor closed when it goes out of scope unless released.
class Fd {
  public:
    explicit Fd(int fd = -1) : _fd(fd) {}
    ~Fd() {
        if (_fd >= 0) ::close(_fd);
    }
    // Not copyable, since two copies would close the same descriptor number twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return _fd; }
    // Leaves -1 behind, so the destructor closes nothing after ownership has moved on.
    int release() { return std::exchange(_fd, -1); }

  private:
    int _fd;
};

bool fillAddress(sockaddr_un& address, const QByteArray& path) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, so the zeroed buffer always keeps a terminating
    // null byte after the copy.
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Whether some program accepts connections on the socket file at `path` now.
bool socketIsLive(const QByteArray& path) {
    sockaddr_un address;
    if (!fillAddress(address, path)) return false;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A probe that cannot be made counts as not live.
    if (fd.get() < 0) return false;
    // A listening socket accepts (or queues) at once; a stale file refuses at once.
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
           errno == EAGAIN;
}

}  // namespace

// Asks the kernel, not the client, who is at the other end. No value means that the user could not
// be determined, which _accept() treats like a foreign user.
std::optional<uid_t> peerUserId(int socketDescriptor) {
#if defined(__linux__)
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(socketDescriptor, &uid, &gid) != 0) return std::nullopt;
    return uid;
#endif
}

ControlServer::ControlServer(Handler handler, int64_t maxLineBytes, int64_t maxPendingOutput,
                             QObject* parent)
    : QObject(parent),
      _handler(std::move(handler)),
      _maxLineBytes(maxLineBytes),
      _maxPendingOutput(maxPendingOutput) {}

// Goes through close(), so the socket file is removed along with the connections.
ControlServer::~ControlServer() {
    close();
}

std::optional<QString> ControlServer::listen(const QString& path) {
    // Whatever this object served before is shut down first. Otherwise a second call with the same
    // path would find its own socket live and report it as in use.
    close();
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QByteArray target = QFile::encodeName(absolute);
    sockaddr_un address;
    if (!fillAddress(address, target))
        return QStringLiteral("the socket path %1 is too long").arg(absolute);

    struct stat existing {};
    bool replace = false;
    // lstat does not follow a symbolic link, so a link at the target is judged as itself and
    // refused as not being a socket, even if it points to one.
    if (::lstat(target.constData(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return QStringLiteral("%1 exists and is not a socket; it was left alone").arg(absolute);
        if (existing.st_uid != ::getuid())
            return QStringLiteral("%1 belongs to another user; it was left alone").arg(absolute);
        if (socketIsLive(target))
            return QStringLiteral("%1 is in use by another program").arg(absolute);
        replace = true;  // left by a program that has gone
    } else if (errno != ENOENT) {
        return QStringLiteral("cannot use %1: %2").arg(absolute, errnoText(errno));
    }

    // The socket is bound inside a private directory beside the target, given its final mode
    // there and only then linked into place, so it is never reachable with a wider mode and an
    // entry that appears meanwhile at the target is never overwritten.
    const QByteArray parent = QFile::encodeName(QFileInfo(absolute).absolutePath());
    // mkdtemp replaces the X characters in this buffer and creates the directory with access for
    // its owner only.
    QByteArray scratch = parent + "/.pellwyn-control-XXXXXX";
    if (!::mkdtemp(scratch.data()))
        return QStringLiteral("cannot create the socket in %1: %2")
            .arg(QFile::decodeName(parent), errnoText(errno));
    const QByteArray bound = scratch + "/s";
    auto cleanScratch = [&] {
        ::unlink(bound.constData());
        ::rmdir(scratch.constData());
    };

    sockaddr_un boundAddress;
    // This path can be too long although the target fitted: it is the parent directory plus 26
    // bytes. With a 108-byte sun_path, a parent of 82 bytes fails here while a target of that
    // parent plus "/a" passes.
    if (!fillAddress(boundAddress, bound)) {
        cleanScratch();
        return QStringLiteral("the socket path %1 is too long").arg(absolute);
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        cleanScratch();
        return QStringLiteral("cannot create a socket: %1").arg(errnoText(errno));
    }
    // The mode is set before the socket listens, and it listens before it is linked, so a client
    // that finds the target path can connect at once.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&boundAddress), sizeof boundAddress) != 0 ||
        ::chmod(bound.constData(), 0600) != 0 || ::listen(fd.get(), 64) != 0) {
        // Saved first, because the unlink and rmdir in the cleanup may change errno.
        const int error = errno;
        cleanScratch();
        return QStringLiteral("cannot create the socket %1: %2").arg(absolute, errnoText(error));
    }
    // The stale file goes only now, when its replacement is already listening, so the earlier
    // failures leave it in place. link() then fails if the name has been taken again in between.
    if (replace) ::unlink(target.constData());
    if (::link(bound.constData(), target.constData()) != 0) {
        const int error = errno;
        cleanScratch();
        return QStringLiteral("cannot create the socket %1: %2").arg(absolute, errnoText(error));
    }
    // The target is a second name for the same socket, so removing the scratch name does not
    // affect it.
    cleanScratch();

    // Device and inode identify this very file, so that close() can tell it from a later one at
    // the same path.
    struct stat made {};
    if (::lstat(target.constData(), &made) == 0) {
        _device = made.st_dev;
        _inode = made.st_ino;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);

    _server = new QLocalServer(this);
    _server->setMaxPendingConnections(kMaxConnections);
    if (!_server->listen(qintptr(fd.get()))) {
        const QString error = _server->errorString();
        delete _server;
        _server = nullptr;
        ::unlink(target.constData());
        return QStringLiteral("cannot listen on %1: %2").arg(absolute, error);
    }
    fd.release();  // the server owns it now
    // Set only on success: after a failed listen() the path stays empty and close() removes no
    // file.
    _path = absolute;
    connect(_server, &QLocalServer::newConnection, this, &ControlServer::_accept);
    return std::nullopt;
}

void ControlServer::close() {
    // Signals are cut before abort(), which would otherwise emit disconnected and let _drop()
    // erase from the vector during this loop. The sockets are children of the server in Qt, so
    // they are dealt with before it is deleted.
    for (const Connection& c : _connections) {
        QLocalSocket* socket = c.socket;
        if (!socket) continue;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    _connections.clear();
    if (_server) {
        _server->close();
        delete _server;
        _server = nullptr;
    }
    if (!_path.isEmpty()) {
        // Only the socket this server made: another instance may have replaced it since.
        const QByteArray target = QFile::encodeName(_path);
        struct stat now {};
        if (::lstat(target.constData(), &now) == 0 && now.st_dev == _device && now.st_ino == _inode)
            ::unlink(target.constData());
        _path.clear();
    }
}

void ControlServer::_accept() {
    // One newConnection signal may stand for several waiting clients, so the queue is emptied
    // here.
    while (QLocalSocket* socket = _server ? _server->nextPendingConnection() : nullptr) {
        const std::optional<uid_t> peer = peerUserId(int(socket->socketDescriptor()));
        // Entries whose socket is gone are removed first, so they neither count towards the limit
        // nor get picked as the oldest.
        _connections.erase(std::remove_if(_connections.begin(), _connections.end(),
                                          [](const Connection& c) { return !c.socket; }),
                           _connections.end());
        if (!peer || *peer != ::getuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (int(_connections.size()) >= kMaxConnections) {
            // Full: the connection idle longest makes room, so that clients which hold
            // connections open without using them cannot lock a working client out.
            auto oldest = std::min_element(_connections.begin(), _connections.end(),
                                           [](const Connection& a, const Connection& b) {
                                               // lastActive is a counter value, not a time. If A
                                               // and B connect as 1 and 2 and A then sends a
                                               // request, A becomes 3 and B is the one to close.
                                               return a.lastActive < b.lastActive;
                                           });
            _closeConnection(oldest->socket);
        }
        // The timer is a child of the socket and is destroyed with it.
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(_idleLimitMs);
        connect(idle, &QTimer::timeout, this, [this, socket] { _closeConnection(socket); });
        idle->start();
        _connections.push_back(Connection{socket, idle, ++_activity});
        // Qt stops taking bytes from the kernel once a line's worth is buffered and unread.
        socket->setReadBufferSize(_maxLineBytes + 2);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _serve(socket); });
        // Resumes requests that _serve() left unread because too much output was waiting.
        connect(socket, &QLocalSocket::bytesWritten, this, [this, socket] { _serve(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { _drop(socket); });
        _serve(socket);  // requests sent before the accept
    }
}

void ControlServer::_noteRequest(QLocalSocket* socket) {
    for (Connection& c : _connections) {
        if (c.socket != socket) continue;
        c.lastActive = ++_activity;
        c.idle->start();  // the limit counts again from this request
        return;
    }
}

void ControlServer::_closeConnection(QLocalSocket* socket) {
    if (!socket) return;
    // Cut before abort(), so that its disconnected signal does not bring _drop() in for the same
    // socket.
    socket->disconnect(this);
    _connections.erase(std::remove_if(_connections.begin(), _connections.end(),
                                      [socket](const Connection& c) { return c.socket == socket; }),
                       _connections.end());
    socket->abort();
    socket->deleteLater();
}

void ControlServer::_serve(QLocalSocket* socket) {
    // A client that sends requests without reading the answers is paused here: once the unsent
    // output reaches the limit, its further lines wait until some of it is written. The check
    // comes before each request, so one answer may still exceed the limit.
    while (socket->state() == QLocalSocket::ConnectedState &&
           socket->bytesToWrite() < _maxPendingOutput) {
        if (!socket->canReadLine()) {
            // With more than the limit buffered and no line break, the line is refused without
            // waiting for its end. Anything shorter waits for the next readyRead.
            if (socket->bytesAvailable() > _maxLineBytes) break;  // refused below
            return;
        }
        // The two extra bytes leave room for a carriage return and line feed, which do not count
        // towards the limit.
        QByteArray line = socket->readLine(_maxLineBytes + 2);
        if (line.endsWith('\n')) line.chop(1);
        if (line.endsWith('\r')) line.chop(1);
        if (line.size() > _maxLineBytes) break;
        // Blank lines get no answer and do not restart the idle limit.
        if (line.trimmed().isEmpty()) continue;
        _noteRequest(socket);
        const std::string answer =
            _handler(std::string_view(line.constData(), size_t(line.size())));
        socket->write(answer.data(), qint64(answer.size()));
        socket->write("\n", 1);
    }
    // Separates the ways out of the loop: a lost connection or full output ends here, and only an
    // overlong line goes on to the refusal.
    if (socket->state() != QLocalSocket::ConnectedState ||
        socket->bytesToWrite() >= _maxPendingOutput)
        return;
    // A line longer than the limit: answered once, then the connection is closed.
    const std::string refusal = R"({"id":null,"ok":false,"error":"request line longer than )" +
                                std::to_string(_maxLineBytes) + R"( bytes; connection closed"})";
    socket->write(refusal.data(), qint64(refusal.size()));
    socket->write("\n", 1);
    // Stops further reading, and keeps bytesWritten from calling _serve() again and repeating the
    // refusal. Only the cleanup is connected anew. The idle timer is a separate sender and stays
    // connected, so a client that never reads the refusal is still closed when it fires.
    socket->disconnect(this);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { _drop(socket); });
    socket->flush();
    socket->disconnectFromServer();  // sends what is queued first
}

void ControlServer::_drop(QLocalSocket* socket) {
    _connections.erase(std::remove_if(_connections.begin(), _connections.end(),
                                      [socket](const Connection& c) { return c.socket == socket; }),
                       _connections.end());
    // Deferred, because this runs inside the socket's own disconnected signal.
    socket->deleteLater();
}

}  // namespace pellwyn::control
