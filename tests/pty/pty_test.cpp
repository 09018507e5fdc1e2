#include "core/pty/pty.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pellwyn::pty {
namespace {

const std::string kProbe = PELLWYN_PTY_PROBE;
// PATH is needed to find sh. The order matters as well: one test compares the probe's env lines
// with this list element by element.
const std::vector<std::string> kBaseEnv = {"PATH=/usr/bin:/bin", "LC_ALL=C"};

// Runs this thread's event loop until done() holds, and returns false on timeout. done() is tested
// before the clock, so a condition that already holds succeeds without processing events. A
// predicate that is always false turns the call into a fixed pause during which signals are still
// delivered.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// One launched program with everything it reported.
struct Session {
    // Null when the start failed, with the reason in error. A test may also reset it to destroy
    // the session early; output and code stay readable afterwards.
    std::unique_ptr<Pty> pty;
    QString error;
    QByteArray output;
    qsizetype largestSlice = 0;
    int exitSignals = 0;
    // Empty until the exited signal arrives; waitForExit and waitForOutput both rely on that to
    // tell a running child from an ended one.
    std::optional<int> code;
    bool outputAfterExit = false;

    // The connected lambdas capture this, so a Session has to stay at its address for as long as
    // its Pty lives. No events are processed between the start and the connections.
    explicit Session(const PtyOptions& options) {
        PtyStartResult started = Pty::start(options);
        error = started.error;
        pty = std::move(started.pty);
        if (!pty) return;
        QObject::connect(pty.get(), &Pty::output, [this](const QByteArray& bytes) {
            output += bytes;
            largestSlice = std::max(largestSlice, bytes.size());
            // The exit code is already set here, so this slice came after the exit signal.
            if (code) outputAfterExit = true;
        });
        QObject::connect(pty.get(), &Pty::exited, [this](int exitCode) {
            ++exitSignals;
            code = exitCode;
        });
    }
    bool waitForExit(int timeoutMs = 5000) {
        return waitUntil([this] { return code.has_value(); }, timeoutMs);
    }
    // An exit also ends the wait, so a child that dies early fails the test at once instead of
    // using up the timeout. The second contains() then decides the result. Text received before
    // the call counts too, as the search covers everything gathered since the start.
    bool waitForOutput(const QByteArray& text, int timeoutMs = 5000) {
        return waitUntil([&] { return output.contains(text) || code.has_value(); }, timeoutMs) &&
               output.contains(text);
    }
    // Output lines without the terminal's carriage returns.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // Text that ends in a newline yields an empty last element: "a\r\nb\r\n" gives "a", "b"
        // and "".
        for (QByteArray line : output.split('\n')) {
            if (line.endsWith('\r')) line.chop(1);
            out.push_back(line.toStdString());
        }
        return out;
    }
    // Splits at the first '=', so a value may contain more of them. Lines starting with env= or
    // arg= are left out because their keys repeat and would overwrite each other in the map;
    // prefixed() returns those in order.
    std::map<std::string, std::string> probeReport() const {
        std::map<std::string, std::string> report;
        for (const std::string& line : lines()) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos || line.rfind("env=", 0) == 0 || line.rfind("arg=", 0) == 0)
                continue;
            report[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return report;
    }
    // Keeps duplicates and the order of arrival: with the prefix "env=", the line "env=LC_ALL=C"
    // gives "LC_ALL=C".
    std::vector<std::string> prefixed(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : lines()) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        }
        return out;
    }
};

// Passes the script as one argument to sh -c, so quoting inside it is up to sh alone.
PtyOptions shell(const std::string& script) {
    PtyOptions options;
    options.program = "sh";
    options.arguments = {"-c", script};
    options.environment = kBaseEnv;
    return options;
}

PtyOptions probe(std::vector<std::string> env = kBaseEnv) {
    PtyOptions options;
    options.program = kProbe;
    options.environment = std::move(env);
    return options;
}

// fcntl with F_GETFD fails on a number that is not open, so this counts the open ones below 4096.
// Tests compare two counts, which makes descriptors held by the test runner itself harmless.
int countOpenDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd) count += fcntl(fd, F_GETFD) != -1;
    return count;
}

// The descriptors open once the background reaper has nothing left to do (while it works it
// holds the process table open for a moment).
int settledDescriptors() {
    EXPECT_TRUE(waitUntil([] { return Pty::pendingReaps() == 0; }, 8000));
    return countOpenDescriptors();
}

// True when some child of ours has exited and was never waited for.
bool hasZombieChild() {
    siginfo_t info;
    // With WNOHANG, waitid also returns 0 when no child has exited. The zeroed si_pid is what
    // tells that case from a real zombie.
    std::memset(&info, 0, sizeof info);
    // WNOWAIT leaves the zombie in place, so asking does not reap it. With no children at all
    // waitid fails, and the answer is false.
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

TEST(Pty, ChildGetsExactlyTheGivenEnvironment) {
    // Set in the test's own environment, so a launcher that merged the parent's variables into the
    // child's would produce an extra line.
    qputenv("PELLWYN_MUST_NOT_LEAK", "1");
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                          "WITH_SPACES=a b  c", "EMPTY=", "EQUALS=x=y"};
    PtyOptions options;
    options.program = "env";  // looked up in the PATH given above
    options.environment = env;
    Session s(options);
    ASSERT_TRUE(s.pty) << s.error.toStdString();
    ASSERT_TRUE(s.waitForExit());
    EXPECT_EQ(*s.code, 0);
    std::vector<std::string> seen = s.lines();
    // Drops the empty element that lines() returns after the final newline.
    seen.erase(std::remove(seen.begin(), seen.end(), std::string()), seen.end());
    // The order of the variables is left open, but a multiset still notices one that is passed
    // twice.
    EXPECT_EQ(std::multiset<std::string>(seen.begin(), seen.end()),
              std::multiset<std::string>(env.begin(), env.end()));
    qunsetenv("PELLWYN_MUST_NOT_LEAK");
}

TEST(Pty, ChildStartsCleanlyWhateverTheParentHolds) {
    // State of our own process that must not reach the child.
    const int inheritable = open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
    ASSERT_GE(inheritable, 0);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    // A blocked signal mask and an ignored signal both survive exec, so the launcher has to reset
    // them for the probe to report nothing.
    sigprocmask(SIG_BLOCK, &block, &oldMask);
    struct sigaction ignore {
    }, oldPipe{}, handler{}, oldUsr2{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe);
    handler.sa_handler = [](int) {};
    sigaction(SIGUSR2, &handler, &oldUsr2);

    PtyOptions options = probe();
    options.argv0 = "custom-zero";
    options.arguments = {"a b", "", "-x"};
    Session s(options);

    // Restored before the first ASSERT, because a failed ASSERT returns from the test and would
    // leave the later tests with this mask and these handlers. The child has been started by now.
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigaction(SIGUSR2, &oldUsr2, nullptr);
    close(inheritable);

    ASSERT_TRUE(s.pty) << s.error.toStdString();
    ASSERT_TRUE(s.waitForExit());
    // Checked before the report is used: looking up a missing key in the map gives an empty
    // string, which is just what the blocked and handled checks expect, so a cut report could pass
    // them.
    ASSERT_TRUE(s.output.contains("end")) << s.output.toStdString();
    auto report = s.probeReport();
    EXPECT_EQ(report["argv0"], "custom-zero");
    EXPECT_EQ(s.prefixed("arg="), (std::vector<std::string>{"[a b]", "[]", "[-x]"}));
    EXPECT_EQ(report["sessionLeader"], "1");
    EXPECT_EQ(report["foreground"], "1") << "the pty is the controlling terminal";
    EXPECT_EQ(report["tty"], "1");
    // The descriptor opened above without close-on-exec would show up here as a further number.
    EXPECT_EQ(report["fds"], "0,1,2");
    EXPECT_EQ(report["blocked"], "");
    EXPECT_EQ(report["handled"], "");
    EXPECT_EQ(s.prefixed("env="), kBaseEnv);
}

TEST(Pty, ArgumentZeroDefaultsToTheProgramAsGiven) {
    // Just the environment from shell() stays in use; the program and the arguments are replaced
    // below.
    PtyOptions options = shell("echo \"zero=$0\"");
    options.program = "sh";
    options.arguments = {};
    // An interactive sh reads its commands from the terminal; $0 is its argument zero.
    Session s(options);
    ASSERT_TRUE(s.pty) << s.error.toStdString();
    // If the terminal echoes the typed line, it shows [$0] and not [sh], so the check below
    // matches nothing but the shell's own answer.
    s.pty->write(QByteArray("echo \"zero=[$0]\"; exit 4\n"));
    ASSERT_TRUE(s.waitForExit());
    EXPECT_TRUE(s.output.contains("zero=[sh]")) << s.output.toStdString();
    EXPECT_EQ(*s.code, 4);
}

TEST(Pty, WorkingDirectoryIsSetOrInherited) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The probe reports getcwd, which has symbolic links resolved. A temporary directory reached
    // through a link would not compare equal without canonicalPath.
    const std::string wanted = QDir(dir.path()).canonicalPath().toStdString();
    const std::string ours = QDir::current().canonicalPath().toStdString();
    // If both were the same directory, a launcher that ignores workingDirectory would pass.
    ASSERT_NE(wanted, ours);
    for (const auto& [given, expected] :
         std::vector<std::pair<std::optional<std::string>, std::string>>{{wanted, wanted},
                                                                         {std::nullopt, ours}}) {
        PtyOptions options = probe();
        options.workingDirectory = given;
        Session s(options);
        ASSERT_TRUE(s.pty) << s.error.toStdString();
        ASSERT_TRUE(s.waitForExit());
        EXPECT_EQ(s.probeReport()["cwd"], expected);
    }
}

TEST(Pty, ProgramIsLookedUpInTheChildsPathOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto writeScript = [&](const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        // Closed before it is run: the text has to be written out, and Linux can refuse to execute
        // a file that is still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    writeScript("pellwyn-tool", "#!/bin/sh\necho \"tool ran: $1\"\n");
    writeScript("pellwyn-plain", "echo \"plain script ran: $1\"\n");  // no interpreter line
    // The missing first directory checks that the search goes on to the next PATH entry instead of
    // stopping at the first failure.
    const std::vector<std::string> env = {"PATH=/nonexistent:" + dir.path().toStdString() +
                                          ":/usr/bin:/bin"};
    // The kernel refuses to execute a script without an interpreter line (ENOEXEC). The second
    // case expects it to be run by a shell all the same, with x still as its $1.
    for (const auto& [program, expected] : std::vector<std::pair<std::string, QByteArray>>{
             {"pellwyn-tool", "tool ran: x"}, {"pellwyn-plain", "plain script ran: x"}}) {
        PtyOptions options;
        options.program = program;
        options.arguments = {"x"};
        options.environment = env;
        Session s(options);
        ASSERT_TRUE(s.pty) << program << ": " << s.error.toStdString();
        ASSERT_TRUE(s.waitForExit());
        EXPECT_TRUE(s.output.contains(expected)) << s.output.toStdString();
        EXPECT_EQ(*s.code, 0);
    }
    // `env` is in our PATH but not in the child's.
    PtyOptions options;
    options.program = "env";
    // This directory holds just the two scripts, so finding env would mean that the parent's PATH
    // was used.
    options.environment = {"PATH=" + dir.path().toStdString()};
    Session missing(options);
    EXPECT_FALSE(missing.pty);
    EXPECT_TRUE(missing.error.contains("env")) << missing.error.toStdString();
}

// One row of the exit table: the script, the signal the test sends once the script has printed
// ready, and the code both exited and exitCode() must give.
struct ExitCase {
    const char* script;
    int signalToSend;  // 0: none
    int expected;
};

TEST(Pty, ExitCodesIncludingDeathBySignal) {
    const ExitCase cases[] = {
        {"exit 0", 0, 0},
        {"echo bye; exit 3", 0, 3},
        {"kill -TERM $$", 0, 128 + SIGTERM},
        {"kill -KILL $$", 0, 128 + SIGKILL},
        {"echo ready; exec sleep 10", SIGTERM, 128 + SIGTERM},
        {"echo ready; exec sleep 10", SIGINT, 128 + SIGINT},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.script);
        Session s(shell(c.script));
        ASSERT_TRUE(s.pty) << s.error.toStdString();
        EXPECT_TRUE(s.pty->isRunning());
        if (c.signalToSend) {
            ASSERT_TRUE(s.waitForOutput("ready"));
            // The signal is for sleep, not for sh: wait until the exec has happened.
            const QString comm = QStringLiteral("/proc/%1/comm").arg(s.pty->pid());
            ASSERT_TRUE(waitUntil([&] {
                QFile f(comm);
                return f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == "sleep";
            }));
            if (c.signalToSend == SIGTERM) {
                s.pty->terminate();
            } else {
                s.pty->terminate(c.signalToSend);
            }
        }
        ASSERT_TRUE(s.waitForExit());
        EXPECT_EQ(*s.code, c.expected);
        EXPECT_EQ(s.pty->exitCode(), c.expected);
        EXPECT_FALSE(s.pty->isRunning());
        waitUntil([] { return false; }, 20);
        EXPECT_EQ(s.exitSignals, 1);
    }
}

TEST(Pty, FloodArrivesWholeInBoundedSlicesBeforeTheExit) {
    const qsizetype total = 3'000'000;
    // tr turns each zero byte into an x. The flood therefore has no newlines for the terminal to
    // expand to "\r\n", and the size received must equal the total exactly.
    Session s(shell("head -c 3000000 /dev/zero | tr '\\000' x; exit 7"));
    ASSERT_TRUE(s.pty) << s.error.toStdString();
    ASSERT_TRUE(s.waitForExit(20000));
    EXPECT_EQ(*s.code, 7);
    EXPECT_EQ(s.output.size(), total);
    EXPECT_EQ(s.output.count('x'), total);
    // A slice may hold at most 65536 bytes, so this flood needs at least 46 of them.
    EXPECT_LE(s.largestSlice, 64 * 1024);
    EXPECT_GT(s.largestSlice, 0);
    // Gives a slice that is still on its way the chance to arrive and set outputAfterExit.
    waitUntil([] { return false; }, 20);
    EXPECT_FALSE(s.outputAfterExit);
}

// Terminals that flood together share one bound per event-loop turn: between two ticks of a
// zero timer (one pass of the loop, where keys and painting are handled) no more arrives from all
// of them than from one alone.
TEST(Pty, FloodingSessionsShareOneBoundPerEventLoopTurn) {
    constexpr int kSessions = 4;
    constexpr qsizetype kEach = 3'000'000;
    std::vector<std::unique_ptr<Session>> sessions;
    qsizetype sinceTick = 0, mostPerTurn = 0;
    int turnsWithSeveral = 0;
    std::set<Session*> inThisTurn;
    for (int i = 0; i < kSessions; ++i) {
        sessions.push_back(
            std::make_unique<Session>(shell("head -c 3000000 /dev/zero | tr '\\000' x; exit 0")));
        Session* s = sessions.back().get();
        ASSERT_TRUE(s->pty) << s->error.toStdString();
        QObject::connect(s->pty.get(), &Pty::output, [&, s](const QByteArray& bytes) {
            sinceTick += bytes.size();
            inThisTurn.insert(s);
        });
    }
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        mostPerTurn = std::max(mostPerTurn, sinceTick);
        turnsWithSeveral += inThisTurn.size() > 1;
        sinceTick = 0;
        inThisTurn.clear();
    });
    tick.start();
    for (auto& s : sessions) ASSERT_TRUE(s->waitForExit(60000));
    for (auto& s : sessions) EXPECT_EQ(s->output.size(), kEach);
    // A turn's last share may run a slice over the bound.
    EXPECT_LE(mostPerTurn, Pty::kDeliverBytesPerTurn + 64 * 1024);
    EXPECT_GT(mostPerTurn, 0);
    EXPECT_GT(turnsWithSeveral, 0) << "the sessions' output never shared a turn";
}

// Waits for a condition that other threads make true while this one handles no events (so no
// output is handed on meanwhile).
bool waitWithoutEvents(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The answer to what was typed into a terminal (its echo) is handed on before the output of
// another terminal that floods, even when the flood was waiting first: whether the answer arrives
// after the write, or the terminal had output waiting already when it was written to.
TEST(Pty, OutputOfASessionWrittenToGoesBeforeOtherFloods) {
    struct Case {
        const char* name;
        const char* script;  // the session typed into
        QByteArray waitingBeforeTheWrite;
    };
    const Case cases[] = {
        {"answer after the write", "exec cat", {}},
        {"output waiting already", "printf ready; exec cat", "ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session flood(shell("exec yes flood"));
        ASSERT_TRUE(flood.pty) << flood.error.toStdString();
        ASSERT_TRUE(waitWithoutEvents([&] { return flood.pty->pendingBytes() >= 64 * 1024; }));
        Session typed(shell(c.script));
        ASSERT_TRUE(typed.pty) << typed.error.toStdString();
        if (!c.waitingBeforeTheWrite.isEmpty()) {
            ASSERT_TRUE(waitWithoutEvents(
                [&] { return typed.pty->pendingBytes() >= c.waitingBeforeTheWrite.size(); }));
        }
        std::string order;
        QObject::connect(flood.pty.get(), &Pty::output, [&order] { order += 'f'; });
        QObject::connect(typed.pty.get(), &Pty::output, [&order] { order += 't'; });
        typed.pty->write(QByteArray("ping\n"));
        ASSERT_TRUE(waitWithoutEvents([&] { return typed.pty->pendingBytes() > 0; }));
        ASSERT_TRUE(typed.waitForOutput("ping"));
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.front(), 't') << "deliveries in order: " << order.substr(0, 20);
        EXPECT_TRUE(typed.output.startsWith(c.waitingBeforeTheWrite + "ping"));
    }
}

TEST(Pty, SlicesKeptByAReceiverAreNeverOverwrittenByLaterReads) {
    // Slices are handed out from one reused read buffer; a receiver that keeps them (shared, not
    // copied) must still see exactly what each read delivered.
    Session s(shell("seq 1 200000"));
    ASSERT_TRUE(s.pty) << s.error.toStdString();
    QByteArrayList kept;
    // Connected in addition to the Session's own receiver, so each slice reaches both.
    QObject::connect(s.pty.get(), &Pty::output,
                     [&kept](const QByteArray& bytes) { kept.append(bytes); });
    ASSERT_TRUE(s.waitForExit(20000));
    // With a single slice there would be no later read that could overwrite anything.
    EXPECT_GT(kept.size(), 1);
    QByteArray expected;
    // The terminal turns the newline of each number into "\r\n" on output.
    for (int i = 1; i <= 200000; ++i) expected += QByteArray::number(i) + "\r\n";
    const QByteArray joined = kept.join();
    // Comparing to a plain bool keeps a failure from printing both texts of almost 1.5 million
    // bytes; the message gives the first differing offset instead.
    EXPECT_TRUE(joined == expected)
        << "kept " << joined.size() << " bytes, first difference at "
        << std::mismatch(joined.begin(), joined.end(), expected.begin(), expected.end()).first -
               joined.begin();
    EXPECT_TRUE(s.output == expected);
}

TEST(Pty, PausedReadingHoldsTheChildBackAndLosesNothing) {
    const qsizetype total = 2'000'000;
    Session s(shell("head -c 2000000 /dev/zero | tr '\\000' x; echo; echo finished"));
    ASSERT_TRUE(s.pty) << s.error.toStdString();
    // Paused before the event loop has run, so nothing has been delivered yet.
    s.pty->setReadingPaused(true);
    EXPECT_TRUE(s.pty->isReadingPaused());
    // The pty's own buffer holds far less than the output: the child's writes wait.
    waitUntil([] { return false; }, 400);
    // A quarter is 500,000 bytes, which leaves ample room for whatever is let through around the
    // pause.
    EXPECT_LT(s.output.size(), total / 4);
    // The script cannot reach its end while its writes wait for a reader.
    EXPECT_FALSE(s.code.has_value());
    s.pty->setReadingPaused(false);
    ASSERT_TRUE(s.waitForExit(20000));
    EXPECT_EQ(*s.code, 0);
    // Neither the extra newline nor the word finished contains an x, so this counts the flood
    // alone.
    EXPECT_EQ(s.output.count('x'), total);
    EXPECT_TRUE(s.output.contains("finished"));
}

TEST(Pty, PausingFromTheOutputSignalKeepsTheRestInOrder) {
    // A receiver that pauses reading part-way through a flood (as a tab does while the history
    // store catches up) and resumes a moment later gets every byte once, in order.
    Session s(shell("seq 1 300000"));
    ASSERT_TRUE(s.pty) << s.error.toStdString();
    int slices = 0;
    int pauses = 0;
    bool sliceWhilePaused = false;
    Pty* pty = s.pty.get();
    QObject::connect(pty, &Pty::output, [&](const QByteArray&) {
        // Once the child has exited, what it left goes out whether paused or not (on a loaded
        // machine seq may end while its last slices still wait).
        if (pty->isReadingPaused() && pty->isRunning()) sliceWhilePaused = true;
        // Pauses on slices 3, 6, 9 and so on. The slice that triggers a pause has been passed on
        // already, so the next one is the first that must wait.
        if (++slices % 3 != 0) return;
        ++pauses;
        pty->setReadingPaused(true);
        // With pty as the context object, the timer is dropped if the Pty is destroyed before the
        // 2 ms are over.
        QTimer::singleShot(2, pty, [pty] { pty->setReadingPaused(false); });
    });
    ASSERT_TRUE(s.waitForExit(20000));
    // At least three pauses means at least nine slices, so the flood really was interrupted and
    // resumed several times.
    EXPECT_GT(pauses, 2);
    EXPECT_FALSE(sliceWhilePaused);
    QByteArray expected;
    for (int i = 1; i <= 300000; ++i) expected += QByteArray::number(i) + "\r\n";
    EXPECT_TRUE(s.output == expected)
        << "got " << s.output.size() << " of " << expected.size() << " bytes";
}

TEST(Pty, InterruptReachesAChildHeldBackByPausedReading) {
    // The line discipline acts on ^C when it is written, not when output is read: a flood that
    // fills the pty while reading is paused still stops at once.
    Session s(shell("yes"));
    ASSERT_TRUE(s.pty) << s.error.toStdString();
    s.pty->setReadingPaused(true);
    // Time for yes to fill the pty and block on its next write.
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(s.code.has_value());
    // Byte 3 is the terminal's default interrupt character, which sends SIGINT to the foreground
    // process group. The expected code is therefore 128 + 2 = 130.
    s.pty->write(std::string_view("\x03"));
    ASSERT_TRUE(s.waitForExit(5000)) << "the child went on while reading was paused";
    EXPECT_EQ(*s.code, 128 + SIGINT);
}

// POSIX cksum: CRC-32 (polynomial 0x04C11DB7, MSB first) over the data and then its length.
uint32_t posixCksum(const QByteArray& data) {
    uint32_t crc = 0;
    auto feed = [&crc](unsigned char byte) {
        // The byte enters at the top 8 bits. Each of the eight steps then shifts one bit out, and
        // applies the polynomial when that bit was 1.
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    };
    for (char c : data) feed(static_cast<unsigned char>(c));
    // The length goes in with its lowest byte first and stops at the highest nonzero one: 1048576
    // is 0x100000 and feeds 00, 00 and 10. Empty data feeds nothing.
    for (uint64_t n = static_cast<uint64_t>(data.size()); n; n >>= 8) feed(n & 0xFF);
    return ~crc;
}

TEST(Pty, WriteLargerThanThePtyBufferArrivesWhole) {
    const qsizetype total = 1 << 20;
    QByteArray data(total, Qt::Uninitialized);
    // A fixed start value gives the same bytes on each run. Unsigned arithmetic wraps by
    // definition, and the top byte is taken because the low bits of such a generator repeat after
    // short periods.
    uint32_t state = 12345;
    for (qsizetype i = 0; i < total; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<char>(state >> 24);
    }
    // The data contains control bytes such as 3 and 4, which the terminal would act on outside raw
    // mode. head stops after exactly 1048576 bytes, so no end-of-file has to be sent.
    Session s(shell("stty raw -echo -iexten; echo ready; head -c 1048576 | cksum; exit 0"));
    ASSERT_TRUE(s.pty) << s.error.toStdString();
    // Printed after stty has run, so no data is written while the terminal could still alter it.
    ASSERT_TRUE(s.waitForOutput("ready"));
    // Queued in several pieces at once; the pty takes only a few kilobytes at a time.
    for (qsizetype at = 0; at < total; at += 100000) s.pty->write(data.mid(at, 100000));
    ASSERT_TRUE(s.waitForExit(20000));
    // Reading standard input, cksum prints the checksum and the byte count with a space between
    // them and no file name.
    const QByteArray expected =
        QByteArray::number(posixCksum(data)) + " " + QByteArray::number(total);
    EXPECT_TRUE(s.output.contains(expected))
        << "expected " << expected.toStdString() << " in " << s.output.toStdString();
}

TEST(Pty, ResizeIsSeenByTheChild) {
    // stty size prints rows before columns, the reverse of resize(), so 100 columns by 30 rows
    // reads "30 100". A shell runs its trap once the current command ends; the short sleeps keep
    // that delay small.
    PtyOptions options = shell(
        "stty size; trap 'stty size; exit 0' WINCH; echo ready; "
        "while :; do sleep 0.05; done");
    options.columns = 100;
    options.rows = 30;
    Session s(options);
    ASSERT_TRUE(s.pty) << s.error.toStdString();
    // Printed after the trap is set. A resize before that would go unnoticed, and the script would
    // loop until the wait timed out.
    ASSERT_TRUE(s.waitForOutput("ready"));
    EXPECT_TRUE(s.output.contains("30 100")) << s.output.toStdString();
    s.pty->resize(132, 43);
    ASSERT_TRUE(s.waitForExit());
    EXPECT_TRUE(s.output.contains("43 132")) << s.output.toStdString();
    EXPECT_EQ(*s.code, 0);
}

TEST(Pty, ForegroundFollowsTheJobThatHoldsTheTerminal) {
    // An interactive shell with job control hands the terminal to each job it runs in the
    // foreground and takes it back when the job ends.
    PtyOptions options;
    options.program = "bash";
    options.arguments = {"--norc", "--noprofile", "-i"};
    options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C", "PS1=ready$ ", "TERM=dumb"};
    Session s(options);
    ASSERT_TRUE(s.pty) << s.error.toStdString();
    ASSERT_TRUE(s.waitForOutput("ready$ "));
    EXPECT_TRUE(s.pty->foregroundIsOwn());
    EXPECT_EQ(s.pty->foregroundProcessGroup(), s.pty->pid());
    s.pty->write(std::string_view("sleep 30\n"));
    // The job takes the terminal before it runs sleep; an interrupt sent in between would meet
    // the shell's own handler in the forked child, so wait until the job is sleep itself.
    const auto foregroundCommand = [&] {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(s.pty->foregroundProcessGroup()));
        return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
    };
    ASSERT_TRUE(waitUntil([&] { return foregroundCommand() == "sleep"; }));
    EXPECT_FALSE(s.pty->foregroundIsOwn());
    EXPECT_NE(s.pty->foregroundProcessGroup(), s.pty->pid());
    s.pty->write(std::string_view("\x03"));
    ASSERT_TRUE(waitUntil([&] { return s.pty->foregroundIsOwn(); })) << s.output.toStdString();
    s.pty->write(std::string_view("exit 0\n"));
    ASSERT_TRUE(s.waitForExit());
    EXPECT_EQ(s.pty->foregroundProcessGroup(), -1);
    EXPECT_TRUE(s.pty->foregroundIsOwn());
}

TEST(Pty, TheLineEditorIsToldFromTheTerminalsCanonicalMode) {
    // bash edits its prompt's line with readline (canonical mode off); the builtin `read` leaves
    // the line to the terminal, as the shell does after it while a command runs.
    PtyOptions options;
    options.program = "bash";
    options.arguments = {"--norc", "--noprofile", "-i"};
    options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C", "PS1=ready$ ", "TERM=dumb"};
    Session s(options);
    ASSERT_TRUE(s.pty) << s.error.toStdString();
    ASSERT_TRUE(s.waitForOutput("ready$ "));
    ASSERT_TRUE(waitUntil([&] { return s.pty->lineEditorActive(); }));
    s.pty->write(std::string_view("read -p 'PIN: ' pin\n"));
    ASSERT_TRUE(s.waitForOutput("PIN: "));
    ASSERT_TRUE(waitUntil([&] { return !s.pty->lineEditorActive(); }));
    EXPECT_TRUE(s.pty->foregroundIsOwn());  // a builtin: the shell keeps the foreground
    s.pty->write(std::string_view("1234\necho got-$pin\n"));
    ASSERT_TRUE(s.waitForOutput("got-1234"));
    ASSERT_TRUE(waitUntil([&] { return s.pty->lineEditorActive(); }));
    s.pty->write(std::string_view("exit 0\n"));
    ASSERT_TRUE(s.waitForExit());
}

TEST(Pty, ExitIsReportedWhileAGrandchildKeepsTheTerminalOpen) {
    // The background sleep ignores the hangup and keeps the slave side open after sh exits; it
    // runs until the test ends it, so the exit must be reported while it still holds the terminal.
    Session s(shell("trap '' HUP; sleep 600 & echo \"started $!.\"; exit 5"));
    ASSERT_TRUE(s.pty) << s.error.toStdString();
    ASSERT_TRUE(s.waitForExit(20000));
    EXPECT_EQ(*s.code, 5);
    const qsizetype at = s.output.indexOf("started ");
    const qsizetype end = s.output.indexOf('.', at);
    ASSERT_TRUE(at >= 0 && end > at) << s.output.toStdString();
    bool parsed = false;
    // Skips the 8 characters of "started " and takes the digits up to the full stop.
    const pid_t grandchild = pid_t(s.output.mid(at + 8, end - at - 8).toInt(&parsed));
    ASSERT_TRUE(parsed && grandchild > 0) << s.output.toStdString();
    // Signal 0 delivers nothing; it just checks that the process exists. Without this the test
    // could pass with a grandchild that had not kept the terminal open.
    EXPECT_EQ(kill(grandchild, 0), 0) << "the grandchild had already ended";
    // Otherwise it would stay around for up to ten minutes after the test.
    kill(grandchild, SIGKILL);
}

TEST(Pty, StartFailuresAreReportedAsErrors) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string notExecutable = dir.filePath("data.txt").toStdString();
    QFile f(QString::fromStdString(notExecutable));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("echo hi\n");
    f.close();

    struct FailCase {
        std::string program;
        std::optional<std::string> cwd;
        std::string mentions;
    };
    const FailCase cases[] = {
        {"pellwyn-no-such-program", std::nullopt, "pellwyn-no-such-program"},
        {"/nonexistent/dir/prog", std::nullopt, "/nonexistent/dir/prog"},
        {notExecutable, std::nullopt, "data.txt"},
        {dir.path().toStdString(), std::nullopt, dir.path().toStdString()},
        {"sh", "/nonexistent-dir-for-pellwyn", "/nonexistent-dir-for-pellwyn"},
        {"sh", notExecutable, "data.txt"},
        {"", std::nullopt, ""},
    };
    const int fdsBefore = settledDescriptors();
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.program);
        PtyOptions options;
        options.program = c.program;
        options.workingDirectory = c.cwd;
        options.environment = kBaseEnv;
        PtyStartResult result = Pty::start(options);
        EXPECT_FALSE(result);
        EXPECT_FALSE(result.pty);
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_TRUE(result.error.contains(QString::fromStdString(c.mentions)))
            << result.error.toStdString();
    }
    EXPECT_EQ(countOpenDescriptors(), fdsBefore);
    EXPECT_FALSE(hasZombieChild());
}

TEST(Pty, DestroyingTheSessionFromItsOwnOutputSignalIsSafe) {
    Session s(shell("echo hello; exec sleep 10"));
    ASSERT_TRUE(s.pty) << s.error.toStdString();
    // Read now, since the Pty is gone by the time the pid is checked.
    const pid_t pid = s.pty->pid();
    // Runs after the Session's own receiver, which was connected first, and deletes the Pty while
    // it is still emitting the signal.
    QObject::connect(s.pty.get(), &Pty::output, [&s] { s.pty.reset(); });
    ASSERT_TRUE(waitUntil([&] { return !s.pty; }));
    // The child got the hangup and was reaped, now or by the background reaper.
    ASSERT_TRUE(waitUntil([] { return Pty::pendingReaps() == 0; }, 4000));
    // An unreaped zombie would still answer signal 0, so -1 shows that the pid was really
    // released.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(s.exitSignals, 0);
}

// Gone, or a zombie left for whoever reaps orphans (not every container's init does so soon).
bool isGone(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return !QDir(QStringLiteral("/proc")).exists();
    const QByteArray text = stat.readAll();
    // The program name stands in parentheses and may itself contain one, so the last one is
    // searched for. The state letter follows after a space: in "12 (sleep) Z 1" it is the Z.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) == 'Z';
}

// Closing a session hands its child to the background: the destructor neither waits for the
// child nor kills it early, and the child is ended and reaped while this thread handles no
// events at all.
TEST(Pty, ClosingReturnsAtOnceAndTheChildIsReapedInTheBackground) {
    struct Case {
        const char* name;
        const char* script;
        bool exitedBefore;       // the child has exited before the close (its exit not handled)
        bool outlivesTheHangup;  // still alive right after the close
    };
    const Case cases[] = {
        {"ignores the hangup", "trap '' HUP; echo ready; exec sleep 1000", false, true},
        {"ends on the hangup", "echo ready; exec sleep 1000", false, false},
        {"exited already", "echo ready; read line; exit 3", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitUntil([] { return Pty::pendingReaps() == 0; }, 8000));
        Session s(shell(c.script));
        ASSERT_TRUE(s.pty) << s.error.toStdString();
        ASSERT_TRUE(s.waitForOutput("ready"));
        const pid_t pid = s.pty->pid();
        if (c.exitedBefore) {
            // A zombie of ours, not yet waited for: no event is handled after the line is written.
            s.pty->write(QByteArray("\n"));
            ASSERT_TRUE(waitWithoutEvents([&] { return isGone(pid); }));
            ASSERT_FALSE(s.code.has_value());
        }
        s.pty.reset();
        if (c.outlivesTheHangup) {
            EXPECT_FALSE(isGone(pid)) << "the close waited for the child or killed it at once";
            EXPECT_GE(Pty::pendingReaps(), 1);
        }
        // A generous bound: the SIGKILL comes 2 s after the hangup.
        EXPECT_TRUE(waitWithoutEvents(
            [&] { return Pty::pendingReaps() == 0 && kill(pid, 0) == -1 && errno == ESRCH; },
            10000))
            << "the child was not reaped";
        EXPECT_FALSE(hasZombieChild());
        EXPECT_EQ(s.exitSignals, 0);
    }
}

TEST(Pty, TwoHundredSessionsLeaveNoZombieAndNoDescriptor) {
    const int fdsBefore = settledDescriptors();
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        if (i % 4 == 0) {
            Session s(shell("exit 1"));  // runs to its end
            ASSERT_TRUE(s.pty) << s.error.toStdString();
            ASSERT_TRUE(s.waitForExit());
        } else if (i == 101) {
            // Ignores the hangup: waited for in the background.
            Session s(shell("trap '' HUP; echo ready; sleep 0.3"));
            ASSERT_TRUE(s.pty) << s.error.toStdString();
            ASSERT_TRUE(s.waitForOutput("ready"));
        } else {
            PtyOptions options;
            options.program = "sleep";
            options.arguments = {"10"};
            options.environment = kBaseEnv;
            Session s(options);  // destroyed while running
            ASSERT_TRUE(s.pty) << s.error.toStdString();
            s.pty->write(QByteArray("some typing\n"));
        }
    }
    ASSERT_TRUE(waitUntil([] { return Pty::pendingReaps() == 0; }, 4000));
    EXPECT_EQ(countOpenDescriptors(), fdsBefore);
    EXPECT_FALSE(hasZombieChild());
    // No child of ours is left at all, running or not.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The pids a script printed, one per line after "pids:".
std::vector<pid_t> printedPids(const Session& s) {
    std::vector<pid_t> pids;
    // Needs "pids:" to be in the output already; 5 is its length. simplified() reduces line ends
    // and runs of blanks to single spaces, so "pids: 12 34\r\n" gives 12 and 34. Words that are
    // not positive numbers are skipped.
    const QByteArray text = s.output.mid(s.output.indexOf("pids:") + 5);
    for (const QByteArray& word : text.simplified().split(' ')) {
        bool ok = false;
        const int pid = word.toInt(&ok);
        if (ok && pid > 0) pids.push_back(pid_t(pid));
    }
    return pids;
}

// True for an empty list, so the caller first checks that some pids were read.
bool allGone(const std::vector<pid_t>& pids) {
    return std::all_of(pids.begin(), pids.end(), isGone);
}

// What a command starts goes with its session: children in the shell's own process group, jobs
// in groups of their own (job control on), jobs that ignore the hangup and the termination
// signal, and those of a shell that has already ended.
struct StopCase {
    const char* name;
    const char* script;
    bool terminateFirst;  // SIGTERM before the session is destroyed, as a tab's close does
};

TEST(Pty, StoppingTheSessionStopsEverythingItStarted) {
    const StopCase cases[] = {
        {"background child and wait", "sleep 1000 & echo pids: $!; wait", true},
        {"job in its own group", "set -m; sleep 1000 & sleep 1001 & echo pids: $! $$; wait", true},
        {"children that ignore HUP and TERM get SIGKILL",
         "trap '' HUP TERM; sleep 1000 & echo pids: $!; wait", true},
        {"the shell ended before, its child ignoring HUP goes on",
         "trap '' HUP; sleep 1000 & echo pids: $!", false},
        {"destroyed without a signal first", "set -m; sleep 1000 & echo pids: $!; wait", false},
    };
    const int fdsBefore = settledDescriptors();
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(shell(c.script));
        ASSERT_TRUE(s.pty) << s.error.toStdString();
        ASSERT_TRUE(s.waitForOutput("pids:"));
        ASSERT_TRUE(waitUntil([&] { return s.output.endsWith('\n'); }));
        const std::vector<pid_t> pids = printedPids(s);
        ASSERT_FALSE(pids.empty()) << s.output.toStdString();
        if (!c.terminateFirst) waitUntil([&] { return s.code.has_value(); }, 300);
        ASSERT_FALSE(allGone(pids));
        if (c.terminateFirst) s.pty->terminate(SIGTERM);
        s.pty.reset();
        // A generous bound: without the SIGKILL that follows 2 s later, some would never end.
        EXPECT_TRUE(waitUntil([&] { return allGone(pids); }, 8000));
    }
    ASSERT_TRUE(waitUntil([] { return Pty::pendingReaps() == 0; }, 6000));
    EXPECT_EQ(countOpenDescriptors(), fdsBefore);
    EXPECT_FALSE(hasZombieChild());
}

}  // namespace
}  // namespace pellwyn::pty

// The tests need this main because waitUntil processes events, and the application object has to
// exist before the first of them runs.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
