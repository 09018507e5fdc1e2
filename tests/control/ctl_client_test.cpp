// pellwyn-ctl: how its command line becomes a request, and its exit status against a live socket.
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "control/app_control.h"
#include "ctl/ctl_request.h"
#include "support/event_loop_support.h"

namespace pellwyn::ctl {
namespace {

using testsupport::waitFor;

// An empty `request` turns a case into a failure case: parsing must then give no request and must
// leave a message. `socket` defaults to the empty string, which is the socket path expected when
// the arguments hold no --socket.
struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* request;  // empty when a usage error is expected
    const char* socket = "";
};

class CtlArguments : public ::testing::TestWithParam<ArgumentsCase> {};

// The request is compared as dumped text, so the order of the keys and the JSON type of each value
// count too: tab=2 has to come out as 2, not "2".
TEST_P(CtlArguments, BecomeTheRequest) {
    std::string error;
    const std::optional<CtlRequest> parsed = parseArguments(GetParam().arguments, error);
    if (std::string(GetParam().request).empty()) {
        EXPECT_FALSE(parsed);
        EXPECT_FALSE(error.empty());
        return;
    }
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->request.dump(), GetParam().request);
    EXPECT_EQ(parsed->socketPath, GetParam().socket);
}

// The cases fix how a value gets its type. After "=" a whole number, also a negative one, becomes
// a JSON number and anything else stays text, so cwd=12a gives "12a". After ":=" the value is read
// as JSON, which is how "5" can be sent as a string. Only the first "=" divides key from value:
// command=echo a=b c keeps its second one.
INSTANTIATE_TEST_SUITE_P(
    Cases, CtlArguments,
    ::testing::Values(
        ArgumentsCase{"ActionOnly", {"state"}, R"({"id":1,"action":"state"})"},
        ArgumentsCase{"SocketAndNumbers",
                      {"--socket", "/tmp/s", "read_output", "tab=2", "lines=5"},
                      R"({"id":1,"action":"read_output","tab":2,"lines":5})",
                      "/tmp/s"},
        ArgumentsCase{"TextWithSpacesAndEquals",
                      {"run_command", "command=echo a=b c"},
                      R"({"id":1,"action":"run_command","command":"echo a=b c"})"},
        ArgumentsCase{
            "NegativeNumber", {"switch_tab", "n=-1"}, R"({"id":1,"action":"switch_tab","n":-1})"},
        ArgumentsCase{"NotQuiteANumber",
                      {"new_tab", "cwd=12a"},
                      R"({"id":1,"action":"new_tab","cwd":"12a"})"},
        ArgumentsCase{
            "RawJsonString", {"new_tab", "cwd:=\"5\""}, R"({"id":1,"action":"new_tab","cwd":"5"})"},
        ArgumentsCase{
            "RawJsonNumber", {"switch_tab", "n:=3"}, R"({"id":1,"action":"switch_tab","n":3})"},
        ArgumentsCase{"EmptyValue",
                      {"run_command", "command="},
                      R"({"id":1,"action":"run_command","command":""})"},
        ArgumentsCase{"Nothing", {}, ""}, ArgumentsCase{"SocketWithoutPath", {"--socket"}, ""},
        ArgumentsCase{"SocketWithoutAction", {"--socket", "/tmp/s"}, ""},
        ArgumentsCase{"OptionAsAction", {"--verbose"}, ""},
        ArgumentsCase{"NoEquals", {"state", "tab"}, ""},
        ArgumentsCase{"EmptyKey", {"state", "=1"}, ""},
        ArgumentsCase{"ReservedKey", {"state", "action=x"}, ""},
        ArgumentsCase{"BadJson", {"state", "n:=nope"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct CtlRun {
    // Stays -1 when the client had to be killed or crashed, which matches none of the statuses 0,
    // 1 and 2 that the test expects.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the client without blocking the event loop that serves its socket.
CtlRun runCtl(const QStringList& arguments, const QString& socketEnvironment = QString()) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A variable inherited from the developer's own session would give the client a socket in the
    // run that must have none.
    environment.remove(QStringLiteral("PELLWYN_CONTROL_SOCKET"));
    if (!socketEnvironment.isEmpty())
        environment.insert(QStringLiteral("PELLWYN_CONTROL_SOCKET"), socketEnvironment);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PELLWYN_CTL_PATH), arguments);
    CtlRun run;
    // The server answers from this same process, so the wait has to keep events running; a
    // blocking wait for the client would leave its request unanswered.
    if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        // The killed process is waited for before the QProcess goes out of scope at the return.
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Status 0 is a request that succeeded, 1 a request the server refused, and 2 a client that never
// got an answer: bad arguments, no socket named, or nobody listening there.
TEST(CtlClient, ExitStatusTellsSuccessFailureAndUsage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("s"));
    // The callback supplies the result of the "state" action, here a fixed report without tabs.
    control::AppControl control([] {
        return control::Json::object({{"tabs", control::Json::array()}});
    });
    // A true value from start() ends the test here, because the runs below need a listening
    // socket.
    ASSERT_FALSE(control.start(path));

    const CtlRun ok = runCtl({QStringLiteral("state")}, path);
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    // Both sides are parsed, so the layout of the printed JSON does not matter. What is printed is
    // the result alone, without the id and ok around it.
    EXPECT_EQ(control::Json::parse(ok.out.toStdString()), control::Json::parse(R"({"tabs":[]})"));

    // This run names the socket by option and has no variable set, while the one before used the
    // variable alone, so both ways are covered.
    const CtlRun failed = runCtl({QStringLiteral("--socket"), path, QStringLiteral("reboot")});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.out.isEmpty());
    EXPECT_EQ(failed.err, QByteArray("pellwyn-ctl: unknown action: reboot\n"));

    // The path is valid and the server listens, so the status 2 can only come from the argument
    // without "=".
    const CtlRun usage = runCtl({QStringLiteral("state"), QStringLiteral("novalue")}, path);
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_TRUE(usage.err.contains("expected key=value")) << usage.err.toStdString();

    const CtlRun noSocket = runCtl({QStringLiteral("state")});
    EXPECT_EQ(noSocket.exitCode, 2);
    EXPECT_TRUE(noSocket.err.contains("PELLWYN_CONTROL_SOCKET"));

    // The path stays the same as in the first run; only the server is gone, so the failure is one
    // of connecting.
    control.stop();
    const CtlRun gone = runCtl({QStringLiteral("state")}, path);
    EXPECT_EQ(gone.exitCode, 2);
    EXPECT_TRUE(gone.err.contains("cannot connect")) << gone.err.toStdString();
}

}  // namespace
}  // namespace pellwyn::ctl
