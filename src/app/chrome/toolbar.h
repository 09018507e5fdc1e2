#pragma once

// The toolbar along the top of the window: the program's name, the "File", "Edit" and "View"
// menus, four icon buttons and the "local" indicator. It holds no state; every control calls
// one of the window operations it was given.

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

#include "app/chrome/chrome_operations.h"
#include "app/chrome/drop_down_list.h"
#include "app/chrome/icon_font.h"

class QLabel;

namespace pellwyn::chrome {

struct ToolbarMenu {
    QString label;
    std::vector<MenuItem> items;
};

// The three menus with their entries, shortcut labels and the operations they run.
std::vector<ToolbarMenu> buildToolbarMenus(const WindowOperations& ops);

// A menu's label as a text button; a click opens its drop-down list just under the toolbar.
class ToolbarMenuButton : public QAbstractButton {
    Q_OBJECT
  public:
    ToolbarMenuButton(ToolbarMenu menu, QWidget* parent = nullptr);

    const ToolbarMenu& menu() const { return _menu; }
    // Opens the drop-down list (closing one already open) and returns it.
    DropDownList* openList();
    DropDownList* list() const { return _list; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ToolbarMenu _menu;
    QPointer<DropDownList> _list;
};

// An icon button: 16-pixel icon in 54 % white, 6 pixels of margin, a violet highlight on hover.
class ToolbarButton : public QAbstractButton {
    Q_OBJECT
  public:
    ToolbarButton(Icon icon, const QString& tooltip, Operation onPressed,
                  QWidget* parent = nullptr);

    Icon icon() const { return _icon; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    Icon _icon;
    Operation _onPressed;
};

// The location indicator: a green dot and "local" in a rounded box. Inert to input.
class LocationIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit LocationIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class Toolbar : public QWidget {
    Q_OBJECT
  public:
    explicit Toolbar(const WindowOperations& ops, QWidget* parent = nullptr);

    QLabel* nameLabel() const { return _name; }
    const std::vector<ToolbarMenuButton*>& menuButtons() const { return _menuButtons; }
    const std::vector<ToolbarButton*>& buttons() const { return _buttons; }
    LocationIndicator* locationIndicator() const { return _location; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* _name = nullptr;
    std::vector<ToolbarMenuButton*> _menuButtons;
    std::vector<ToolbarButton*> _buttons;
    LocationIndicator* _location = nullptr;
};

}  // namespace pellwyn::chrome
