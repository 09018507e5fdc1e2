#pragma once
// Which directory the live-changes pane watches. The candidates are tried in order and the first
// that lies in a git work tree gives its top directory; when none does, the first candidate is
// watched (the pane then says it is not a git repository) and with no candidate nothing is. For a
// tab's shell the candidates are the shell process's working directory, the directory the tab
// tracked and the window's directory, the empty ones left out.
//
// Both lookups answer later, through callbacks. A choice started while an older one still waits
// for an answer makes the older one stale: its answers, in whatever order they arrive, choose
// nothing. Answers that arrive after the chooser is gone are dropped. UI-free (Qt Core only).

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pellwyn::diff {

class WatchDirectoryChoice {
  public:
    using Answer = std::function<void(std::optional<QString>)>;
    // The working directory of process `pid`; nothing when it is unknown.
    using ProcessDirectory = std::function<void(qint64 pid, Answer)>;
    // The top directory of the work tree that holds `directory`; nothing or empty when none does.
    using WorkTreeRoot = std::function<void(const QString& directory, Answer)>;
    using Chosen = std::function<void(const QString& directory)>;

    WatchDirectoryChoice(ProcessDirectory processDirectory, WorkTreeRoot workTreeRoot);

    // A choice for the shell `pid` (0 when the tab has none), the directory its tab tracked and
    // the window's directory.
    void chooseForShell(qint64 pid, const QString& tracked, const QString& windowDirectory,
                        Chosen chosen);
    // A choice among `candidates` as they are, without asking for a process's directory.
    void chooseAmong(QStringList candidates, Chosen chosen);

  private:
    // The newest choice; the chooser's answers hold it weakly so that they outlive it harmlessly.
    struct State {
        quint64 call = 0;
    };
    static void tryFrom(const std::shared_ptr<State>& state, const WorkTreeRoot& workTreeRoot,
                        QStringList candidates, qsizetype index, quint64 call,
                        const Chosen& chosen);

    ProcessDirectory _processDirectory;
    WorkTreeRoot _workTreeRoot;
    std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace pellwyn::diff
