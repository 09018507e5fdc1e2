// Memory used by a burst of output is given back once everything has been quiet for a while,
// not during the burst and not while the history store is still working.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "memory_release.h"
#include "support/event_loop_support.h"

namespace pellwyn {
namespace {

using testsupport::spin;
using testsupport::waitFor;

constexpr int kQuietMs = 60;

struct Fixture {
    bool busy = false;
    int spareDrops = 0;
    QuietMemoryRelease release{[this] { return busy; }, [this] { ++spareDrops; }, kQuietMs};
};

TEST(QuietMemoryRelease, NothingHappensWithoutActivity) {
    Fixture f;
    spin(3 * kQuietMs);
    EXPECT_EQ(f.release.releases(), 0);
    EXPECT_FALSE(f.release.pending());
}

// The rule step by step: the timer is far off and the test takes the ticks itself, so a slow
// machine cannot stretch a burst into a pause.
TEST(QuietMemoryRelease, ReleasesOnceATickFindsNoActivitySinceTheLastOne) {
    bool busy = false;
    int spareDrops = 0;
    QuietMemoryRelease release([&] { return busy; }, [&] { ++spareDrops; }, 600000);
    // A burst: activity between every two ticks.
    for (int i = 0; i < 5; ++i) {
        release.noteActivity();
        EXPECT_TRUE(release.pending());
        release.tick();
        EXPECT_EQ(release.releases(), 0) << "released while output was still arriving";
    }
    // The first tick without activity since the last one releases, once.
    release.tick();
    EXPECT_EQ(release.releases(), 1);
    EXPECT_EQ(spareDrops, 1);
    EXPECT_FALSE(release.pending()) << "no timer left running while idle";

    // The store still working holds the release back, tick after tick.
    release.noteActivity();
    release.tick();
    busy = true;
    release.tick();
    release.tick();
    EXPECT_EQ(release.releases(), 1);
    EXPECT_TRUE(release.pending());
    busy = false;
    release.tick();
    EXPECT_EQ(release.releases(), 2);
    EXPECT_EQ(spareDrops, 2);
}

TEST(QuietMemoryRelease, TheTimerReleasesAfterAQuietPeriod) {
    Fixture f;
    QElapsedTimer quiet;
    quiet.start();
    f.release.noteActivity();
    ASSERT_TRUE(waitFor([&] { return f.release.releases() == 1; }, 10000));
    EXPECT_GE(quiet.elapsed(), kQuietMs / 2 - 5);
    EXPECT_EQ(f.spareDrops, 1);
    EXPECT_FALSE(f.release.pending());

    // The next burst is released again after it.
    f.release.noteActivity();
    ASSERT_TRUE(waitFor([&] { return f.release.releases() == 2; }, 10000));
}

TEST(QuietMemoryRelease, WaitsWhileTheStoreIsBusy) {
    Fixture f;
    f.busy = true;
    f.release.noteActivity();
    spin(5 * kQuietMs);
    EXPECT_EQ(f.release.releases(), 0);
    EXPECT_TRUE(f.release.pending());
    f.busy = false;
    ASSERT_TRUE(waitFor([&] { return f.release.releases() == 1; }, 10000));
    EXPECT_EQ(f.spareDrops, 1);
}

}  // namespace
}  // namespace pellwyn
