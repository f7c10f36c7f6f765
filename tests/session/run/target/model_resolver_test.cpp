// The run's model resolver: what it keeps from the run's start and what it reads at each call.
#include <gtest/gtest.h>

#include "session/run/target/model_resolver.h"
#include "tests/session/run/target/target_world.h"

#include <cstdlib>

namespace model_resolver_tests {

using namespace quarnel;
using namespace quarnel::session;
using quarnel::test::TargetWorld;

// What the resolution was handed, one line per call.
struct SeenInputs {
    std::vector<std::string> lines;

    ModelRefResolve hook() {
        return [this](const ModelResolveInput& input) -> Result<ModelResolution> {
            std::string models;
            for (const accounts::CatalogAccount& section : input.catalog)
                for (const std::string& model : section.models)
                    models += model + ",";
            lines.push_back(std::string(input.account) + " " + std::string(input.model) + " catalog=" + models +
                            " codex_home=" + input.codex_home.value_or("-"));
            return ModelResolution{std::string(input.account), std::string(input.model)};
        };
    }
};

TEST(ModelResolver, TheCatalogIsReadAtEveryCall) {
    TargetWorld world;
    world.catalog({test::catalog_section("xai", {"grok-4.6"})});
    SeenInputs seen;
    const std::unique_ptr<ModelResolver> resolver = model_resolver_new({}, state::InjectedEnv(world.vars), seen.hook());
    ASSERT_TRUE((*resolver)("xai", "grok-5"));
    world.catalog({test::catalog_section("xai", {"grok-4.6", "grok-5"})});
    const Result<ModelResolution> second = (*resolver)("xai", "grok-5");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->model, "grok-5");
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"xai grok-5 catalog=grok-4.6, codex_home=-",
                                                    "xai grok-5 catalog=grok-5,grok-4.6, codex_home=-"}));
}

TEST(ModelResolver, TheCodexHomeIsTheOneOfTheRunsStart) {
    const char* saved = std::getenv("CODEX_HOME");
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("CODEX_HOME", "/first/codex", 1);
    SeenInputs seen;
    const std::unique_ptr<ModelResolver> resolver = model_resolver_new({}, state::ProcessEnv(), seen.hook());
    ::setenv("CODEX_HOME", "/second/codex", 1);
    (void)ModelResolver::call_once(std::make_unique<ModelResolver>(*resolver), "codex", "gpt-6");
    if (before)
        ::setenv("CODEX_HOME", before->c_str(), 1);
    else
        ::unsetenv("CODEX_HOME");
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_TRUE(seen.lines[0].ends_with("codex_home=/first/codex")) << seen.lines[0];
}

TEST(ModelResolver, KeepsOnlyTheContextSettingsOfTheRun) {
    state::Settings settings;
    settings.context_max = 200000;
    settings.compact_at = 70;
    settings.model_windows = {{"grok-5", 1000000}};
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

TEST(ModelResolver, WithoutTheAgentsResolutionItIsNotAvailable) {
    const std::unique_ptr<ModelResolver> resolver = model_resolver_new({}, state::InjectedEnv());
    const Result<ModelResolution> answer = (*resolver)("xai", "grok-5");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), ErrorKind::NotAvailable);
}

} // namespace model_resolver_tests
