// What the request-settings refresh writes on the accounts window's records: ladders, efforts,
// output limits, speed tiers, roles, rotation places and warnings; the current model's maximum
// output; the speed tiers offered; the tier a request carries.

#include "app/models/request_settings.h"

#include "app/models/effort_rules.h"
#include "app/models/model_ref_rules.h"
#include "app/models/models_state.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using L = ai::EffortLevel;

constexpr ai::EffortSet rs_bits(std::initializer_list<L> levels)
{
    ai::EffortSet set = ai::EFFORT_SET_KNOWN;
    for (L l : levels)
        set |= ai::EffortSet(1u << uint8_t(l));
    return set;
}

ai::EffortList rs_list_of(std::initializer_list<L> levels)
{
    ai::EffortList list;
    for (L l : levels)
        list.push(l);
    return list;
}

// One catalog section with its models, output maxima (`room`) and speed-tier masks.
accounts::CatalogAccount rs_section(std::string address, std::vector<std::string> models, std::vector<uint64_t> room,
                                 std::vector<uint64_t> tiers)
{
    accounts::CatalogAccount a;
    a.address = std::move(address);
    a.models = std::move(models);
    a.room = std::move(room);
    a.tiers = std::move(tiers);
    return a;
}

AccountsModelRow rs_record(std::string account, std::string model, ai::EffortSet efforts = 0)
{
    AccountsModelRow r;
    r.account = account;
    r.model = model;
    r.efforts = efforts;
    r.reference = account.empty() ? model : model + "@" + account;
    return r;
}

struct RequestSettings : ::testing::Test {
    AppState state;
    void SetUp() override
    {
        state.current_model = "big-model";
        state.current_account = "openai";
        state.effort_level = L::Medium;
    }
    const AccountsModelRow& refreshed(AccountsModelRow r)
    {
        state.models->accounts_models = {std::move(r)};
        app_refresh_request_settings(state);
        return state.models->accounts_models[0];
    }
};

TEST_F(RequestSettings, ARecordWithoutAnAccountHasNoCatalogRowTierOrProvider)
{
    state.models->catalog_accounts = {rs_section("anthropic", {"solo"}, {64000}, {3})};
    state.settings.service_tier = "priority";
    const AccountsModelRow& r = refreshed(rs_record("", "solo"));
    EXPECT_EQ(r.service_tier, "") << "without an account no catalog row offers the key's tier";
    EXPECT_FALSE(r.speed_offered);
    EXPECT_EQ(r.warnings, 0);
    EXPECT_EQ(r.output_limit, 0u);
    EXPECT_FALSE(r.effort_configured);
    // Its effort: the default of the model, fitted to the default list.
    EXPECT_EQ(r.shown_effort, L::High);
}

TEST_F(RequestSettings, AnAntigravityRecordIsJudgedWithoutItsEffortSuffix)
{
    state.settings.model_output_limits = {{"gemini-3-pro", 200000}};
    state.models->catalog_accounts = {rs_section("antigravity", {"gemini-3-pro"}, {65536}, {})};
    const AccountsModelRow& r = refreshed(rs_record("antigravity", "gemini-3-pro-high"));
    EXPECT_EQ(r.output_limit, 200000u);
    EXPECT_EQ(r.warnings, RECORD_WARN_OUTPUT) << "the base model's maximum counts";
    EXPECT_FALSE(r.effort_configured);
    // On the current account the suffixed reference is the current record.
    state.current_model = "gemini-3-pro";
    state.current_account = "antigravity";
    state.effort_level = L::Low;
    const AccountsModelRow& current = refreshed(rs_record("antigravity", "gemini-3-pro-high"));
    EXPECT_TRUE(current.effort_configured);
    EXPECT_EQ(current.shown_effort, L::Low);
}

TEST_F(RequestSettings, AConfiguredXhighTheLadderLacksIsWarnedAbout)
{
    // A fast variant may take the extra level its ladder does not list; it is shown, and marked.
    state.settings.model_efforts = {{"gpt-9-fast", L::Xhigh}};
    state.settings.model_levels = {{"gpt-9-fast", rs_bits({L::Low, L::High})}};
    const AccountsModelRow& fast = refreshed(rs_record("openai", "gpt-9-fast"));
    EXPECT_EQ(fast.shown_effort, L::Xhigh);
    EXPECT_TRUE(fast.effort_configured);
    EXPECT_EQ(fast.warnings & RECORD_WARN_EFFORT, RECORD_WARN_EFFORT);
    // Elsewhere the level is fitted to the ladder: nothing to warn about.
    state.settings.model_efforts = {{"gpt-9", L::Xhigh}};
    state.settings.model_levels = {{"gpt-9", rs_bits({L::Low, L::High})}};
    const AccountsModelRow& plain = refreshed(rs_record("openai", "gpt-9"));
    EXPECT_EQ(plain.shown_effort, L::High);
    EXPECT_EQ(plain.warnings & RECORD_WARN_EFFORT, 0);
    // The current record keeps the level in force, and is warned about when its ladder lacks it.
    state.settings.model_levels = {{"big-model", rs_bits({L::Low, L::High})}};
    state.effort_level = L::Max;
    const AccountsModelRow& current = refreshed(rs_record("openai", "big-model"));
    EXPECT_EQ(current.shown_effort, L::Max);
    EXPECT_TRUE(current.effort_configured);
    EXPECT_EQ(current.warnings & RECORD_WARN_EFFORT, RECORD_WARN_EFFORT);
}

TEST_F(RequestSettings, AnOutputLimitAboveTheMaximumIsWarnedAboutUnlessTheMaximumIsUnknown)
{
    state.settings.model_output_limits = {{"other", 200000}, {"unknown", 200000}};
    state.models->catalog_accounts = {rs_section("openai", {"other", "unknown"}, {128000, 0}, {})};
    const AccountsModelRow& over = refreshed(rs_record("openai", "other"));
    EXPECT_EQ(over.output_limit, 200000u);
    EXPECT_EQ(over.warnings, RECORD_WARN_OUTPUT);
    EXPECT_EQ(refreshed(rs_record("openai", "unknown")).warnings, 0);

    // The current model: this session's own limit, against what the account reported.
    state.models->output_limit = 64000;
    state.models->output_limit_override = std::pair<std::string, uint32_t>{"big-model", 100000};
    const AccountsModelRow& current = refreshed(rs_record("openai", "big-model"));
    EXPECT_EQ(current.output_limit, 100000u);
    EXPECT_EQ(current.warnings, RECORD_WARN_OUTPUT);
    // A limit past 32 bits is capped.
    state.models->output_limit_override.reset();
    state.settings.model_output_limits = {{"big-model", 8'000'000'000ull}};
    EXPECT_EQ(refreshed(rs_record("openai", "big-model")).output_limit, UINT32_MAX);
}

TEST_F(RequestSettings, RotationPlacesRolesAndTheUnsavedMark)
{
    state.settings.rotation.assign(299, "filler@openai");
    state.settings.rotation.push_back("late@openai");
    const AccountsModelRow& late = refreshed(rs_record("openai", "late"));
    EXPECT_EQ(late.rotation_position, 255);
    EXPECT_EQ(late.marks & ROLE_ROTATION, ROLE_ROTATION);
    EXPECT_EQ(late.marks & RECORD_MARK_UNSAVED, RECORD_MARK_UNSAVED) << "the saved settings have no rotation";

    state.settings.rotation = {"a@openai", "b@openai"};
    state.models->follow.settings_saved.rotation = {"a@openai", "b@openai"};
    const AccountsModelRow& b = refreshed(rs_record("openai", "b"));
    EXPECT_EQ(b.rotation_position, 2);
    EXPECT_EQ(b.marks, ROLE_ROTATION);
    EXPECT_EQ(refreshed(rs_record("openai", "c")).rotation_position, 0);

    // The same rotation at other places differs; so does an effort set only in use.
    state.models->follow.settings_saved.rotation = {"b@openai", "a@openai"};
    EXPECT_EQ(refreshed(rs_record("openai", "b")).marks, ROLE_ROTATION | RECORD_MARK_UNSAVED);
    state.models->follow.settings_saved.rotation = state.settings.rotation;
    state.settings.model_efforts = {{"b", L::Low}};
    EXPECT_EQ(refreshed(rs_record("openai", "b")).marks, ROLE_ROTATION | RECORD_MARK_UNSAVED);
    state.models->follow.settings_saved.model_efforts = state.settings.model_efforts;
    EXPECT_EQ(refreshed(rs_record("openai", "b")).marks, ROLE_ROTATION);
}

TEST_F(RequestSettings, ASingleLevelLadderDecidesTheShownEffort)
{
    const auto shown = [&](const std::string& model, L set_level, L current_level) {
        state.settings.model_levels = {{model, rs_bits({set_level})}};
        state.effort_level = current_level;
        return refreshed(rs_record("openai", model)).shown_effort;
    };
    EXPECT_EQ(shown("other", L::Medium, L::Low), L::Medium);
    EXPECT_EQ(shown("other", L::Off, L::Low), std::nullopt);
    EXPECT_EQ(shown("big-model", L::High, L::Low), L::High) << "the current record takes the one level";
    EXPECT_EQ(shown("big-model", L::Off, L::Low), std::nullopt);
    EXPECT_EQ(shown("big-model", L::High, L::Max), L::Max) << "an Xhigh or Max in force stays";
}

TEST_F(RequestSettings, TheServiceTierWords)
{
    struct Case {
        std::string account;
        std::string word;
        std::string_view tier;
    };
    const Case cases[] = {
        {"openai", "standard", ""},           {"openai", "", ""},
        {"openai", "priority", "priority"},   {"openai", "ultrafast", "ultrafast"},
        {"openai", "warp", ""},               {"claude-code", "standard", ""},
        {"claude-code", "prority", "priority"}, {"anthropic/work", "ultrafast", "priority"},
        {"anthropic", "", ""},
    };
    for (const Case& c : cases) {
        state.settings.model_tiers = {{"m", c.word}};
        EXPECT_EQ(service_tier_for_account(state, "m", c.account), c.tier) << c.account << " " << c.word;
    }
    // Without an entry the key counts only where the catalog offers the tier on the account.
    state.settings.model_tiers.clear();
    state.settings.service_tier = "ultrafast";
    EXPECT_EQ(service_tier_for_account(state, "m", "openai"), "") << "no row offers no tier";
    state.models->catalog_accounts = {rs_section("openai", {"m"}, {}, {0})};
    EXPECT_EQ(service_tier_for_account(state, "m", "openai"), "") << "a row without tiers offers none";
    state.models->catalog_accounts = {rs_section("openai", {"m"}, {}, {3})};
    EXPECT_EQ(service_tier_for_account(state, "m", "openai"), "ultrafast");
    state.models->catalog_accounts = {rs_section("openai", {"m"}, {}, {1})};
    EXPECT_EQ(service_tier_for_account(state, "m", "openai"), "") << "the row lists priority only";
    state.settings.service_tier = "priority";
    EXPECT_EQ(service_tier_for_account(state, "m", "openai"), "priority");
    // On a Claude account only the priority word of an Opus 4.8 or later counts.
    state.models->catalog_accounts.clear();
    EXPECT_EQ(service_tier_for_account(state, "claude-opus-4-8", "anthropic"), "priority");
    EXPECT_EQ(service_tier_for_account(state, "claude-haiku-4", "anthropic"), "");
    state.settings.service_tier = "warp";
    state.models->catalog_accounts.clear();
    EXPECT_EQ(service_tier_for_account(state, "m", "openai"), "");
}

TEST(ModelSpeedOffers, ByTierModeProviderAndCatalogRow)
{
    std::vector<accounts::CatalogAccount> catalog = {rs_section("openai", {"fast", "plain"}, {}, {2, 0}),
                                                      rs_section("anthropic", {"claude-opus-4-8"}, {}, {1}),
                                                      rs_section("claude-code", {"claude-opus-4-9"}, {}, {0})};
    // The refused mark keeps the priority tier from a Claude model the account turned it down for.
    catalog.back().refused = {uint64_t(1) << 62};
    struct Case {
        uint8_t mode;
        std::string account;
        std::string model;
        SpeedOffers offers;
    };
    const Case cases[] = {
        {4, "openai", "fast", {3, 2}},
        {4, "openai", "missing", {3, 0}},
        {8, "openai", "fast", {3, 2}},
        {8, "openai", "plain", {0, 0}},
        {8, "openai", "missing", {0, 0}},
        {8, "anthropic", "claude-opus-4-8", {1, 1}},
        {8, "claude-code/me", "claude-sonnet-4-5", {1, 0}},
        {8, "claude-code", "claude-opus-4-9", {1, 0}},
        {0, "anthropic", "claude-opus-4-8", {1, 1}},
        {0, "openai", "fast", {0, 0}},
        {3, "anthropic", "claude-opus-4-8", {0, 0}},
        {8, "", "fast", {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model_speed_offers(catalog, c.mode, c.account, c.model), c.offers)
            << int(c.mode) << " " << c.account << " " << c.model;
}

TEST_F(RequestSettings, ATierOfferedForTheModelButNotOnTheAccountIsWarnedAbout)
{
    // Anthropic offers priority; a Sonnet on it cannot have it.
    state.settings.model_tiers = {{"claude-sonnet-4-5", "priority"}, {"claude-opus-4-8", "priority"}};
    const AccountsModelRow& sonnet = refreshed(rs_record("anthropic", "claude-sonnet-4-5"));
    EXPECT_TRUE(sonnet.speed_offered);
    EXPECT_EQ(sonnet.service_tier, "priority");
    EXPECT_EQ(sonnet.warnings, RECORD_WARN_TIER);
    EXPECT_EQ(refreshed(rs_record("anthropic", "claude-opus-4-8")).warnings, 0);
    // A catalog row with speed tiers offers both; ultrafast where the row lists priority only
    // is not usable, and is warned about.
    state.models->catalog_accounts = {rs_section("openai", {"gpt-9", "gpt-10"}, {}, {1, 3})};
    state.settings.model_tiers = {{"gpt-9", "ultrafast"}, {"gpt-10", "ultrafast"}};
    const AccountsModelRow& gpt = refreshed(rs_record("openai", "gpt-9"));
    EXPECT_TRUE(gpt.speed_offered);
    EXPECT_EQ(gpt.warnings, RECORD_WARN_TIER);
    EXPECT_EQ(refreshed(rs_record("openai", "gpt-10")).warnings, 0);
    // Priority on a row that lists it: usable.
    state.settings.model_tiers = {{"gpt-9", "priority"}};
    EXPECT_EQ(refreshed(rs_record("openai", "gpt-9")).warnings, 0);
}

TEST_F(RequestSettings, TheMaximumOutputOfTheCurrentModel)
{
    state.models->catalog_accounts = {rs_section("openai", {"big-model"}, {128000}, {})};
    EXPECT_EQ(app_max_output_tokens(state), 128000u) << "the catalog's figure";
    state.models->output_limit = 64000;
    EXPECT_EQ(app_max_output_tokens(state), 64000u) << "what the account reported comes first";
    // A probe of the current pair wins, with or without a figure of its own.
    EffortProbe probe;
    probe.model = "big-model";
    probe.account = "openai";
    probe.max_output = 10'000'000'000ull;
    state.models->effort_probe = probe;
    EXPECT_EQ(app_max_output_tokens(state), UINT32_MAX);
    state.models->effort_probe->max_output.reset();
    EXPECT_EQ(app_max_output_tokens(state), 0u);
    // A probe of another model is not this one's.
    state.models->effort_probe->model = "small";
    EXPECT_EQ(app_max_output_tokens(state), 64000u);
    state.models->output_limit = 0;
    state.models->catalog_accounts.clear();
    EXPECT_EQ(app_max_output_tokens(state), 0u);
}

TEST_F(RequestSettings, TheEffortDiffersFromTheSavedOneOnlyWithThisSessionsChoice)
{
    // The file gives no level: the model's built-in default counts.
    state.settings.model_levels = {{"big-model", rs_bits({L::Low, L::Medium, L::High})}};
    app_apply_model_limits(state);
    app_refresh_request_settings(state);
    EXPECT_FALSE(state.models->effort_differs);
    state.models->model_efforts.push_back({"big-model", L::Low});
    app_refresh_request_settings(state);
    EXPECT_TRUE(state.models->effort_differs);
    state.models->model_efforts.back().level = L::High;
    app_refresh_request_settings(state);
    EXPECT_FALSE(state.models->effort_differs) << "high is the default of a model the file says nothing of";
}

TEST(RowRequestEffort, WithoutLevelsOrANameNothingIsShown)
{
    const state::Settings s;
    EXPECT_EQ(row_request_effort(s, s, "m@openai", "m", "openai", L::High, ai::EffortList()).shown_effort, std::nullopt);
    EXPECT_EQ(row_request_effort(s, s, "@openai", "m", "openai", L::High, rs_list_of({L::Low})).shown_effort, std::nullopt);
    const RowRequestEffort current = row_request_effort(s, s, "m@openai", "m", "openai", L::Medium,
                                                        rs_list_of({L::Low, L::Medium}));
    EXPECT_EQ(current, (RowRequestEffort{0, 0, L::Medium, true}));
}

} // namespace
} // namespace quarnel::app
