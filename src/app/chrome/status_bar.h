#pragma once

// The one-line status strip along the bottom of the window: AI provider and its average
// latency, tab count, current directory, stored-buffer count and the redaction notice. It only
// displays; the window refreshes it at every redraw with a plain snapshot of what it shows.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/chrome/icon_font.h"

class QLabel;

namespace pellwyn::chrome {

enum class AiProviderKind { Anthropic, OpenAI };

struct StatusBarState {
    bool aiKeyConfigured = false;  // at least one of the two API keys is present
    AiProviderKind provider = AiProviderKind::Anthropic;
    QString model;  // the model asked of the selected provider; "" for its default
    // Settings that were refused, one line each (a base URL that may not be used).
    QStringList notices;
    double averageLatencyMs = 0.0;  // of the selected provider
    int tabCount = 0;
    QString currentCwd;
};

// "AI off" without a key; else the model asked (e.g. "llama3.2:3b"), or the friendly name of the
// selected provider's default model when `model` is empty.
QString aiIndicatorLabel(bool keyConfigured, AiProviderKind provider,
                         const QString& model = QString());
// "~<n>ms" with the average rounded to whole milliseconds (a half goes up); none when that is 0.
std::optional<QString> latencyText(double averageMs);
QString tabCountText(int tabs);
// "1 record", "N records".
QString bufferCountText(int buffers);

// The stored-record count: the number of records the history holds, or none when the count
// failed. The store answers asynchronously.
using BufferCountAnswer = std::function<void(std::optional<int>)>;
using BufferCountQuery = std::function<void(BufferCountAnswer)>;

// A text cut with an ellipsis at its end when it does not fit its width.
class ElidedLabel : public QWidget {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return _text; }
    QString displayedText() const;
    void setColor(const QColor& color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString _text;
    QColor _color;
};

// A single icon glyph at a fixed size.
class IconLabel : public QWidget {
    Q_OBJECT
  public:
    IconLabel(Icon icon, int pixelSize, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return _color; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Icon _icon;
    int _pixelSize;
    QColor _color;
};

class StatusBar : public QWidget {
    Q_OBJECT
  public:
    explicit StatusBar(QWidget* parent = nullptr);

    // How to count the stored buffers; until one is set the count stays 0.
    void setBufferCountQuery(BufferCountQuery query);
    // Shows `state` and asks for a new buffer count; the previous count stays until it answers.
    void refresh(const StatusBarState& state);
    // Asks for a new buffer count alone (a record was stored); the previous count stays until it
    // answers. Requests can come in bursts (a program that keeps setting the window title): one
    // query runs at a time, a request made meanwhile waits for it, and only the answer to the
    // newest request is shown.
    void refreshBufferCount();
    // Shows a count known without asking (the store told it); answers to earlier requests that
    // are still on their way are dropped.
    void showBufferCount(int count);

    // Says that the history is not being saved (a write to the store failed), from the first call
    // until clearStoreFailure; its tooltip says how many writes failed and the last one's error.
    void showStoreFailure(int failedWrites, const QString& lastError);
    void clearStoreFailure();  // writes succeed again

    int bufferCount() const { return _bufferCount; }
    // How many answers of the buffer count have been shown so far (0 until the first arrives).
    int bufferCountAnswers() const { return _bufferCountAnswers; }

    IconLabel* aiIcon() const { return _aiIcon; }
    QLabel* aiLabel() const { return _aiLabel; }
    QLabel* latencyLabel() const { return _latency; }
    // The refused settings, in red after the AI indicator; hidden when there are none.
    QLabel* noticeLabel() const { return _notice; }
    QLabel* tabCountLabel() const { return _tabs; }
    ElidedLabel* cwdLabel() const { return _cwd; }
    QLabel* bufferCountLabel() const { return _buffers; }
    QLabel* storeFailureLabel() const { return _storeFailure; }
    IconLabel* shieldIcon() const { return _shield; }
    QLabel* redactionLabel() const { return _redaction; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void _startBufferCount();
    void _setBufferCount(int count);
    QLabel* _makeText(const QString& text, const QColor& color);

    BufferCountQuery _query;
    unsigned _queryGeneration = 0;  // of the newest request
    bool _countInFlight = false;
    bool _countWaiting = false;  // a request came while a query ran
    int _bufferCount = 0;
    int _bufferCountAnswers = 0;

    IconLabel* _aiIcon = nullptr;
    QLabel* _aiLabel = nullptr;
    QLabel* _latency = nullptr;
    QLabel* _notice = nullptr;
    QLabel* _tabs = nullptr;
    ElidedLabel* _cwd = nullptr;
    QLabel* _buffers = nullptr;
    QLabel* _storeFailure = nullptr;
    IconLabel* _shield = nullptr;
    QLabel* _redaction = nullptr;
};

}  // namespace pellwyn::chrome
