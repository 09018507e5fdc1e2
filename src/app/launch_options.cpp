/*
 * Works out the first window's grid from the arguments, and from the PELLWYN_GRID setting when no
 * flag was given. The raw text and the name of its source are kept together until parsing, so that
 * the error can name the place the bad value came from.
 */
#include "app/launch_options.h"

#include "core/ai/env_file.h"

namespace pellwyn {

namespace {

std::optional<int> cellCount(QStringView digits) {
    // At most four digits keeps the sum below 10000, so it cannot overflow: "0120" gives 120,
    // "00120" is refused.
    if (digits.isEmpty() || digits.size() > 4) return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value < 1 || value > LaunchOptions::kMaxGridCells) return std::nullopt;
    return value;
}

}  // namespace

std::optional<QSize> LaunchOptions::parseGrid(QStringView text) {
    qsizetype x = text.indexOf(QLatin1Char('x'));
    if (x < 0) x = text.indexOf(QLatin1Char('X'));
    if (x < 0) return std::nullopt;
    // For "120x40" the split is at 3, giving "120" and "40"; a second x would fail the digit
    // check.
    const auto columns = cellCount(text.left(x));
    const auto rows = cellCount(text.mid(x + 1));
    if (!columns || !rows) return std::nullopt;
    return QSize(*columns, *rows);
}

LaunchOptions LaunchOptions::fromArguments(const QStringList& arguments,
                                           const QProcessEnvironment& environment) {
    LaunchOptions options;
    std::optional<QString> value;
    QString source;
    const QString flag = QStringLiteral("--grid");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == flag) {
            // A trailing flag yields an empty but present value, which is reported as an error and
            // keeps the setting from being consulted.
            value = i + 1 < arguments.size() ? arguments[++i] : QString();
            source = flag;
        } else if (a.startsWith(flag + QLatin1Char('='))) {
            value = a.mid(flag.size() + 1);
            source = flag;
        }
    }
    if (!value) {
        value = ai::settingValue(QStringLiteral("PELLWYN_GRID"), environment);
        source = QStringLiteral("PELLWYN_GRID");
    }
    if (!value) return options;
    options.grid = parseGrid(*value);
    if (!options.grid)
        options.error = QStringLiteral("%1 wants columns x rows, such as 120x40 (got \"%2\")")
                            .arg(source, *value);
    return options;
}

}  // namespace pellwyn
