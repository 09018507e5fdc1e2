#pragma once
// Checks of the engine's invariants (the cursor on the screen, the scroll region within it, the
// scrollback ring's indices) in builds without NDEBUG, that is Debug builds and the sanitizer
// build, and in the copy of the engine the tests link (PELLWYN_INVARIANTS). Release and
// RelWithDebInfo builds of the program compile them out entirely, so they may sit on hot paths.

#if defined(NDEBUG) && !defined(PELLWYN_INVARIANTS)
#define PELLWYN_INVARIANT(cond) static_cast<void>(0)

namespace pellwyn::term::detail {
template <class T>
struct InvariantCheck {
    explicit InvariantCheck(const T&) {}
};
}  // namespace pellwyn::term::detail
#else
#include <cstdio>
#include <cstdlib>
#define PELLWYN_INVARIANT(cond)    \
    ((cond) ? static_cast<void>(0) \
            : ::pellwyn::term::detail::invariantFailed(#cond, __FILE__, __LINE__))

namespace pellwyn::term::detail {
[[noreturn]] inline void invariantFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
    std::abort();
}

// Checks an object's invariants when the scope (an operation on it) ends.
template <class T>
struct InvariantCheck {
    explicit InvariantCheck(const T& object) : _object(object) {}
    ~InvariantCheck() { _object.checkInvariants(); }
    const T& _object;
};
}  // namespace pellwyn::term::detail
#endif
