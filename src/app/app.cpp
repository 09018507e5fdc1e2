#include "app/app.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "app/shell_window.h"
#include "app/theme.h"

namespace pellwyn {

namespace {

int g_signalPipe[2] = {-1, -1};
constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Only write() is called here because it is async-signal-safe. errno is put back since the
// interrupted code may be about to read it. A full pipe drops the byte, but those already queued
// still wake the reader.
extern "C" void onUnixSignal(int signalNumber) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (g_signalPipe[1] >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    }
    errno = saved;
}

bool setFlags(int fd) {
    // The current flags are read first and OR-ed in, so the others survive. Non-blocking mode
    // keeps the handler from hanging on a full pipe.
    const int fl = fcntl(fd, F_GETFL);
    const int fdfl = fcntl(fd, F_GETFD);
    return fl >= 0 && fdfl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 &&
           fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) == 0;
}

}  // namespace

PellwynApp::PellwynApp(QApplication& app, std::optional<QSize> grid) {
    QApplication::setApplicationName(QStringLiteral("Pellwyn"));
    // The menu entry the desktop matches the window to, and the window's icon: the copy compiled
    // in, since the theme's scalable one needs an SVG image plugin that may not be installed.
    QGuiApplication::setDesktopFileName(QStringLiteral("pellwyn"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pellwyn/icons/pellwyn-256.png")));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    theme::apply(app);
    // A shell that goes away while we write to it must not take the program with it.
    std::signal(SIGPIPE, SIG_IGN);
    ShellWindow::Options options;
    options.grid = grid;
    _window = std::make_unique<ShellWindow>(options);
}

PellwynApp::~PellwynApp() {
    if (_notifier) {
        // Default actions come back before the pipe closes, so no late signal writes to a closed
        // or reused descriptor.
        for (int sig : kHandledSignals) std::signal(sig, SIG_DFL);
        delete _notifier;
        _notifier = nullptr;
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
    if (_window) _window->shutdown();
    _window.reset();
}

void PellwynApp::show() {
    _window->show();
}

bool PellwynApp::installSignalHandlers() {
    if (_notifier) return true;
    if (::pipe(g_signalPipe) != 0) return false;
    if (!setFlags(g_signalPipe[0]) || !setFlags(g_signalPipe[1])) {
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
        return false;
    }
    _notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &PellwynApp::_onSignalPipe);
    struct sigaction action = {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kHandledSignals) sigaction(sig, &action, nullptr);
    return true;
}

void PellwynApp::_onSignalPipe() {
    unsigned char bytes[16];
    const ssize_t n = ::read(g_signalPipe[0], bytes, sizeof bytes);
    if (n <= 0) return;
    // After a signal, the destructor calls shutdown() a second time.
    _window->shutdown();
    for (ssize_t i = 0; i < n; ++i) emit signalReceived(bytes[i]);
    QCoreApplication::quit();
}

}  // namespace pellwyn
