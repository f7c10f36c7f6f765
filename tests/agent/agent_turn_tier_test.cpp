// Output limit and service tier: the tier rules by provider and catalog row, the catalog's
// output cap, learned caps under the session's key, resolution once per model, effort levels.
#include "agent/output_limit.h"
#include "agent/service_tier.h"
#include "accounts/catalog/models_toml.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

// Checks how an agent settles its output limit, service tier and effort level, first through
// lookups on a catalog built in memory, then through an AgentState that reads a catalog file. The
// helper here builds one catalog account whose tiers and room columns run parallel to its models,
// entry by entry. A tier entry works as a bit set: 1 lets priority through, 2 lets ultrafast
// through, and 0 restricts nothing. The tests that resolve from an agent depend on a flag that
// keeps the resolved values until it is cleared.
accounts::CatalogAccount section(std::string address, std::vector<std::string> models, std::vector<uint64_t> tiers,
                       std::vector<uint64_t> room)
{
    accounts::CatalogAccount account;
    account.address = std::move(address);
    account.models = std::move(models);
    account.tiers = std::move(tiers);
    account.room = std::move(room);
    return account;
}

TEST(AgentTurnServiceTier, ChoiceByProviderCatalogAndPerson)
{
    // claude-opus-4-9 carries 2, so its row lists a tier but not priority, while claude-opus-5 and
    // gpt-6-mini carry 0 and are not restricted by their rows.
    const std::vector<accounts::CatalogAccount> catalog = {
        section("openai", {"gpt-6", "gpt-6-mini"}, {1, 0}, {}),
        section("anthropic", {"claude-opus-4-9", "claude-opus-5"}, {2, 0}, {}),
    };
    struct Case {
        const char* name;
        const char* account;
        const char* model;
        const char* requested;
        bool by_person;
        const char* tier; // "" = none
    };
    // For the Claude models a word that is let through comes out as priority, so "fast" is
    // rewritten, while OpenAI words keep their spelling and are just filtered by the row. The last
    // case proves the cut: left whole, gpt-6@openai would match no row and ultrafast would pass,
    // as it does for gpt-7.
    const Case cases[] = {
        {"opus 4.8 sends priority for any word", "anthropic", "claude-opus-4-8", "fast", false, "priority"},
        {"opus 5 without a row flag", "anthropic", "claude-opus-5", "priority", false, "priority"},
        {"sonnet sends none", "anthropic", "claude-sonnet-5", "priority", false, ""},
        {"sonnet sends priority when the person chose", "anthropic", "claude-sonnet-5", "priority", true, "priority"},
        {"claude-code likewise", "claude-code", "claude-sonnet-5", "fast", true, "priority"},
        {"row listing tiers without priority", "anthropic", "claude-opus-4-9", "priority", false, ""},
        {"openai row lists only priority: ultrafast dropped", "openai", "gpt-6", "ultrafast", false, ""},
        {"openai row lists priority", "openai", "gpt-6", "priority", false, "priority"},
        {"a word that selects no bit passes", "openai", "gpt-6", "flex", false, "flex"},
        {"a row without tiers passes", "openai", "gpt-6-mini", "ultrafast", false, "ultrafast"},
        {"no row passes", "openai/work", "gpt-7", "ultrafast", false, "ultrafast"},
        {"the person's word is not checked", "openai", "gpt-6", "ultrafast", true, "ultrafast"},
        {"nothing requested", "openai", "gpt-6", "", true, ""},
        {"the reference's account part is cut", "openai", "gpt-6@openai", "ultrafast", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(service_tier_choose(catalog, c.account, c.model, c.requested, c.by_person), c.tier) << c.name;
}

TEST(AgentTurnServiceTier, CatalogOutputCapPrefersTheExactAccount)
{
    const std::vector<accounts::CatalogAccount> catalog = {
        section("openai", {"gpt-6"}, {}, {128000}),
        section("openai/alias", {"gpt-6"}, {}, {64000}),
        section("broken", {"a", "b"}, {}, {1000}), // a column of the wrong length reads unknown
    };
    // openai/alias has its own row and gets 64000; openai/other has none and falls back to the
    // provider's row with 128000. Zero means unknown, whether the account, the model or the column
    // is missing.
    EXPECT_EQ(catalog_model_column_b(catalog, "openai/alias", "gpt-6"), 64000u);
    EXPECT_EQ(catalog_model_column_b(catalog, "openai/other", "gpt-6"), 128000u);
    EXPECT_EQ(catalog_model_column_b(catalog, "openai", "gpt-6-mini"), 0u);
    // Model "a" has index 0, where the column does hold 1000, yet the answer is 0: one value
    // cannot be matched to two models, so the whole column is ignored.
    EXPECT_EQ(catalog_model_column_b(catalog, "broken", "a"), 0u);
    EXPECT_EQ(catalog_model_column_b(catalog, "nobody", "gpt-6"), 0u);
}

TEST(AgentTurnOutputLimit, LearnedCapLowersTheConfiguredLimit)
{
    struct Case {
        uint32_t configured;
        std::optional<uint32_t> learned;
        uint32_t expected;
    };
    // The lower value wins: a learned 128000 does not raise 64000. A configured 0 stays 0, so a
    // learned cap does not create a limit where none was set.
    const Case cases[] = {{64000, 32000, 32000}, {64000, 128000, 64000}, {64000, std::nullopt, 64000}, {0, 32000, 0}};
    for (const Case& c : cases) {
        AgentState agent;
        agent.account_text = "anthropic";
        agent.model = "claude-opus-5";
        agent.model_record.output_limit = c.configured;
        // The cap is stored under a key made from the full model reference, and has to be found
        // again from the agent's separate model and account fields.
        if (c.learned)
            learned_limit_record(agent.learned_limits, learned_limit_key("claude-opus-5@anthropic", "anthropic"),
                                 LearnedLimitKind::OutputCap, *c.learned);
        EXPECT_EQ(output_limit_with_learned_cap(agent), c.expected) << c.configured;
    }
}

TEST(AgentTurnOutputLimit, CatalogValuesResolvedOncePerModel)
{
    quarnel::test::TempDir dir;
    // The stream is a temporary that closes at the end of the statement, so the whole file is
    // written before the next resolve reads it. Each call replaces the earlier text.
    auto write_catalog = [&](uint64_t room, uint64_t tiers) {
        std::ofstream(dir / "models.toml")
            << accounts::models_catalog_write_text({section("openai", {"gpt-6"}, {tiers}, {room})});
    };
    write_catalog(100000, 1);
    AgentState agent;
    agent.catalog_dir = dir.path();
    agent.account_text = "openai";
    agent.model = "gpt-6";
    agent.requested_service_tier = "ultrafast";
    catalog_limits_resolve(agent);
    EXPECT_EQ(agent.catalog_output_cap, 100000u);
    EXPECT_EQ(agent.effective_service_tier, "");

    // A changed file has no effect until the flag is cleared.
    write_catalog(50000, 3);
    catalog_limits_resolve(agent);
    EXPECT_EQ(agent.catalog_output_cap, 100000u);
    agent.catalog_values_resolved = false;
    // With the flag cleared the second file counts: the cap becomes 50000, and tiers 3 (1 + 2)
    // holds the ultrafast bit that the first file's 1 lacked.
    catalog_limits_resolve(agent);
    EXPECT_EQ(agent.catalog_output_cap, 50000u);
    EXPECT_EQ(agent.effective_service_tier, "ultrafast");

    // A refusal learned for the model keeps the tier empty.
    learned_limit_record(agent.learned_limits, "gpt-6@openai", LearnedLimitKind::RefusedServiceTier, 0);
    agent.catalog_values_resolved = false;
    catalog_limits_resolve(agent);
    // The file still lists ultrafast, so the empty tier can come only from the recorded refusal.
    EXPECT_EQ(agent.effective_service_tier, "");
}

TEST(AgentTurnOutputLimit, WithoutConfigurationOnlyThePersonsTierIsSent)
{
    // No catalog_dir is set. A word without a matching row passes service_tier_choose, yet here
    // the requested tier is held back until the person is marked as its chooser.
    AgentState agent;
    agent.account_text = "openai";
    agent.model = "gpt-6";
    agent.requested_service_tier = "priority";
    catalog_limits_resolve(agent);
    EXPECT_EQ(agent.effective_service_tier, "");
    agent.catalog_values_resolved = false;
    agent.tier_chosen_by_person = true;
    catalog_limits_resolve(agent);
    EXPECT_EQ(agent.effective_service_tier, "priority");
    EXPECT_EQ(agent.catalog_output_cap, 0u);
}

TEST(AgentTurnEffort, LevelIndexGoesToTheSelectedSlotAndUnpins)
{
    AgentState agent;
    agent.effort_pinned = true;
    // One call updates the text, the selected slot and the model record together, and clears the
    // pin. Index 4 is xhigh and index 0 is off.
    session_effort_set_level(agent, 4);
    EXPECT_EQ(agent.effort_text, "xhigh");
    EXPECT_EQ(agent.effort_slots[0], ai::EffortLevel::Xhigh);
    EXPECT_EQ(agent.model_record.effort, ai::EffortLevel::Xhigh);
    EXPECT_FALSE(agent.effort_pinned);
    agent.second_effort_slot = true;
    session_effort_set_level(agent, 0);
    EXPECT_EQ(agent.effort_text, "off");
    EXPECT_EQ(agent.effort_slots[1], ai::EffortLevel::Off);
    // The second call wrote slot 1, so slot 0 must still hold the level from the first call.
    EXPECT_EQ(agent.effort_slots[0], ai::EffortLevel::Xhigh);
}

} // namespace
} // namespace quarnel::agent
