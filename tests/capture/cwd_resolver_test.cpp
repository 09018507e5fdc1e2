/*
 * Runs CwdResolver and CwdPoller against real processes and against small shell scripts that take
 * the place of lsof, pgrep and git on PATH. Answers come through callbacks, so the helpers start a
 * request and turn the Qt event loop until the callback has run or a time limit is reached.
 * setUseProcessTable(false) makes the resolver start the programs where it could otherwise read
 * the process table. Directories are declared before processes, and those before the resolver or
 * poller, so destruction ends the requests first, then kills the started processes, then removes
 * the directories.
 */
#include "core/capture/cwd_resolver.h"
#include "core/capture/cwd_poller.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "qt_print.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace pellwyn::capture {
namespace {

// Programs report the real path, while a temporary directory may be reached through a symbolic
// link, so expected paths are put in canonical form. The result is empty for a directory that does
// not exist, so it has to be taken before a deletion.
QString canonical(const QString& path) {
    return QDir(path).canonicalPath();
}

std::optional<QString> awaitDirectory(
    const std::function<void(CwdResolver::DirectoryCallback)>& start) {
    // Separate from result because std::nullopt is a valid answer and has to be told from no
    // answer yet.
    bool done = false;
    std::optional<QString> result;
    start([&](std::optional<QString> directory) {
        result = std::move(directory);
        done = true;
    });
    // EXPECT and not ASSERT, which works in functions returning void alone; on a timeout the test
    // is marked failed and the empty result goes back to the caller.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    return result;
}

QList<qint64> awaitPids(CwdResolver& resolver, qint64 pid) {
    bool done = false;
    QList<qint64> result;
    resolver.getChildPids(pid, [&](QList<qint64> pids) {
        result = std::move(pids);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    return result;
}

// Child processes started by a test, killed at its end.
class Processes {
  public:
    ~Processes() {
        for (auto& p : _list) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    // The returned pointer is borrowed: the list keeps ownership until the end of the test, and
    // holding unique_ptrs keeps the address valid when the vector grows.
    QProcess* start(const QString& program, const QStringList& args, const QString& dir) {
        auto p = std::make_unique<QProcess>();
        p->setWorkingDirectory(dir);
        p->start(program, args);
        EXPECT_TRUE(p->waitForStarted(5000));
        _list.push_back(std::move(p));
        return _list.back().get();
    }

  private:
    std::vector<std::unique_ptr<QProcess>> _list;
};

// Points PATH at a directory of its own for one test.
class ScopedPath {
  public:
    // The old value is read in the initializer, before the body replaces it. PATH then holds one
    // directory, so a tool that is not installed there counts as missing.
    explicit ScopedPath(const QString& path) : _old(qgetenv("PATH")) {
        qputenv("PATH", QFile::encodeName(path));
    }
    ~ScopedPath() { qputenv("PATH", _old); }

  private:
    QByteArray _old;
};

void writeScript(const QString& path, const QByteArray& body) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    // Has to be closed before the script is run: Linux refuses to execute a file that is still
    // open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

// ---------------------------------------------------------------------------------------------
// Against real processes

TEST(CwdResolverTest, FindsTheDirectoryOfAProcessStartedElsewhere) {
    QTemporaryDir dir;
    Processes processes;
    QProcess* sleeper = processes.start("sleep", {"30"}, dir.path());
    CwdResolver resolver;
    EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.lsofCwd(sleeper->processId(), cb); }),
              canonical(dir.path()));
    EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.resolve(sleeper->processId(), cb); }),
              canonical(dir.path()));
    EXPECT_TRUE(awaitPids(resolver, sleeper->processId()).isEmpty());
}

TEST(CwdResolverTest, ParentWhoseDirectoryIsGoneFallsBackToItsChild) {
    // The shell's own directory cannot be used (it was deleted: lsof reports it with a
    // "(deleted)" mark, which names no existing directory); its child sits in another one.
    QTemporaryDir parentDir, childDir;
    Processes processes;
    const QString ready = childDir.filePath("ready");
    // "sh" fills $0 and the directory $1. The subshell creates ready after its cd has succeeded,
    // and exec turns it into sleep under the same process id, so the shell has exactly one child;
    // wait keeps the shell alive as its parent.
    QProcess* shell = processes.start(
        "sh", {"-c", "(cd \"$1\" && touch ready && exec sleep 30) & wait", "sh", childDir.path()},
        parentDir.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(ready); }, 10000));
    CwdResolver resolver;

    const QList<qint64> children = awaitPids(resolver, shell->processId());
    ASSERT_EQ(children.size(), 1);
    EXPECT_NE(children.first(), shell->processId());

    // While its own directory exists, the shell's directory wins.
    EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.resolve(shell->processId(), cb); }),
              canonical(parentDir.path()));

    const QString parentPath = canonical(parentDir.path());
    ASSERT_TRUE(QDir(parentPath).removeRecursively());
    // lsofCwd() looks at the one process and gives nothing; resolve() for the same process goes on
    // to the child and finds its directory.
    EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.lsofCwd(shell->processId(), cb); }),
              std::nullopt);
    EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.resolve(shell->processId(), cb); }),
              canonical(childDir.path()));
}

TEST(CwdResolverTest, ListsDirectChildrenOnly) {
    QTemporaryDir dir;
    Processes processes;
    QProcess* shell = processes.start(
        "sh", {"-c", "sleep 30 & sleep 30 & (sh -c 'sleep 30' & wait) & touch ready; wait"},
        dir.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(dir.filePath("ready")); }, 10000));
    CwdResolver resolver;
    const QList<qint64> children = awaitPids(resolver, shell->processId());
    EXPECT_EQ(children.size(), 3);  // two sleeps and one subshell; not the subshell's child
    for (qint64 pid : children) EXPECT_GT(pid, 0);
}

// Linux reads the process table itself; it must give exactly what lsof and pgrep give, for a
// directory that exists, one that was deleted, and a tree of children.
TEST(CwdResolverTest, ProcessTableAgreesWithLsofAndPgrep) {
    if (!CwdResolver::hasProcessTable()) GTEST_SKIP() << "no /proc here";
    if (QStandardPaths::findExecutable(QStringLiteral("lsof")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("pgrep")).isEmpty())
        GTEST_SKIP() << "lsof or pgrep missing";
    QTemporaryDir dir, gone;
    Processes processes;
    QProcess* shell = processes.start(
        "sh",
        {"-c",
         "sleep 30 & (cd \"$1\" && exec sleep 30) & (sh -c 'sleep 30' & wait) & touch ready; wait",
         "sh", gone.path()},
        dir.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(dir.filePath("ready")); }, 10000));
    CwdResolver programs;
    programs.setUseProcessTable(false);
    const qint64 pid = shell->processId();
    QList<qint64> fromPgrep;
    // Asked again until the count is three, because touch is a direct child as well until it ends.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (fromPgrep = awaitPids(programs, pid)).size() == 3; }, 10000));
    // List equality includes order, so the table has to give the children in the order pgrep
    // prints them.
    EXPECT_EQ(CwdResolver::processTableChildren(pid), fromPgrep);
    // Deleted before the loop, so the child that changed into it is compared in that state, next
    // to processes whose directory still exists.
    ASSERT_TRUE(QDir(canonical(gone.path())).removeRecursively());
    for (qint64 p : QList<qint64>{pid} + fromPgrep) {
        EXPECT_EQ(CwdResolver::processTableCwd(p),
                  awaitDirectory([&](auto cb) { programs.lsofCwd(p, cb); }))
            << "process " << p;
    }
    // A fixed answer besides the comparison, which would also hold if both ways gave nothing.
    EXPECT_EQ(CwdResolver::processTableCwd(pid), canonical(dir.path()));
    EXPECT_EQ(CwdResolver::processTableChildren(fromPgrep.first()), QList<qint64>{});
    EXPECT_EQ(CwdResolver::processTableCwd(0), std::nullopt);
    EXPECT_EQ(CwdResolver::processTableCwd(999999999), std::nullopt);
}

TEST(CwdResolverTest, ProcessesThatDoNotExistGiveNothing) {
    CwdResolver resolver;
    // Process 1 on Linux has 0 as its parent, so a plain lookup of the children of 0 would not be
    // empty; it has to give nothing here, like negative and unused numbers.
    for (qint64 pid : {qint64(0), qint64(-5), qint64(2147483646)}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.resolve(pid, cb); }), std::nullopt);
        EXPECT_TRUE(awaitPids(resolver, pid).isEmpty());
    }
}

TEST(CwdResolverTest, FindGitRootInsideAndOutsideARepository) {
    QTemporaryDir repo, outside;
    ASSERT_EQ(QProcess::execute("git", {"init", "-q", repo.path()}), 0);
    ASSERT_TRUE(QDir(repo.path()).mkpath("src/deep"));
    CwdResolver resolver;

    for (const QString& start : {repo.path(), repo.filePath("src/deep")}) {
        const auto root = awaitDirectory([&](auto cb) { resolver.findGitRoot(start, cb); });
        ASSERT_TRUE(root.has_value());
        EXPECT_EQ(*root, canonical(repo.path()));  // trimmed: no trailing line feed
    }
    EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.findGitRoot(outside.path(), cb); }),
              std::nullopt);
    EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.findGitRoot(outside.filePath("gone"), cb); }),
              std::nullopt);
    // QProcess takes an empty working directory to mean the caller's own, which may lie in a
    // repository, so an empty start has to be answered with nothing.
    EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.findGitRoot(QString(), cb); }), std::nullopt);
}

TEST(CwdResolverTest, DestroyedResolverNeverCallsBack) {
    QTemporaryDir dir;
    Processes processes;
    QProcess* sleeper = processes.start("sleep", {"30"}, dir.path());
    int calls = 0;
    {
        CwdResolver resolver;
        resolver.setUseProcessTable(false);  // the programs, as on macOS
        // Two requests are in flight, one lsof and one git, when the scope ends. calls is declared
        // outside it, so a late callback would still have a valid counter to raise.
        resolver.resolve(sleeper->processId(), [&](std::optional<QString>) { ++calls; });
        resolver.findGitRoot(dir.path(), [&](std::optional<QString>) { ++calls; });
        EXPECT_EQ(resolver.runningProcesses(), 2);
    }
    QTest::qWait(1000);
    EXPECT_EQ(calls, 0);
}

// ---------------------------------------------------------------------------------------------
// Against stand-in programs on PATH: the exact arguments, and how output is read.

class FakeProgramsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bin.isValid());
        log = bin.filePath("log");
    }
    // A script first appends its working directory, "|", its own path and its arguments to the
    // log, then runs its body, so the log keeps the calls in order. Bodies use shell built-ins or
    // full paths, since PATH may hold nothing but this directory.
    void install(const QString& name, const QByteArray& body) {
        writeScript(bin.filePath(name),
                    "echo \"$(pwd)|$0 $*\" >> '" + QFile::encodeName(log) + "'\n" + body);
    }
    QTemporaryDir bin;
    QString log;
};

TEST_F(FakeProgramsTest, ChildPidsParsedFromPgrep) {
    // Lines are trimmed and must be numbers as a whole: " 12" and "34 " count, the empty line and
    // abc do not, and 7x is not cut down to 7.
    install("pgrep", "printf ' 12\\n\\nabc\\n34 \\n7x\\n'\n");
    ScopedPath path(bin.path());
    CwdResolver resolver;
    resolver.setUseProcessTable(false);  // the programs, as on macOS
    EXPECT_EQ(awaitPids(resolver, 4242), (QList<qint64>{12, 34}));
    EXPECT_TRUE(readAll(log).endsWith("/pgrep -P 4242\n")) << readAll(log).toStdString();
}

TEST_F(FakeProgramsTest, PgrepWithoutChildrenGivesNothing) {
    // The exit status decides: 99 is printed, but status 1 is how pgrep reports no match, so the
    // output is ignored.
    install("pgrep", "echo 99; exit 1\n");
    ScopedPath path(bin.path());
    CwdResolver resolver;
    resolver.setUseProcessTable(false);  // the programs, as on macOS
    EXPECT_TRUE(awaitPids(resolver, 4242).isEmpty());
}

TEST_F(FakeProgramsTest, LsofFirstExistingDirectoryWins) {
    QTemporaryDir real;
    // lsof -Fn puts a field letter before each value, and n marks a name. The p and f lines are
    // passed over, /no/such/dir and relative are rejected, and the real directory is taken before
    // /tmp gets its turn.
    install("lsof", "printf 'p4242\\nfcwd\\nn/no/such/dir\\nnrelative\\nn" +
                        QFile::encodeName(real.path()) + "\\nn/tmp\\n'\n");
    ScopedPath path(bin.path());
    CwdResolver resolver;
    resolver.setUseProcessTable(false);  // the programs, as on macOS
    EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.lsofCwd(4242, cb); }), real.path());
    EXPECT_TRUE(readAll(log).endsWith("/lsof -a -p 4242 -d cwd -Fn\n"))
        << readAll(log).toStdString();
}

// A path whose check hangs (a dead network mount) holds neither the event loop nor, once the
// resolver is gone, anyone waiting for its answer.
TEST_F(FakeProgramsTest, AHangingDirectoryCheckNeverHoldsTheEventLoop) {
    install("lsof", "printf 'n/mnt/dead\\nn/tmp\\n'\n");
    ScopedPath path(bin.path());
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "resolver destroyed meanwhile" : "resolver kept");
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        // Captured by value together with the future, so both stay alive for a check still waiting
        // after the resolver is gone. Atomic because the check runs on another thread than the
        // event loop.
        auto checking = std::make_shared<std::atomic<int>>(0);
        auto resolver = std::make_unique<CwdResolver>();
        // /mnt/dead blocks until released and is then rejected, so the search moves on to /tmp.
        resolver->setDirectoryCheck([released, checking](const QString& p) {
            if (p == QStringLiteral("/mnt/dead")) {
                ++*checking;
                released.wait_for(std::chrono::seconds(15));  // a hang guard only
            }
            return p == QStringLiteral("/tmp");
        });
        int calls = 0;
        std::optional<QString> found;
        resolver->lsofCwd(4242, [&](std::optional<QString> directory) {
            ++calls;
            found = std::move(directory);
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return checking->load() == 1; }, 20000));
        // Timers keep firing while the check waits.
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(5);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 10000));
        EXPECT_EQ(calls, 0);
        // Destroyed while the check is still blocked, since the release comes afterwards: a
        // destructor that waited for the check would hold the test here.
        if (destroyed) resolver.reset();
        release->set_value();
        if (destroyed) {
            // The answer would come through the event loop right after the check returns.
            QTest::qWait(200);
            EXPECT_EQ(calls, 0);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 10000));
            EXPECT_EQ(found, QStringLiteral("/tmp"));
        }
    }
}

TEST_F(FakeProgramsTest, LsofFailureGivesNothingAndChildrenAreTriedInOrder) {
    QTemporaryDir second;
    // The shell (1) has no usable directory; of its children 2 and 3 only 3 has one.
    install("lsof", "case \"$3\" in 3) echo 'n" + QFile::encodeName(second.path()) +
                        "';; 2) echo n/tmp; exit 1;; *) exit 1;; esac\n");
    install("pgrep", "printf '2\\n3\\n'\n");
    ScopedPath path(bin.path());
    CwdResolver resolver;
    resolver.setUseProcessTable(false);  // the programs, as on macOS
    // The script reads the process id from $3 of "-a -p 3". Process 1 fails, 2 prints /tmp but
    // exits with 1, so its output does not count, and 3 succeeds.
    EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.resolve(1, cb); }), second.path());
    const QStringList calls = readAll(log).split('\n', Qt::SkipEmptyParts);
    // Four calls exactly: no program is started for a child before the one ahead of it has been
    // answered.
    ASSERT_EQ(calls.size(), 4);
    EXPECT_TRUE(calls[0].endsWith("lsof -a -p 1 -d cwd -Fn"));
    EXPECT_TRUE(calls[1].endsWith("pgrep -P 1"));
    EXPECT_TRUE(calls[2].endsWith("lsof -a -p 2 -d cwd -Fn"));
    EXPECT_TRUE(calls[3].endsWith("lsof -a -p 3 -d cwd -Fn"));
}

TEST_F(FakeProgramsTest, GitRunsInTheDirectoryAskedAbout) {
    QTemporaryDir where;
    install("git", "printf '/some/top level\\n\\n'\n");
    ScopedPath path(bin.path());
    CwdResolver resolver;
    resolver.setUseProcessTable(false);  // the programs, as on macOS
    EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.findGitRoot(where.path(), cb); }),
              QStringLiteral("/some/top level"));
    const QString call = readAll(log).trimmed();
    EXPECT_TRUE(call.startsWith(canonical(where.path()) + "|")) << call.toStdString();
    EXPECT_TRUE(call.endsWith("/git rev-parse --show-toplevel")) << call.toStdString();
}

TEST_F(FakeProgramsTest, MissingProgramsGiveEmptyResults) {
    ScopedPath path(bin.path());  // nothing installed
    CwdResolver resolver;
    resolver.setUseProcessTable(false);  // the programs, as on macOS
    // QProcess reports a program that cannot be started through errorOccurred() and does not emit
    // finished(), so the callback has to be reached on that path too, or the wait would time out.
    EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.resolve(1, cb); }), std::nullopt);
    EXPECT_TRUE(awaitPids(resolver, 1).isEmpty());
    EXPECT_EQ(awaitDirectory([&](auto cb) { resolver.findGitRoot(bin.path(), cb); }), std::nullopt);
    EXPECT_EQ(resolver.runningProcesses(), 0);
}

// A stand-in that never ends: it notes its process id, then sleeps in that same process.
QByteArray hangingBody(const QString& pidFile) {
    // exec keeps the process id written before it, so killing that process ends the sleep itself.
    // The full path is needed because PATH may be reduced to the scripts.
    return "echo $$ > '" + QFile::encodeName(pidFile) + "'\nexec /bin/sleep 600\n";
}

bool processGone(qint64 pid) {
    // Signal 0 delivers nothing and just tests for the process. ESRCH means there is none; EPERM
    // would mean it exists, and a killed process its parent has not collected still counts as
    // existing.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

TEST_F(FakeProgramsTest, ProgramsStillRunningAtTheTimeLimitAreKilledAndGiveNothing) {
    struct Case {
        const char* program;
        std::function<void(CwdResolver&, std::function<void()>)> ask;  // calls back when answered
        std::function<bool()> answeredEmpty;
    };
    // Start as something other than empty, so the lsof and pgrep cases see an empty value just
    // when their callback has stored it.
    std::optional<QString> directory = QStringLiteral("unset");
    QList<qint64> pids = {-1};
    QTemporaryDir where;
    const Case cases[] = {
        {"lsof",
         [&](CwdResolver& r, std::function<void()> done) {
             // done is copied because the parameter ends when ask() returns, before the answer
             // comes; the result variables outlive the loop and are captured by reference.
             r.lsofCwd(4242, [&, done](std::optional<QString> d) {
                 directory = d;
                 done();
             });
         },
         [&] { return !directory.has_value(); }},
        {"pgrep",
         [&](CwdResolver& r, std::function<void()> done) {
             r.getChildPids(4242, [&, done](QList<qint64> p) {
                 pids = p;
                 done();
             });
         },
         [&] { return pids.isEmpty(); }},
        {"git",
         [&](CwdResolver& r, std::function<void()> done) {
             r.findGitRoot(where.path(), [&, done](std::optional<QString> d) {
                 directory = d;
                 done();
             });
         },
         [&] { return !directory.has_value(); }},
    };
    ScopedPath path(bin.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const QString pidFile = bin.filePath(QStringLiteral("%1.pid").arg(c.program));
        install(QString::fromLatin1(c.program), hangingBody(pidFile));
        CwdResolver resolver;
        resolver.setUseProcessTable(false);  // the programs, as on macOS
        resolver.setTimeLimitMs(300);
        bool answered = false;
        QElapsedTimer clock;
        clock.start();
        c.ask(resolver, [&] { answered = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(pidFile); }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000));
        EXPECT_GE(clock.elapsed(), 300);
        EXPECT_TRUE(c.answeredEmpty());
        // By the time the answer is seen the resolver no longer counts the program; its process
        // may take a little longer to disappear, which is waited for below.
        EXPECT_EQ(resolver.runningProcesses(), 0);
        bool parsed = false;
        const qint64 pid = readAll(pidFile).trimmed().toLongLong(&parsed);
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, 20000)) << pid;
    }
}

// ---------------------------------------------------------------------------------------------
// The periodic poll

TEST(CwdPollerTest, ReportsTheShellDirectoryFirstSoonThenPeriodically) {
    QTemporaryDir dir;
    Processes processes;
    QProcess* shell = processes.start("sleep", {"30"}, dir.path());
    std::vector<QString> found;
    CwdPoller poller([&] { return std::optional<qint64>(shell->processId()); },
                     [&](const QString& d) { found.push_back(d); }, CwdPoller::Options{50, 300});
    poller.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return found.size() >= 2; }, 10000));
    EXPECT_EQ(found[0], canonical(dir.path()));
    EXPECT_EQ(found[1], canonical(dir.path()));

    poller.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return poller.pollsRunning() == 0; }, 10000));
    // Read once no poll is running, so the 700 ms wait, more than two periods of 300, has a
    // settled count to compare with.
    const int started = poller.pollsStarted();
    QTest::qWait(700);
    EXPECT_EQ(poller.pollsStarted(), started);  // no timed polls after stop

    poller.pollNow();  // an explicit poll still runs
    EXPECT_EQ(poller.pollsStarted(), started + 1);
    // and ends before the poller goes (one still running would be cut loose and outlive the test)
    EXPECT_TRUE(QTest::qWaitFor([&] { return poller.pollsRunning() == 0; }, 10000));
}

TEST(CwdPollerTest, PollsAskedForWhileOneRunsBecomeOneMoreAfterIt) {
    // A flood of prompt-like lines asks for a poll per chunk: one process at a time, and one
    // more poll after it so the last answer is not older than the last request.
    QTemporaryDir dir;
    Processes processes;
    QProcess* shell = processes.start("sleep", {"30"}, dir.path());
    std::vector<QString> found;
    // start() is not called and both delays are ten minutes, so the polls counted come from
    // pollNow() alone.
    CwdPoller poller([&] { return std::optional<qint64>(shell->processId()); },
                     [&](const QString& d) { found.push_back(d); },
                     CwdPoller::Options{600000, 600000});
    // The first call starts a poll, the second queues one, and the other 48 find it already
    // queued.
    for (int i = 0; i < 50; ++i) poller.pollNow();
    EXPECT_EQ(poller.pollsStarted(), 1);
    EXPECT_EQ(poller.pollsRunning(), 1);
    EXPECT_TRUE(poller.pollQueued());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return found.size() == 2 && poller.pollsRunning() == 0; }, 10000));
    EXPECT_EQ(poller.pollsStarted(), 2);
    EXPECT_FALSE(poller.pollQueued());
    EXPECT_EQ(found.back(), canonical(dir.path()));
}

TEST_F(FakeProgramsTest, AHangingLsofEndsItsPollAndTheNextPollStillReports) {
    // "lsof" hangs while the file `hang` exists, else reports `dir`; there are no children.
    QTemporaryDir dir;
    const QString hang = bin.filePath("hang");
    const QString hung = bin.filePath("hung");
    // While hang exists, exec replaces the script, so its final echo is not reached; once the file
    // is gone, the same script prints the directory and ends.
    install("lsof", "if [ -e '" + QFile::encodeName(hang) + "' ]; then\n" + hangingBody(hung) +
                        "fi\necho 'n" + QFile::encodeName(dir.path()) + "'\n");
    install("pgrep", "exit 1\n");
    ScopedPath path(bin.path());
    QFile(hang).open(QIODevice::WriteOnly);
    std::vector<QString> found;
    CwdPoller poller([] { return std::optional<qint64>(4242); },
                     [&](const QString& d) { found.push_back(d); },
                     CwdPoller::Options{600000, 600000});
    poller.resolver().setUseProcessTable(false);
    EXPECT_EQ(poller.resolver().timeLimitMs(), 2000);
    QElapsedTimer clock;
    clock.start();
    poller.pollNow();
    poller.pollNow();  // waits behind the hanging one
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(hung); }, 20000));
    // Removed after hung has appeared: the first run is past its test for the file and stays
    // hanging, while the queued poll's run will take the other branch.
    ASSERT_TRUE(QFile::remove(hang));
    EXPECT_EQ(poller.pollsStarted(), 1);
    EXPECT_TRUE(poller.pollQueued());
    // The first poll ends at the time limit with nothing; the one waiting runs and reports.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !found.empty(); }, 30000));
    // The queued poll cannot report before the first one has used up its time limit of 2000 ms.
    EXPECT_GE(clock.elapsed(), CwdResolver::kTimeLimitMs);
    EXPECT_EQ(found, std::vector<QString>{dir.path()});
    EXPECT_EQ(poller.pollsStarted(), 2);
    bool parsed = false;
    const qint64 pid = readAll(hung).trimmed().toLongLong(&parsed);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(pid); }, 20000)) << pid;
}

TEST(CwdPollerTest, NoShellNoPoll) {
    int found = 0;
    CwdPoller poller([] { return std::optional<qint64>(); }, [&](const QString&) { ++found; },
                     CwdPoller::Options{10, 20});
    poller.start();
    // Ten times the longer delay, so timed polls would have come due; without a process id they
    // are not even counted as started.
    QTest::qWait(200);
    EXPECT_EQ(poller.pollsStarted(), 0);
    EXPECT_EQ(found, 0);
}

}  // namespace
}  // namespace pellwyn::capture
