// The source loop of a run whose model could not be resolved directly while a composite account
// is selected: which sources are tried, in which order, and how the loop ends.
#include <gtest/gtest.h>

#include "accounts/usage/backend_usability.h"
#include "accounts/usage/limit_registry.h"
#include "session/run/target/composite_sources.h"
#include "session/run/target/composite_target.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <algorithm>

namespace composite_sources_tests {

using namespace quarnel;
using namespace quarnel::session;
using accounts::CompositeAccount;
using accounts::CompositeCandidate;
using accounts::CompositeSource;

class CompositeSources : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // No rotation cursor from another test's pool-cooldowns path.
    static void reset() {
        quarnel::test::limit_registry_reset();
        std::lock_guard lock(accounts::pool_cooldowns_mutex());
        accounts::pool_cooldowns_path_locked().reset();
    }
};

// Records every attempt and fails those whose account is listed.
struct AttemptLog {
    std::vector<std::string> failing;
    std::vector<std::string> tried;

    CompositeSourceAttempt attempt() {
        return [this](const state::AccountAddress& account, const accounts::ProviderSpec& row,
                      const std::string& model) -> Result<void> {
            const std::string text = state::account_address_text(account);
            tried.push_back(text + " " + model + " (" + std::string(row.name) + ")");
            if (std::ranges::find(failing, text) != failing.end())
                return std::unexpected(Error::invalid("no key for " + text));
            return {};
        };
    }
};

const Error FIRST_FAILURE = Error::invalid("no model is set");

std::string shown(const Result<CompositeCandidate>& picked) {
    return picked ? picked->account + " " + picked->model : "error: " + picked.error().message();
}

TEST_F(CompositeSources, SourcesAreTriedUntilOneConnects) {
    struct Case {
        const char* name;
        std::vector<CompositeSource> sources;
        std::function<void()> limits;
        std::vector<std::string> failing;
        std::string expected;
        std::vector<std::string> attempts;
    };
    const Case cases[] = {
        {"the first source connects", {{"m1", "openai/a"}, {"m2", "xai/b"}}, [] {}, {}, "openai/a m1",
         {"openai/a m1 (openai)"}},
        {"an open window on the first source", {{"m1", "openai/a"}, {"m2", "xai/b"}},
         [] { accounts::limit_registry_record_window("openai/a", "m1", accounts::WindowKind::Model, composite_now_seconds()); }, {}, "xai/b m2",
         {"xai/b m2 (xai)"}},
        {"open windows everywhere: the first anyway", {{"m1", "openai/a"}, {"m2", "xai/b"}},
         [] {
             accounts::limit_registry_record_window("openai/a", "m1", accounts::WindowKind::Model, composite_now_seconds());
             accounts::limit_registry_record_window("xai/b", "m2", accounts::WindowKind::Model, composite_now_seconds());
         },
         {}, "openai/a m1", {"openai/a m1 (openai)"}},
        {"an unknown provider is skipped", {{"m0", "nosuch"}, {"m1", "openai/a"}}, [] {}, {}, "openai/a m1",
         {"openai/a m1 (openai)"}},
        {"a failing source gives way to the next", {{"m1", "openai/a"}, {"m2", "xai/b"}}, [] {}, {"openai/a"},
         "xai/b m2", {"openai/a m1 (openai)", "xai/b m2 (xai)"}},
        {"the run's own account and model are not tried again", {{"m0", "deepseek"}, {"m1", "openai/a"}}, [] {}, {},
         "openai/a m1", {"openai/a m1 (openai)"}},
        {"an agy source while agy is signed out", {{"g", "agy-cli"}, {"m1", "openai/a"}},
         [] { accounts::signed_out_mark_name("agy-cli"); }, {}, "openai/a m1", {"openai/a m1 (openai)"}},
        {"an antigravity source loses its effort word", {{"gemini-3-pro-high", "antigravity"}}, [] {}, {},
         "antigravity gemini-3-pro", {"antigravity gemini-3-pro (antigravity)"}},
        {"every source failing", {{"m1", "openai/a"}, {"m2", "xai/b"}}, [] {}, {"openai/a", "xai/b"},
         "error: the composite «Team» has nowhere to start: no account of its sources serves «m1», «m2» — see "
         "/accounts → Composites",
         {"openai/a m1 (openai)", "xai/b m2 (xai)"}},
    };
    for (const Case& c : cases) {
        quarnel::test::limit_registry_reset();
        c.limits();
        AttemptLog log{c.failing, {}};
        CompositeSourceContext context;
        context.tried.push_back({"m0", "deepseek"});
        context.run_on_agy = true;
        const std::vector<CompositeAccount> composites = {{"Team", c.sources}};
        EXPECT_EQ(shown(composite_sources_run_in(composites, "team", FIRST_FAILURE, context, log.attempt())), c.expected)
            << c.name;
        EXPECT_EQ(log.tried, c.attempts) << c.name;
    }
}

TEST_F(CompositeSources, TheLoopEndsWithTheFirstFailureOrTheCompositesOwnRefusal) {
    std::vector<CompositeSource> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back({"m" + std::to_string(i), "openai/s" + std::to_string(i)});
    AttemptLog log;
    for (const CompositeSource& source : nine)
        log.failing.push_back(source.account);
    const std::vector<CompositeAccount> composites = {{"Team", nine}, {"Empty", {}}};
    EXPECT_EQ(shown(composite_sources_run_in(composites, "❖ team", FIRST_FAILURE, {}, log.attempt())),
              "error: no model is set");
    EXPECT_EQ(log.tried.size(), COMPOSITE_SOURCE_ATTEMPTS);

    log.tried.clear();
    EXPECT_EQ(shown(composite_sources_run_in(composites, "other", FIRST_FAILURE, {}, log.attempt())),
              "error: no model is set");
    EXPECT_EQ(shown(composite_sources_run_in(composites, "empty", FIRST_FAILURE, {}, log.attempt())),
              "error: the composite «Empty» has no sources: add one in /accounts → Composites");
    EXPECT_TRUE(log.tried.empty());
}

TEST_F(CompositeSources, AgySourcesServeOnlyRunsOnAgy) {
    const CompositeCandidate agy{"g", "agy-cli/w"};
    CompositeSourceContext context;
    EXPECT_FALSE(composite_source_usable(agy, context));
    context.run_on_agy = true;
    EXPECT_TRUE(composite_source_usable(agy, context));
    accounts::signed_out_mark_name("agy-cli/w");
    EXPECT_FALSE(composite_source_usable(agy, context));
}

} // namespace composite_sources_tests
