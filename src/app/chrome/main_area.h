#pragma once

// The main area below the tab bar, left to right: the project sidebar (when shown), the pane
// layout holding the terminal stack (all remaining width), and the live-changes pane (280 wide,
// when shown). Each place stays empty until its panel is given.

#include <QPointer>
#include <QWidget>
#include <array>
#include <vector>

class QHBoxLayout;

namespace pellwyn::chrome {

// Overlays over the terminals, bottom to top.
enum class OverlayLayer { Search = 0, SessionBrowser = 1, Palette = 2 };

// Every tab's view laid out at the same size with only the active one visible, and above them
// the overlays that are shown.
class TerminalStack : public QWidget {
    Q_OBJECT
  public:
    explicit TerminalStack(QWidget* parent = nullptr);

    // Adopts the window's tab views in tab order. Views no longer listed are hidden; the window
    // disposes of them (a view may be the one whose key handler closed its tab, so it is not
    // reparented or deleted here).
    void setTabViews(const std::vector<QWidget*>& views, int activeIndex);
    const std::vector<QPointer<QWidget>>& tabViews() const { return _views; }
    int activeIndex() const { return _active; }

    // Places a panel on `layer`, deleting the one there before; nullptr empties the layer.
    void setOverlay(OverlayLayer layer, QWidget* panel);
    QWidget* overlay(OverlayLayer layer) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _restack();

    std::vector<QPointer<QWidget>> _views;
    int _active = -1;
    std::array<QPointer<QWidget>, 3> _overlays;
};

class MainArea : public QWidget {
    Q_OBJECT
  public:
    explicit MainArea(QWidget* parent = nullptr);

    TerminalStack* terminalStack() const { return _stack; }

    // The sidebar's place at the left; the panel is kept while hidden.
    void setSidebar(QWidget* sidebar);
    void setSidebarVisible(bool visible);
    QWidget* sidebar() const { return _sidebar; }

    // The centre: by default the terminal stack itself; a pane layout that holds the stack as its
    // main content replaces it. nullptr puts the bare stack back.
    void setPaneLayout(QWidget* paneLayout);
    QWidget* centre() const;

    // The live-changes pane at the right, 280 wide; nullptr removes (and deletes) it.
    void setDiffPane(QWidget* pane);
    QWidget* diffPane() const { return _diffPane; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QHBoxLayout* _row = nullptr;
    TerminalStack* _stack = nullptr;
    QPointer<QWidget> _sidebar;
    bool _sidebarVisible = true;
    QPointer<QWidget> _paneLayout;
    QPointer<QWidget> _diffPane;
};

}  // namespace pellwyn::chrome
