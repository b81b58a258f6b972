// The firmware's scope guard: its cleanup runs exactly once when the scope
// ends, whichever way it ends, and never once disarmed.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "platform/ScopeGuard.h"

namespace {

// A step that fails at Failing (1-based) or not at all; the guard undoes it.
int StepWithRollback(int failing, int* rollbacks)
{
    ScopeGuard undo([&] { ++*rollbacks; });
    if (failing == 1) {
        return 1;
    }
    if (failing == 2) {
        return 2;
    }
    undo.Disarm();
    return 0;
}

TEST(ScopeGuard, RunsOnceWhenTheScopeEnds)
{
    int runs = 0;
    {
        ScopeGuard guard([&] { ++runs; });
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
}

TEST(ScopeGuard, RunsOnEveryFailingReturnAndNotAfterDisarm)
{
    struct Case {
        int Failing;
        int Result;
        int Rollbacks;
    };
    const Case cases[] = {{1, 1, 1}, {2, 2, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Failing);
        int rollbacks = 0;
        EXPECT_EQ(StepWithRollback(c.Failing, &rollbacks), c.Result);
        EXPECT_EQ(rollbacks, c.Rollbacks);
    }
}

TEST(ScopeGuard, DisarmedTwiceStillNeverRuns)
{
    int runs = 0;
    {
        ScopeGuard guard([&] { ++runs; });
        guard.Disarm();
        guard.Disarm();
    }
    EXPECT_EQ(runs, 0);
}

// Rollbacks undo their steps in reverse: the one declared last runs first.
TEST(ScopeGuard, GuardsRunInReverseOrder)
{
    std::string order;
    {
        ScopeGuard first([&] { order += "first "; });
        ScopeGuard second([&] { order += "second "; });
    }
    EXPECT_EQ(order, "second first ");
}

// The callable is held by value: a guard outlives the temporary it was made from.
TEST(ScopeGuard, HoldsItsCleanupByValue)
{
    int runs = 0;
    struct Counter {
        int* Runs;
        void operator()() const { ++*Runs; }
    };
    {
        ScopeGuard guard{Counter{&runs}};
    }
    EXPECT_EQ(runs, 1);
    static_assert(!std::is_copy_constructible_v<ScopeGuard<Counter>>, "a copy would run the cleanup twice");
    static_assert(!std::is_move_constructible_v<ScopeGuard<Counter>>, "a moved-from guard would run it twice");
}

} // namespace
