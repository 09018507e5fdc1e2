#include "app/chrome/window_frame.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/chrome/chrome_style.h"
#include "app/chrome/loading_view.h"
#include "app/chrome/main_area.h"
#include "app/chrome/status_bar.h"
#include "app/chrome/tab_bar.h"
#include "app/chrome/toolbar.h"

namespace pellwyn::chrome {

WindowFrame::WindowFrame(const WindowOperations& ops, const TabBarOperations& tabOps,
                         QWidget* parent)
    : QWidget(parent), _bindings(ops) {
    installChromeFonts();
    // Holds the keyboard only when given it (on becoming ready, see setReady): a click on the
    // chrome (a menu, a tab, the status bar) must leave the keyboard with the terminal, and
    // the toolkit would hand a click on a widget that takes no focus to this ancestor.
    setFocusPolicy(Qt::TabFocus);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kWindowBackground));
    setPalette(pal);
    setAutoFillBackground(true);

    _pages = new QStackedLayout(this);
    _loading = new LoadingView(this);
    _pages->addWidget(_loading);

    _content = new QWidget(this);
    auto* column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _toolbar = new Toolbar(ops, _content);
    _tabBar = new TabBar(tabOps, _content);
    _mainArea = new MainArea(_content);
    _statusBar = new StatusBar(_content);
    column->addWidget(_toolbar);
    column->addWidget(_tabBar);
    column->addWidget(_mainArea, 1);
    column->addWidget(_statusBar);
    _pages->addWidget(_content);

    _pages->setCurrentWidget(_loading);
}

void WindowFrame::setReady(bool ready) {
    _ready = ready;
    _bindings.setEnabled(ready);
    _pages->setCurrentWidget(ready ? _content : static_cast<QWidget*>(_loading));
    // The column takes the keyboard focus when it appears, until a terminal asks for it.
    if (ready && !isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
}

void WindowFrame::keyPressEvent(QKeyEvent* event) {
    if (_bindings.handle(*event))
        event->accept();
    else
        event->ignore();
}

}  // namespace pellwyn::chrome
