// The automation socket: its file (mode, what it replaces and what it leaves alone), framing,
// limits, ordering under many clients, and who may connect.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/app_control.h"
#include "control/control_server.h"
#include "support/event_loop_support.h"

namespace pellwyn::control {
namespace {

using testsupport::waitFor;

// A client on the event loop: lines out, lines in.
class Client {
  public:
    // A constructor cannot report failure, so the outcome is kept for connected(), which tests
    // assert before sending anything.
    explicit Client(const QString& path) {
        _socket.connectToServer(path);
        _connected = waitFor([&] { return _socket.state() == QLocalSocket::ConnectedState; }, 5000);
    }
    bool connected() const { return _connected; }
    // The bytes are queued and go out as the event loop runs, for instance during the wait in a
    // later line().
    void send(const QByteArray& bytes) { _socket.write(bytes); }
    // Waits for a complete line and returns it without its break, or nullopt on timeout. Comparing
    // nullopt with an expected string fails the check, so callers may compare directly.
    std::optional<std::string> line(int timeoutMs = 10000) {
        if (!waitFor([&] { return _socket.canReadLine(); }, timeoutMs)) return std::nullopt;
        QByteArray l = _socket.readLine();
        // canReadLine() held, so the last byte is the line break.
        l.chop(1);
        return l.toStdString();
    }
    // The unconnected state is also that of a socket which never connected, so this means
    // something only after connected() was true.
    bool closedByServer(int timeoutMs = 10000) {
        return waitFor([&] { return _socket.state() == QLocalSocket::UnconnectedState; },
                       timeoutMs);
    }
    QLocalSocket& socket() { return _socket; }

  private:
    QLocalSocket _socket;
    // Set once by the constructor; it does not follow a later disconnect.
    bool _connected = false;
};

// Every test gets its own temporary directory, so socket files cannot collide between tests. A
// control made by started() refers to this fixture, and must be gone before it.
class ControlSocketTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running without a usable directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString socketPath() const { return dir.filePath(QStringLiteral("ctl.sock")); }
    // Starts a control whose state report counts its own calls, so an answer of {"calls":1} proves
    // that exactly one state request reached it.
    std::unique_ptr<AppControl> started() {
        auto control = std::make_unique<AppControl>([this] {
            ++stateCalls;
            return Json::object({{"calls", stateCalls}});
        });
        const std::optional<QString> error = control->start(socketPath());
        // ASSERT macros return void and cannot be used in a function with a result, hence EXPECT.
        // The streamed message is evaluated only on failure, when error does hold a value.
        EXPECT_FALSE(error) << error->toStdString();
        return control;
    }
    QTemporaryDir dir;
    int stateCalls = 0;
};

mode_t fileMode(const QString& path) {
    // lstat does not follow symbolic links, so the mode is that of the path itself. A missing file
    // gives 0, which no file type check accepts.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode;
}

// A socket file whose listener has gone: bound, then closed without removing the file.
bool makeStaleSocket(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, p.constData(), size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the file, and listen is never called, so a connection attempt finds nobody
    // behind it.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A non-blocking client socket without Qt; -1 when it cannot connect.
int connectRaw(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, p.constData(), size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The descriptor is still blocking here. A Unix stream connect completes once the listener has
    // queued it, so it needs no turn of the server's event loop. Later reads and writes must not
    // block that loop, so O_NONBLOCK follows.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

// The directory listing below includes QDir::System because Qt counts sockets as system files;
// without it the socket itself would be missing from the list.
TEST_F(ControlSocketTest, SocketIsPrivateToTheUserAndRemovedOnStop) {
    auto control = started();
    const mode_t mode = fileMode(socketPath());
    EXPECT_TRUE(S_ISSOCK(mode));
    // The mask keeps the nine permission bits and drops the file type checked above.
    EXPECT_EQ(mode & 0777, 0600u);
    // Nothing of the private directory it was made in is left behind.
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("ctl.sock")});
    control->stop();
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
    EXPECT_FALSE(control->isListening());
}

// Both occupants sit at the very path the socket wants. start() has to report an error and leave
// them as they were.
TEST_F(ControlSocketTest, AnythingButAStaleSocketIsLeftAlone) {
    // A regular file with content.
    QFile file(socketPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("precious\n");
    file.close();
    AppControl control([] { return Json::object(); });
    const std::optional<QString> error = control.start(socketPath());
    // Fatal, because the next line dereferences the error.
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains(QStringLiteral("not a socket"))) << error->toStdString();
    EXPECT_FALSE(control.isListening());
    // Reading the content back shows that the file was neither truncated nor replaced by another
    // of the same name.
    QFile again(socketPath());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("precious\n"));
    again.close();

    // A directory.
    ASSERT_TRUE(QFile::remove(socketPath()));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("ctl.sock")));
    // The same control is started again after its first failure. A value in the returned optional
    // means an error, so true is the refusal.
    EXPECT_TRUE(control.start(socketPath()));
    EXPECT_TRUE(QFileInfo(socketPath()).isDir());
}

// Both halves use one path: first a file with no listener, which started() must replace, then the
// live socket that this produced, which a second instance must leave in place.
TEST_F(ControlSocketTest, StaleSocketIsReplacedLiveOneIsNot) {
    ASSERT_TRUE(makeStaleSocket(socketPath()));
    auto first = started();
    ASSERT_TRUE(first->isListening());

    AppControl second([] { return Json::object(); });
    const std::optional<QString> error = second.start(socketPath());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains(QStringLiteral("in use"))) << error->toStdString();

    // The first instance still answers, through the same file.
    Client client(socketPath());
    ASSERT_TRUE(client.connected());
    client.send(R"({"id":1,"action":"state"})"
                "\n");
    // Only the first instance reports "calls"; the second would report an empty object. The count
    // of 1 also shows that the second's attempt to start did not trigger a state request.
    EXPECT_EQ(client.line(), R"({"id":1,"ok":true,"result":{"calls":1}})");
}

// Five lines go out in one write. The carriage return before the third break is tolerated, and the
// empty fourth line gets no answer: otherwise an extra error would arrive ahead of id 4.
TEST_F(ControlSocketTest, ConnectionSurvivesErrorsAndAnswersInOrder) {
    auto control = started();
    Client client(socketPath());
    ASSERT_TRUE(client.connected());
    client.send(
        "not json\n[1]\n"
        R"({"id":3,"action":"x"})"
        "\r\n\n"
        R"({"id":4,"action":"state"})"
        "\n");
    EXPECT_EQ(client.line(), R"({"id":null,"ok":false,"error":"malformed JSON"})");
    EXPECT_EQ(client.line(), R"({"id":null,"ok":false,"error":"a request must be a JSON object"})");
    EXPECT_EQ(client.line(), R"({"id":3,"ok":false,"error":"unknown action: x"})");
    EXPECT_EQ(client.line(), R"({"id":4,"ok":true,"result":{"calls":1}})");
}

// The limit counts the bytes before the line break, so a line of exactly that length passes and
// one more byte does not.
TEST_F(ControlSocketTest, LineOfTheLimitIsServedLongerLineClosesTheConnection) {
    auto control = started();
    Client client(socketPath());
    ASSERT_TRUE(client.connected());
    const QByteArray request = R"({"id":1,"action":"state"})";
    // Pads with spaces, which JSON allows after a value. The request has 25 bytes, so a limit of
    // 1048576 takes 1048551 spaces.
    QByteArray atLimit = request + QByteArray(AppControl::kMaxLineBytes - request.size(), ' ');
    client.send(atLimit + "\n");
    EXPECT_EQ(client.line(), R"({"id":1,"ok":true,"result":{"calls":1}})");

    // The extra space makes the line one byte too long. A valid request follows in the same write,
    // to show that nothing after the refused line is handled.
    client.send(atLimit + " \n" +
                R"({"id":2,"action":"state"})"
                "\n");
    const std::optional<std::string> refusal = client.line();
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("longer than 1048576 bytes"), std::string::npos) << *refusal;
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(stateCalls, 1);  // the request after the long line was never served
}

TEST_F(ControlSocketTest, EndlessLineWithoutBreakIsRefused) {
    auto control = started();
    // A raw client: it keeps sending one endless line until the answer arrives.
    const int fd = connectRaw(socketPath());
    ASSERT_GE(fd, 0);
    // Sixteen chunks of 65536 bytes make exactly 1048576, so the line passes the limit with the
    // first byte after them.
    const std::string chunk(64 * 1024, 'x');
    std::string received;
    // Each poll writes what the kernel takes and reads what has arrived. Neither call blocks, so
    // the server on the event loop gets its turns between polls.
    const bool answered = waitFor([&] {
        (void)!::write(fd, chunk.data(), chunk.size());
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) received.append(buffer, size_t(n));
        return received.find('\n') != std::string::npos;
    });
    ASSERT_TRUE(answered);
    EXPECT_NE(received.find("longer than 1048576 bytes"), std::string::npos) << received;
    // Then the server hangs up.
    EXPECT_TRUE(waitFor([&] {
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero is an orderly end of the stream. Any error but EAGAIN also counts as closed, since
        // a peer that closes with unread input can cause a connection reset.
        return n == 0 || (n < 0 && errno != EAGAIN);
    }));
    ::close(fd);
}

// All clients connect before the first one sends, so the server holds twenty connections with
// pending input at once.
TEST_F(ControlSocketTest, TwentyClientsWithAThousandRequestsEachAreAnsweredInOrder) {
    auto control = started();
    constexpr int kClients = 20;
    constexpr int kRequests = 1000;
    std::vector<std::unique_ptr<Client>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(std::make_unique<Client>(socketPath()));
        ASSERT_TRUE(clients.back()->connected()) << c;
    }
    // Ids are unique over all clients: client 3's request 5 carries 3 * 1000 + 5 = 3005. An answer
    // that is out of order or sent to the wrong client therefore shows up as a wrong id. The
    // unknown action still gets an answer with its id.
    for (int c = 0; c < kClients; ++c) {
        QByteArray batch;
        for (int i = 0; i < kRequests; ++i)
            batch += QByteArray(R"({"id":)") + QByteArray::number(c * kRequests + i) +
                     R"(,"action":"nope"})"
                     "\n";
        clients[size_t(c)]->send(batch);
    }
    for (int c = 0; c < kClients; ++c) {
        for (int i = 0; i < kRequests; ++i) {
            // Clients are read one after another; while one is waited for, the event loop goes on
            // serving the others.
            const std::optional<std::string> answer = clients[size_t(c)]->line(30000);
            ASSERT_TRUE(answer) << "client " << c << " request " << i;
            const Json parsed = Json::parse(*answer);
            ASSERT_EQ(parsed["id"], c * kRequests + i);
        }
    }
}

TEST_F(ControlSocketTest, ClientThatNeverReadsDoesNotHoldOthersUp) {
    // Small bounds, so that the kernel's buffers are what the flood fills.
    int served = 0;
    // ControlServer is used directly because its bounds can be set here. An answer is 32 bytes
    // plus its break, so roughly 124 unread ones fill the 4096 bytes of pending output.
    ControlServer server(
        [&](std::string_view line) {
            ++served;
            return std::string(R"({"id":"x","ok":true,"result":{}})");
        },
        /*maxLineBytes=*/1024, /*maxPendingOutput=*/4096);
    // listen() gives something that tests true on error, so false is success.
    ASSERT_FALSE(server.listen(socketPath()));
    // A raw client that floods requests and reads nothing: its writes soon block in the kernel.
    const int fd = connectRaw(socketPath());
    ASSERT_GE(fd, 0);
    const std::string request = std::string(R"({"id":0,"action":"state"})") + "\n";
    std::string flood;
    for (int i = 0; i < 4096; ++i) flood += request;
    long sent = 0;
    int refusedInARow = 0;
    // Push while the server runs, until the kernel has refused more for a good while: the
    // server has stopped taking requests whose answers nobody reads.
    const bool heldBack = waitFor(
        [&] {
            // A partial write may stop inside a request, and the next one starts again at the
            // beginning of flood. The joined line does no harm, since the handler answers without
            // looking at the content.
            const ssize_t n = ::write(fd, flood.data(), flood.size());
            if (n > 0) {
                sent += n;
                refusedInARow = 0;
            } else if (errno == EAGAIN) {
                ++refusedInARow;
            }
            // Any accepted bytes reset the count, so a short pause while the server drains the
            // socket is not taken for the final standstill.
            return refusedInARow >= 25;
        },
        30000);
    ASSERT_TRUE(heldBack) << sent << " bytes sent";

    Client other(socketPath());
    ASSERT_TRUE(other.connected());
    // This request also raises served, which is why the last check takes one off. What remains,
    // times 26 bytes per request, must be less than what was sent: 124 served requests account for
    // only 3224 bytes.
    other.send("{}\n");
    const std::optional<std::string> answer = other.line();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, R"({"id":"x","ok":true,"result":{}})");
    // The flood was only partly served: the unread answers were bounded, not all produced.
    EXPECT_LT(long(served - 1) * long(request.size()), sent);
    ::close(fd);
}

ControlServer::Handler echoHandler() {
    return [](std::string_view line) { return std::string(line); };
}

// A connection with no complete request within the idle limit is closed: one that sends nothing,
// one that sends half a line, and one whose last request is answered and then says nothing more.
TEST_F(ControlSocketTest, IdleConnectionsAreClosedAfterTheLimit) {
    ControlServer server(echoHandler(), 1024);
    server.setIdleLimit(200);
    ASSERT_FALSE(server.listen(socketPath()));
    Client silent(socketPath());
    Client partial(socketPath());
    Client answered(socketPath());
    ASSERT_TRUE(silent.connected() && partial.connected() && answered.connected());
    partial.send(R"({"id":1,"act)");
    answered.send("ping\n");
    EXPECT_EQ(answered.line(), std::optional<std::string>("ping"));
    EXPECT_TRUE(silent.closedByServer());
    EXPECT_TRUE(partial.closedByServer());
    EXPECT_TRUE(answered.closedByServer());
    EXPECT_TRUE(waitFor([&] { return server.connectionCount() == 0; }));
}

// At most kMaxConnections at once: a new client is admitted by closing the connection idle
// longest (the one whose last request, or accept, is oldest), so idle clients cannot lock out
// one that works.
TEST_F(ControlSocketTest, FullServerClosesTheLongestIdleConnectionToAdmitANewOne) {
    ControlServer server(echoHandler(), 1024);
    server.setIdleLimit(10 * 60 * 1000);  // only the connection count decides here
    ASSERT_FALSE(server.listen(socketPath()));
    constexpr int kMax = ControlServer::kMaxConnections;
    std::vector<std::unique_ptr<Client>> clients;
    // Each one answered before the next connects, so they are accepted in this order.
    for (int i = 0; i < kMax; ++i) {
        clients.push_back(std::make_unique<Client>(socketPath()));
        clients.back()->send("hello " + QByteArray::number(i) + "\n");
        ASSERT_EQ(clients.back()->line(), "hello " + std::to_string(i)) << i;
    }
    EXPECT_EQ(server.connectionCount(), kMax);
    clients[0]->send("again\n");  // the first one is now the most recently active
    ASSERT_EQ(clients[0]->line(), std::optional<std::string>("again"));

    Client newcomer(socketPath());
    newcomer.send("new\n");
    EXPECT_EQ(newcomer.line(), std::optional<std::string>("new"));
    EXPECT_TRUE(clients[1]->closedByServer());
    EXPECT_EQ(server.connectionCount(), kMax);
    clients[0]->send("still here\n");
    EXPECT_EQ(clients[0]->line(), std::optional<std::string>("still here"));
    EXPECT_EQ(clients[2]->socket().state(), QLocalSocket::ConnectedState);

    // Two hundred clients that connect and say nothing, then one that works.
    // Connected without blocking: while the kernel's queue is full the server (on this thread)
    // is let accept.
    const QByteArray p = QFile::encodeName(socketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, p.constData(), size_t(p.size()));
    std::vector<int> idle;
    ASSERT_TRUE(waitFor(
        [&] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                idle.push_back(fd);
            } else {
                ::close(fd);
            }
            return idle.size() == 200;
        },
        30000));
    ASSERT_TRUE(waitFor([&] { return server.connectionCount() == kMax; }));
    Client worker(socketPath());
    worker.send("work\n");
    EXPECT_EQ(worker.line(), std::optional<std::string>("work"));
    EXPECT_LE(server.connectionCount(), kMax);
    for (int fd : idle) ::close(fd);
}

// The child reports through its exit code: 0 closed without an answer, 1 answered, 3 could not
// change user, 4 could not connect. Only 0 passes, so a failed setup is not mistaken for a
// refusal.
TEST_F(ControlSocketTest, ProcessOfAnotherUserIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    auto control = started();
    // Open the way for the other user, so that only the peer check stands between them.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    // Connecting to a Unix socket needs write permission on its file, which the usual mode 0600
    // denies to others.
    ASSERT_EQ(::chmod(QFile::encodeName(socketPath()).constData(), 0666), 0);
    // Encoded before the fork, so the child needs only plain system calls.
    const QByteArray p = QFile::encodeName(socketPath());
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. The child leaves through _exit, which skips destructors; a normal exit path could
        // remove the temporary directory the parent still uses.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, p.constData(), size_t(p.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
        const char request[] = "{\"id\":1,\"action\":\"state\"}\n";
        // The server may already have closed the connection: no SIGPIPE for writing to it.
        (void)!::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        char buffer[256];
        // Blocking is fine here: the server runs in the parent, whose event loop keeps turning.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::_exit(n > 0 ? 1 : 0);  // 0: closed without an answer
    }
    ASSERT_GT(child, 0);
    int status = -1;
    // WNOHANG keeps the parent polling. A blocking waitpid would stop the event loop, and the
    // child would wait for a close that never comes.
    ASSERT_TRUE(waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 10000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The exit code speaks for the client's side only; this shows that the request never reached
    // the state report either.
    EXPECT_EQ(stateCalls, 0);
}

// Both ends of the pair belong to this process, so the peer's user must be our own, whichever user
// runs the tests.
TEST(ControlPeer, SameUserIsSeenAsSuch) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(peerUserId(pair[0]), ::getuid());
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
}  // namespace pellwyn::control
