// The run's model resolver: what it keeps from the run's start and what it reads at each call.
#include <gtest/gtest.h>

#include "agent/model_resolve.h"
#include "session/run/target/model_resolver.h"
#include "tests/session/run/target/target_world.h"

#include <cstdlib>

namespace model_resolver_tests {

using namespace quarnel;
using namespace quarnel::session;
using quarnel::test::TargetWorld;

// Checks how a resolver combines the model catalog, the run's context settings and the Codex
// reader into one ModelResolution. A test usually writes models.toml through a TargetWorld, builds
// a resolver over the world's variables, then calls it with a provider and a model. Two tests
// change the catalog or the environment after the resolver is built, so the order of their steps
// is the thing under test. Windows pair with models by position in a catalog section.
accounts::CatalogAccount resolver_section(std::string address, std::vector<std::string> models,
                                          std::vector<uint64_t> windows)
{
    accounts::CatalogAccount section = test::catalog_section(std::move(address), std::move(models));
    section.windows = std::move(windows);
    return section;
}

// The Codex reader as a test installs it, removed again at the end.
struct ResolverCodexReader {
    std::vector<std::string> seen;
    explicit ResolverCodexReader(CodexConfigLimits limits)
    {
        // The hook captures this object, so the fixture must stay in place while installed; the
        // destructor takes the hook out before `seen` is destroyed.
        codex_config_read_install([this, limits](const CodexHomeVars& vars, std::string_view account) {
            seen.push_back(std::string(account) + " " + vars.codex_home.value_or("-"));
            return Result<CodexConfigLimits>(limits);
        });
    }
    ~ResolverCodexReader() { codex_config_read_install({}); }
};

TEST(ModelResolver, TheCatalogIsReadAtEveryCall)
{
    TargetWorld world;
    world.catalog({resolver_section("xai", {"grok-4.6"}, {256000})});
    const std::unique_ptr<ModelResolver> resolver = model_resolver_new({}, state::InjectedEnv(world.vars));
    const Result<ModelResolution> first = (*resolver)("xai", "grok-5");
    ASSERT_TRUE(first);
    // Only grok-4.6 is listed so far. An unlisted model is a successful answer with `known` false,
    // not an error.
    EXPECT_FALSE(first->known);
    world.catalog({resolver_section("xai", {"grok-4.6", "grok-5"}, {256000, 2000000})});
    const Result<ModelResolution> second = (*resolver)("xai", "grok-5");
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->known);
    EXPECT_EQ(second->window, 2000000u);
    EXPECT_TRUE(second->from_catalog);
    // The built-in fold point: 80 per cent under the 250,000-token ceiling.
    EXPECT_EQ(second->threshold, 80u | (uint64_t{250000} << 8));
}

TEST(ModelResolver, TheRunsSettingsWinOverTheCatalog)
{
    TargetWorld world;
    world.catalog({resolver_section("xai", {"grok-5"}, {2000000})});
    state::Settings settings;
    settings.context_max = 100000;
    settings.compact_at = 60;
    settings.model_windows = {{"grok-5", 500000}};
    const std::unique_ptr<ModelResolver> resolver = model_resolver_new(settings, state::InjectedEnv(world.vars));
    const Result<ModelResolution> resolved = (*resolver)("xai", "grok-5");
    ASSERT_TRUE(resolved);
    // The threshold holds the percentage in its low eight bits and the token ceiling above them:
    // 100000 * 256 + 60 = 25600060. The settings' window of 500000 replaces the catalog's 2000000,
    // so the last field turns false.
    EXPECT_EQ(*resolved, (ModelResolution{true, 500000, 60u | (uint64_t{100000} << 8), false}));
}

TEST(ModelResolver, TheCodexHomeIsTheOneOfTheRunsStart)
{
    const char* saved = std::getenv("CODEX_HOME");
    // Copied into a string at once, because a later setenv may invalidate the pointer getenv
    // returned.
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("CODEX_HOME", "/first/codex", 1);
    ResolverCodexReader reader({std::optional<uint64_t>(300000), std::optional<uint64_t>(200000)});
    // Built while the variable still says /first/codex; the change on the next line must not reach
    // it.
    const std::unique_ptr<ModelResolver> resolver = model_resolver_new({}, state::ProcessEnv());
    ::setenv("CODEX_HOME", "/second/codex", 1);
    // call_once takes ownership of what it is given, so it gets a copy and the original stays
    // usable for the openai call.
    const Result<ModelResolution> resolved =
        ModelResolver::call_once(std::make_unique<ModelResolver>(*resolver), "codex", "gpt-6");
    (void)(*resolver)("openai", "gpt-6"); // another provider never reads the Codex home
    // Restored before the assertions: a failing ASSERT_TRUE leaves the test at once and would pass
    // the changed variable on to later tests.
    if (before)
        ::setenv("CODEX_HOME", before->c_str(), 1);
    else
        ::unsetenv("CODEX_HOME");
    EXPECT_EQ(reader.seen, (std::vector<std::string>{"codex /first/codex"}));
    ASSERT_TRUE(resolved);
    // The home's window is an explicit one; its compaction count an absolute threshold.
    EXPECT_EQ(*resolved, (ModelResolution{true, 300000, 200000u | agent::THRESHOLD_ABSOLUTE, false}));
}

TEST(ModelResolver, WithoutTheCodexReaderTheCatalogDecides)
{
    TargetWorld world;
    world.catalog({resolver_section("codex", {"gpt-6"}, {400000})});
    const std::unique_ptr<ModelResolver> resolver = model_resolver_new({}, state::InjectedEnv(world.vars));
    const Result<ModelResolution> resolved = (*resolver)("codex", "gpt-6");
    ASSERT_TRUE(resolved);
    EXPECT_TRUE(resolved->known);
    EXPECT_EQ(resolved->window, 400000u);
}

TEST(ModelResolver, KeepsOnlyTheContextSettingsOfTheRun)
{
    state::Settings settings;
    settings.context_max = 200000;
    settings.compact_at = 70;
    settings.model_windows = {{"grok-5", 1000000}};
    // Tiers and the bash environment are set only to be dropped; a resolver that kept the whole
    // settings would fail the comparison.
    settings.model_tiers = {{"grok-5", "priority"}};
    settings.bash_env = {{"A", "b"}};
    const std::unique_ptr<ModelResolver> resolver = model_resolver_new(settings, state::InjectedEnv());
    state::Settings expected;
    expected.context_max = 200000;
    expected.compact_at = 70;
    expected.model_windows = {{"grok-5", 1000000}};
    EXPECT_TRUE(state::settings_equal(resolver->settings(), expected));
    EXPECT_EQ(resolver->config_dir(), std::nullopt);
}

TEST(ModelResolver, TheAgentsHookGivesTheResolution)
{
    TargetWorld world;
    world.catalog({resolver_section("xai", {"grok-5"}, {2000000})});
    // The hook takes over the resolver and returns a plain ModelResolution, with no Result around
    // it.
    const agent::ModelLimitsHook hook =
        model_resolver_limits_hook(model_resolver_new({}, state::InjectedEnv(world.vars)));
    EXPECT_EQ(hook("xai", "grok-5").window, 2000000u);
    EXPECT_FALSE(hook("xai", "unknown-model").known);
}

} // namespace model_resolver_tests
