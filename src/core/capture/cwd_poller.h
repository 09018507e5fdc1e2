#pragma once
// The periodic directory poll of a terminal tab: once a second after start, then every three
// seconds, the shell's directory (or that of its first child that has one) is read from the
// process table. A directory found is reported; the tab turns it into title and directory
// changes with cwdChangeFromPoll. At most one poll per tab runs at a time: a poll asked for while
// one still waits for "lsof" runs once that one has finished (however many were asked for in the
// meantime), so output full of prompt-like lines cannot start a process per chunk, and the last
// result reported is never older than the last request.
//
// UI-free (Qt Core only).

#include "core/capture/cwd_resolver.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace pellwyn::capture {

class CwdPoller : public QObject {
    Q_OBJECT
  public:
    // The shell's process id, or none once it has exited (its id may then belong to another
    // process, so nothing is asked).
    using PidProvider = std::function<std::optional<qint64>()>;
    using Found = std::function<void(const QString& directory)>;

    static constexpr int kFirstPollMs = 1000;
    static constexpr int kPollPeriodMs = 3000;

    struct Options {
        int firstPollMs = kFirstPollMs;
        int periodMs = kPollPeriodMs;
    };

    CwdPoller(PidProvider shellPid, Found found, QObject* parent = nullptr);
    CwdPoller(PidProvider shellPid, Found found, Options options, QObject* parent = nullptr);

    void start();    // arms the first poll and the periodic one
    void pollNow();  // one poll at once (a prompt that shows only a directory name)
    void stop();     // no further timed polls; a poll already running still reports

    CwdResolver& resolver() { return *_resolver; }
    int pollsStarted() const { return _pollsStarted; }
    int pollsRunning() const { return _pollsRunning; }
    bool pollQueued() const { return _pollQueued; }

  private:
    PidProvider _shellPid;
    Found _found;
    CwdResolver* _resolver;
    QTimer _firstTimer;
    QTimer _periodicTimer;
    int _pollsStarted = 0;
    int _pollsRunning = 0;
    bool _pollQueued = false;
};

}  // namespace pellwyn::capture
