// The order in which a composite's candidates are tried, the rotation cursor file, the effort of
// a candidate, the refusal messages, and the process-wide selected account cells.
#include "accounts/usage/active_account.h"
#include "accounts/usage/composite_resolve.h"
#include "accounts/usage/limit_registry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tests/accounts/usage/limit_registry_reset.h"

namespace composite_resolve_tests {

using namespace quarnel;
using namespace quarnel::accounts;

constexpr uint64_t NOW = 1'800'000'000;

// The limit registry and the installed pool-cooldowns path are process-wide: empty around each test.
class CompositeResolve : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        quarnel::test::limit_registry_reset();
        std::lock_guard lock(pool_cooldowns_mutex());
        pool_cooldowns_path_locked().reset();
    }
    // Installs DIR/pool-cooldowns, so that cursors live in DIR.
    static void install(const std::filesystem::path& dir) {
        std::lock_guard lock(pool_cooldowns_mutex());
        pool_cooldowns_path_locked() = dir / "pool-cooldowns";
    }
};

std::string shown(const std::vector<CompositeCandidate>& candidates) {
    std::string out;
    for (const CompositeCandidate& c : candidates)
        out += (out.empty() ? "" : ", ") + c.account + " " + c.model;
    return out;
}

CompositeAccount abc(CompositePolicy policy) {
    return CompositeAccount{"Work", {{"ma", "a"}, {"mb", "b"}, {"mc", "c"}}, std::nullopt, std::nullopt, policy};
}

TEST_F(CompositeResolve, RotationStartsAfterTheCursor) {
    struct Case {
        CompositePolicy policy;
        std::optional<CompositeCursor> cursor;
        std::string expected;
    };
    const Case cases[] = {
        {CompositePolicy::RoundRobin, std::nullopt, "a ma, b mb, c mc"},
        {CompositePolicy::RoundRobin, CompositeCursor{"mb", "b"}, "c mc, a ma, b mb"},
        {CompositePolicy::RoundRobin, CompositeCursor{"mc", "c"}, "a ma, b mb, c mc"},
        {CompositePolicy::RoundRobin, CompositeCursor{"gone", "b"}, "a ma, b mb, c mc"},
        {CompositePolicy::LeastUsed, CompositeCursor{"ma", "a"}, "b mb, c mc, a ma"},
        {CompositePolicy::Sticky, CompositeCursor{"ma", "a"}, "a ma, b mb, c mc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(composite_order_candidates(abc(c.policy), {}, NOW, c.cursor)), c.expected)
            << static_cast<int>(c.policy);
}

TEST_F(CompositeResolve, CandidatesExpandSourcesAndKeepReservesLast) {
    const std::vector<std::string> known = {"deepseek/a", "deepseek/b", "openai/x"};
    struct Case {
        const char* name;
        std::vector<CompositeSource> sources;
        std::string expected;
    };
    const Case cases[] = {
        {"a provider stands for its known accounts", {{"m", "deepseek"}, {"n", "openai/x"}},
         "deepseek/a m, deepseek/b m, openai/x n"},
        {"an own list wins", {{"m", "deepseek", {"deepseek/b"}}}, "deepseek/b m"},
        {"an unknown account is itself", {{"m", "mistral"}}, "mistral m"},
        {"agy-cli gives way to another provider", {{"m1", "agy-cli"}, {"m2", "deepseek/a"}}, "deepseek/a m2"},
        {"agy-cli alone stays", {{"m1", "agy-cli/x"}, {"m2", "agy-cli/y"}}, "agy-cli/x m1, agy-cli/y m2"},
        {"agy-cli stays when the others are reserve", {{"m1", "agy-cli"}, {"m2", "openai/x", {}, std::nullopt, true}},
         "agy-cli m1, openai/x m2"},
        {"reserve after every ordinary one",
         {{"m1", "openai/x", {}, std::nullopt, true}, {"m2", "deepseek/a"}, {"m3", "mistral"}},
         "deepseek/a m2, mistral m3, openai/x m1"},
        {"a pair met twice is ordinary when any source is", {{"m", "mistral", {}, std::nullopt, true}, {"m", "mistral"}},
         "mistral m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(composite_order_candidates(CompositeAccount{"c", c.sources}, known, NOW, std::nullopt)), c.expected)
            << c.name;
}

TEST_F(CompositeResolve, LeastUsedPutsTheLeastUsedFirstAndUnknownUsageLast) {
    limit_registry_usage_refresh("a", {{true, NOW + 60, "5h", 700, UsageWindowKind::W}}, NOW);
    limit_registry_usage_refresh("b", {{true, NOW + 60, "5h", 100, UsageWindowKind::W}}, NOW);
    limit_registry_usage_refresh("r2", {{true, NOW + 60, "5h", 50, UsageWindowKind::W}}, NOW);
    CompositeAccount composite{"c",
                               {{"m", "none"}, {"m", "a"}, {"m", "b"}, {"m", "r1", {}, std::nullopt, true},
                                {"m", "r2", {}, std::nullopt, true}},
                               std::nullopt,
                               std::nullopt,
                               CompositePolicy::LeastUsed};
    EXPECT_EQ(shown(composite_order_candidates(composite, {}, NOW, std::nullopt)), "b m, a m, none m, r2 m, r1 m");
    // Ended windows are no usage reading.
    EXPECT_EQ(shown(composite_order_candidates(composite, {}, NOW + 120, std::nullopt)), "none m, a m, b m, r1 m, r2 m");
}

TEST_F(CompositeResolve, CursorsAreKeptBesideTheInstalledCooldownsFile) {
    quarnel::test::TempDir dir;
    const std::filesystem::path state = dir / "state";
    // Nothing is read or written before a path is installed.
    composite_cursor_store("Work", "mb", "b");
    EXPECT_EQ(composite_cursor_read("Work"), std::nullopt);
    EXPECT_EQ(shown(account_resolve_for_turn(abc(CompositePolicy::RoundRobin), {}, NOW)), "a ma, b mb, c mc");

    install(state);
    composite_cursor_store("\u2756 Work", "mb", "b");
    EXPECT_EQ(quarnel::test::read_file(state / "composite-cursors"), "Work\tmb\tb\n");
    EXPECT_EQ(composite_cursor_read("work"), (CompositeCursor{"mb", "b"}));
    EXPECT_EQ(shown(account_resolve_for_turn(abc(CompositePolicy::RoundRobin), {}, NOW)), "c mc, a ma, b mb");
    EXPECT_EQ(shown(account_resolve_for_turn(abc(CompositePolicy::Sticky), {}, NOW)), "a ma, b mb, c mc");
    EXPECT_EQ(shown(composite_candidates({abc(CompositePolicy::RoundRobin)}, "\u2756 WORK", std::nullopt, {}, NOW)),
              "c mc, a ma, b mb");
    EXPECT_TRUE(composite_candidates({abc(CompositePolicy::RoundRobin)}, "other", std::nullopt, {}, NOW).empty());

    // A line for the name in any letter case is replaced in place; other lines stay.
    std::ofstream(state / "composite-cursors") << "old\tm\tx\nwork\tma\ta\nbroken line\n\tm\ta\n";
    composite_cursor_store("Work", "mc", "c");
    EXPECT_EQ(quarnel::test::read_file(state / "composite-cursors"), "old\tm\tx\nwork\tmc\tc\n");
    composite_cursor_store("New", "m\tx", "a"); // a field that would break the line is not stored
    composite_cursor_store("New", "", "a");
    EXPECT_EQ(quarnel::test::read_file(state / "composite-cursors"), "old\tm\tx\nwork\tmc\tc\n");
    composite_cursor_store("\u2756 New", "m", "a\tb");
    composite_cursor_store(" \u2756 New ", "m", "a");
    EXPECT_EQ(quarnel::test::read_file(state / "composite-cursors"), "old\tm\tx\nwork\tmc\tc\nNew\tm\ta\n");

    // The subcommand's own directory.
    quarnel::test::TempDir other;
    std::ofstream(other.path() / "composite-cursors") << "Work\tma\ta\n";
    EXPECT_EQ(shown(composite_candidates({abc(CompositePolicy::RoundRobin)}, "work", other.path(), {}, NOW)),
              "b mb, c mc, a ma");
}

TEST_F(CompositeResolve, EffortOfTheServingSourceElseTheComposite) {
    const std::vector<std::string> known = {"deepseek/a", "deepseek/b"};
    const CompositeAccount composite{"c",
                                     {{"m1", "deepseek", {}, "high", false},
                                      {"m2", "openai/x", {}, std::nullopt, false},
                                      {"m3", "kimi", {"kimi/k"}, "low", false}},
                                     "medium"};
    struct Case {
        std::string account;
        std::string model;
        std::optional<std::string> effort;
    };
    const Case cases[] = {
        {"deepseek/b", "m1", "high"}, {"deepseek", "m1", "high"},   {"openai/x", "m2", "medium"},
        {"kimi/k", "m3", "low"},      {"kimi", "m3", "medium"},     {"deepseek/a", "other", "medium"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(composite_effort_for(composite, c.account, c.model, known), c.effort) << c.account << " " << c.model;
    EXPECT_EQ(composite_effort_for(CompositeAccount{"c", {{"m", "a"}}}, "a", "m"), std::nullopt);
}

TEST_F(CompositeResolve, RefusalsNameTheCompositeAndItsDistinctModels) {
    const CompositeAccount composite{"Work", {{"m", "deepseek"}, {"m", "openai"}, {"n", "openai/x"}}};
    EXPECT_EQ(composite_unavailable_message(composite, false),
              "the composite «Work» has nowhere to start: no account of its sources serves «m», «n» — see /accounts → "
              "Composites");
    EXPECT_EQ(composite_unavailable_message(composite, true),
              "композиту «Work» не с чего начать: ни один аккаунт его источников не обслуживает «m», «n» — см. "
              "/accounts → Composites");
    EXPECT_EQ(composite_no_sources_message("Work", false),
              "the composite «Work» has no sources: add one in /accounts → Composites");
}

TEST(ActiveAccount, TheCellsKeepNameLabelAndDirectory) {
    active_account_label_set(std::nullopt);
    EXPECT_EQ(active_account_get(), std::nullopt);
    EXPECT_EQ(active_account_label(), std::nullopt);

    active_account_label_set("\u2756 Work");
    EXPECT_EQ(active_account_get(), "Work");
    EXPECT_EQ(active_account_label(), "\u2756 Work");
    EXPECT_EQ(active_account_label(), "\u2756 Work"); // reading leaves it

    active_account_set("openai/x");
    EXPECT_EQ(active_account_get(), "openai/x");
    EXPECT_EQ(active_account_label(), "\u2756 Work"); // the name alone leaves the label

    for (const char* empty : {"   ", "\u2756", " \u2756 "}) {
        active_account_set(empty);
        EXPECT_EQ(active_account_get(), std::nullopt) << empty;
    }
    EXPECT_EQ(active_account_label_take(), "\u2756 Work");
    EXPECT_EQ(active_account_label(), std::nullopt);

    config_dir_set("");
    EXPECT_EQ(config_dir_get(), "");
    config_dir_set("/etc/q");
    EXPECT_EQ(config_dir_get(), "/etc/q");
}

} // namespace composite_resolve_tests
