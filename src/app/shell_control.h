#pragma once
// The window's side of automation: the operations that actions may use (the tab list, the
// active tab, opening a tab in a directory, switching tabs), the state report, and the action
// registry built from them on first use.
//
// Actions (parameters besides "id" and "action"; tabs are numbered from 1):
//   read_output {"tab"?: N, "lines"?: K}  -> {"tab": N, "text": "..."}  last K lines (default 50,
//                                            at most 10000) of the tab's scrollback and screen,
//                                            wrapped rows joined
//   run_command {"tab"?: N, "command": C} -> {"tab": N}  C and a line break typed into the shell
//   new_tab     {"cwd"?: D}               -> {"n": N}    a tab whose shell starts in D
//   switch_tab  {"n": N}                  -> {"n": N}
// "tab" defaults to the active tab.

#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "control/app_control.h"

namespace pellwyn {

namespace tab {
class TabSession;
}  // namespace tab

class ShellControl {
  public:
    static constexpr int kDefaultLines = 50;
    static constexpr int kMaxLines = 10000;

    using TabsProvider = std::function<std::vector<tab::TabSession*>()>;
    using ActiveIndexProvider = std::function<int()>;
    // Opens a tab in the directory (empty: the default one); false when no shell could start.
    using NewTabAction = std::function<bool(const QString& directory)>;
    using SwitchTabAction = std::function<void(int index)>;

    ShellControl(TabsProvider tabs, ActiveIndexProvider activeIndex, NewTabAction newTab,
                 SwitchTabAction switchTab);

    // The registry, made with its actions on first use.
    control::AppControl& control();
    // The actions in the order they are registered.
    std::vector<control::AppAction> actions();
    // {"tabs": [{"n", "title", "cwd", "active"}, ...]} at the moment of the call.
    control::Json state() const;

    // The last `count` lines of a tab's scrollback and screen as text: rows that wrapped joined
    // into one line, blank rows below the last written one left out, trailing blanks removed.
    static QString lastLines(const tab::TabSession& tab, int count);

  private:
    control::ActionResult _readOutput(control::Params& params);
    control::ActionResult _runCommand(control::Params& params);
    control::ActionResult _newTab(control::Params& params);
    control::ActionResult _switchTab(control::Params& params);
    // The tab named by the optional "tab" parameter (default the active one), or why not.
    tab::TabSession* _tabParam(control::Params& params, int& number, control::ActionResult& error);

    TabsProvider _tabs;
    ActiveIndexProvider _activeIndex;
    NewTabAction _newTabAction;
    SwitchTabAction _switchTabAction;
    std::unique_ptr<control::AppControl> _control;
};

}  // namespace pellwyn
