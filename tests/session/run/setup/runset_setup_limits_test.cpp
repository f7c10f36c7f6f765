// The permission mode, effort and limits a run's set-up settles from its several sources.
#include <gtest/gtest.h>

#include "session/run/setup/run_limits.h"
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "state/settings/effort_for_model.h"
#include "state/settings/effort_ladder.h"
#include "state/settings/sections.h"

namespace {

using namespace quarnel;
using namespace quarnel::session;
using ai::EffortLevel;
using state::PermissionMode;

// Sets only the kind and leaves the rest of the Invocation at its defaults, so a test spells out
// just the fields its case turns on.
Invocation limits_invocation(InvocationKind kind)
{
    Invocation invocation;
    invocation.kind = kind;
    return invocation;
}

// Pushes the levels in the order written. The clamp table below passes them from lowest to
// highest; keep new rows in that order too, since nothing here sorts them.
ai::EffortList limits_list(std::initializer_list<EffortLevel> levels)
{
    ai::EffortList list;
    for (const EffortLevel level : levels)
        list.push(level);
    return list;
}

TEST(RunsetSetupPermissionMode, SourcesTakePrecedenceInOrderAndTheUiDefaultAsks)
{
    // An absent variable and an empty one are different inputs: nullopt leaves QUARNEL_PERMISSION
    // out of the environment, while "" sets it to nothing. Both must lead to the same fallback.
    struct Case {
        const char* name;
        InvocationKind kind;
        std::optional<PermissionMode> option;
        std::optional<std::string> variable;
        std::optional<PermissionMode> setting;
        RunPermission expected;
    };
    // The settings count for the UI alone. With a Yolo setting and nothing else, Interactive gives
    // Yolo from Settings, while Print and Rpc give Auto from Default. With no setting at all the
    // UI falls back to Ask, so the default depends on the kind as well. A variable of blanks is
    // trimmed to nothing and then passed over, not reported as an error.
    const Case cases[] = {
        {"option wins over all", InvocationKind::Print, PermissionMode::Ask, "yolo", PermissionMode::Yolo,
         {PermissionMode::Ask, PermissionSource::Invocation}},
        {"variable before settings", InvocationKind::Interactive, std::nullopt, "auto", PermissionMode::Yolo,
         {PermissionMode::Auto, PermissionSource::Environment}},
        {"variable trimmed", InvocationKind::Print, std::nullopt, "  yolo \t", std::nullopt,
         {PermissionMode::Yolo, PermissionSource::Environment}},
        {"blank variable ignored", InvocationKind::Print, std::nullopt, "   ", std::nullopt,
         {PermissionMode::Auto, PermissionSource::Default}},
        {"empty variable ignored", InvocationKind::Rpc, std::nullopt, "", std::nullopt,
         {PermissionMode::Auto, PermissionSource::Default}},
        {"-p ignores the settings", InvocationKind::Print, std::nullopt, std::nullopt, PermissionMode::Yolo,
         {PermissionMode::Auto, PermissionSource::Default}},
        {"--rpc ignores the settings", InvocationKind::Rpc, std::nullopt, std::nullopt, PermissionMode::Yolo,
         {PermissionMode::Auto, PermissionSource::Default}},
        {"the UI takes the settings", InvocationKind::Interactive, std::nullopt, std::nullopt, PermissionMode::Yolo,
         {PermissionMode::Yolo, PermissionSource::Settings}},
        {"the UI asks by default", InvocationKind::Interactive, std::nullopt, std::nullopt, std::nullopt,
         {PermissionMode::Ask, PermissionSource::Default}},
    };
    for (const Case& c : cases) {
        Invocation invocation = limits_invocation(c.kind);
        invocation.permission = c.option;
        // The variables go in through an injected map, so the result does not depend on the
        // environment the test runs in.
        state::InjectedEnv::Vars vars;
        if (c.variable)
            vars["QUARNEL_PERMISSION"] = *c.variable;
        state::Settings settings;
        settings.permission = c.setting;
        const Result<RunPermission> mode = permission_mode_for_run(invocation, state::InjectedEnv(vars), settings);
        // This has to be an ASSERT, because the next line dereferences the result. The streamed
        // error message is evaluated only when the assertion fails, so error() is not called on a
        // good result.
        ASSERT_TRUE(mode) << c.name << ": " << mode.error().message();
        EXPECT_EQ(*mode, c.expected) << c.name;
    }
}

TEST(RunsetSetupPermissionMode, BadVariableFailsEvenWhenTheOptionNamesAMode)
{
    // The match is on the whole word and on case: "Yolo" and "YOLO" are refused although "yolo" is
    // a mode, and "ask auto" is refused although each half is one.
    for (const std::string value : {"Yolo", "always", "ask auto", "YOLO"}) {
        Invocation invocation = limits_invocation(InvocationKind::Print);
        // A valid option that would win over the variable anyway. The call must fail all the same,
        // so the variable has to be checked before the option is allowed to settle the mode.
        invocation.permission = PermissionMode::Ask;
        const Result<RunPermission> mode = permission_mode_for_run(
            invocation, state::InjectedEnv({{"QUARNEL_PERMISSION", value}}), state::Settings{});
        ASSERT_FALSE(mode) << value;
        // The message quotes the value as it came, so the user can recognise what was set.
        EXPECT_EQ(mode.error().message(),
                  "QUARNEL_PERMISSION expects ask, auto or yolo, and what came was \"" + value + "\"");
    }
}

TEST(RunsetSetupPermissionMode, OnlyAPinnedModeStartsTheCellExplicit)
{
    // The low bits carry the mode, 0 for Ask, 1 for Auto and 2 for Yolo, and the explicit flag is
    // OR-ed on top. Yolo from the command line is therefore 2 with the flag, while Yolo from the
    // settings further down is a plain 2. A reader of the byte has to mask the flag off before
    // comparing modes.
    EXPECT_EQ(permission_cell_byte({PermissionMode::Yolo, PermissionSource::Invocation}),
              uint8_t(2) | state::PERMISSION_MODE_EXPLICIT);
    EXPECT_EQ(permission_cell_byte({PermissionMode::Auto, PermissionSource::Environment}),
              uint8_t(1) | state::PERMISSION_MODE_EXPLICIT);
    EXPECT_EQ(permission_cell_byte({PermissionMode::Yolo, PermissionSource::Settings}), 2);
    EXPECT_EQ(permission_cell_byte({PermissionMode::Ask, PermissionSource::Default}), 0);
}

TEST(RunsetSetupEffortClamp, WantedLevelLandsOnWhatTheModelOffers)
{
    using L = EffortLevel;
    struct Case {
        L wanted;
        ai::EffortList offered;
        L expected;
    };
    // A level on offer is kept. Otherwise the direction depends on what is there: High over low,
    // medium, xhigh and max goes up to Xhigh, but over low and medium alone it drops to Medium.
    // Off has nothing below it and rises to the lowest level offered, Medium; Max falls to the
    // highest, High. An empty list gives Off whatever was wanted.
    const Case cases[] = {
        {L::High, limits_list({L::Off, L::Low, L::Medium, L::High, L::Xhigh}), L::High},
        {L::High, limits_list({L::Low, L::Medium, L::Xhigh, L::Max}), L::Xhigh},
        {L::High, limits_list({L::Low, L::Medium}), L::Medium},
        {L::High, state::effort_ladder_for_model(0, "ultramarine-1-pro"), L::High},
        {L::Medium, state::effort_ladder_for_model(0, "ultramarine/ultramarine-1"), L::Low},
        {L::Off, limits_list({L::Medium, L::High}), L::Medium},
        {L::Max, limits_list({L::Low, L::High}), L::High},
        {L::Medium, ai::EffortList{}, L::Off},
    };
    // The rows have no names, so a failure prints the wanted level and the size of the offer to
    // tell them apart.
    for (const Case& c : cases)
        EXPECT_EQ(effort_clamp(c.wanted, c.offered), c.expected)
            << "wanted " << ai::effort_word(c.wanted) << " of " << c.offered.size();
}

TEST(RunsetSetupStepLimit, FirstSourceThatAppliesWins)
{
    // For the option and the setting, nullopt means not given and 0 means no ceiling, so the two
    // must not be merged. A type has no such distinction: its 0 means it sets no limit and the
    // next source is asked. The result is signed because -1 stands for no ceiling.
    struct Case {
        std::optional<uint32_t> option;
        uint32_t type_steps;
        std::optional<uint32_t> setting;
        int64_t expected;
    };
    // In the second row the option's 0 ends the search at once, so neither the type's 10 nor the
    // settings' 5 is looked at. In the third the option is absent and the type is 0, which lets
    // the settings' 5 through. When no source speaks the limit is 200.
    const Case cases[] = {
        {40, 10, 5, 40},
        {0, 10, 5, -1}, // --max-steps 0 is no ceiling, over the type and the settings
        {std::nullopt, 0, 5, 5},
        {std::nullopt, 0, 0, -1}, // 0 in the settings is no limit
        {std::nullopt, 0, std::nullopt, 200},
    };
    for (const Case& c : cases) {
        Invocation invocation;
        invocation.max_steps = c.option;
        state::Settings settings;
        settings.steps = c.setting;
        EXPECT_EQ(run_step_limit(invocation, c.type_steps, settings), c.expected);
    }
}

TEST(RunsetSetupAntigravityRoles, SuffixIsSplitOffAndAnExistingEntryWins)
{
    // Not const, because the split edits the reference in place: it returns the bare model name
    // with the level and leaves the provider part attached to the shortened reference.
    std::string reference = "gemini-4-neon-high@antigravity";
    const auto split = antigravity_ref_split_effort(reference);
    ASSERT_TRUE(split);
    EXPECT_EQ(*split, std::pair(std::string("gemini-4-neon"), EffortLevel::High));
    EXPECT_EQ(reference, "gemini-4-neon@antigravity");

    // Four ways to be refused: another provider, no provider, no level suffix, and a provider
    // whose name only begins with antigravity. The loop variable is a copy, so the call may write
    // to it and the check against the saved text shows that a refusal leaves it untouched.
    for (std::string other : {"gemini-4-neon-high@google", "gemini-4-neon-high", "gemini-4-neon@antigravity",
                              "gemini-4-neon-high@antigravityx"}) {
        const std::string before = other;
        EXPECT_FALSE(antigravity_ref_split_effort(other)) << before;
        EXPECT_EQ(other, before);
    }
    // An account alias after the slash still counts as antigravity and survives the split.
    std::string aliased = "gemini-4-neon-low@antigravity/work";
    EXPECT_TRUE(antigravity_ref_split_effort(aliased));
    EXPECT_EQ(aliased, "gemini-4-neon@antigravity/work");

    state::Settings settings;
    settings.default_model = "gemini-4-neon-high@antigravity";
    settings.advisor = "gemini-4-flash-max@antigravity";
    settings.rotation = {"gpt-6-high@openai", "gemini-4-flash-low@antigravity/b"};
    // Saved before normalising, so gemini-4-flash already has an entry. The advisor's max and the
    // rotation's low both name that model, and neither may overwrite the medium.
    ASSERT_TRUE(state::settings_set_model_effort(settings, "gemini-4-flash", "medium"));
    antigravity_roles_normalise(settings);
    EXPECT_EQ(settings.default_model, "gemini-4-neon@antigravity");
    EXPECT_EQ(settings.advisor, "gemini-4-flash@antigravity");
    EXPECT_EQ(settings.rotation, (std::vector<std::string>{"gpt-6-high@openai", "gemini-4-flash@antigravity/b"}));
    // This model had no entry, so the suffix cut from the default model is saved as one. Without
    // that step the user's chosen level would be lost along with the suffix.
    EXPECT_EQ(state::settings_effort_for_model(settings, "gemini-4-neon"), "high");
    EXPECT_EQ(state::settings_effort_for_model(settings, "gemini-4-flash"), "medium");
    // The openai reference keeps its suffix in the rotation, so no level may be recorded for the
    // shortened name either.
    EXPECT_FALSE(state::settings_effort_for_model(settings, "gpt-6"));
}

TEST(RunsetSetupRunEffort, SuffixIsCutOnlyWhereNoRuleKeepsTheName)
{
    // Each level owns the bit of its own number, and EFFORT_SET_KNOWN marks the set as really
    // known. With all six bits set no level needs clamping, so the table tests only where the
    // level comes from.
    const ai::EffortSet full = ai::EFFORT_SET_KNOWN | 0x3f;
    struct Case {
        const char* name;
        std::string model;
        std::string provider;
        std::optional<std::string> option_model;
        std::optional<std::string> option_provider;
        RunEffort expected;
    };
    // The expected triple is the model name to use, the level found in a written name, and the
    // level the run gets. In "swe-2-high@x" the part from @ goes but "-high" stays as part of the
    // name, so the middle field is empty. For "gpt-6-medium@openai" the model name arrives already
    // bare and the level is read from the option, provided the option names the same model:
    // "gpt-5-medium" gives gpt-6 nothing.
    const Case cases[] = {
        {"suffix cut", "gpt-6-low", "openai", std::nullopt, std::nullopt, {"gpt-6", EffortLevel::Low, EffortLevel::Low}},
        {"delegate keeps the name, cut at @", "swe-2-high@x", "windsurf", std::nullopt, std::nullopt,
         {"swe-2-high", std::nullopt, EffortLevel::High}},
        {"qwen keeps the name", "qwen-4-high", "openrouter", std::nullopt, std::nullopt,
         {"qwen-4-high", std::nullopt, EffortLevel::High}},
        {"--provider keeps the name", "gpt-6-low", "openai", std::nullopt, "openai",
         {"gpt-6-low", std::nullopt, EffortLevel::High}},
        {"--provider antigravity still cuts", "gemini-4-low", "antigravity", std::nullopt, "antigravity/w",
         {"gemini-4", EffortLevel::Low, EffortLevel::Low}},
        {"level written on --model", "gpt-6", "openai", "gpt-6-medium@openai", std::nullopt,
         {"gpt-6", EffortLevel::Medium, EffortLevel::Medium}},
        {"--model naming another model gives nothing", "gpt-6", "openai", "gpt-5-medium", std::nullopt,
         {"gpt-6", std::nullopt, EffortLevel::High}},
    };
    for (const Case& c : cases) {
        Invocation invocation;
        invocation.model = c.option_model;
        invocation.provider = c.option_provider;
        EffortInputs inputs;
        inputs.model_name = c.model;
        inputs.target_provider = c.provider;
        inputs.ladder = full;
        // The level used where no written one is found. Two kept names end in "-high" as well, so
        // for them the level alone proves nothing; the empty middle field shows that the suffix
        // was not read.
        inputs.model_default = EffortLevel::High;
        EXPECT_EQ(run_effort_resolve(invocation, inputs), c.expected) << c.name;
    }
}

TEST(RunsetSetupRunEffort, WantedLevelComesFromTheOptionThenTheResumeThenTheComposite)
{
    // Bits 1 and 2, so only low and medium are on offer and anything higher has to come down to
    // Medium.
    const ai::EffortSet low_medium = ai::EFFORT_SET_KNOWN | 0x06;
    EffortInputs inputs;
    // Every source is filled at the start and then taken away one by one, so the order of the
    // steps below matters: each expectation relies on the stronger sources being gone or unusable.
    inputs.model_name = "m-max";
    inputs.target_provider = "openai";
    inputs.ladder = low_medium;
    inputs.handed_over = EffortLevel::Low;
    inputs.composite = EffortLevel::Max;
    Invocation invocation;
    // The handed-over level is Low, so Medium can only be the option's High clamped to the offer.
    invocation.effort = EffortChoice::named("high");
    EXPECT_EQ(run_effort_resolve(invocation, inputs).level, EffortLevel::Medium);
    // The handed-over Low now wins over the composite's Max, which would have been clamped to
    // Medium.
    invocation.effort = EffortChoice::named("turbo"); // a provider's own word is no level
    EXPECT_EQ(run_effort_resolve(invocation, inputs).level, EffortLevel::Low);
    inputs.handed_over.reset();
    EXPECT_EQ(run_effort_resolve(invocation, inputs).level, EffortLevel::Medium);
    inputs.composite.reset();
    // Without a wanted level the suffix level, clamped.
    EXPECT_EQ(run_effort_resolve(invocation, inputs), (RunEffort{"m", EffortLevel::Max, EffortLevel::Medium}));
}

// A model that nothing names a level for starts at the settings' `effort`, else at its own
// default, brought to what it offers.
TEST(RunsetSetupModelDefaultEffort, TheSettingsEffortThenTheModelsOwnDefaultFittedToItsLevels)
{
    const ai::EffortSet up_to_max = ai::EFFORT_SET_KNOWN | 0x3e; // low to max
    // A set with a gap at medium, which makes the fitting visible: a wanted Medium lands on Low,
    // not on High.
    const ai::EffortSet low_high = ai::EFFORT_SET_KNOWN | (1u << uint8_t(EffortLevel::Low)) |
                                   (1u << uint8_t(EffortLevel::High));
    struct Case {
        const char* name;
        std::optional<EffortLevel> setting;
        std::string account;
        std::string model;
        ai::EffortSet ladder;
        EffortLevel expected;
    };
    // A ladder of 0 lacks the known flag, so it means that the levels are unknown, not that there
    // are none. A Max setting for gpt-6 is then held to High, while the ultramarine model keeps
    // its Max default with the same 0. The model rules also see through an alias in "kimi/work"
    // and a prefix in "vendor/ultramarine-1-large".
    const Case cases[] = {
        {"the model's own default", std::nullopt, "openai", "gpt-6", up_to_max, EffortLevel::High},
        {"kimi's pro model starts at max", std::nullopt, "kimi/work", "k3.1-pro", up_to_max, EffortLevel::Max},
        {"ultramarine starts at max", std::nullopt, "openai", "vendor/ultramarine-1-large", 0, EffortLevel::Max},
        {"the settings' effort", EffortLevel::Low, "kimi", "k3.1-pro", up_to_max, EffortLevel::Low},
        {"fitted below", EffortLevel::Medium, "openai", "gpt-6", low_high, EffortLevel::Low},
        {"unknown levels reach high at most", EffortLevel::Max, "openai", "gpt-6", 0, EffortLevel::High},
    };
    for (const Case& c : cases) {
        state::Settings settings;
        settings.effort = c.setting;
        EXPECT_EQ(model_default_effort(settings, c.account, c.model, c.ladder), c.expected) << c.name;
    }
}

TEST(RunsetSetupEffortText, RulesFollowTheOptionTheResumeTheCompositeAndTheSavedEntry)
{
    state::Settings high_saved;
    ASSERT_TRUE(state::settings_set_model_effort(high_saved, "m", "high"));
    state::Settings own_saved;
    // The store accepts a word that is not one of the levels. Such an entry can supply the text
    // but no level, which several rows below depend on.
    ASSERT_TRUE(state::settings_set_model_effort(own_saved, "m", "turbo"));
    const state::Settings none;
    using L = EffortLevel;
    struct Case {
        const char* name;
        EffortChoice choice;
        // Points at one of the three local settings above, which have to outlive the table.
        const state::Settings* settings;
        std::optional<L> handed;
        std::optional<L> composite;
        EffortText expected;
    };
    // A saved "turbo" changes the text only, and the level stays at the Medium passed in. The
    // option "low" against a saved "high" takes neither: the text becomes the word for that
    // Medium. The last flag is true for the composite level too, even with empty settings, and
    // false for a resumed level, so it does not simply mean that an entry was found.
    const Case cases[] = {
        {"default word clears", {EffortChoice::Kind::Default, {}}, &high_saved, L::Low, std::nullopt,
         {L::Off, L::Off, std::nullopt, false}},
        {"word equal to the saved entry", EffortChoice::named("high"), &high_saved, std::nullopt, std::nullopt,
         {L::High, L::High, "high", true}},
        {"word unlike the saved entry changes nothing", EffortChoice::named("low"), &high_saved, std::nullopt,
         std::nullopt, {L::Medium, std::nullopt, "medium", false}},
        {"provider's own word", EffortChoice::named("turbo"), &own_saved, std::nullopt, std::nullopt,
         {L::Medium, std::nullopt, "turbo", true}},
        {"resume level not clamped", {}, &high_saved, L::Max, L::Low, {L::Max, L::Max, "max", false}},
        {"composite level", {}, &none, std::nullopt, L::Low, {L::Low, L::Low, "low", true}},
        {"saved level entry", {}, &high_saved, std::nullopt, std::nullopt, {L::High, L::High, "high", true}},
        {"saved own word keeps the level", {}, &own_saved, std::nullopt, std::nullopt,
         {L::Medium, std::nullopt, "turbo", true}},
        {"nothing applies", {}, &none, std::nullopt, std::nullopt, {L::Medium, std::nullopt, "medium", false}},
    };
    for (const Case& c : cases) {
        Invocation invocation;
        invocation.effort = c.choice;
        // The Medium argument is the level already worked out for the run, and rows with no level
        // of their own fall back to it.
        EXPECT_EQ(run_effort_text(invocation, *c.settings, "m", L::Medium, c.handed, c.composite), c.expected) << c.name;
    }
}

TEST(RunsetSetupAgentConfig, DefaultsSettingsAndReplayReachTheAgent)
{
    Invocation invocation = limits_invocation(InvocationKind::Interactive);
    // A replayed run gets no retries. The second half of the test clears this field and expects 5.
    invocation.replay = "scenario.txt";
    state::Settings settings;
    settings.clear_tools = 50000;
    settings.bash_timeout = 60;
    const RunEffort effort{"gpt-6", std::nullopt, EffortLevel::High};
    RunAgentConfig config = run_agent_config(invocation, settings, effort, ai::EFFORT_SET_KNOWN | 0x0f, -1);
    // Starts from the defaults, so the comparison also fails if run_agent_config sets a field that
    // is not listed here.
    RunAgentConfig expected;
    expected.model = "gpt-6";
    expected.step_limit = -1;
    expected.terminal_session = true;
    expected.effort = EffortLevel::High;
    expected.offered_levels = ai::EFFORT_SET_KNOWN | 0x0f;
    expected.clear_tools_tokens = 50000;
    expected.retries = 0;
    expected.bash_timeout_s = 60;
    EXPECT_EQ(config, expected);

    // The kind is still Interactive; naming an agent is enough to stop the session from counting
    // as a terminal one.
    invocation.agent = "explore";
    invocation.replay.reset();
    config = run_agent_config(invocation, settings, effort, 0, 10);
    EXPECT_FALSE(config.terminal_session);
    EXPECT_EQ(config.retries, 5u);

    agent::AgentState agent;
    // The config says High and the effort text says Low. The agent must end with Low, so the
    // text's level has to be applied over the one in the config.
    agent_apply_run_config(agent, expected, {EffortLevel::Low, EffortLevel::Low, "low", true});
    EXPECT_EQ(agent.model, "gpt-6");
    // The agent's step count is unsigned, so the -1 for no ceiling is turned into the largest
    // value.
    EXPECT_EQ(agent.model_record.steps, UINT32_MAX);
    EXPECT_EQ(agent.model_record.max_retries, 0u);
    EXPECT_EQ(agent.model_record.effort, EffortLevel::Low);
    EXPECT_EQ(agent.effort_slots[0], EffortLevel::Low);
    EXPECT_EQ(agent.effort_text, "low");
    EXPECT_TRUE(agent.effort_from_settings);
    EXPECT_EQ(agent::agent_turn_scratch(agent).assembly.fold_setting, 50000u);
}

} // namespace
