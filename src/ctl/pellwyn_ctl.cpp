// pellwyn-ctl [--socket PATH] ACTION [key=value | key:=JSON ...]
// Sends one request to the automation socket of a running Pellwyn and prints its result as JSON.
// Exit status: 0 done, 1 the action failed (its error on standard error), 2 usage error or no
// connection.

#include <QCoreApplication>
#include <QLocalSocket>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ctl_request.h"

namespace {

// The limit of each single wait, not of the whole run: connecting and sending get up to 30 s each,
// and so does every wait for more of the answer.
constexpr int kTimeoutMs = 30000;

int fail(int status, const std::string& text) {
    std::fprintf(stderr, "pellwyn-ctl: %s\n", text.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // Only the first argument is tested; after `--socket PATH`, `--help` reaches parseArguments
    // and ends as "no action given".
    if (!arguments.empty() && (arguments[0] == "-h" || arguments[0] == "--help")) {
        std::printf(
            "usage: pellwyn-ctl [--socket PATH] ACTION [key=value | key:=JSON ...]\n"
            "actions: state, read_output [tab=N] [lines=K], run_command [tab=N] command=TEXT,\n"
            "         new_tab [cwd=DIR], switch_tab n=N\n"
            "The socket defaults to $PELLWYN_CONTROL_SOCKET.\n");
        return 0;
    }
    std::string error;
    std::optional<pellwyn::ctl::CtlRequest> request =
        pellwyn::ctl::parseArguments(arguments, error);
    if (!request) return fail(2, error + " (pellwyn-ctl --help)");
    // An empty path given with `--socket` also falls back to the environment.
    if (request->socketPath.empty()) {
        const char* fromEnvironment = std::getenv("PELLWYN_CONTROL_SOCKET");
        if (!fromEnvironment || !*fromEnvironment)
            return fail(2, "no socket: give --socket PATH or set PELLWYN_CONTROL_SOCKET");
        request->socketPath = fromEnvironment;
    }

    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(request->socketPath));
    if (!socket.waitForConnected(kTimeoutMs))
        return fail(2, "cannot connect to " + request->socketPath + ": " +
                           socket.errorString().toStdString());
    // The newline ends the request, so the JSON must fit on one line: indent -1 adds no line
    // breaks, and those inside strings are escaped. Argument bytes that are not UTF-8 become
    // U+FFFD, where the default handler would throw.
    const std::string line =
        request->request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
        "\n";
    socket.write(line.data(), qint64(line.size()));
    if (!socket.waitForBytesWritten(kTimeoutMs)) return fail(2, "the request could not be sent");
    // The answer may arrive in pieces, so wait until a whole line is buffered. A peer that closes
    // before sending the newline makes the wait fail, which gives status 2.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kTimeoutMs))
            return fail(2, "no answer: " + socket.errorString().toStdString());
    }
    const QByteArray answerLine = socket.readLine();
    const auto answer = nlohmann::ordered_json::parse(answerLine.toStdString(), nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) return fail(2, "unreadable answer");
    // A missing "ok" counts as failure, and an "error" that is absent or not a string is reported
    // as "failed".
    if (!answer.value("ok", false)) {
        const auto message = answer.find("error");
        return fail(1, message != answer.end() && message->is_string() ? message->get<std::string>()
                                                                       : std::string("failed"));
    }
    const std::string result = answer.contains("result") ? answer["result"].dump(2) : "null";
    std::printf("%s\n", result.c_str());
    return 0;
}
