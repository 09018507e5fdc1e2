#pragma once

// The tab bar: a horizontally scrolling row of tab chips and a plus button at its right end.
// A double click on a chip renames its tab (as does its context menu's "Rename Tab…"), one on
// the bar's empty space or the plus button opens a tab; so a single click on a chip (or its
// close mark) takes effect only once no second click has followed within the double-click
// interval.

#include <QAbstractButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "app/chrome/chrome_operations.h"

class QHBoxLayout;
class QScrollArea;

namespace pellwyn::chrome {

struct TabChipInfo {
    QString title;
    bool hasActivity = false;
    bool operator==(const TabChipInfo&) const = default;
};

// What the chips show for these titles: a title that more than one tab carries gets the name
// of the folder above the tab's directory ("src — app", "src — lib"), where that tells them
// apart. `directories` runs parallel to `titles` ("" where unknown).
std::vector<QString> distinctTabTitles(const std::vector<QString>& titles,
                                       const std::vector<QString>& directories);

// One tab's chip. Painted as a whole so the title can be elided to the chip's width.
class TabChip : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kPadding = 12;
    static constexpr int kIconPixelSize = 13;
    static constexpr int kDot = 6;
    static constexpr int kDotMargin = 4;
    static constexpr int kGap = 6;
    static constexpr int kTitlePixelSize = 12;
    static constexpr int kClosePixelSize = 14;

    TabChip(int index, const TabChipInfo& info, bool active, bool closable,
            QWidget* parent = nullptr);

    // Shows another title, activity or active state (the chip keeps its place and close mark).
    void setInfo(const TabChipInfo& info, bool active);

    int index() const { return _index; }
    bool isActiveChip() const { return _active; }
    bool showsCloseMark() const { return _closable; }
    // The cyan dot replaces the terminal icon while a background tab has unseen output.
    bool showsActivityDot() const { return _info.hasActivity && !_active; }
    // The title as drawn at the chip's current width.
    QString displayedTitle() const;
    QRect closeMarkRect() const;
    QRect titleRect() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int _leadingWidth() const;

    int _index;
    TabChipInfo _info;
    bool _active;
    bool _closable;
};

// The plus button at the bar's right end. Its clicks are resolved by the bar like a chip's.
class TabBarPlusButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit TabBarPlusButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

class TabBar : public QWidget {
    Q_OBJECT
  public:
    explicit TabBar(TabBarOperations ops, QWidget* parent = nullptr);

    // Rebuilds the chips for the window's tabs; `activeIndex` marks the active one.
    void setTabs(const std::vector<TabChipInfo>& tabs, int activeIndex);

    int chipCount() const { return static_cast<int>(_chips.size()); }
    TabChip* chip(int index) const { return _chips.at(static_cast<size_t>(index)); }
    TabBarPlusButton* plusButton() const { return _plus; }
    // True while a single click waits out the double-click interval.
    bool hasPendingClick() const { return _clickTimer.isActive(); }
    // A chip's context menu (the caller owns it): "Rename Tab…".
    class QMenu* buildChipMenu(int index);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void _watch(QWidget* widget);
    enum class PendingKind { Activate, Close, AddTab };
    void _chipReleased(TabChip* chip, const QPoint& pos);
    void _schedule(PendingKind kind, int index);
    void _doubleClicked(TabChip* chip);
    void _showChipMenu(TabChip* chip, const QPoint& globalPos);
    void _firePendingClick();

    TabBarOperations _ops;
    QScrollArea* _scroll = nullptr;
    QWidget* _row = nullptr;
    QHBoxLayout* _rowLayout = nullptr;
    TabBarPlusButton* _plus = nullptr;
    std::vector<TabChip*> _chips;
    std::vector<TabChipInfo> _shown;  // what the chips show, to skip rebuilding the same row
    int _shownActive = -1;
    int _chipCountAtClick = 0;

    QTimer _clickTimer;
    PendingKind _pendingKind = PendingKind::Activate;
    int _pendingIndex = -1;
    bool _swallowRelease = false;
};

}  // namespace pellwyn::chrome
