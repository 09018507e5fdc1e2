#pragma once
// Agent: one tab's "#" requests. It sends the request, shows "✨ thinking...", carries out the
// answer's tool calls in order and offers a text answer as a command to run, cancel or edit.
//
// Nothing a model proposes reaches the shell without the user: a run_command or open_pane call
// is shown with "Enter=run  Esc=skip" (and "e=edit" for a command) and waits; the answer's later
// calls follow after each decision. read_file, list_files, notify and close_pane run at once.
// With autorun (PELLWYN_AGENT_AUTORUN) commands and panes are carried out at once too.
//
// A proposed command that is risky (it destroys data, runs with another user's privileges or runs
// code from the network) is shown in red with its reason and runs only after the user types y
// and then Enter; Enter alone does not run it, and autorun never does.
//
// Everything from outside (model text, tool inputs, file contents, file names) has its control
// characters removed before the terminal shows it; only the agent's own colours are sequences.
//
// Answers are handled one at a time: one that arrives while another waits for the user waits
// behind it. A text answer replaces a command still on offer, as does a call that needs asking.
//
// The agent acts only where the user is at the shell's prompt (the host's prompt rule):
// - a request under way can be cancelled (Ctrl+C or Esc with an empty line): "cancelled", and the
//   shell gets a fresh prompt; keys otherwise go to the shell as usual;
// - an answer that arrives after the prompt it was asked at has gone (the user ran a command of
//   their own, or a program holds the terminal) is dropped with one grey line: nothing it
//   proposed runs or waits for keys;
// - an answer never lands on a line the user is typing: it waits (a grey note says so) until the
//   line is empty, and is dropped when the user runs their own command instead;
// - a proposal takes keys only at the prompt; what may accept it is decided in takeKey alone;
// - a proposed command holding a control character other than a line feed is refused (it could
//   show one command and run another); one of several lines is shown numbered;
// - a request that redaction would change is not sent at all.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/agent/agent_request.h"
#include "core/risk/command_risk.h"

namespace pellwyn::ai {
class AiService;
}  // namespace pellwyn::ai

namespace pellwyn::agent {

// What the agent may do to its tab: the tab implements it over its session and view (tests give
// a stand-in). The agent owns its host.
class AgentHost {
  public:
    virtual ~AgentHost() = default;
    virtual void writeToTerminal(const QString& text) = 0;  // shown only, never sent to the shell
    virtual void writeToShell(const QString& text) = 0;     // typed into the shell as UTF-8
    // A command line is about to be sent to run, as if typed and entered (the tab's history gives
    // it to its next record). Nothing by default.
    virtual void commandSent(const QString& command);
    // Puts text on the shell's input line without running it (line breaks included).
    virtual void putOnInputLine(const QString& text) = 0;
    virtual QString workingDirectory() const = 0;
    // Opens a pane; "" on success, else the reason it could not start.
    virtual QString openPane(const QString& position, double size, const QString& command,
                             const QString& label, bool minimized) = 0;
    virtual void closePane(const QString& label) = 0;
    virtual void redraw();  // the pending state changed (nothing by default)
    // Runs `then` once the shell has answered what it was just sent (its line editor's redraw),
    // or after a short while when it stays silent; at once by default. The agent's lines are
    // written after that redraw, which would otherwise land on them.
    virtual void afterShellEcho(std::function<void()> then);
    // Whether the user is at the shell's own prompt (the tab's prompt rule); yes by default.
    virtual bool atPrompt() const;
    // Whether the shell's input line holds typed text; no by default.
    virtual bool lineHoldsText() const;
    // Whether the shell has drawn a new prompt and waits there with an empty line (after a command
    // the agent sent: the command has ended); yes by default.
    virtual bool freshPrompt() const;
    // Shows a grey note that an answer waits for the line to be empty; "" takes it away. Nothing
    // by default.
    virtual void showWaiting(const QString& note);
    // The tab's last finished command, when its history knows one; none by default.
    virtual std::optional<LastCommand> lastCommand() const;
};

// A key press as the agent sees it.
struct AgentKey {
    enum class Kind { enter, escape, interrupt /* Ctrl+C */, edit /* the E key */, other };
    Kind kind = Kind::other;
    QString text;  // the character it types, if any
    bool repeat = false;
};

class Agent : public QObject {
    Q_OBJECT
  public:
    enum class Pending { none, command, toolCall };

    Agent(ai::AiService* service, std::unique_ptr<AgentHost> host, QObject* parent = nullptr);
    ~Agent() override;

    // Autorun starts as the AI service's setting.
    bool autorun() const { return _autorun; }
    void setAutorun(bool autorun) { _autorun = autorun; }

    // A "#" request, without the "#", trimmed. Reports everything in the terminal.
    void handleHashCommand(const QString& request);

    // Offers a command proposed elsewhere (the palette's AI row) the way a text answer is offered:
    // it waits for Enter, Esc or e, and for y first when it is risky. False, and nothing shown,
    // while the agent is asking about a tool call.
    bool offerCommand(const QString& command);
    // Whether a proposed command would have to be confirmed with y in this tab.
    risk::CommandRisk riskOf(const QString& command) const { return _riskOf(command); }

    // Whether the keyboard belongs to a confirmation (a text answer or a proposed tool call).
    bool hasPendingCommand() const { return _pending != Pending::none; }
    Pending pending() const { return _pending; }
    // The command on offer (the cleaned text answer, or the proposed command).
    QString pendingCommand() const { return _pendingCommand; }
    // Requests sent whose answers have not been handled completely yet.
    int outstanding() const { return _outstanding; }
    // Answers received and not taken up yet (they wait for the shell or for the user).
    int waitingAnswers() const { return int(_waitingAnswers.size()); }

    // The one place that decides what a key does to the agent: while a proposal is on offer at
    // the prompt, every key is its (Enter runs, Esc or Ctrl+C cancels or skips, E edits, others
    // do nothing); while a request is under way, Esc or Ctrl+C on an empty line cancels it.
    // Returns whether the key was taken; keys not taken go to the shell. `dryRun` only says.
    bool takeKey(const AgentKey& key, bool dryRun = false);

    // Requests sent whose answers have not arrived yet.
    bool requestUnderWay() const { return !_inFlight.empty(); }
    // Abandons every request under way: "cancelled", and a fresh prompt.
    void cancelRequests();
    // The user sent a line of their own to the shell: the prompt the requests were made at has
    // gone, and what still waits of their answers is dropped.
    void lineEntered();
    // The screen or the typed line may have changed: an answer waiting for an empty line looks
    // again.
    void promptChanged();

    // The risk of the command on offer (normal when nothing is offered).
    const risk::CommandRisk& pendingRisk() const { return _pendingRisk; }
    // The user typed y: a risky command on offer may now run with Enter.
    void confirmRisk();
    bool riskConfirmed() const { return _riskConfirmed; }

    // Enter, Esc and e while something is pending; nothing otherwise. Enter does not run a risky
    // command until confirmRisk.
    void confirmPendingCommand();
    void cancelPendingCommand();
    void editPendingCommand();

  signals:
    void pendingChanged();
    void answerHandled();  // an answer has been dealt with completely (or has failed)

  private:
    struct Answer {
        AgentResponse response;
        size_t next = 0;                // the next tool call to carry out
        std::optional<QString> edited;  // a proposed command the user chose to edit
        // A command was sent to the shell: the shell shows its own prompt when it is done, and a
        // line break sent after it would be read by the command (answering a question it asks).
        bool commandSent = false;
        // The command still runs: the next call waits until the shell is back at its prompt.
        bool waitsForPrompt = false;
    };

    struct Waiting {
        AgentOutcome outcome;
        quint64 generation = 0;  // the prompt it was asked at
    };

    void _onOutcome(AgentOutcome outcome, quint64 generation);
    bool _atPrompt() const { return _host->atPrompt(); }
    bool _lineHoldsText() const { return _host->lineHoldsText(); }
    bool _freshPrompt() const { return _host->freshPrompt(); }
    void _showWaiting(const QString& note);
    void _dropLate();
    void _refuse();
    void _endAnswer(const QString& line);
    void _putOnFreshLine(const QString& command);
    void _drain();
    void _continue();
    // Carries out or proposes one call; false when it failed (the error line has been shown).
    bool _executeTool(const ToolCall& call, bool& waiting);
    void _finishAnswer();
    void _offer(const QString& command);
    void _fail(const QString& description);
    void _setPending(Pending pending, const QString& command, risk::CommandRisk risk = {});
    risk::CommandRisk _riskOf(const QString& command) const;
    // The red line that says why a command needs the user's y ("" for a normal command).
    static QString _riskLine(const risk::CommandRisk& risk);
    // Whether Enter may run what is on offer; says what is missing when not.
    bool _mayRun();
    void _runCommand(const QString& command);
    bool _openPane(const ToolCall& call);

    ai::AiService* _service;
    std::unique_ptr<AgentHost> _host;
    bool _autorun = false;
    std::deque<Waiting> _waitingAnswers;
    // One per request whose answer has not arrived: deleting its context abandons it.
    struct InFlight {
        QPointer<QObject> context;
        std::shared_ptr<bool> cancelled;
    };
    std::vector<InFlight> _inFlight;
    quint64 _generation = 0;  // lines the user entered
    bool _waitingShown = false;
    std::optional<Answer> _current;
    Pending _pending = Pending::none;
    QString _pendingCommand;
    std::optional<ToolCall> _pendingCall;
    risk::CommandRisk _pendingRisk;
    bool _riskConfirmed = false;
    int _outstanding = 0;
    int _settling = 0;  // requests whose "#" line the shell is still erasing
};

}  // namespace pellwyn::agent
