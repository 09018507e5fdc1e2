#pragma once
// The keyboard rule of the panels that lie over the terminals (palette, search, session history):
// a panel takes the keyboard when it is shown (its field gets the focus), and Escape closes it
// wherever the focus sits inside it, also on a control that would otherwise keep the key (a
// result's text, a list). Closing it is the window's business, which hands the keyboard back to
// the active tab.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace pellwyn::panels {

class PanelKeyboard : public QObject {
    Q_OBJECT
  public:
    // Lives as long as `panel`; `field` becomes its focus proxy when it has none.
    PanelKeyboard(QWidget* panel, QWidget* field, std::function<void()> close);

    // Whether the focus sits in the panel.
    bool hasFocus() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> _panel;
    std::function<void()> _close;
};

// The keyboard rule of the panes beside the terminals (project sidebar, live changes): the terminal
// keeps the keyboard. A click inside such a pane would otherwise hand the focus to the nearest
// focusable ancestor (the window frame); the pane takes it and gives it straight back to the
// widget that had it.
void leaveTheKeyboardWhereItWas(QWidget* pane);

}  // namespace pellwyn::panels
