#pragma once
// What the program takes from its command line and environment at start: the size of the first
// window in terminal cells ("--grid COLSxROWS", or the PELLWYN_GRID setting). Qt's own "-geometry"
// is in pixels and is left to Qt.

#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace pellwyn {

struct LaunchOptions {
    static constexpr int kMaxGridCells = 1000;  // per side

    std::optional<QSize> grid;  // columns x rows of the first tab's terminal
    QString error;              // a value that was not understood, for the user; "" when none

    // "120x40" (or "120X40"): columns and rows, each 1 to kMaxGridCells; none for anything else.
    static std::optional<QSize> parseGrid(QStringView text);

    // `arguments` as QCoreApplication::arguments() gives them (the program first): "--grid C x R"
    // or "--grid=CxR", the last one winning; without one, PELLWYN_GRID from `environment` or the
    // env files. A bad value leaves `grid` unset and says so in `error`.
    static LaunchOptions fromArguments(const QStringList& arguments,
                                       const QProcessEnvironment& environment);
};

}  // namespace pellwyn
