#include "core/pty/process_session.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace pellwyn::pty::detail {
namespace {

// Which processes count as the child's session, from one read of the process table: a number
// that was given out again after the child was reaped belongs to someone else.
TEST(ProcessSession, TheChildsSessionIsReadFromTheTable) {
    const std::vector<ProcessEntry> table = {
        {100, 100}, {101, 100}, {102, 100},  // a live leader and two jobs
        {151, 150}, {152, 150},              // jobs whose leader 150 is gone
        {200, 200}, {201, 200},              // 200 leads a session of its own now
        {300, 1},
    };
    struct Case {
        const char* name;
        pid_t leader;
        bool leaderReaped;
        std::vector<pid_t> expected;
    };
    const Case cases[] = {
        {"live leader with its jobs", 100, false, {100, 101, 102}},
        {"jobs outliving the reaped leader", 150, true, {151, 152}},
        {"the reaped leader's number given out again", 200, true, {}},
        {"the same session while the leader is not reaped", 200, false, {200, 201}},
        {"no member left", 400, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<pid_t> members = childSession(table, c.leader, c.leaderReaped);
        std::sort(members.begin(), members.end());
        EXPECT_EQ(members, c.expected);
    }
}

TEST(ProcessSession, TheProcessTableHoldsThisProcess) {
#if defined(__linux__)
    const std::vector<ProcessEntry> table = liveProcesses();
    const auto self = std::find_if(table.begin(), table.end(),
                                   [](const ProcessEntry& e) { return e.pid == ::getpid(); });
    ASSERT_NE(self, table.end());
    EXPECT_EQ(self->session, ::getsid(0));
#else
    GTEST_SKIP() << "the process table is read on Linux only";
#endif
}

}  // namespace
}  // namespace pellwyn::pty::detail
