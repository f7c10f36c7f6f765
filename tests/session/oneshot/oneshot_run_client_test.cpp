// The run's client and address override, the fallback policy and the account the agent is bound to.
#include "session/oneshot/run_client.h"

#include "accounts/catalog/models_toml.h"
#include "accounts/credentials/providers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::session {
namespace {

// Opens a client for one fixed account and varies where the address comes from: the invocation
// first, then the environment variable. The account goes along only when there is an override and
// the target allows it.
TEST(OneshotRunClient, TheAddressOverrideAndTheAccountItKeeps)
{
    struct Case {
        std::string name;
        std::optional<std::string> url;
        std::optional<std::string> env_url;
        // False keeps the overridden address but drops provider and alias, so the account is not
        // tied to an address it may not go to.
        bool url_allowed;
        std::optional<std::string> base_url;
        std::optional<std::string> provider;
    };
    const Case cases[] = {
        {"--url wins over the variable", "http://127.0.0.1:9/v1", "http://other", true, "http://127.0.0.1:9/v1", "custom"},
        {"the variable alone", std::nullopt, "", true, "", "custom"},
        {"no override keeps no account", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt},
        {"an account that may not go to it", "http://x", std::nullopt, false, "http://x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Invocation invocation;
        invocation.url = c.url;
        state::InjectedEnv::Vars vars;
        // An absent variable and a set one are different inputs, so the map gets an entry only
        // when the row has a value.
        if (c.env_url)
            vars["QUARNEL_BASE_URL"] = *c.env_url;
        RunTarget target;
        target.account = {"custom", "work"};
        target.provider = accounts::provider_find("custom");
        target.url_allowed = c.url_allowed;
        const RunClient client = run_provider_client_open(invocation, state::InjectedEnv(vars), &target, 1, nullptr);
        EXPECT_EQ(client.base_url, c.base_url);
        EXPECT_EQ(client.provider_text, c.provider);
        // Alias and provider are kept or dropped together, so one expected column serves both.
        EXPECT_EQ(client.alias, c.provider ? std::optional<std::string>("work") : std::nullopt);
    }
}

TEST(OneshotRunClient, FallbackPolicyByPermissionAndSettings)
{
    // An unset `limits` means a policy without switch settings, which is not the same as having no
    // policy (`has_policy` false).
    struct Case {
        std::string name;
        SwitchPermission permission;
        bool label_selected;
        state::ModelFallback fallback;
        state::LimitsSwitch limits_switch;
        std::optional<uint8_t> limits_at;
        bool has_policy;
        std::vector<std::string> chain;
        std::optional<FallbackPolicy::LimitsSwitch> limits;
    };
    // The ring kind carries no entries here; its chain comes from `settings.rotation`, in the
    // order given there.
    const state::ModelFallback ring{state::FallbackKind::Ring, {}};
    const state::ModelFallback list{state::FallbackKind::List, {"a@openai", "b@anthropic"}};
    // A goal, a rotation permission or a chosen label gives the run a policy; settings alone do
    // not, as the first row shows. An unset threshold becomes 90, while 75 is passed on. The mode
    // is 2 for Auto and for Unset, and 1 for Ask. A label brings the limits switch but no chain,
    // although the list has two entries.
    const Case cases[] = {
        {"a top-level run without a goal or label has none", {}, false, list, state::LimitsSwitch::Auto, {}, false, {}, {}},
        {"a goal takes the listed chain", {true, false}, false, list, state::LimitsSwitch::Unset, {}, true,
         {"a@openai", "b@anthropic"}, FallbackPolicy::LimitsSwitch{2, 90}},
        {"the rotation in ring order", {false, true}, false, ring, state::LimitsSwitch::Ask, 75, true,
         {"r1@openai", "r2@deepseek"}, FallbackPolicy::LimitsSwitch{1, 75}},
        {"a chosen label switches limits but has no chain", {}, true, list, state::LimitsSwitch::Auto, {}, true, {},
         FallbackPolicy::LimitsSwitch{2, 90}},
        {"switch off and no chain hold no switch settings", {}, true, list, state::LimitsSwitch::Off, {}, true, {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state::Settings settings;
        settings.fallback = c.fallback;
        // Set for each row, so the list rows also show that the rotation stays out of their chain.
        settings.rotation = {"r1@openai", "r2@deepseek"};
        settings.limits_switch = c.limits_switch;
        settings.limits_switch_at = c.limits_at;
        agent::AgentState agent;
        const std::optional<FallbackPolicy> policy =
            run_fallback_policy_build(agent, state::InjectedEnv(), settings, c.permission, c.label_selected, {}, nullptr);
        ASSERT_EQ(policy.has_value(), c.has_policy);
        // Reached without a policy only when the row expects none, which keeps the dereferences
        // below valid.
        if (!policy)
            continue;
        EXPECT_EQ(policy->chain, c.chain);
        EXPECT_EQ(policy->chain_empty, c.chain.empty());
        EXPECT_EQ(policy->limits.has_value(), c.limits.has_value());
        // The check of presence above does not stop the test on a mismatch, so both sides are
        // tested again before they are read.
        if (policy->limits && c.limits) {
            EXPECT_EQ(policy->limits->mode, c.limits->mode);
            EXPECT_EQ(policy->limits->threshold, c.limits->threshold);
        }
    }
}

TEST(OneshotRunClient, TheEndpointBindsTheAccountAndKeepsAnEarlierSelection)
{
    agent::AgentState agent;
    agent.model = "m1";
    agent.model_spec = "m1@openai";
    std::string heard;
    // Joining both arguments lets one comparison show that the listener gets the model and the
    // full account text, `m1` and `openai/work`.
    agent.on_model_change = [&heard](std::string_view model, std::string_view account) {
        heard = std::string(model) + "@" + std::string(account);
    };
    RunTarget target;
    target.account = {"openai", "work"};
    target.provider = accounts::provider_find("openai");
    agent_configure_endpoint(agent, &target);
    EXPECT_EQ(agent.account_text, "openai/work");
    // The earlier spec names the provider without an alias, and binding the account does not
    // rewrite it to `m1@openai/work`.
    EXPECT_EQ(agent.model_spec, "m1@openai");
    EXPECT_EQ(heard, "m1@openai/work");

    // A null target leaves the account that was bound before.
    agent_configure_endpoint(agent, nullptr);
    EXPECT_EQ(agent.account_text, "openai/work");
}

// The speed tier the settings ask for is checked against the catalog's row of the run's model on
// the run's account: a tier the row does not name is said once, as a settings warning.
TEST(OneshotRunClient, AServiceTierTheCatalogDoesNotNameIsAWarning)
{
    quarnel::test::TempDir dir;
    accounts::CatalogAccount openai;
    openai.address = "openai";
    openai.models = {"m"};
    openai.tiers = {2}; // ultrafast only
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // check reads it.
    std::ofstream(dir / "models.toml") << accounts::models_catalog_write_text({openai});
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", dir.path().string()}});
    struct Case {
        std::string name;
        std::optional<std::string> tier;
        std::string account;
        bool own_tier;
        std::optional<std::string> warning;
    };
    // Only a tier that the row is known to lack gives the warning. An account without a row, as
    // `xai` here, proves nothing and stays quiet, and neither `standard` nor an unset tier asks
    // for one.
    const Case cases[] = {
        {"a tier the row lacks", "priority", "openai", false,
         "settings.toml: the catalog names no speed tier `priority` for m: it is not sent \u2014 service_tier is left "
         "as it was"},
        {"a tier the row names", "ultrafast", "openai", false, std::nullopt},
        {"standard is no tier", "standard", "openai", false, std::nullopt},
        {"no tier set", std::nullopt, "openai", false, std::nullopt},
        {"the model's own tier", "priority", "openai", true, std::nullopt},
        {"a provider without a row", "priority", "xai", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state::Settings settings;
        settings.service_tier = c.tier;
        // A model's own tier goes before the general setting: with `standard` for `m`, the
        // `priority` above no longer applies to it and there is nothing to warn about.
        if (c.own_tier)
            settings.model_tiers = {{"m", "standard"}};
        EXPECT_EQ(run_service_tier_check(settings, env, "m", c.account), c.warning);
    }
}

} // namespace
} // namespace quarnel::session
