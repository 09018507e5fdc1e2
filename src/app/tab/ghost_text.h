#pragma once
// The ghost-text strip over a tab's terminal view: while a command is typed at the shell's prompt
// it shows "thinking..." during a look-up and then the completion (the typed text in grey, the
// rest in the accent colour, a "Tab to accept" badge). It floats over the bottom of the view, or
// just above the cursor's row when the cursor is down there, so that showing and hiding it never
// changes the terminal's size (no resize of the grid, no SIGWINCH to the shell, no row moved).
// The state and its rules live in ghost::GhostTextOverlayState; this widget feeds it the
// terminal's changes, once per drawn frame, and draws it.

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace pellwyn {
class TerminalView;
namespace ghost {
class GhostTextOverlayState;
}
}  // namespace pellwyn

namespace pellwyn::tab {

class TabSession;

class GhostTextOverlay : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 28;

    // Completes the commands typed in `data`'s terminal, from its history store and AI service;
    // `view` is the terminal view whose frames pace the reading and over which the strip floats
    // (it becomes the strip's parent). `onAccept` types an accepted suggestion into the shell.
    GhostTextOverlay(TabSession* data, TerminalView* view,
                     std::function<void(const QString&)> onAccept, QWidget* parent = nullptr);
    ~GhostTextOverlay() override;

    ghost::GhostTextOverlayState* state() const { return _state; }
    bool hasSuggestion() const;
    void acceptSuggestion();
    // The busy indicator's animation runs only while "thinking..." is on screen.
    bool isSpinning() const { return _spin.isActive(); }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _onFrame();
    void _place();
    void _onStateChanged();

    ghost::GhostTextOverlayState* _state;
    TerminalView* _view;
    bool _dirty = true;  // the terminal changed since the last read
    QTimer _spin;
    int _spinStep = 0;
};

}  // namespace pellwyn::tab
