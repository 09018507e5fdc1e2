/*
 * Walks a candidate list one asynchronous lookup at a time. Both entry points take a new number
 * from the shared counter and pass their list to tryFrom, which a failed lookup's callback calls
 * again with the next index. The callbacks carry list, index and number themselves and hold the
 * counter weakly.
 */
#include "core/diff/watch_directory.h"

#include <utility>

namespace pellwyn::diff {

WatchDirectoryChoice::WatchDirectoryChoice(ProcessDirectory processDirectory,
                                           WorkTreeRoot workTreeRoot)
    : _processDirectory(std::move(processDirectory)), _workTreeRoot(std::move(workTreeRoot)) {}

void WatchDirectoryChoice::chooseForShell(qint64 pid, const QString& tracked,
                                          const QString& windowDirectory, Chosen chosen) {
    const quint64 call = ++_state->call;
    std::weak_ptr<State> weak = _state;
    _processDirectory(pid, [weak, root = _workTreeRoot, call, tracked, windowDirectory,
                            chosen = std::move(chosen)](std::optional<QString> process) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) return;
        QStringList candidates;
        // With an unknown process, tracked "/a" and window "/b", the list is "/a", "/b".
        for (const QString& c : {process.value_or(QString()), tracked, windowDirectory})
            if (!c.isEmpty()) candidates << c;
        tryFrom(state, root, std::move(candidates), 0, call, chosen);
    });
}

void WatchDirectoryChoice::chooseAmong(QStringList candidates, Chosen chosen) {
    const quint64 call = ++_state->call;
    tryFrom(_state, _workTreeRoot, std::move(candidates), 0, call, chosen);
}

void WatchDirectoryChoice::tryFrom(const std::shared_ptr<State>& state,
                                   const WorkTreeRoot& workTreeRoot, QStringList candidates,
                                   qsizetype index, quint64 call, const Chosen& chosen) {
    // A newer choice has started since (another tab, another directory): this one is stale.
    if (call != state->call) return;
    if (index >= candidates.size()) {
        // Reached once every lookup has failed: "/a", "/b" ends at index 2 and gives "/a". An
        // empty list never calls `chosen`.
        if (!candidates.isEmpty()) chosen(candidates.front());
        return;
    }
    // A copy, since the list moves into the callback while the lookup is still given this entry.
    const QString candidate = candidates.at(index);
    std::weak_ptr<State> weak = state;
    workTreeRoot(candidate, [weak, workTreeRoot, candidates = std::move(candidates), index, call,
                             chosen](std::optional<QString> root) mutable {
        const std::shared_ptr<State> alive = weak.lock();
        if (!alive) return;
        if (root && !root->isEmpty()) {
            // Compared again because a newer choice may have started during the lookup, after the
            // check on entry.
            if (call == alive->call) chosen(*root);
            return;
        }
        tryFrom(alive, workTreeRoot, std::move(candidates), index + 1, call, chosen);
    });
}

}  // namespace pellwyn::diff
