#pragma once
// Arranges the window's main area (the terminals with their overlays) and the auxiliary panes:
// right panes beside the main area, bottom panes under everything, strips for minimised panes
// (see panes/pane_geometry.h for the measures). A shown pane is a 24-pixel header (terminal icon,
// label, minimise and close buttons) over the pane's terminal view, which is the tabs' own view
// at the window's font size minus 1. A strip restores its pane when clicked, or closes it from
// its close icon.
//
// The window hands over its pane lists at every redraw; the layout owns only the redraws that
// minimising and restoring cause. Each pane keeps its widgets (and so its view's scroll position
// and selection) for as long as it is listed.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace pellwyn {
namespace tab {
class TabView;
}  // namespace tab
}  // namespace pellwyn

namespace pellwyn::panes {

class PaneFrame;
class PaneInfo;
class PaneStrip;

class PaneLayout : public QWidget {
    Q_OBJECT
  public:
    // Takes `mainArea` in as its child.
    explicit PaneLayout(QWidget* mainArea, QWidget* parent = nullptr);
    ~PaneLayout() override;

    // The panes in list order and the window's font size.
    void setPanes(const std::vector<PaneInfo*>& bottom, const std::vector<PaneInfo*>& right,
                  double fontSize);
    // Deletes every pane's widgets now (before the panes themselves go).
    void clear();

    // Called with a pane's id by its close button and its strip's close icon.
    std::function<void(const QString& id)> onClose;
    // Called once for each new pane view, so the window can give it its operations.
    std::function<void(tab::TabView* view)> onViewCreated;

    QWidget* mainArea() const { return _main; }
    // The widgets of a listed pane; the frame while shown, the strip while minimised.
    tab::TabView* viewOf(const QString& id) const;
    QWidget* frameOf(const QString& id) const;
    QWidget* stripOf(const QString& id) const;
    // Minimises or restores a pane as its header button and its strip do.
    void setMinimized(const QString& id, bool minimized);

  signals:
    // A pane holding the keyboard focus was minimised: the focus has nowhere to be.
    void focusReleased();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    struct Entry {
        PaneInfo* pane = nullptr;
        bool right = false;
        QPointer<PaneFrame> frame;
        QPointer<PaneStrip> strip;
    };
    Entry* _find(const QString& id);
    const Entry* _find(const QString& id) const;
    void _arrange();

    QWidget* _main;
    QPointer<QWidget> _lastFocus;  // the focus before a click on a strip
    std::vector<Entry> _entries;   // bottom panes, then right panes, each in list order
    double _fontSize = 14;
};

}  // namespace pellwyn::panes
