// pellwyn-ctl [--socket PATH] ACTION [key=value | key:=JSON ...]
// Sends one request to the automation socket of a running Pellwyn and prints its result as JSON.
// pellwyn-ctl history import FILE
// Stores the commands of a bash or zsh history file in Pellwyn's history database, as the records
// of one "Imported" session (Pellwyn need not run).
// Exit status: 0 done, 1 the action failed (its error on standard error), 2 usage error or no
// connection.

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ai/env_file.h"
#include "core/store/buffer_store.h"
#include "core/store/history_import.h"
#include "ctl/ctl_request.h"

namespace {

// The limit of each single wait, not of the whole run: connecting and sending get up to 30 s each,
// and so does every wait for more of the answer.
constexpr int kTimeoutMs = 30000;

int fail(int status, const std::string& text) {
    std::fprintf(stderr, "pellwyn-ctl: %s\n", text.c_str());
    return status;
}

// Waits on the store's answers: the store delivers them through this thread's event loop.
template <typename Done>
void runUntil(const Done& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
}

int importHistory(const std::string& file) {
    QFile in(QString::fromStdString(file));
    if (!in.open(QIODevice::ReadOnly)) return fail(1, "cannot read " + file);
    std::vector<pellwyn::store::ImportedCommand> commands =
        pellwyn::store::parseShellHistory(in.readAll());
    const size_t count = commands.size();
    pellwyn::store::BufferStore store;
    store.setRedactsSecrets(pellwyn::store::historyRedactionFromSetting(pellwyn::ai::settingValue(
        QStringLiteral("PELLWYN_HISTORY_REDACT"), QProcessEnvironment::systemEnvironment())));
    std::optional<pellwyn::store::InitResult> opened;
    store.init([&](const pellwyn::store::InitResult& r) { opened = r; });
    runUntil([&] { return opened.has_value(); });
    if (!opened->ok)
        return fail(
            1, "cannot open " + opened->path.toStdString() + ": " + opened->error.toStdString());
    std::optional<pellwyn::store::StoreResult<qint64>> imported;
    store.importCommands(QStringLiteral("Imported"), std::move(commands),
                         [&](const pellwyn::store::StoreResult<qint64>& r) { imported = r; });
    runUntil([&] { return imported.has_value(); });
    if (!imported->ok()) return fail(1, "import failed: " + imported->error.toStdString());
    bool closed = false;
    store.close([&](const pellwyn::store::StoreStatus&) { closed = true; });
    runUntil([&] { return closed; });
    std::printf("imported %zu commands into %s\n", count, qPrintable(opened->path));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && (arguments[0] == "-h" || arguments[0] == "--help")) {
        std::printf(
            "usage: pellwyn-ctl [--socket PATH] ACTION [key=value | key:=JSON ...]\n"
            "actions: state, read_output [tab=N] [lines=K], run_command [tab=N] command=TEXT,\n"
            "         new_tab [cwd=DIR], switch_tab n=N\n"
            "The socket defaults to $PELLWYN_CONTROL_SOCKET.\n"
            "       pellwyn-ctl history import FILE   (a bash or zsh history file)\n");
        return 0;
    }
    if (!arguments.empty() && arguments[0] == "history") {
        if (arguments.size() != 3 || arguments[1] != "import")
            return fail(2, "usage: pellwyn-ctl history import FILE");
        return importHistory(arguments[2]);
    }
    std::string error;
    std::optional<pellwyn::ctl::CtlRequest> request =
        pellwyn::ctl::parseArguments(arguments, error);
    if (!request) return fail(2, error + " (pellwyn-ctl --help)");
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
    const std::string line =
        request->request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
        "\n";
    socket.write(line.data(), qint64(line.size()));
    if (!socket.waitForBytesWritten(kTimeoutMs)) return fail(2, "the request could not be sent");
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kTimeoutMs))
            return fail(2, "no answer: " + socket.errorString().toStdString());
    }
    const QByteArray answerLine = socket.readLine();
    const auto answer = nlohmann::ordered_json::parse(answerLine.toStdString(), nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) return fail(2, "unreadable answer");
    if (!answer.value("ok", false)) {
        const auto message = answer.find("error");
        return fail(1, message != answer.end() && message->is_string() ? message->get<std::string>()
                                                                       : std::string("failed"));
    }
    const std::string result = answer.contains("result") ? answer["result"].dump(2) : "null";
    std::printf("%s\n", result.c_str());
    return 0;
}
