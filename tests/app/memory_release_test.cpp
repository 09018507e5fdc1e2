// Memory used by a burst of output is given back once everything has been quiet for a while,
// not during the burst and not while the history store is still working.
#include <gtest/gtest.h>

#include <algorithm>

#include <QElapsedTimer>
#include <QTimer>

#include "app/memory_release.h"
#include "support/event_loop_support.h"

namespace pellwyn {
namespace {

using testsupport::spin;
using testsupport::waitFor;

constexpr int kQuietMs = 60;
constexpr qint64 kMinBytes = 100;

struct Fixture {
    bool busy = false;
    int spareDrops = 0;
    QuietMemoryRelease release{[this] { return busy; }, [this] { ++spareDrops; }, kQuietMs,
                               kMinBytes};
};

TEST(QuietMemoryRelease, NothingHappensWithoutActivity) {
    Fixture f;
    spin(3 * kQuietMs);
    EXPECT_EQ(f.release.releases(), 0);
    EXPECT_FALSE(f.release.pending());
}

TEST(QuietMemoryRelease, ReleasesOnceAfterTheBurstNotDuringIt) {
    Fixture f;
    QElapsedTimer burst, quiet;
    // Output every few milliseconds. On a loaded machine a gap between two outputs can itself
    // last a quiet period, and a release after it is right: such a burst is run again, and a
    // release counts as a fault only in a burst whose gaps all stayed well short of the period.
    int before = 0;
    bool clean = false;
    for (int attempt = 0; attempt < 50 && !clean; ++attempt) {
        ASSERT_TRUE(waitFor([&] { return !f.release.pending(); }, 2000));
        before = f.release.releases();
        f.spareDrops = 0;
        qint64 longestGap = 0;
        burst.start();
        quiet.start();
        while (burst.elapsed() < 4 * kQuietMs) {
            longestGap = std::max(longestGap, quiet.elapsed());
            f.release.noteActivity(10);
            quiet.start();  // since the last output
            spin(5);
        }
        longestGap = std::max(longestGap, quiet.elapsed());
        clean = longestGap < kQuietMs / 2;
    }
    ASSERT_TRUE(clean) << "no burst without a long pause on this machine";
    EXPECT_EQ(f.release.releases(), before) << "released while output was still arriving";
    ASSERT_TRUE(waitFor([&] { return f.release.releases() == before + 1; }, 2000));
    // A whole quiet period after the last output, never sooner.
    EXPECT_GE(quiet.elapsed(), kQuietMs - 5);
    EXPECT_EQ(f.spareDrops, 1);
    EXPECT_FALSE(f.release.pending()) << "no timer left running while idle";
    spin(3 * kQuietMs);
    EXPECT_EQ(f.release.releases(), before + 1);

    // The next burst is released again after it.
    f.release.noteActivity(kMinBytes);
    ASSERT_TRUE(waitFor([&] { return f.release.releases() == before + 2; }, 2000));
}

// A keystroke's echo is no flood: the heap is not walked for it.
TEST(QuietMemoryRelease, SmallOutputGivesNothingBack) {
    Fixture f;
    for (int i = 0; i < 5; ++i) {
        f.release.noteActivity(3);
        spin(2 * kQuietMs);
    }
    EXPECT_EQ(f.release.releases(), 0);
    EXPECT_FALSE(f.release.pending()) << "no timer runs for small output";
    // Small outputs add up: once they reach the minimum, the next quiet period releases.
    f.release.noteActivity(kMinBytes);
    ASSERT_TRUE(waitFor([&] { return f.release.releases() == 1; }, 2000));
}

// A closed tab frees its screen and scrollback at once: given back without any output, and during
// output only once it has stopped.
TEST(QuietMemoryRelease, FreedMemoryIsGivenBackAtTheNextQuietMoment) {
    Fixture f;
    f.release.noteFreed();
    ASSERT_TRUE(waitFor([&] { return f.release.releases() == 1; }, 2000));
    EXPECT_FALSE(f.release.pending());

    QElapsedTimer burst;
    burst.start();
    f.release.noteFreed();
    while (burst.elapsed() < 3 * kQuietMs) {  // output below the minimum, every few ms
        f.release.noteActivity(1);
        spin(5);
    }
    EXPECT_EQ(f.release.releases(), 1) << "released while output was still arriving";
    ASSERT_TRUE(waitFor([&] { return f.release.releases() == 2; }, 2000));
    EXPECT_FALSE(f.release.pending());
}

TEST(QuietMemoryRelease, WaitsWhileTheStoreIsBusy) {
    Fixture f;
    f.busy = true;
    f.release.noteActivity(kMinBytes);
    spin(5 * kQuietMs);
    EXPECT_EQ(f.release.releases(), 0);
    EXPECT_TRUE(f.release.pending());
    f.busy = false;
    ASSERT_TRUE(waitFor([&] { return f.release.releases() == 1; }, 2000));
    EXPECT_EQ(f.spareDrops, 1);
}

}  // namespace
}  // namespace pellwyn
