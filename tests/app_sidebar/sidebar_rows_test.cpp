// The sidebar's rows for a detection result: sections, limits and "+N more" rows, the colour and
// icon tables, and the command each file row types.
#include <gtest/gtest.h>

#include "app/chrome/chrome_style.h"
#include "app/panels/sidebar_panel.h"

namespace pellwyn::panels {
namespace {

using chrome::Icon;
using chrome::whiteAlpha;
using project::DirectoryEntry;
using project::Listing;
using project::ProjectInfo;

// Directory for which rows are built. The entries' paths and the expected cd commands start with
// it.
const QString kCwd = QStringLiteral("/work/proj");

// Makes plain entries f000, f001 and so on, leaving the other fields at their defaults. The total
// equals the number of entries, so a test that wants a shortened listing has to raise it
// afterwards.
Listing entries(int count) {
    Listing listing;
    for (int i = 0; i < count; ++i) {
        DirectoryEntry e;
        // Width 3, base 10, padded with zeros: 7 becomes "f007".
        e.name = QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'));
        e.path = kCwd + "/" + e.name;
        listing.entries.push_back(e);
    }
    listing.total = count;
    return listing;
}

// Copies: the rows are often those of a temporary list.
std::vector<SidebarRow> rowsUnder(const std::vector<SidebarRow>& rows, const char* title) {
    std::vector<SidebarRow> out;
    // Set anew at each section row, so rows are collected from the matching header up to the next
    // one. The header itself is left out, and an absent section gives an empty result.
    bool inside = false;
    for (const SidebarRow& row : rows) {
        if (row.kind == SidebarRowKind::Section) {
            inside = row.label == QString::fromLatin1(title);
            continue;
        }
        if (inside) out.push_back(row);
    }
    return out;
}

// The headers in the order in which they appear, which also shows that an empty section has none.
QStringList sectionTitles(const std::vector<SidebarRow>& rows) {
    QStringList out;
    for (const SidebarRow& row : rows)
        if (row.kind == SidebarRowKind::Section) out << row.label;
    return out;
}

TEST(SidebarRows, SectionsAppearOnlyWithContentAndFilesAlways) {
    // With neither project data nor entries FILES still has its ".." row, so it's the one section
    // left.
    EXPECT_EQ(sectionTitles(sidebarRows(kCwd, {}, {})), QStringList({"FILES"}));
    ProjectInfo info;
    info.branch = QStringLiteral("main");
    info.scripts = {"make all"};
    info.dockerServices = {"web", "db"};
    const auto rows = sidebarRows(kCwd, info, entries(1));
    // The order is fixed, whichever order the fields were filled in.
    EXPECT_EQ(sectionTitles(rows), QStringList({"GIT", "SCRIPTS", "DOCKER", "FILES"}));

    const auto docker = rowsUnder(rows, "DOCKER");
    ASSERT_EQ(docker.size(), 2u);
    EXPECT_EQ(docker[0].label, "web");
    EXPECT_EQ(docker[0].icon, Icon::Dns);
    // fromRgba takes alpha, red, green, blue, so the leading FF means opaque.
    EXPECT_EQ(docker[0].iconColor, QColor::fromRgba(0xFF7DCFFF));
    EXPECT_TRUE(docker[0].compact);
    // An empty command marks a row that types nothing when clicked.
    EXPECT_TRUE(docker[0].command.isEmpty());

    // A clean tree's branch is green, a dirty one's amber; neither is clickable.
    const auto git = rowsUnder(rows, "GIT");
    // No status lines are set, so the branch is the section's only row.
    ASSERT_EQ(git.size(), 1u);
    EXPECT_EQ(git[0].label, "main");
    EXPECT_EQ(git[0].labelColor, QColor::fromRgba(0xFF9ECE6A));
    EXPECT_FALSE(git[0].compact);
    // The rows built above are copies and keep their colour, so the list is built again after this
    // change.
    info.gitStatus = {"?? x"};
    EXPECT_EQ(rowsUnder(sidebarRows(kCwd, info, {}), "GIT")[0].labelColor,
              QColor::fromRgba(0xFFE0AF68));
}

// Tests each limit at its exact value, one above it and away from it. Status lines stop at 8,
// scripts at 10 and entries at 100. Status lines and entries then get one more row with the number
// left out.
TEST(SidebarRows, LimitsAndMoreRows) {
    struct Case {
        int statusLines, scripts, entries;
        // Rows expected on screen, counting a "more" row where there is one but not the branch
        // row, which is added at the check.
        int statusRows, scriptRows, fileRows;  // file rows count ".."
        // Null means that no "more" row is expected.
        const char* statusMore;
        const char* filesMore;
    };
    // Third case: 20 status lines show 8 and "+12 more", which makes 9 rows. 250 entries show
    // "..", 100 files and "+150 more", which makes 102.
    const Case cases[] = {
        {8, 10, 100, 8, 10, 101, nullptr, nullptr},
        {9, 11, 101, 9, 10, 102, "+1 more", "+1 more"},
        {20, 3, 250, 9, 3, 102, "+12 more", "+150 more"},
    };
    for (const Case& c : cases) {
        // Names the case in failure messages by its status count, which differs in each case.
        SCOPED_TRACE(c.statusLines);
        ProjectInfo info;
        info.branch = QStringLiteral("main");
        for (int i = 0; i < c.statusLines; ++i) info.gitStatus << QStringLiteral(" M f%1").arg(i);
        for (int i = 0; i < c.scripts; ++i) info.scripts << QStringLiteral("make t%1").arg(i);
        const auto rows = sidebarRows(kCwd, info, entries(c.entries));

        const auto git = rowsUnder(rows, "GIT");
        // The extra one is the branch, which comes before the status lines.
        ASSERT_EQ(int(git.size()), 1 + c.statusRows);
        // The label is the path alone, without the " M " in front.
        EXPECT_EQ(git[1].label, "f0");
        if (c.statusMore) {
            EXPECT_EQ(git.back().label, c.statusMore);
            EXPECT_EQ(git.back().icon, Icon::MoreHoriz);
            EXPECT_EQ(git.back().labelColor, whiteAlpha(0.24));
        } else {
            // With no "more" row the last status line itself must be visible: 8 lines end with
            // "f7".
            EXPECT_EQ(git.back().label, QStringLiteral("f%1").arg(c.statusLines - 1));
        }

        // Commands past the tenth are neither shown nor counted.
        const auto scripts = rowsUnder(rows, "SCRIPTS");
        ASSERT_EQ(int(scripts.size()), c.scriptRows);
        // For 11 scripts this is "make t9": the first ten are kept, in their order.
        EXPECT_EQ(scripts.back().command, QStringLiteral("make t%1").arg(c.scriptRows - 1));

        const auto files = rowsUnder(rows, "FILES");
        ASSERT_EQ(int(files.size()), c.fileRows);
        // The ".." row comes first and takes none of the 100 places.
        EXPECT_EQ(files.front().label, "..");
        if (c.filesMore) {
            EXPECT_EQ(files.back().label, c.filesMore);
            // The "more" row isn't an entry, so a click on it types nothing.
            EXPECT_TRUE(files.back().command.isEmpty());
        } else {
            EXPECT_EQ(files.back().label,
                      QStringLiteral("f%1").arg(c.entries - 1, 3, 10, QLatin1Char('0')));
        }
    }
}

// A listing that kept only its first entries still counts all of them.
TEST(SidebarRows, MoreRowCountsEntriesNotKept) {
    Listing listing = entries(100);
    // The hidden count comes from the total, 100000 - 100 = 99900. Counting the kept entries
    // instead would give no "more" row at all.
    listing.total = 100000;
    const auto files = rowsUnder(sidebarRows(kCwd, {}, listing), "FILES");
    EXPECT_EQ(files.back().label, "+99900 more");
}

// A status line has two state characters, a space and then the path. The colour and icon functions
// are checked directly, and the row built from the same line is checked for its label.
TEST(SidebarRows, StatusColourAndIconTables) {
    const QColor green = QColor::fromRgba(0xFF9ECE6A);
    const QColor amber = QColor::fromRgba(0xFFE0AF68);
    const QColor red = QColor::fromRgba(0xFFF7768E);
    const QColor dim = whiteAlpha(0.38);
    struct Case {
        const char* line;
        QColor color;
        Icon icon;
        const char* path;
    };
    // The position of a letter matters: "D " in the first column is red, while " D" gets the
    // fallback. M counts in either column. A rename keeps both names in its label.
    const Case cases[] = {
        {"?? new.txt", green, Icon::AddCircleOutline, "new.txt"},
        {"M  staged.txt", amber, Icon::Edit, "staged.txt"},
        {" M changed.txt", amber, Icon::Edit, "changed.txt"},
        {"MM both.txt", amber, Icon::Edit, "both.txt"},
        {"D  removed.txt", red, Icon::RemoveCircleOutline, "removed.txt"},
        {"A  added.txt", green, Icon::AddCircleOutline, "added.txt"},
        {"R  a -> b", dim, Icon::RenameFile, "a -> b"},
        // Deleted only in the working tree: neither table has it.
        {" D gone.txt", dim, Icon::Dot, "gone.txt"},
        {"UU conflict.txt", dim, Icon::Dot, "conflict.txt"},
    };
    for (const Case& c : cases) {
        const QString line = QString::fromLatin1(c.line);
        EXPECT_EQ(gitStatusColor(line), c.color) << c.line;
        EXPECT_EQ(gitStatusIcon(line), c.icon) << c.line;
        ProjectInfo info;
        // With a branch set, row 0 is the branch and row 1 the status line under test.
        info.branch = QStringLiteral("main");
        info.gitStatus = {line};
        const auto git = rowsUnder(sidebarRows(kCwd, info, {}), "GIT");
        ASSERT_EQ(git.size(), 2u);
        EXPECT_EQ(git[1].label, c.path) << c.line;
        EXPECT_TRUE(git[1].compact);
        EXPECT_TRUE(git[1].command.isEmpty());
    }
}

// Matching is case-sensitive: "Makefile" has its own icon and "makefile" doesn't, nor does
// "notes.MD". Suffixes must match fully, so "x.tsx" isn't taken for ".ts". A name that matches
// nothing gets the plain file icon.
TEST(SidebarRows, FileIconsByName) {
    const std::pair<const char*, Icon> cases[] = {
        {"main.dart", Icon::Code},
        {"app.js", Icon::Javascript},
        {"app.ts", Icon::Javascript},
        {"x.py", Icon::Code},
        {"lib.rs", Icon::Settings},
        {"main.go", Icon::Code},
        {"README.md", Icon::Description},
        {"a.json", Icon::DataObject},
        {"a.yaml", Icon::DataObject},
        {"a.yml", Icon::DataObject},
        {"run.sh", Icon::Terminal},
        {"Cargo.lock", Icon::Lock},
        {"a.png", Icon::Image},
        {"a.jpg", Icon::Image},
        {"a.svg", Icon::Image},
        {"Dockerfile", Icon::Dns},
        {"Makefile", Icon::Build},
        {"makefile", Icon::File},
        {"notes.MD", Icon::File},
        {"LICENSE", Icon::File},
        {"x.tsx", Icon::File},
    };
    for (const auto& [name, icon] : cases)
        EXPECT_EQ(fileIcon(QString::fromLatin1(name)), icon) << name;
}

// Covers what a row shows and types for directories, executables and other files. Directories are
// entered by absolute path, while files are named relative to the shown directory, so those
// commands work only while the shell is in it.
TEST(SidebarRows, FileRowsLookAndCommands) {
    // The path is derived from the name, as in entries().
    auto entry = [](const char* name, bool isDir, bool isExecutable = false) {
        DirectoryEntry e;
        e.name = QString::fromUtf8(name);
        e.path = kCwd + "/" + e.name;
        e.isDir = isDir;
        e.isExecutable = isExecutable;
        return e;
    };
    struct Case {
        DirectoryEntry entry;
        Icon icon;
        QColor iconColor;
        QColor labelColor;
        // Expected for names that start with a dot. Such rows have dimmer labels, and hidden files
        // dimmer icons, but a hidden folder's icon stays blue.
        bool hidden;
        const char* command;
    };
    const QColor blue = QColor::fromRgba(0xFF7AA2F7);
    const QColor green = QColor::fromRgba(0xFF9ECE6A);
    // Names are put in single quotes, so the shell doesn't expand "$HOME" or "$(id)" or end the
    // command at ";". A quote inside a name closes the string, adds an escaped quote and opens it
    // again: it's becomes 'it'\''s'. Being executable outranks the suffix: "build.sh" gets the
    // play icon, not the one for scripts.
    const Case cases[] = {
        {entry("src", true), Icon::Folder, blue, whiteAlpha(0.54), false, "cd '/work/proj/src'"},
        {entry("my dir", true), Icon::Folder, blue, whiteAlpha(0.54), false,
         "cd '/work/proj/my dir'"},
        {entry(".git", true), Icon::Folder, blue, whiteAlpha(0.24), true, "cd '/work/proj/.git'"},
        {entry("it's", true), Icon::Folder, blue, whiteAlpha(0.54), false,
         "cd '/work/proj/it'\\''s'"},
        {entry("build.sh", false, true), Icon::PlayCircleOutline, green, green, false,
         "'./build.sh'"},
        {entry("a;b$(id)", false), Icon::File, whiteAlpha(0.30), whiteAlpha(0.54), false,
         "cat 'a;b$(id)'"},
        {entry("$HOME;x", false, true), Icon::PlayCircleOutline, green, green, false,
         "'./$HOME;x'"},
        {entry(".env", false), Icon::File, whiteAlpha(0.12), whiteAlpha(0.24), true, "cat '.env'"},
        {entry("package.json", false), Icon::DataObject, whiteAlpha(0.30), whiteAlpha(0.54), false,
         "cat 'package.json'"},
        // Not an option of cat.
        {entry("-n", false), Icon::File, whiteAlpha(0.30), whiteAlpha(0.54), false, "cat './-n'"},
    };
    for (const Case& c : cases) {
        Listing listing;
        listing.entries = {c.entry};
        // Must match the single entry: a larger total would add a "more" row and break the size
        // check below.
        listing.total = 1;
        const auto files = rowsUnder(sidebarRows(kCwd, {}, listing), "FILES");
        ASSERT_EQ(files.size(), 2u);
        // Row 0 is "..". The reference stays valid because files lives until the end of the
        // iteration.
        const SidebarRow& row = files[1];
        EXPECT_EQ(row.label, c.entry.name);
        EXPECT_EQ(row.icon, c.icon) << c.command;
        EXPECT_EQ(row.iconColor, c.iconColor) << c.command;
        EXPECT_EQ(row.labelColor, c.labelColor) << c.command;
        EXPECT_EQ(row.isHidden, c.hidden) << c.command;
        EXPECT_EQ(row.command, QString::fromUtf8(c.command));
    }
    // Taken by value, since the vector it comes from is gone after this statement.
    const SidebarRow up = rowsUnder(sidebarRows(kCwd, {}, {}), "FILES")[0];
    EXPECT_EQ(up.label, "..");
    // Typed without quotes and relative, unlike the other directory rows.
    EXPECT_EQ(up.command, "cd ..");
    EXPECT_EQ(up.icon, Icon::Folder);
    EXPECT_EQ(up.labelColor, whiteAlpha(0.54));
    EXPECT_FALSE(up.isHidden);
}

// The root has no last segment, so its whole path serves as the title. A space in the name is kept
// as it is.
TEST(SidebarRows, TitleIsTheLastSegmentOrTheWholePath) {
    EXPECT_EQ(sidebarTitle("/work/proj"), "proj");
    EXPECT_EQ(sidebarTitle("/"), "/");
    EXPECT_EQ(sidebarTitle("/work/my dir"), "my dir");
}

}  // namespace
}  // namespace pellwyn::panels
