#pragma once

// The window's chrome as one widget: until the window is ready only the loading view; then a
// column of toolbar, tab bar, main area and status bar. The frame is the focus scope of the
// window: keys that the focused element leaves unconsumed reach it and go to the window-level
// bindings, which act only while the window is ready.

#include <QWidget>

#include "app/chrome/chrome_operations.h"
#include "app/chrome/window_bindings.h"

class QStackedLayout;

namespace pellwyn::chrome {

class LoadingView;
class MainArea;
class StatusBar;
class TabBar;
class Toolbar;

class WindowFrame : public QWidget {
    Q_OBJECT
  public:
    WindowFrame(const WindowOperations& ops, const TabBarOperations& tabOps,
                QWidget* parent = nullptr);

    void setReady(bool ready);
    bool isReady() const { return _ready; }

    Toolbar* toolbar() const { return _toolbar; }
    TabBar* tabBar() const { return _tabBar; }
    MainArea* mainArea() const { return _mainArea; }
    StatusBar* statusBar() const { return _statusBar; }
    LoadingView* loadingView() const { return _loading; }
    QWidget* content() const { return _content; }
    const WindowBindings& bindings() const { return _bindings; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    WindowBindings _bindings;
    bool _ready = false;
    QStackedLayout* _pages = nullptr;
    LoadingView* _loading = nullptr;
    QWidget* _content = nullptr;
    Toolbar* _toolbar = nullptr;
    TabBar* _tabBar = nullptr;
    MainArea* _mainArea = nullptr;
    StatusBar* _statusBar = nullptr;
};

}  // namespace pellwyn::chrome
