#pragma once

// What the window shows until its history store is ready: a centred circular progress
// indicator on the window background, and nothing else.

#include <QTimer>
#include <QWidget>

namespace pellwyn::chrome {

class CircularProgress : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kDiameter = 36;
    static constexpr int kStroke = 4;

    explicit CircularProgress(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kDiameter, kDiameter}; }
    bool isSpinning() const { return _timer.isActive(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QTimer _timer;
    int _step = 0;
};

class LoadingView : public QWidget {
    Q_OBJECT
  public:
    explicit LoadingView(QWidget* parent = nullptr);
    CircularProgress* indicator() const { return _indicator; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CircularProgress* _indicator = nullptr;
};

}  // namespace pellwyn::chrome
