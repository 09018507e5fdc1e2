#pragma once
// The application: the theme, the one main window, and an orderly shut-down when the process is
// asked to end (SIGTERM, SIGINT, SIGHUP at a desktop logout), not only when the window closes.

#include <QObject>
#include <QSize>

#include <memory>
#include <optional>

class QApplication;
class QSocketNotifier;

namespace pellwyn {

class ShellWindow;

class PellwynApp : public QObject {
    Q_OBJECT
  public:
    // `grid`: the first tab's size in cells, when the user asked for one (see LaunchOptions).
    explicit PellwynApp(QApplication& app, std::optional<QSize> grid = std::nullopt);
    ~PellwynApp() override;

    ShellWindow* window() const { return _window.get(); }
    void show();

    // Catches SIGTERM, SIGINT and SIGHUP: the window shuts down in order and the event loop ends.
    // The handler only writes to a pipe; the work runs on the event loop.
    bool installSignalHandlers();

  signals:
    void signalReceived(int signalNumber);

  private:
    void _onSignalPipe();

    std::unique_ptr<ShellWindow> _window;
    QSocketNotifier* _notifier = nullptr;
};

}  // namespace pellwyn
