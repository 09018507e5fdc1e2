#pragma once
// The ghost-text strip directly below a tab's terminal view: while a command is typed at the
// prompt it shows "thinking..." during a look-up and then the completion (the typed text in grey,
// the rest in the accent colour, a "Tab to accept" badge). It takes no space while it has nothing
// to show. The state and its rules live in ghost::GhostTextOverlayState; this widget feeds it the
// terminal's changes, once per drawn frame, and draws it.

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace pellwyn {

class TerminalTabData;
class TerminalView;
namespace ghost {
class GhostTextOverlayState;
}

class GhostTextOverlay : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 28;

    // Completes the commands typed in `data`'s terminal, from its history store and AI service;
    // `view` is the terminal view whose frames pace the reading. `onAccept` types an accepted
    // suggestion into the shell.
    GhostTextOverlay(TerminalTabData* data, TerminalView* view,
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

  private:
    void _onFrame();
    void _onStateChanged();

    ghost::GhostTextOverlayState* _state;
    bool _dirty = true;  // the terminal changed since the last read
    QTimer _spin;
    int _spinStep = 0;
};

}  // namespace pellwyn
