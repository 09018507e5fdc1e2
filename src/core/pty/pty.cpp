#include "core/pty/pty.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "core/pty/delivery_turns.h"
#include "core/pty/posix_fd.h"
#include "core/pty/process_session.h"
#include "core/pty/pty_reader.h"
#include "core/pty/pty_spawn.h"
#include "core/pty/reaper.h"
#include "core/pty/write_queue.h"

namespace pellwyn::pty {

namespace {

// A child that outlives its grandchildren's hold on the pty is found by this poll.
constexpr int kFallbackPollMs = 500;
// After the last slave descriptor closed, the child is usually a moment away from exiting.
constexpr int kExitRetryMaxMs = 200;

}  // namespace

// The session: the child's pid and exit, the reader thread's output handed on to the receivers,
// the write queue. Everything but the reader's own state lives on the UI thread.
struct Pty::Impl final : detail::DeliveryTarget {
    Impl() : reader(detail::DeliveryTurns::instance(), this) {}

    Pty* q = nullptr;
    int master = -1;
    pid_t pid = -1;
    bool reaped = false;
    bool exitReported = false;
    bool awaitingLeftovers = false;
    bool masterEof = false;
    bool readPaused = false;
    std::optional<int> exitCode;
    std::unique_ptr<detail::WriteQueue> writes;
    QTimer exitRetry;
    int exitRetryMs = 1;
    QTimer fallbackPoll;
    detail::PtyReader reader;

    // UI thread: hands queued output to the receivers, about `share` bytes of it (whole slices,
    // at least one), and tells how much that was. While reading is paused nothing is handed on,
    // unless the child has exited: then what it left goes out, followed by its exit.
    qsizetype deliver(qsizetype share) override {
        using Item = detail::PtyReader::Item;
        std::deque<Item> batch = reader.take(share);
        qsizetype taken = 0;
        for (const Item& item : batch) taken += item.bytes.size();
        QPointer<Pty> guard(q);
        while (!batch.empty()) {
            if (readPaused && !reaped) break;
            Item item = std::move(batch.front());
            batch.pop_front();
            switch (item.kind) {
                case Item::Output:
                    reader.release(item.bytes.size());
                    emit q->output(item.bytes);
                    break;
                case Item::ChildExited:
                    awaitingLeftovers = false;
                    reportExit();
                    break;
                case Item::End:
                    masterEof = true;
                    awaitingLeftovers = false;
                    writes->discard();
                    checkExit();
                    break;
            }
            if (!guard) return taken;
        }
        // Paused part-way: the rest waits, in order, for the resumption.
        reader.putBack(batch, !readPaused || reaped);
        return taken;
    }

    void reportExit() {
        if (exitReported || !exitCode) return;
        exitReported = true;
        emit q->exited(*exitCode);
    }

    void checkExit() {
        if (!reaped) {
            int status = 0;
            const pid_t r = detail::waitNoHang(pid, &status);
            if (r == 0) {
                // The slave is closed but the child has not quite exited yet.
                if (masterEof && !exitRetry.isActive()) {
                    exitRetry.start(exitRetryMs);
                    exitRetryMs = std::min(exitRetryMs * 2, kExitRetryMaxMs);
                }
                return;
            }
            reaped = true;
            // ECHILD: someone else reaped it (SIGCHLD ignored process-wide); the status is lost.
            exitCode = r == pid ? detail::exitCodeFromStatus(status) : -1;
            exitRetry.stop();
            fallbackPoll.stop();
        }
        if (exitReported || awaitingLeftovers) return;
        if (masterEof) {
            reportExit();
            return;
        }
        // The child is gone while something (a grandchild) still holds the slave open: the
        // reader delivers what the child left in the pty, then the exit is reported. A reader
        // that has already reached the end has queued it; the exit follows it.
        awaitingLeftovers = true;
        reader.requestLeftovers();
    }
};

Pty::Pty() : d(std::make_unique<Impl>()) {
    d->q = this;
}

PtyStartResult Pty::start(const PtyOptions& options, QObject* parent) {
    PtyStartResult result;
    detail::ChildLaunch launch(options);
    if (!launch.prepare(&result.error)) return result;
    std::unique_ptr<Pty> pty(new Pty());
    Impl* d = pty->d.get();
    if (!d->reader.openWakePipe()) {
        result.error =
            QStringLiteral("Cannot start %1: %2").arg(launch.name(), detail::errorText(errno));
        return result;
    }
    const pid_t pid = launch.start(&result.error);
    if (pid < 0) return result;

    if (parent) pty->setParent(parent);
    d->master = launch.takeMaster().release();
    d->pid = pid;
    d->writes = std::make_unique<detail::WriteQueue>(d->master, pty.get());
    d->exitRetry.setSingleShot(true);
    connect(&d->exitRetry, &QTimer::timeout, pty.get(), [d] { d->checkExit(); });
    d->fallbackPoll.setInterval(kFallbackPollMs);
    connect(&d->fallbackPoll, &QTimer::timeout, pty.get(), [d] { d->checkExit(); });
    d->fallbackPoll.start();
    d->reader.start(d->master);
    result.pty = std::move(pty);
    return result;
}

Pty::~Pty() {
    d->reader.stop();
    d->writes.reset();
    d->exitRetry.stop();
    d->fallbackPoll.stop();
    detail::closeFd(d->master);  // hangs up the terminal
    // The child and everything it started are ended and reaped in the background: closing a
    // session never waits for them.
    if (d->pid > 0) detail::Reaper::instance().adopt(d->pid, d->reaped);
}

pid_t Pty::pid() const {
    return d->pid;
}

bool Pty::isRunning() const {
    return !d->reaped;
}

pid_t Pty::foregroundProcessGroup() const {
    if (d->reaped || d->master < 0) return -1;
    return detail::foregroundGroup(d->master);
}

bool Pty::foregroundIsOwn() const {
    const pid_t group = foregroundProcessGroup();
    return group < 0 || group == d->pid;
}

bool Pty::lineEditorActive() const {
    if (d->reaped || d->master < 0) return true;
    return detail::canonicalModeOff(d->master);
}

std::optional<int> Pty::exitCode() const {
    return d->exitCode;
}

void Pty::write(const QByteArray& bytes) {
    if (bytes.isEmpty() || d->masterEof || d->master < 0) return;
    d->writes->append(bytes);
    d->reader.markWrittenTo();
}

void Pty::write(std::string_view bytes) {
    write(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void Pty::resize(int columns, int rows) {
    if (d->master >= 0) detail::setWindowSize(d->master, columns, rows);
}

void Pty::terminate(int signal) {
    // A stopped job sees the signal only once it runs again.
    if (detail::continuesAfter(signal))
        detail::signalSession(d->pid, d->reaped, {signal, SIGCONT});
    else
        detail::signalSession(d->pid, d->reaped, signal);
}

void Pty::setReadingPaused(bool paused) {
    d->readPaused = paused;
    d->reader.setPaused(paused);
}

bool Pty::isReadingPaused() const {
    return d->readPaused;
}

qsizetype Pty::pendingBytes() const {
    return d->reader.pendingBytes();
}

int Pty::pendingReaps() {
    return detail::Reaper::instance().count();
}

}  // namespace pellwyn::pty
