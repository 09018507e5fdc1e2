/*
 * Exposes the terminal's tabs to a control interface as a state report and four named actions. The
 * tabs, the active index and the opening and switching of tabs come in as callbacks, so nothing
 * here owns a tab. Each action reads its parameters, returns the failure if one is bad, resolves
 * the tab it concerns and answers with a small JSON object. Tab numbers start at 1 on the outside
 * and at 0 in the callbacks and vectors.
 */
#include "app/shell_control.h"

#include "app/tab/tab_session.h"

#include <QDir>
#include <QFileInfo>

namespace pellwyn {

using control::ActionResult;
using control::AppAction;
using control::Json;
using control::Params;

ShellControl::ShellControl(TabsProvider tabs, ActiveIndexProvider activeIndex, NewTabAction newTab,
                           SwitchTabAction switchTab)
    : _tabs(std::move(tabs)),
      _activeIndex(std::move(activeIndex)),
      _newTabAction(std::move(newTab)),
      _switchTabAction(std::move(switchTab)) {}

// Built on first use and kept. The state callback and the action handlers capture this, so the
// object has to stay at the same address for as long as they can be called.
control::AppControl& ShellControl::control() {
    if (!_control) {
        _control = std::make_unique<control::AppControl>([this] { return state(); });
        for (AppAction& action : actions()) _control->registerAction(std::move(action));
    }
    return *_control;
}

std::vector<AppAction> ShellControl::actions() {
    return {
        {QStringLiteral("read_output"), [this](Params& p) { return _readOutput(p); }},
        {QStringLiteral("run_command"), [this](Params& p) { return _runCommand(p); }},
        {QStringLiteral("new_tab"), [this](Params& p) { return _newTab(p); }},
        {QStringLiteral("switch_tab"), [this](Params& p) { return _switchTab(p); }},
    };
}

Json ShellControl::state() const {
    const std::vector<tab::TabSession*> tabs = _tabs ? _tabs() : std::vector<tab::TabSession*>{};
    // Without a provider the index is -1, which matches no tab, so none is reported as active.
    const int active = _activeIndex ? _activeIndex() : -1;
    Json list = Json::array();
    for (size_t i = 0; i < tabs.size(); ++i) {
        Json tab = Json::object();
        tab["n"] = i + 1;
        tab["title"] = tabs[i]->title().toStdString();
        tab["cwd"] = tabs[i]->cwd().toStdString();
        tab["active"] = int(i) == active;
        list.push_back(std::move(tab));
    }
    Json report = Json::object();
    report["tabs"] = std::move(list);
    return report;
}

// Works backwards from the end of the buffer: blank rows under the cursor are dropped, wrapped
// rows are joined into logical lines, and collecting stops at the requested count or at the top of
// the buffer.
QString ShellControl::lastLines(const tab::TabSession& tab, int count) {
    const term::Terminal& terminal = *tab.terminal();
    const int total = terminal.lineCount();
    auto trimmed = [&](std::string text) {
        // For an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole text
        // is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    };
    // The screen's rows below both the cursor and the last written row hold nothing yet.
    const int cursorLine = total - terminal.rows() + terminal.cursorRow();
    int end = total;
    while (end - 1 > cursorLine && !terminal.line(end - 2).wrapped &&
           trimmed(terminal.lineText(end - 1)).empty())
        --end;
    // Logical lines from the end: rows that auto-wrapped are joined to the row after them.
    std::vector<std::string> lines;
    int row = end - 1;
    while (row >= 0 && int(lines.size()) < count) {
        // If rows 7 and 8 both wrap, starting at row 9 gives first = 7, and the next round starts
        // at row 6.
        int first = row;
        while (first > 0 && terminal.line(first - 1).wrapped) --first;
        std::string text;
        for (int r = first; r <= row; ++r) text += terminal.lineText(r);
        // Trimmed only once the rows are joined, so that spaces at a wrap point inside the line
        // are not cut here.
        lines.push_back(trimmed(std::move(text)));
        row = first - 1;
    }
    QStringList ordered;
    ordered.reserve(qsizetype(lines.size()));
    // The lines were gathered newest first; reading them in reverse restores screen order.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) ordered << QString::fromStdString(*it);
    return ordered.join(QLatin1Char('\n'));
}

// Resolves the optional tab parameter. On success it sets number and returns the tab; otherwise it
// returns null and sets error, which the caller passes on.
tab::TabSession* ShellControl::_tabParam(Params& params, int& number, ActionResult& error) {
    const std::vector<tab::TabSession*> tabs = _tabs ? _tabs() : std::vector<tab::TabSession*>{};
    const int active = _activeIndex ? _activeIndex() : -1;
    // Defaults to the active tab: index 2 becomes number 3. With no active tab, -1 becomes 0,
    // which the range check below rejects. The 32-bit limits keep the later conversion to int
    // lossless.
    const std::optional<int64_t> n = params.integer("tab", active + 1, INT32_MIN, INT32_MAX);
    if (params.failed()) {
        error = params.failure();
        return nullptr;
    }
    if (*n < 1 || *n > int64_t(tabs.size())) {
        error = ActionResult::failure(tabs.empty()
                                          ? "there is no tab"
                                          : "no tab " + std::to_string(*n) + " (tabs are 1 to " +
                                                std::to_string(tabs.size()) + ")");
        return nullptr;
    }
    number = int(*n);
    return tabs[size_t(*n - 1)];
}

ActionResult ShellControl::_readOutput(Params& params) {
    // Read before the tab, so a bad line count is reported first.
    const std::optional<int64_t> lines = params.integer("lines", kDefaultLines, 1, kMaxLines);
    if (params.failed()) return params.failure();
    int number = 0;
    ActionResult error;
    tab::TabSession* tab = _tabParam(params, number, error);
    if (!tab) return error;
    Json result = Json::object();
    result["tab"] = number;
    result["text"] = lastLines(*tab, int(*lines)).toStdString();
    return ActionResult::success(std::move(result));
}

ActionResult ShellControl::_runCommand(Params& params) {
    const std::optional<std::string> command = params.string("command");
    if (params.failed()) return params.failure();
    int number = 0;
    ActionResult error;
    tab::TabSession* tab = _tabParam(params, number, error);
    if (!tab) return error;
    // Checked before anything is sent, so a tab whose shell has ended gives an error instead of a
    // success.
    if (tab->exitCode())
        return ActionResult::failure("the shell of tab " + std::to_string(number) + " has exited");
    // The answer carries just the tab number; the command's output has to be fetched with
    // read_output.
    tab->runCommandLine(QString::fromStdString(*command));
    Json result = Json::object();
    result["tab"] = number;
    return ActionResult::success(std::move(result));
}

ActionResult ShellControl::_newTab(Params& params) {
    // An omitted cwd becomes an empty string, which skips the directory check and reaches the
    // callback as it is.
    const std::optional<std::string> cwd = params.string("cwd", std::string());
    if (params.failed()) return params.failure();
    const QString directory = QString::fromStdString(*cwd);
    if (!directory.isEmpty() && !QFileInfo(directory).isDir())
        return ActionResult::failure("not a directory: " + *cwd);
    if (!_newTabAction || !_newTabAction(directory))
        return ActionResult::failure("no tab could be opened");
    Json result = Json::object();
    // Counted again after the tab was opened, so n is the new tab's number when it was added at
    // the end.
    result["n"] = _tabs ? _tabs().size() : 0;
    return ActionResult::success(std::move(result));
}

ActionResult ShellControl::_switchTab(Params& params) {
    // No default here, unlike the tab parameter of the other actions: falling back to the active
    // tab would switch nothing.
    const std::optional<int64_t> n = params.integer("n", std::nullopt, INT32_MIN, INT32_MAX);
    if (params.failed()) return params.failure();
    const size_t count = _tabs ? _tabs().size() : 0;
    if (*n < 1 || *n > int64_t(count))
        return ActionResult::failure(count == 0
                                         ? "there is no tab"
                                         : "no tab " + std::to_string(*n) + " (tabs are 1 to " +
                                               std::to_string(count) + ")");
    // Tab 3 is passed on as index 2.
    if (_switchTabAction) _switchTabAction(int(*n - 1));
    Json result = Json::object();
    result["n"] = *n;
    return ActionResult::success(std::move(result));
}

}  // namespace pellwyn
