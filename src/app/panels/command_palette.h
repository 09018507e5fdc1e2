#pragma once
// The command palette: a dimmed layer over the terminals with a 560-wide panel near the top. Its
// field narrows the window's actions as the user types; Enter or a click runs the chosen one.
// When a longer text matches almost nothing and an AI key is configured, the AI service is asked
// for a shell command, offered as a last row that runs in the active tab.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "core/palette/palette_model.h"

class QLineEdit;
class QScrollArea;
class QTimer;

namespace pellwyn::ai {
class AiService;
}

namespace pellwyn::panels {

class PaletteRows;

class CommandPalette : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kPanelWidth = 560;
    static constexpr int kPanelMaxHeight = 420;
    static constexpr int kPanelTop = 72;
    static constexpr int kFieldHeight = 48;
    static constexpr int kRowHeight = 40;
    static constexpr int kAiLineHeight = 18;
    static constexpr int kAiMaxLines = 3;

    CommandPalette(std::vector<palette::PaletteAction> actions, ai::AiService* aiService,
                   std::function<void()> onClose, std::function<void(const QString&)> onRunCommand,
                   QWidget* parent = nullptr);
    ~CommandPalette() override;

    // The window's current action list (taken by the rows at the next change of the text).
    void setActions(std::vector<palette::PaletteAction> actions);

    const palette::PaletteState& state() const { return _state; }
    QLineEdit* queryField() const { return _field; }
    QWidget* panel() const { return _panel; }
    // Row `index` (the AI row is the last) in this widget's coordinates; empty when absent.
    QRect rowRect(int index) const;
    int rowCount() const;

    void runSelected();
    void runAiSuggestion();

    // Why the command the AI row would run needs the user's y in the tab ("" when it does not);
    // the row then shows the reason in red instead of "Enter to run". Unset: no reasons.
    std::function<QString(const QString& command)> riskReason;
    // The badge the AI row shows for the current suggestion.
    QString aiRowHint() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class PaletteRows;
    void _onChanged(const QString& text);
    void _scheduleAi();
    void _askAi(const palette::AiQueryScheduler::Request& request);
    void _abandonAiRequest();
    void _close();
    void _refreshRows();
    void _layoutPanel();
    void _clickRow(int index);

    palette::PaletteState _state;
    palette::AiQueryScheduler _aiQuery;
    QElapsedTimer _clock;
    QTimer* _aiTimer = nullptr;    // the pause before a request
    QPointer<QObject> _aiRequest;  // the request in flight; deleting it abandons it
    ai::AiService* _aiService = nullptr;
    std::function<void()> _onClose;
    std::function<void(const QString&)> _onRunCommand;
    bool _closed = false;

    QWidget* _panel = nullptr;
    QLineEdit* _field = nullptr;
    QWidget* _divider = nullptr;
    QScrollArea* _scroll = nullptr;
    PaletteRows* _rows = nullptr;
    QTimer* _spinner = nullptr;
    int _spinnerAngle = 0;
};

}  // namespace pellwyn::panels
