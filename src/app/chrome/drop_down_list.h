#pragma once

// The drop-down list of a toolbar menu: one 32-pixel row per entry with its label at the left
// and its shortcut text at the right. Choosing a row closes the list and then runs the entry's
// action; dismissing the list (Escape, a click elsewhere) runs nothing.

#include <QString>
#include <QWidget>
#include <vector>

#include "app/chrome/chrome_operations.h"

namespace pellwyn::chrome {

struct MenuItem {
    QString label;
    QString shortcut;  // shown only; "" for none
    Operation action;
};

class DropDownList : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kRowHeight = 32;
    static constexpr int kCornerRadius = 6;
    static constexpr int kVerticalPadding = 4;
    static constexpr int kHorizontalPadding = 12;
    static constexpr int kMinWidth = 200;

    explicit DropDownList(std::vector<MenuItem> items, QWidget* parent = nullptr);

    // Shows the list with its top-left corner at `globalTopLeft`.
    void popupAt(const QPoint& globalTopLeft);
    // Closes the list, then runs the action of `row` (nothing for a row out of range).
    void choose(int row);

    int rowCount() const { return static_cast<int>(_items.size()); }
    QRect rowRect(int row) const;
    int rowAt(const QPoint& pos) const;
    int currentRow() const { return _current; }
    const MenuItem& item(int row) const { return _items.at(static_cast<size_t>(row)); }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void _closeToOwner();
    void _setCurrent(int row);

    std::vector<MenuItem> _items;
    int _current = -1;
};

}  // namespace pellwyn::chrome
