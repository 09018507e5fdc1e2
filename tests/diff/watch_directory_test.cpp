/*
 * Checks how one directory to watch is chosen from several candidates. The candidates are asked
 * for their work-tree root one after another; the first with a non-empty root gives that root, and
 * if none has one, the first candidate itself is taken. The lookups are faked: each question is
 * queued with its callback until the test releases it, so a test decides when answers arrive and
 * in which order. The tests then compare both what was chosen and what was asked, the latter
 * showing that no lookup is made beyond the deciding one.
 */
#include "core/diff/watch_directory.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace {

using pellwyn::diff::WatchDirectoryChoice;

// Lookups that answer only when the test says so, from fixed tables: process directories by pid
// and work-tree roots by directory (absent: not in a work tree).
struct FakeLookups {
    // One open question. Its result is read from the tables when the question is asked, not when
    // it is answered.
    struct Pending {
        QString asked;  // "pid N" or the directory
        WatchDirectoryChoice::Answer answer;
        std::optional<QString> result;
    };
    std::map<qint64, QString> processDirectories;
    std::map<QString, QString> roots;
    std::deque<Pending> pending;
    // Every question in the order asked, kept after it is answered; pending holds only the open
    // ones.
    QStringList asked;

    // Both lookups capture this object, so it must stay in place and outlive every question the
    // chooser asks.
    WatchDirectoryChoice makeChoice() {
        return WatchDirectoryChoice(
            [this](qint64 pid, WatchDirectoryChoice::Answer done) {
                const QString what = QStringLiteral("pid %1").arg(pid);
                asked << what;
                const auto it = processDirectories.find(pid);
                pending.push_back(
                    {what, std::move(done),
                     it == processDirectories.end() ? std::nullopt : std::optional(it->second)});
            },
            [this](const QString& directory, WatchDirectoryChoice::Answer done) {
                asked << directory;
                const auto it = roots.find(directory);
                pending.push_back({directory, std::move(done),
                                   it == roots.end() ? std::nullopt : std::optional(it->second)});
            });
    }
    // Answers the oldest open lookup; its answer may ask the next one.
    void answerOne() {
        ASSERT_FALSE(pending.empty());
        // Taken out of the queue before the callback runs, so that a question asked from inside
        // the callback joins a queue of open lookups only.
        Pending p = std::move(pending.front());
        pending.pop_front();
        p.answer(p.result);
    }
    void answerAll() {
        while (!pending.empty()) answerOne();
    }
};

// In the first case pid 7 gives "/w/app/src", whose root is "/w/app"; that is chosen, and
// "/w/other" is never asked although it has a root too.
TEST(WatchDirectory, FirstCandidateInAWorkTreeGivesItsTopDirectory) {
    struct Case {
        const char* name;
        std::map<qint64, QString> processDirectories;
        std::map<QString, QString> roots;
        qint64 pid;
        QString tracked;
        QString window;
        // A list rather than one string, so that no call, one call and a repeated call can be told
        // apart. With no candidate at all the callback is not called.
        QStringList chosen;
        QStringList asked;
    };
    const Case cases[] = {
        {"process directory first",
         {{7, "/w/app/src"}},
         {{"/w/app/src", "/w/app"}, {"/w/other", "/w/other"}},
         7,
         "/w/other",
         "/home",
         {"/w/app"},
         {"pid 7", "/w/app/src"}},
        {"unknown process: the tracked directory",
         {},
         {{"/w/lib", "/w"}},
         7,
         "/w/lib",
         "/home",
         {"/w"},
         {"pid 7", "/w/lib"}},
        {"then the window's directory",
         {{7, "/tmp"}},
         {{"/w/docs", "/w"}},
         7,
         "/srv",
         "/w/docs",
         {"/w"},
         {"pid 7", "/tmp", "/srv", "/w/docs"}},
        {"an empty root is no work tree",
         {{7, "/tmp"}},
         {{"/tmp", ""}, {"/srv", "/srv"}},
         7,
         "/srv",
         "/home",
         {"/srv"},
         {"pid 7", "/tmp", "/srv"}},
        {"none in a work tree: the first candidate",
         {{0, "/tmp"}},
         {},
         0,
         "/srv",
         "/home",
         {"/tmp"},
         {"pid 0", "/tmp", "/srv", "/home"}},
        {"empty candidates are left out", {}, {}, 7, "", "/home", {"/home"}, {"pid 7", "/home"}},
        {"no candidate: nothing is watched", {}, {}, 7, "", "", {}, {"pid 7"}},
    };
    for (const Case& c : cases) {
        FakeLookups fake;
        fake.processDirectories = c.processDirectories;
        fake.roots = c.roots;
        WatchDirectoryChoice choice = fake.makeChoice();
        QStringList chosen;
        choice.chooseForShell(c.pid, c.tracked, c.window,
                              [&](const QString& directory) { chosen << directory; });
        // Catches a choice made at once, before the process lookup has been answered.
        EXPECT_TRUE(chosen.isEmpty()) << c.name << ": chosen before any answer";
        fake.answerAll();
        EXPECT_EQ(chosen, c.chosen) << c.name;
        EXPECT_EQ(fake.asked, c.asked) << c.name;
    }
}

TEST(WatchDirectory, FixedCandidatesSkipTheProcessLookup) {
    FakeLookups fake;
    fake.roots = {{"/w/app", "/w"}};
    WatchDirectoryChoice choice = fake.makeChoice();
    QStringList chosen;
    // "/tmp" has no root, so "/w/app" is asked next and its root "/w" is chosen; no "pid" entry
    // may appear among the questions.
    choice.chooseAmong({"/tmp", "/w/app"}, [&](const QString& d) { chosen << d; });
    fake.answerAll();
    EXPECT_EQ(chosen, QStringList({"/w"}));
    EXPECT_EQ(fake.asked, QStringList({"/tmp", "/w/app"}));

    chosen.clear();
    // The same chooser serves again after a finished choice. A lone candidate outside any work
    // tree is chosen as it stands.
    choice.chooseAmong({"/home"}, [&](const QString& d) { chosen << d; });
    fake.answerAll();
    EXPECT_EQ(chosen, QStringList({"/home"}));
}

TEST(WatchDirectory, ANewerChoiceMakesTheOlderOneStaleWhateverTheOrderOfAnswers) {
    for (const bool olderAnswersFirst : {true, false}) {
        FakeLookups fake;
        fake.processDirectories = {{1, "/w/old"}, {2, "/w/new"}};
        fake.roots = {{"/w/old", "/w/old"}, {"/w/new", "/w/new"}};
        WatchDirectoryChoice choice = fake.makeChoice();
        QStringList chosen;
        auto note = [&](const QString& d) { chosen << d; };
        // Tracked and window directories are empty, so the process lookup is the only source of a
        // candidate and each choice asks exactly two questions.
        choice.chooseForShell(1, {}, {}, note);
        fake.answerOne();  // the older choice now waits for its root
        choice.chooseForShell(2, {}, {}, note);
        // The queue holds two entries here, the older choice's root lookup and the newer one's
        // "pid 2". Swapping them lets the newer choice get an answer first.
        if (!olderAnswersFirst) std::swap(fake.pending.front(), fake.pending.back());
        fake.answerAll();
        EXPECT_EQ(chosen, QStringList({"/w/new"})) << olderAnswersFirst;
    }
    // A stale choice stops asking: the older one's failed root lookup tries no further candidate.
    FakeLookups fake;
    WatchDirectoryChoice choice = fake.makeChoice();
    QStringList chosen;
    choice.chooseAmong({"/a", "/b"}, [&](const QString& d) { chosen << d; });
    choice.chooseAmong({"/c"}, [&](const QString& d) { chosen << d; });
    // "/a" has no root, which would lead on to "/b" if that choice were still current. "/c" has
    // none either, but it is the first candidate of the newer choice and so is chosen.
    fake.answerAll();
    EXPECT_EQ(fake.asked, QStringList({"/a", "/c"}));
    EXPECT_EQ(chosen, QStringList({"/c"}));
}

TEST(WatchDirectory, AnswersAfterTheChooserIsGoneChooseNothing) {
    FakeLookups fake;
    fake.roots = {{"/w", "/w"}};
    QStringList chosen;
    {
        // The chooser is destroyed at the end of this block while its process lookup is open. The
        // fake still holds the callback, and calling it later must neither choose nor ask
        // anything.
        WatchDirectoryChoice choice = fake.makeChoice();
        choice.chooseForShell(3, "/w", {}, [&](const QString& d) { chosen << d; });
    }
    fake.answerAll();
    EXPECT_TRUE(chosen.isEmpty());
    // "/w" has a root and would have been chosen by a living chooser; that it was not even asked
    // shows the chain ended with the late answer.
    EXPECT_EQ(fake.asked, QStringList({"pid 3"}));
}

}  // namespace
