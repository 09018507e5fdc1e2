// Keystroke cost of the command palette with 200 tabs: each step changes the field's text (which
// filters the actions) and repaints the palette at once. Prints the mean, median and worst time
// per keystroke over several rounds of typing and erasing.
//
//   QT_QPA_PLATFORM=offscreen build/bench/palette/pellwyn_palette_bench

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/chrome/chrome_style.h"
#include "app/panels/command_palette.h"

using namespace pellwyn;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    chrome::installChromeFonts();
    constexpr int kTabs = 200;
    QStringList titles;
    for (int i = 1; i <= kTabs; ++i) titles << QStringLiteral("Shell %1").arg(i);
    int runs = 0;
    palette::PaletteTargets targets;
    targets.activateTab = [&](int) { ++runs; };
    panels::CommandPalette palette(
        palette::buildPaletteActions(titles, targets), nullptr, [] {}, [](const QString&) {});
    palette.resize(1400, 900);
    palette.show();
    QCoreApplication::processEvents();

    // Typing that keeps many rows (shell, switch), few (split) and none, then erasing.
    const QStringList words = {QStringLiteral("shell 1"), QStringLiteral("switch"),
                               QStringLiteral("split down"), QStringLiteral("sh 19"),
                               QStringLiteral("zzzz")};
    std::vector<double> ms;
    QElapsedTimer timer;
    for (int round = 0; round < 10; ++round) {
        for (const QString& word : words) {
            QString text;
            auto step = [&](const QString& next) {
                timer.start();
                palette.queryField()->setText(next);
                palette.repaint();
                ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            };
            for (QChar c : word) step(text += c);
            while (!text.isEmpty()) {
                text.chop(1);
                step(text);
            }
        }
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf(
        "palette keystroke (filter + repaint), %d tabs, %zu keystrokes: mean %.2f ms, "
        "median %.2f ms, p95 %.2f ms, max %.2f ms\n",
        kTabs, ms.size(), sum / double(ms.size()), ms[ms.size() / 2],
        ms[size_t(double(ms.size()) * 0.95)], ms.back());
    return runs == 0 ? 0 : 1;
}
