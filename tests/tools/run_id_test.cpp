// The run id, the inherited run value and the ancestor ids read out of it.
#include "tools/run_id.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace quarnel::tools {
namespace {

TEST(RunId, IsThePidAndZeroAndTheSameOnEveryThread)
{
    const std::string expected = std::to_string(::getpid()) + "-0";
    std::string other;
    std::thread t([&] { other = run_id_init(); });
    const std::string here = run_id_init();
    t.join();
    EXPECT_EQ(here, expected);
    EXPECT_EQ(other, expected);
}

TEST(RunId, AncestorIdsNearestFirstOnlyWellFormedOnce)
{
    struct Case {
        std::optional<std::string> inherited;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {"100-0.5/a:200-0.7/b", {"200-0", "100-0"}},
        {"abc:-5:12-:12x-3:12-3x:12-3-4", {}},
        {"7-0.1/x:8-0.2/y:7-0.3/z", {"7-0", "8-0"}},
        {"42-0", {"42-0"}},
        {"::42-1.9::", {"42-1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_ancestor_ids(c.inherited), c.ids) << c.inherited.value_or("(none)");
}

// The inherited value is read once per process, so each case runs in a fresh copy of this
// program (the threadsafe death-test style re-executes the binary) with QUARNEL_RUN set.
TEST(RunIdInherited, ScopedNameGrowsTheChain)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* run;
        const char* scoped;
    };
    const Case cases[] = {
        {nullptr, "300-0.9/c"},
        {"", "300-0.9/c"},
        {"100-0.5/a:200-0.7/b", "100-0.5/a:200-0.7/b:300-0.9/c"},
    };
    for (const Case& c : cases) {
        if (c.run)
            ::setenv("QUARNEL_RUN", c.run, 1);
        else
            ::unsetenv("QUARNEL_RUN");
        EXPECT_EXIT(
            {
                const bool ok = run_scoped_name("300-0.9/c") == c.scoped &&
                                run_id_inherited().has_value() == (c.run && *c.run);
                // A later change of the variable is not seen.
                ::setenv("QUARNEL_RUN", "999-0", 1);
                std::_Exit(ok && run_scoped_name("300-0.9/c") == c.scoped ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.run ? c.run : "(unset)");
    }
    ::unsetenv("QUARNEL_RUN");
}

} // namespace
} // namespace quarnel::tools
