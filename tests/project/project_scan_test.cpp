/*
 * Checks a directory scan end to end against real temporary directories and git repositories. Each
 * test prepares a directory, and most then go through one helper that turns the callback-based
 * scan into a plain return value by running the event loop until the callback fires. The tests
 * tell apart three outcomes: no result, a result without a branch, and a result with git details.
 * The last test calls the scan directly, because it needs the owner to die before the callback can
 * be delivered.
 */
#include "core/project/project_scan.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "diff/git_repo.h"
#include "support/event_loop_support.h"

namespace pellwyn::project {
namespace {

using testsupport::GitRepo;
using testsupport::waitFor;

// Runs a scan to its end (a generous bound only guards against a hang).
std::optional<ProjectScan> scan(const QString& directory, qsizetype limit = 100) {
    QObject owner;
    bool done = false;
    std::optional<ProjectScan> result;
    scanProject(&owner, directory, limit, [&](std::optional<ProjectScan> r) {
        result = std::move(r);
        done = true;
    });
    // On a timeout this records a failure and the function still returns an empty optional, so a
    // hang cannot pass for the missing-directory outcome.
    EXPECT_TRUE(waitFor([&] { return done; }, 30000));
    return result;
}

TEST(ProjectScan, RepositoryWithoutCommitsHasNoGitInformation) {
    GitRepo repo;
    repo.write("new.txt", "x\n");
    const auto result = scan(repo.path());
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->info.branch.has_value());
    EXPECT_TRUE(result->info.gitStatus.isEmpty());
    EXPECT_FALSE(result->info.isDirty());
}

TEST(ProjectScan, BranchStatusScriptsAndListing) {
    GitRepo repo;
    // Done before the first commit, so that commit is made on feature/x.
    repo.git({"checkout", "-q", "-b", "feature/x"});
    repo.write("a.txt", "one\n");
    repo.write("gone.txt", "two\n");
    repo.write("package.json", R"({"scripts": {"build:prod": "x"}})");
    repo.write("yarn.lock", "");
    repo.commitAll();
    repo.write("a.txt", "changed\n");
    repo.write("new.txt", "x\n");
    // Removes the file from both the index and the disk, hence "D " in the status and no gone.txt
    // in the listing.
    repo.git({"rm", "-q", "gone.txt"});

    const auto result = scan(repo.path());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->directory, repo.path());
    EXPECT_EQ(result->info.branch, QStringLiteral("feature/x"));
    // The first column is the index, the second the working tree: a.txt was changed but not
    // staged, so its M comes second.
    EXPECT_EQ(result->info.gitStatus, QStringList({" M a.txt", "D  gone.txt", "?? new.txt"}));
    EXPECT_TRUE(result->info.isDirty());
    EXPECT_EQ(result->info.scripts, QStringList({"yarn build:prod"}));
    QStringList names;
    for (const DirectoryEntry& e : result->listing.entries) names << e.name;
    EXPECT_EQ(names, QStringList({".git", "a.txt", "new.txt", "package.json", "yarn.lock"}));
}

TEST(ProjectScan, CleanTreeIsNotDirty) {
    GitRepo repo;
    repo.write("a.txt", "one\n");
    repo.commitAll();
    const auto result = scan(repo.path());
    ASSERT_TRUE(result.has_value());
    // A scan without git information is also not dirty, so the branch must be present for the next
    // check to mean anything.
    ASSERT_TRUE(result->info.branch.has_value());
    EXPECT_FALSE(result->info.isDirty());
}

TEST(ProjectScan, DetachedHeadReportsWhatGitPrints) {
    GitRepo repo;
    repo.write("a.txt", "one\n");
    repo.commitAll();
    repo.git({"checkout", "-q", "--detach"});
    const auto result = scan(repo.path());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->info.branch, QStringLiteral("HEAD"));
}

TEST(ProjectScan, PlainDirectoryHasNoBranch) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto result = scan(dir.path());
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->info.branch.has_value());
    EXPECT_TRUE(result->listing.entries.empty());
}

TEST(ProjectScan, MissingDirectoryGivesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(scan(dir.filePath("missing")).has_value());
}

TEST(ProjectScan, NothingRunsOnceTheOwnerIsGone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    bool called = false;
    {
        QObject owner;
        scanProject(&owner, dir.path(), 100, [&](std::optional<ProjectScan>) { called = true; });
    }
    // The listing has ended and what it posted back has been delivered.
    QThreadPool::globalInstance()->waitForDone();
    // Must follow the wait: only then has the worker posted whatever it is going to post.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace pellwyn::project
