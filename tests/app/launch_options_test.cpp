// The first window's size in cells from the command line or the environment.
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "app/launch_options.h"

namespace pellwyn {
namespace {

// Two tables drive the checks: one feeds strings straight to the parser, the other passes whole
// argument lists and environments through fromArguments. Parsing takes the entire string or
// nothing, so a space, a leading minus, a suffix or a third number yields nullopt, not a partial
// size.
TEST(LaunchOptions, ParsesColumnsByRows) {
    struct Case {
        const char* text;
        std::optional<QSize> grid;
    };
    // Both bounds are inclusive: 1x1 and 1000x1000 are accepted, while 0x40 and 1001x40 each fail
    // on the column count alone.
    const Case cases[] = {
        {"120x40", QSize(120, 40)}, {"80X24", QSize(80, 24)},
        {"1x1", QSize(1, 1)},       {"1000x1000", QSize(1000, 1000)},
        {"1001x40", std::nullopt},  // beyond the largest grid
        {"0x40", std::nullopt},     {"120x", std::nullopt},
        {"x40", std::nullopt},      {"120", std::nullopt},
        {"120x40x2", std::nullopt}, {" 120x40", std::nullopt},
        {"120 x 40", std::nullopt}, {"-120x40", std::nullopt},
        {"120x40px", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaunchOptions::parseGrid(QString::fromLatin1(c.text)), c.grid) << c.text;
}

TEST(LaunchOptions, TheCommandLineWinsOverTheSettingAndBadValuesAreNamed) {
    QProcessEnvironment withSetting;
    withSetting.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    withSetting.insert(QStringLiteral("PELLWYN_GRID"), QStringLiteral("100x30"));
    QProcessEnvironment without;
    without.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    // Inserting into this copy detaches it, so the environment it came from still has no grid
    // setting.
    QProcessEnvironment badSetting = without;
    badSetting.insert(QStringLiteral("PELLWYN_GRID"), QStringLiteral("wide"));

    struct Case {
        QStringList arguments;
        const QProcessEnvironment* environment;
        std::optional<QSize> grid;
        // Needed beside the grid because an absent setting and a malformed one both leave the grid
        // empty.
        bool error;
    };
    const QString p = QStringLiteral("pellwyn");
    // When the option is repeated the last value wins: 80x24 followed by 90x25 gives 90x25.
    const Case cases[] = {
        {{p}, &without, std::nullopt, false},
        {{p}, &withSetting, QSize(100, 30), false},
        {{p, "--grid", "120x40"}, &withSetting, QSize(120, 40), false},
        {{p, "--grid=132x50"}, &without, QSize(132, 50), false},
        {{p, "--grid", "80x24", "--grid", "90x25"}, &without, QSize(90, 25), false},
        {{p, "--grid"}, &withSetting, std::nullopt, true},  // no value: not the setting's either
        {{p, "--grid", "big"}, &without, std::nullopt, true},
        {{p}, &badSetting, std::nullopt, true},
        {{p, "120x40"}, &without, std::nullopt, false},  // a bare value is not the option
    };
    for (const Case& c : cases) {
        const LaunchOptions options = LaunchOptions::fromArguments(c.arguments, *c.environment);
        const QString shown = c.arguments.join(QLatin1Char(' '));
        EXPECT_EQ(options.grid, c.grid) << qPrintable(shown);
        // Only the presence of an error is compared, so rewording the message does not break the
        // table.
        EXPECT_EQ(!options.error.isEmpty(), c.error) << qPrintable(shown);
    }
}

}  // namespace
}  // namespace pellwyn
