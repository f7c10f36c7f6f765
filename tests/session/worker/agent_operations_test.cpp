// The worker's small agent operations: the model key and the tools list, and the tools-list job
// answering through the worker.
#include "session/worker/agent_operations.h"
#include "state/settings/effort_for_model.h"
#include "session/app_event.h"

#include "agent/agent_session.h"
#include "session/worker/session_worker.h"
#include "session/run/target/model_resolver.h"
#include "agent/model_resolve.h"
#include "state/env_source.h"
#include "agent/compact/history_compact.h"
#include "tools/dispatch/tool_context.h"
#include "turn/extension_host.h"
#include "turn/tool_batch.h"
#include "agent/permissions/session.h"
#include "tests/accounts/capability_resolver_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace quarnel;
using namespace quarnel::session;

// The key is the bare model name while account_text is empty, and model, "@" and account once it
// is set. The mark tests further down rely on this joined form, so "m1" and "m1@openai" count as
// two different keys.
TEST(AgentOperations, TheModelKeyJoinsTheAccountWhenThereIsOne)
{
    agent::AgentState agent;
    agent.model = "m1";
    EXPECT_EQ(agent_model_key(agent), "m1");
    agent.account_text = "openai/work";
    EXPECT_EQ(agent_model_key(agent), "m1@openai/work");
}

// Checks the same list twice: first straight from the agent state, then as the event the worker
// sends back for a ToolsList job. Both must match one expected vector, so the order is part of the
// contract.
TEST(AgentOperations, TheToolsListIsTheOfferedToolsThenTheOthersInOrder)
{
    auto [channel, sender] = app_event_channel();
    WorkerStart start{.app = sender};
    // The scratch is a reference into start.agent, so it has to be filled before start is moved
    // into the worker below.
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(start.agent);
    // Each tool row has a name, a description and a third text, here "{}". Only the first two
    // reach the pairs, which is why the expected list drops the third.
    scratch.assembly.tools.offered_tools = {{"read", "Read a file.", "{}"}, {"bash", "Run.", "{}"}};
    scratch.assembly.extra_tools = {{"mcp_call", "Call an MCP tool.", "{}"}};
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"read", "Read a file."}, {"bash", "Run."}, {"mcp_call", "Call an MCP tool."}};
    // The direct call has to come before the start, because start is moved from on the next
    // statement.
    EXPECT_EQ(agent_tool_pairs(start.agent), expected);

    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    worker->post(SessionJob::of(SessionJobKind::ToolsList));
    // The job is answered on the channel, not by a return value, so the test waits with a
    // deadline. A lost answer then fails after five seconds instead of hanging the run.
    std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(event);
    // The kind is asserted, not merely expected, because std::get on the next line throws when the
    // event holds another alternative.
    ASSERT_EQ(app_event_kind(*event), AppEventKind::PairListLoaded);
    EXPECT_EQ(std::get<AppEventPairListLoaded>(*event).pairs, expected);
    EXPECT_TRUE(worker->stop(std::chrono::seconds(5)));
}

// Each setter removes the marks that match both the current model's joined key and its own mark
// kind. Marks for another model, of the other kind, or under the bare model name have to survive.
TEST(AgentOperations, EffortAndTierChoicesDropOnlyTheirOwnMarksOfTheCurrentModel)
{
    agent::AgentState agent;
    agent.model = "m1";
    agent.account_text = "openai";
    // The four marks differ from the target by one thing at a time: marks[0] is the effort mark of
    // "m1@openai", marks[1] has another model, marks[2] another kind, and marks[3] lacks the
    // account.
    const std::vector<agent::ModelMark> marks = {{"m1@openai", agent::MODEL_MARK_EFFORT}, {"m2@openai", agent::MODEL_MARK_EFFORT},
                                                 {"m1@openai", agent::MODEL_MARK_SPEED_TIER}, {"m1", agent::MODEL_MARK_EFFORT}};
    agent.model_marks = marks;
    // The number lands in the model record's output_limit. Of the marks only marks[0] goes;
    // marks[3] stays because "m1" is not the key "m1@openai".
    agent_set_model_effort(agent, 7);
    EXPECT_EQ(agent.model_record.output_limit, 7u);
    EXPECT_EQ(agent.model_marks, (std::vector<agent::ModelMark>{marks[1], marks[2], marks[3]}));

    // Set to true by hand so that the check below can see the tier setter clear it.
    agent.catalog_values_resolved = true;
    agent_set_speed_tier(agent, "priority");
    EXPECT_EQ(agent.requested_service_tier, "priority");
    EXPECT_TRUE(agent.tier_chosen_by_person);
    EXPECT_FALSE(agent.catalog_values_resolved) << "the next request resolves its settings again";
    // The tier change starts from the three marks the effort change left and takes marks[2], the
    // speed tier mark of the current key.
    EXPECT_EQ(agent.model_marks, (std::vector<agent::ModelMark>{marks[1], marks[3]}));
}

// The lookup takes a model key, cuts the account off and searches two lists: levels first, then
// free words. It returns nullopt when neither list has a usable entry for the model.
TEST(AgentOperations, TheEffortConfiguredForAModelPrefersALevel)
{
    state::Settings settings;
    settings.model_efforts = {{"m1", ai::EffortLevel::High}};
    // The model "m2" is listed twice on purpose: "medium" is also the name of a level and is
    // passed over, so the search has to go on to "thorough" and not stop at the first match.
    settings.model_effort_words = {{"m1", "deep"}, {"m2", "medium"}, {"m2", "thorough"}, {"m3", "turbo"}};
    EXPECT_EQ(state::settings_effort_for_model(settings, "m1@openai"), "high") << "a level wins over any free text";
    EXPECT_EQ(state::settings_effort_for_model(settings, "m2"), "thorough") << "a free text equal to a level word is skipped";
    // Cutting "m3@a@b" at the last "@" leaves "m3@a", which has no entry. Cutting at the first "@"
    // would give "m3" and wrongly find "turbo".
    EXPECT_EQ(state::settings_effort_for_model(settings, "m3@a@b"), std::nullopt) << "the model is the part before the last @";
    EXPECT_EQ(state::settings_effort_for_model(settings, "m9"), std::nullopt);
}

TEST(AgentOperations, AFreshStartLearnsThePersonsAddressesAndEmptiesTheTodoList)
{
    agent::AgentState agent;
    agent::LoopRunState& run = agent::agent_turn_scratch(agent).run;
    // Two steps and 40 ms are put in beforehand, so the test can tell what is emptied from what is
    // kept.
    run.services->todo->steps.resize(2);
    run.services->todo->pending_ms = 40;
    // Three sources of addresses are offered: a person's text, the assistant's text and a tool
    // result. The tool result travels in a message with the User role, so the role alone does not
    // decide; the block must also be text.
    const std::vector<ai::ChatMessage> history = {
        {ai::Role::User, {ai::TextBlock{"read https://Example.com/spec please"}, ai::TextBlock{"<todo>\n- x\n</todo>"}}},
        {ai::Role::Assistant, {ai::TextBlock{"see https://model.example/no"}}},
        {ai::Role::User, {ai::ToolResultBlock{"c", "https://tool.example/no", false}}},
    };
    session_fresh_start(agent, history);
    // Only the person's address is kept, and its host is stored in lower case: "Example.com"
    // becomes "example.com". A lookup against this set has to use the same form.
    EXPECT_EQ(run.services->seen_urls->urls, (std::set<std::string, std::less<>>{"https://example.com/spec"}));
    EXPECT_TRUE(run.services->todo->steps.empty());
    EXPECT_EQ(run.services->todo->pending_ms, 40u) << "the totals stay";
    // Both counters go from 0 to 1 together, marking the emptied list as a new one that began with
    // this fresh start.
    EXPECT_EQ(run.services->todo->epoch, 1u);
    EXPECT_EQ(run.services->todo->fresh_epoch, 1u);
}

// The first half sends hook changes and other quiet jobs through a running worker; the second half
// sets, calls and clears a hook directly on an agent state, where the stored record can be
// inspected.
TEST(AgentOperations, TheHookRecordIsReplacedAndCalledThroughTheWorker)
{
    auto [channel, sender] = app_event_channel();
    WorkerStart start{.app = sender};
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    // The job's payload is an optional text: a value carries hook text, and the empty optional
    // that follows is the form without one. Both must be served silently.
    worker->post(SessionJob{SessionJobKind::AgentHook, std::optional<std::string>("rules = 1")});
    worker->post(SessionJob{SessionJobKind::AgentHook, std::optional<std::string>()});
    worker->post(SessionJob::values(SessionJobKind::EffortValue, 3));
    worker->post(SessionJob::text(SessionJobKind::SpeedTier, "flex"));
    // This job is the marker. The test relies on jobs being served in the order they were posted,
    // so its notice can come first only if the others said nothing.
    worker->post(SessionJob::of(SessionJobKind::SystemPromptNotice));
    // The first word back is the last job's: the ones before it were served without a notice.
    std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(event);
    ASSERT_EQ(app_event_kind(*event), AppEventKind::Notice);
    EXPECT_TRUE(std::get<AppEventNotice>(*event).text.starts_with("system prompt")) << std::get<AppEventNotice>(*event).text;
    EXPECT_TRUE(worker->stop(std::chrono::seconds(5)));

    agent::AgentState agent;
    bool called = false;
    // The callback holds a reference to the local flag, so it may run only while this test's scope
    // is alive; the hook is cleared again before the end.
    agent_set_hook(agent, agent::AgentHookRecord{"text", [&] { called = true; }});
    ASSERT_TRUE(agent.hook_record);
    agent.hook_record->callback();
    EXPECT_TRUE(called);
    // Passing nullopt removes the whole record, not just its text, so hook_record itself tests
    // false afterwards.
    agent_set_hook(agent, std::nullopt);
    EXPECT_FALSE(agent.hook_record);
}

// The change names the model it was made for, then an effort level, a context window and a new
// model name, the last two optional. It is applied only if the named model is the agent's current
// one.
TEST(AgentOperations, AModelSettingsChangeAppliesToTheCurrentModelOnly)
{
    agent::AgentState agent;
    agent.model = "m1";
    agent.effort_text = "high";
    // A change made for a model the session has left changes nothing.
    agent_apply_model_settings(agent, {"m0", 1, 1000, "m2"});
    // The rejected change carried an effort, a window and a new name, so all three are checked: a
    // stale change must not be applied in part.
    EXPECT_EQ(agent.model, "m1");
    EXPECT_EQ(agent.effort_text, "high");
    EXPECT_FALSE(agent.model_state.context_window);

    // With this flag set the level goes into effort_slots[1] and slot 0 stays empty. Without it,
    // as in the settings level test below, slot 0 is the one written.
    agent.second_effort_slot = true;
    agent_apply_model_settings(agent, {"m1", 1, 200000, std::nullopt});
    EXPECT_EQ(agent.effort_text, "low");
    EXPECT_EQ(agent.effort_slots[1], ai::EffortLevel::Low);
    EXPECT_FALSE(agent.effort_slots[0]);
    // The level is stored in several forms that must agree: the text, the active slot and the
    // request's own effort.
    EXPECT_EQ(agent.request.effort, ai::EffortLevel::Low);
    EXPECT_EQ(agent.model_state.context_window, 200000u);

    // Level 6 leaves the effort; a new name switches the model.
    agent_apply_model_settings(agent, {"m1", 6, std::nullopt, "m1-fast"});
    EXPECT_EQ(agent.effort_text, "low");
    EXPECT_EQ(agent.model, "m1-fast");
}

// The last field of the change asks for the limits to be read again. It bypasses the check on the
// model name, while the model itself still stays as it was.
TEST(AgentOperations, ALimitsChangeHasTheLimitsReadAgainWhateverTheModel)
{
    agent::AgentState agent;
    agent.model = "m1";
    // Starts as done, so that a reset to false can be seen; false is what makes the limits be read
    // again.
    agent.model_limits_done = true;
    // A change for another model leaves the limits as they were read.
    agent_apply_model_settings(agent, {"m0", 6, std::nullopt, std::nullopt});
    EXPECT_TRUE(agent.model_limits_done);
    // The Codex home changed: whichever model the session is on, the next turn reads them again.
    agent_apply_model_settings(agent, {"m0", 6, std::nullopt, std::nullopt, true});
    EXPECT_FALSE(agent.model_limits_done);
    EXPECT_EQ(agent.model, "m1");
}

} // namespace

namespace {

// The last argument tells a plain level from one set for the model in the settings. Both change
// the effort; only the second raises effort_from_settings and removes the current model's marks of
// kind 0.
TEST(AgentOperations, ASettingsLevelBecomesTheEffortAndThePerModelOneDropsItsPendingMarks)
{
    agent::AgentState agent;
    agent.model = "m1";
    agent.account_text = "openai";
    // The first two marks name the current model with and without its account, the third another
    // model, and the fourth the current model with another mark kind.
    const std::vector<agent::ModelMark> marks = {{"m1@openai", 0}, {"m1", 0}, {"m2@openai", 0},
                                                 {"m1@openai", agent::MODEL_MARK_EFFORT}};
    agent.model_marks = marks;
    // Starts as true, so the plain level below has to clear it actively.
    agent.effort_from_settings = true;
    agent_set_effort_level(agent, uint64_t(ai::EffortLevel::Low), false);
    EXPECT_EQ(agent.effort_slots[0], ai::EffortLevel::Low);
    EXPECT_EQ(agent.model_record.effort, ai::EffortLevel::Low);
    EXPECT_EQ(agent.effort_text, "low");
    EXPECT_FALSE(agent.effort_from_settings);
    EXPECT_EQ(agent.model_marks, marks) << "a plain level leaves the pending changes";

    agent_set_effort_level(agent, uint64_t(ai::EffortLevel::Xhigh), true);
    EXPECT_EQ(agent.effort_text, "xhigh");
    EXPECT_TRUE(agent.effort_from_settings);
    // Here both "m1@openai" and "m1" go, unlike the effort and tier choices above, which match the
    // joined key alone. The other model's mark and the effort mark remain.
    EXPECT_EQ(agent.model_marks, (std::vector<agent::ModelMark>{marks[2], marks[3]}));

    // 6 is the settings' "none": the effort is off.
    agent_set_effort_level(agent, 6, false);
    EXPECT_EQ(agent.effort_text, "off");
    EXPECT_EQ(agent.effort_slots[0], ai::EffortLevel::Off);
}

// Follows three settings from their raw numbers to the fields that the run reads: the code check,
// the raising of effort after a stall, and the milestone notes. It then covers the reload of the
// permission rules.
TEST(AgentOperations, TheSettingsFlagsReachTheRunAndThePermissionState)
{
    agent::AgentState agent;
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    // The last row shows that an unset key behaves like the feature being on: the check is not off
    // and raising is allowed. Only an explicit Off changes either flag.
    const struct {
        state::VerifyEdits verify;
        state::SettingToggle adaptive;
        bool check_off;
        bool raise;
    } cases[] = {
        {state::VerifyEdits::Off, state::SettingToggle::Off, true, false},
        {state::VerifyEdits::Nudge, state::SettingToggle::On, false, true},
        {state::VerifyEdits::Unset, state::SettingToggle::Unset, false, true},
    };
    for (const auto& row : cases) {
        // The enums are passed as plain numbers, the same form in which a worker job carries its
        // values.
        agent_set_verification(agent, uint64_t(row.verify), uint64_t(row.adaptive));
        EXPECT_EQ(scratch.run.code_check_off, row.check_off) << int(row.verify);
        EXPECT_EQ(scratch.stall_effort.raise_allowed, row.raise) << int(row.adaptive);
    }
    agent_set_notes_flag(agent, true);
    EXPECT_TRUE(scratch.run.milestone_notes);
    agent_set_notes_flag(agent, false);
    EXPECT_FALSE(scratch.run.milestone_notes);

    agent_permission_rules_changed(agent); // no permission state: nothing to mark
    // With a permission state in place the call loads the rules itself, so the request flag is
    // already down and the rules are present when it returns.
    agent.permit = std::make_unique<agent::PermitSession>();
    agent_permission_rules_changed(agent);
    // Read at once: nothing is left for the next decision to do.
    EXPECT_FALSE(agent.permit->reload_requested);
    EXPECT_TRUE(agent.permit->rules.has_value());
}

// A turn's settings change the verification pair and the fold point of a session whose limits
// were read, keeping the window it knows; a hook of another kind keeps its point.
TEST(AgentOperations, ATurnsSettingsMoveTheFoldPointAtOnce)
{
    agent::AgentState agent;
    agent.account_text = "xai";
    agent.model = "grok-5";
    state::Settings settings;
    agent.model_limits = model_resolver_limits_hook(
        std::shared_ptr<const ModelResolver>(model_resolver_new(settings, state::InjectedEnv())));
    agent::agent_context_gate_load(agent);
    // The threshold packs two numbers: the percent in the low 8 bits and a token ceiling above
    // them. Here 80 and 250000 give 64000080. It is asserted because every later step compares
    // against this starting point.
    ASSERT_EQ(agent.session_fold_threshold, 80u | (uint64_t{250000} << 8));
    // A window no resolver default would be mistaken for, set by hand so that the test can prove
    // the settings change does not reset it.
    agent.context_gate.window = 123456;
    agent.context_gate.window_known = true;

    // The fields are the fold percent, the token ceiling, the verification setting and the
    // adaptive effort setting. The first two become 50 | (100000 << 8) at once, with no second
    // load of the limits.
    agent_take_turn_settings(agent, {50, 100000, uint8_t(state::VerifyEdits::Off), uint8_t(state::SettingToggle::Off)});
    EXPECT_EQ(agent.session_fold_threshold, 50u | (uint64_t{100000} << 8));
    // The gate holds its own copy of the threshold, and both copies must move together.
    EXPECT_EQ(agent.context_gate.threshold, agent.session_fold_threshold);
    EXPECT_EQ(agent.context_gate.window, 123456u) << "the known window stays";
    EXPECT_TRUE(agent::agent_turn_scratch(agent).run.code_check_off);
    EXPECT_FALSE(agent::agent_turn_scratch(agent).stall_effort.raise_allowed);

    // Off folds only at the ceiling; the built-in values come back when the keys are unset.
    agent_take_turn_settings(agent, {0, std::nullopt, 2, 2});
    // Percent 0 leaves the low 8 bits clear, and the missing ceiling falls back to 250000, so only
    // the ceiling part of the number remains.
    EXPECT_EQ(agent.session_fold_threshold, uint64_t{250000} << 8);
    agent_take_turn_settings(agent, {});
    EXPECT_EQ(agent.session_fold_threshold, 80u | (uint64_t{250000} << 8));
    EXPECT_FALSE(agent::agent_turn_scratch(agent).run.code_check_off);
    EXPECT_TRUE(agent::agent_turn_scratch(agent).stall_effort.raise_allowed);

    // Limits not read yet are read with the new point.
    agent::AgentState fresh;
    // This agent gets a hook of its own and no gate load, so its limits are still unread when the
    // settings arrive.
    fresh.model_limits = model_resolver_limits_hook(
        std::shared_ptr<const ModelResolver>(model_resolver_new(settings, state::InjectedEnv())));
    agent_take_turn_settings(fresh, {60, std::nullopt, 2, 2});
    // Taking the settings must not mark the limits as read. The new point waits in the hook until
    // the gate load below picks it up, giving 60 with the built-in ceiling.
    EXPECT_FALSE(fresh.model_limits_done);
    agent::agent_context_gate_load(fresh);
    EXPECT_EQ(fresh.session_fold_threshold, 60u | (uint64_t{250000} << 8));

    agent::AgentState other;
    // A plain lambda has the hook's signature but was not made by the resolver, so the refold has
    // nothing to change and reports false.
    other.model_limits = [](std::string_view, std::string_view) { return agent::ContextWindowResult{}; };
    EXPECT_FALSE(model_limits_hook_refold(other.model_limits, 50, std::nullopt));
}

// A host that keeps the byte limit it was given.
class LimitKeepingHost final : public turn::ExtensionHost {
public:
    // The tool methods are empty stubs that satisfy the interface; only the byte limit matters to
    // the test.
    std::vector<ai::OfferedToolRow> tool_rows() override { return {}; }
    std::vector<std::optional<Answer>> run_batch(std::span<const std::string>,
                                                 std::span<const std::pair<std::string, std::string>>,
                                                 const std::function<bool(size_t)>&,
                                                 const std::function<void(size_t, std::string_view)>&) override
    {
        return {};
    }
    void set_byte_limit(uint64_t limit) override { byte_limit = limit; }
    // Optional, so that a limit never given can be told from a limit of 0.
    std::optional<uint64_t> byte_limit;
};

// A turn's settings reach what the session's tools, the person's `!` commands, the MCP servers,
// the fold and the fallback read, between turns and without a restart; the unset keys give the
// built-in values back.
TEST(AgentOperations, ATurnsSettingsReachTheToolsTheShellAndTheFallbackChain)
{
    auto [channel, sender] = app_event_channel();
    agent::AgentState agent;
    turn::ToolBatchSetup setup;
    setup.tools = tools::tool_context_new();
    // A second owner of the tool context is kept here because setup is moved into the runner on
    // the next line; the checks below read the context through it.
    const std::shared_ptr<tools::ToolContext> context = setup.tools;
    agent::agent_tool_runner_install(agent, turn::tool_batch_runner_make(std::move(setup)));
    SessionWorkerState worker{sender};
    worker.services = std::make_unique<WorkerTurnServices>(agent, sender);
    // The test keeps its own typed pointer, since byte_limit is not part of the ExtensionHost
    // interface through which the worker sees the host.
    auto host = std::make_shared<LimitKeepingHost>();
    worker.extension_host = host;

    turn::TurnSettingsIntake intake;
    // Each value differs from the built-in one, so a field that was not passed on shows up as a
    // failure.
    intake.clear_tools = 90'000;
    intake.compact_keep = 35;
    intake.bash_timeout_s = 2;
    intake.tool_output_bytes = 1024;
    intake.inject_tokens = 4000;
    intake.fallback_chain = {"m2@openai", "m3@xai"};
    worker_take_turn_settings(worker, agent, intake);
    EXPECT_EQ(agent::agent_turn_scratch(agent).assembly.fold_setting, 90'000u);
    // One output size goes to three places: the tools' context, the shell for the person's
    // commands and the extension host. The three have to stay in step.
    EXPECT_EQ(context->output_budget, 1024u);
    // The setting is in seconds, the tools' ceiling in milliseconds and the shell's limit in
    // seconds, so 2 arrives as 2000 here and as 2 below.
    EXPECT_EQ(context->command_ceiling_ms, 2000u);
    EXPECT_EQ(context->inject_token_limit, 4000u);
    EXPECT_EQ(worker.services->compaction_session().keep_percent, 35u);
    EXPECT_EQ(worker.shell.output_budget, 1024u);
    EXPECT_EQ(worker.shell.time_limit_secs, 2u);
    EXPECT_EQ(host->byte_limit, std::optional<uint64_t>(1024));
    // The chain and the fallback_configured flag describe one state: a chain that is set raises
    // the flag, and an empty one lowers it.
    EXPECT_EQ(worker.shared.switching.chain, intake.fallback_chain);
    EXPECT_TRUE(worker.settings.fallback_configured);

    // "no limit" for a command is no ceiling; a budget of 0 leaves the MCP servers their own.
    intake.bash_timeout_s = 0;
    intake.tool_output_bytes = 0;
    worker_take_turn_settings(worker, agent, intake);
    EXPECT_EQ(context->command_ceiling_ms, 0u);
    // The limit is still the 1024 from the first call; the zero was not handed on as a limit of 0
    // bytes.
    EXPECT_EQ(host->byte_limit, std::optional<uint64_t>(1024));

    // An intake with nothing set has to undo the earlier values, not keep them, so each field is
    // checked against its built-in value again.
    worker_take_turn_settings(worker, agent, {});
    EXPECT_EQ(agent::agent_turn_scratch(agent).assembly.fold_setting, 120'000u);
    EXPECT_EQ(context->output_budget, tools::TOOL_CONTEXT_OUTPUT_BUDGET);
    EXPECT_EQ(context->command_ceiling_ms, tools::TOOL_CONTEXT_BASH_TIMEOUT_S * 1000);
    EXPECT_EQ(context->inject_token_limit, 0u) << "unset: the tool's own ceiling";
    EXPECT_EQ(worker.services->compaction_session().keep_percent, agent::COMPACT_KEEP_PERCENT_DEFAULT);
    EXPECT_TRUE(worker.shared.switching.chain.empty()) << "fallback off: no chain";
    EXPECT_FALSE(worker.settings.fallback_configured);

    // A session without a batch runner takes the rest.
    agent::AgentState bare;
    // This is the agent's own part of the intake, called without a worker. No batch runner is
    // installed, so there is no tool context to update, yet the clearing point of 90000 must still
    // arrive.
    agent_take_turn_settings(bare, intake);
    EXPECT_EQ(agent::agent_turn_scratch(bare).assembly.fold_setting, 90'000u);
}

// What the settings writer posts after a change is served by the worker without a word: the
// first notice back is the last job's own.
TEST(AgentOperations, TheSettingsJobsAreServedWithoutANotice)
{
    // Posts one job of each kind listed here. An unexpected notice from any of them would come out
    // of the channel first and fail the text check at the end.
    auto [channel, sender] = app_event_channel();
    WorkerStart start{.app = sender};
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    worker->post(SessionJob::values(SessionJobKind::EffortLevelSet, uint64_t(ai::EffortLevel::High)));
    // The per-model level is posted right after the plain one, so the worker handles both paths in
    // a row on the same agent.
    worker->post(SessionJob::values(SessionJobKind::EffortLevelPerModel, uint64_t(ai::EffortLevel::Max)));
    worker->post(SessionJob::values(SessionJobKind::EffortValue, 4096));
    worker->post(SessionJob{SessionJobKind::AgentHook, std::optional<std::string>("summary")});
    worker->post(SessionJob::of(SessionJobKind::PermissionFlag));
    worker->post(SessionJob::values(SessionJobKind::SettingsFlag, 1));
    // SettingsFlags carries two numbers in one job, while SettingsFlag above carries one.
    worker->post(SessionJob::values(SessionJobKind::SettingsFlags, 1, 0));
    worker->post(SessionJob::of(SessionJobKind::SystemPromptNotice));
    std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(event);
    ASSERT_EQ(app_event_kind(*event), AppEventKind::Notice);
    EXPECT_TRUE(std::get<AppEventNotice>(*event).text.starts_with("system prompt")) << std::get<AppEventNotice>(*event).text;
    EXPECT_TRUE(worker->stop(std::chrono::seconds(5)));
}

} // namespace

// The session's ladder keeps off and only the levels the capability store lists for the model, once
// its refusals are taken out; a record that says nothing of effort words leaves the ladder as it is.
TEST(AgentOperations, TheSessionsLadderIsNarrowedToTheLevelsTheCapabilityStoreLists)
{
    namespace rt = accounts::resolver_test;
    using rt::ControlState;
    // The starting ladder: the marker that the set is known plus six bits, one for each level.
    // Cases that must not narrow the ladder expect exactly this value back.
    const ai::EffortSet all = ai::EFFORT_SET_KNOWN | 0x3F;
    // Builds an expected set by setting one bit per level on top of the known marker. Without the
    // marker the result would differ from a narrowed ladder even with the right levels.
    const auto levels = [](std::initializer_list<ai::EffortLevel> list) {
        ai::EffortSet set = ai::EFFORT_SET_KNOWN;
        for (const ai::EffortLevel level : list)
            set |= ai::EffortSet(1u << unsigned(level));
        return set;
    };
    using L = ai::EffortLevel;
    struct Case {
        const char* what;
        // An absent value means no record is bound at all, while a default-made control means a
        // record that does not say. Both leave the ladder whole, but by different routes.
        std::optional<ai::capability::Control<ai::capability::EffortOptions>> efforts; // none: no record
        std::vector<std::string> refused;
        ai::EffortSet expected;
    };
    // Off is expected in each narrowed result, even where the words do not list "none". With "low"
    // and "high" both refused, off alone remains; the ladder does not fall back to the full set.
    const Case cases[] = {
        {"no record", std::nullopt, {}, all},
        {"listed words", rt::efforts(ControlState::Controllable, {"none", "low", "medium", "high"}), {},
         levels({L::Off, L::Low, L::Medium, L::High})},
        {"a refused word goes", rt::efforts(ControlState::Controllable, {"low", "high", "xhigh"}), {"high"},
         levels({L::Off, L::Low, L::Xhigh})},
        {"every word refused", rt::efforts(ControlState::Controllable, {"low", "high"}), {"low", "high"},
         levels({L::Off})},
        {"a fixed word", rt::efforts(ControlState::Fixed, {"max"}), {}, levels({L::Off, L::Max})},
        {"no effort control", rt::efforts(ControlState::Unsupported, {}), {}, all},
        {"efforts not known", ai::capability::Control<ai::capability::EffortOptions>{}, {}, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        agent::AgentState agent;
        agent.model = "claude-x";
        agent.model_record.effort_set = all;
        // Without efforts nothing is bound to the agent, which is the "no record" case.
        if (c.efforts) {
            ai::capability::NativeFacts facts;
            facts.efforts = *c.efforts;
            facts.off_value = rt::off(ai::capability::OffValue::State::Omit);
            std::vector<ai::capability::CapabilityObservation> observations;
            // Each refusal is a separate observation beside the native facts, so the listed words
            // stay intact and the narrowing has to combine the two.
            for (const std::string& word : c.refused)
                observations.push_back(rt::refused_effort(word));
            agent::ConnectionCapabilities bound;
            bound.scope = rt::resolve_scope();
            bound.set.record = rt::record_of({{rt::native_source(), 1, facts}}, observations);
            // The ladder is computed from the capabilities bound here, together with effort_set in
            // the model record set above.
            agent.observations.bound = bound;
        }
        EXPECT_EQ(session_effort_levels(agent, nullptr), c.expected);
    }
}
