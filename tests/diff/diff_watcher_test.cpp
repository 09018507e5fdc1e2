// The watcher's polls against real repositories: what it publishes and when, the diff limit,
// failures, one poll at a time, stop, and reverting a file.
#include "core/diff/diff_watcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../capture/qt_print.h"
#include "core/diff/git_process.h"
#include "git_repo.h"
#include "support/event_loop_support.h"

namespace pellwyn::diff {
namespace {

using testsupport::EnvGuard;
using testsupport::GitRepo;
using testsupport::numberedLines;
using testsupport::waitFor;

// Runs one poll and waits for its end; false when it did not start or did not end.
bool pollOnce(DiffWatcher& w) {
    // The spy is attached before refresh() is called, so the end of the poll is counted however
    // soon it comes.
    QSignalSpy ended(&w, &DiffWatcher::pollFinished);
    if (!w.refresh()) return false;
    return waitFor([&] { return ended.count() > 0; }, 30000);
}

// The result points into the list itself, so it is good only while someone still holds that list.
// Tests that pass w.files() directly rely on the watcher holding it and must not poll again before
// they are done with the pointer.
const DiffFile* find(const DiffFiles& files, const QString& path) {
    for (const DiffFile& f : *files)
        if (f.path == path) return &f;
    return nullptr;
}

TEST(DiffWatcher, PublishesChangesAndOneEmptyListWhenClean) {
    GitRepo repo;
    repo.write("a.txt", "one\n");
    repo.commitAll();
    DiffWatcher w(repo.path());
    QSignalSpy published(&w, &DiffWatcher::changes);
    // Before the first poll the list is empty but never null, so it can be dereferenced at once.
    const DiffFiles initial = w.files();
    EXPECT_TRUE(initial->empty());
    // The directory is a repository already; the flag stays false until a poll has looked.
    EXPECT_FALSE(w.isGitRepo());

    // Clean before, clean now: nothing published, the list object stays.
    ASSERT_TRUE(pollOnce(w));
    EXPECT_TRUE(w.isGitRepo());
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(w.files(), initial);

    repo.write("a.txt", "one\ntwo\n");
    // An untracked file has no diff in git, so it is listed as new but without hunks.
    repo.write("new.txt", "x\n");
    ASSERT_TRUE(pollOnce(w));
    ASSERT_EQ(published.count(), 1);
    const DiffFiles changed = w.files();
    EXPECT_NE(changed, initial);
    // The signal carries the same list object that files() returns, not an equal copy.
    EXPECT_EQ(published.at(0).at(0).value<DiffFiles>(), changed);
    ASSERT_EQ(changed->size(), 2u);
    const DiffFile* a = find(changed, "a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->additions, 1);
    EXPECT_EQ(a->hunks.size(), 1);
    const DiffFile* untracked = find(changed, "new.txt");
    ASSERT_NE(untracked, nullptr);
    EXPECT_TRUE(untracked->isNew);
    EXPECT_TRUE(untracked->hunks.isEmpty());

    // Every poll with changes publishes a new list; the one handed out before is untouched.
    ASSERT_TRUE(pollOnce(w));
    // Nothing was edited between these two polls, so a changed tree is published again even when
    // its content is the same as last time.
    EXPECT_EQ(published.count(), 2);
    EXPECT_NE(w.files(), changed);
    EXPECT_EQ(changed->size(), 2u);

    // Becoming clean publishes one empty list, and staying clean nothing more.
    repo.git({"checkout", "--", "a.txt"});
    QFile::remove(repo.file("new.txt"));
    ASSERT_TRUE(pollOnce(w));
    EXPECT_EQ(published.count(), 3);
    EXPECT_TRUE(w.files()->empty());
    ASSERT_TRUE(pollOnce(w));
    EXPECT_EQ(published.count(), 3);
}

// Without a commit there is no HEAD to compare with. The index against nothing gives "+one", the
// working file against the index gives "+two": two hunks and two additions, gathered under one
// entry for a.txt.
TEST(DiffWatcher, RepositoryWithoutCommitsUsesUnstagedAndStagedDiffs) {
    GitRepo repo;
    repo.write("a.txt", "one\n");
    repo.git({"add", "a.txt"});
    repo.write("a.txt", "one\ntwo\n");
    DiffWatcher w(repo.path());
    ASSERT_TRUE(pollOnce(w));
    const DiffFile* a = find(w.files(), "a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->hunks.size(), 2);
    EXPECT_EQ(a->additions, 2);
}

// The limit is inclusive: 100 changed paths still get their diffs, 101 get none at all rather than
// the first 100.
TEST(DiffWatcher, DiffsRunForAHundredPathsButNotForMore) {
    for (const int count : {100, 101}) {
        GitRepo repo;
        for (int i = 0; i < count; ++i) repo.write(QStringLiteral("f%1.txt").arg(i), "a\n");
        repo.commitAll();
        // Each file gains exactly one line, so every file that is diffed adds one hunk and one
        // addition to the sums below.
        for (int i = 0; i < count; ++i) repo.write(QStringLiteral("f%1.txt").arg(i), "a\nb\n");
        DiffWatcher w(repo.path());
        ASSERT_TRUE(pollOnce(w));
        // Above the limit the files are still listed; only their hunks and line counts are left
        // out.
        ASSERT_EQ(int(w.files()->size()), count);
        int withHunks = 0;
        int additions = 0;
        for (const DiffFile& f : *w.files()) {
            withHunks += f.hunks.isEmpty() ? 0 : 1;
            // Deletions are expected to be zero; adding them in makes a line wrongly read as
            // removed spoil the total of 100.
            additions += f.additions + f.deletions;
        }
        EXPECT_EQ(withHunks, count == 100 ? 100 : 0) << count;
        EXPECT_EQ(additions, count == 100 ? 100 : 0) << count;
    }
}

// No line of big.txt survives, so its diff has 20000 removed and 20000 added lines. The test sees
// the result, not the thread; small.txt comes later in git's path order and shows that reading
// goes on correctly after the large file.
TEST(DiffWatcher, LargeDiffIsReadOnAWorkerWithTheSameResult) {
    GitRepo repo;
    repo.write("big.txt", numberedLines(20000, "original line "));
    repo.write("small.txt", "s\n");
    repo.commitAll();
    repo.write("big.txt", numberedLines(20000, "changed line "));
    repo.write("small.txt", "s\nt\n");
    DiffWatcher w(repo.path());
    ASSERT_TRUE(pollOnce(w));
    const DiffFile* big = find(w.files(), "big.txt");
    const DiffFile* small = find(w.files(), "small.txt");
    ASSERT_TRUE(big && small);
    EXPECT_EQ(big->additions, 20000);
    EXPECT_EQ(big->deletions, 20000);
    EXPECT_EQ(big->hunks.back().lines.back().lineNumber, std::optional<int>(20000));
    EXPECT_EQ(small->additions, 1);
}

// Losing the repository is published like becoming clean: one list with the change, one empty
// list, then nothing more, which makes two in all.
TEST(DiffWatcher, OutsideARepositoryTheListEmptiesAndRepoFlagDrops) {
    GitRepo repo;
    repo.write("a.txt", "one\n");
    repo.commitAll();
    repo.write("a.txt", "two\n");
    DiffWatcher w(repo.path());
    QSignalSpy published(&w, &DiffWatcher::changes);
    ASSERT_TRUE(pollOnce(w));
    ASSERT_EQ(w.files()->size(), 1u);

    // The repository goes away under the watcher.
    ASSERT_TRUE(QDir(repo.file(".git")).removeRecursively());
    ASSERT_TRUE(pollOnce(w));
    EXPECT_FALSE(w.isGitRepo());
    EXPECT_TRUE(w.files()->empty());
    EXPECT_EQ(published.count(), 2);
    ASSERT_TRUE(pollOnce(w));
    EXPECT_EQ(published.count(), 2);

    // A directory that no longer exists changes nothing.
    QTemporaryDir gone;
    const QString missing = gone.path() + QStringLiteral("/missing");
    DiffWatcher none(missing);
    // The poll still starts and still signals its end. A missing directory counts as no
    // repository, not as an error, unlike a git program that cannot be started.
    ASSERT_TRUE(pollOnce(none));
    EXPECT_FALSE(none.isGitRepo());
    EXPECT_FALSE(none.lastError());
}

TEST(DiffWatcher, GitThatCannotStartIsRecordedAsLastError) {
    GitRepo repo;
    QTemporaryDir emptyBin;
    EnvGuard env;
    // With PATH naming an empty directory no git can be found. This has to come after the GitRepo
    // is built, as its constructor runs git itself.
    env.set("PATH", emptyBin.path().toUtf8());
    DiffWatcher w(repo.path());
    ASSERT_TRUE(pollOnce(w));
    ASSERT_TRUE(w.lastError());
    EXPECT_TRUE(w.lastError()->contains(QLatin1String("git"))) << w.lastError()->toStdString();
    EXPECT_TRUE(w.files()->empty());
}

TEST(DiffWatcher, OnePollAtATime) {
    GitRepo repo;
    repo.write("a.txt", "one\n");
    DiffWatcher w(repo.path());
    QSignalSpy ended(&w, &DiffWatcher::pollFinished);
    ASSERT_TRUE(w.refresh());
    EXPECT_TRUE(w.isPolling());
    // A refused refresh() is not queued: after the first poll ends, the watcher is idle until
    // asked again.
    EXPECT_FALSE(w.refresh());
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 30000));
    EXPECT_FALSE(w.isPolling());
    EXPECT_TRUE(w.refresh());
    ASSERT_TRUE(waitFor([&] { return ended.count() == 2; }, 30000));
}

TEST(DiffWatcher, StartPollsAtOnceThenPeriodicallyAndNothingAfterStop) {
    GitRepo repo;
    // The file is never committed, so it stays untracked and every poll finds a change. The equal
    // counts of publications and ended polls below depend on that.
    repo.write("a.txt", "one\n");
    DiffWatcher w(repo.path());
    QSignalSpy published(&w, &DiffWatcher::changes);
    QSignalSpy ended(&w, &DiffWatcher::pollFinished);
    w.start(50);
    // refresh() is not called here, so three ended polls can come only from start() and its
    // repetition.
    ASSERT_TRUE(waitFor([&] { return ended.count() >= 3; }, 30000));
    // Every poll that finds changes publishes a new list.
    EXPECT_EQ(published.count(), ended.count());
    // A poll under way when stop() comes publishes nothing.
    repo.write("b.txt", "two\n");
    // This catches a poll in flight. The count and list are taken right after it, before stop(),
    // with no waiting in between that could let the poll deliver its result.
    ASSERT_TRUE(waitFor([&] { return w.isPolling(); }, 30000));
    const int before = published.count();
    const DiffFiles last = w.files();
    w.stop();
    EXPECT_TRUE(w.isStopped());
    // Stopping also refuses polls asked for by hand, not just the periodic ones.
    EXPECT_FALSE(w.refresh());
    // Another watcher's complete poll of the same tree takes longer than what was left of it.
    DiffWatcher other(repo.path());
    // Waiting for the other watcher keeps events running, so a late result of the stopped one
    // would have its chance to show up in the counts.
    ASSERT_TRUE(pollOnce(other));
    ASSERT_TRUE(pollOnce(other));
    EXPECT_EQ(published.count(), before);
    EXPECT_EQ(w.files(), last);
}

TEST(RevertFile, RestoresOnlyTheNamedFileEvenWhenItsNameReadsAsAPattern) {
    GitRepo repo;
    // Read as a pathspec, ":!a.txt" means every file but a.txt.
    const QStringList names = {":!a.txt", "a.txt", "b.txt", "with space.txt"};
    for (const QString& n : names) repo.write(n, "committed\n");
    repo.commitAll();
    // If ":!a.txt" were taken as a pattern, b.txt would be restored too; if it were reduced to the
    // plain name, a.txt would be. Both must therefore be changed as well, and still be so at the
    // end.
    for (const QString& n : names) repo.write(n, "changed\n");

    QObject owner;
    for (const QString& n : {QStringLiteral(":!a.txt"), QStringLiteral("with space.txt")}) {
        bool done = false;
        revertFile(&owner, repo.path(), n, [&](const RevertResult& r) {
            EXPECT_TRUE(r.ok) << r.error.toStdString();
            done = true;
        });
        // The callback writes to a local of this pass, so its answer is awaited before the next
        // pass begins.
        ASSERT_TRUE(waitFor([&] { return done; }, 30000));
    }
    EXPECT_EQ(repo.read(":!a.txt"), "committed\n");
    EXPECT_EQ(repo.read("with space.txt"), "committed\n");
    EXPECT_EQ(repo.read("a.txt"), "changed\n");
    EXPECT_EQ(repo.read("b.txt"), "changed\n");
}

}  // namespace
}  // namespace pellwyn::diff
