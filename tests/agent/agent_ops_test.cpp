// The agent's own operations between steps: the model switch, queued notes and the text hook,
// the skill set kept current, the line a failed exchange shows, a custom endpoint's narrower
// attachment step, the adoption of a resumed history and leaving goal mode.
#include "accounts/web/url.h"
#include "agent/turn_event.h"
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/exchange_failure.h"
#include "agent/exchange_helpers.h"
#include "agent/request_body.h"
#include "agent/skills_refresh.h"
#include "agent/step_helpers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;

TEST(AgentOpsModelSwitch, AFirstModelMarksNothingAnotherMarksBothAndTheReason)
{
    AgentState agent;
    // The number returned matches the length of the name in bytes: 5 here, 10 for "gpt-5-mini" and
    // 1 for "m" in the next test.
    EXPECT_EQ(agent_set_model(agent, "gpt-5"), 5u);
    EXPECT_EQ(agent.prompt_changed, (std::array<bool, 2>{false, false}));
    EXPECT_TRUE(agent.pending_cache_reasons.empty());

    // Set to a value other than zero so that the reset after the switch can be seen.
    agent.model_state.turns_on_model = 4;
    EXPECT_EQ(agent_set_model(agent, "gpt-5-mini"), 10u);
    EXPECT_EQ(agent.model, "gpt-5-mini");
    // No model was set before the first call, so there was nothing to change from; from the second
    // call on, a different name sets both flags and queues one reason.
    EXPECT_EQ(agent.prompt_changed, (std::array<bool, 2>{true, true}));
    EXPECT_EQ(agent.pending_cache_reasons, std::vector<std::string>{"model changed"});
    EXPECT_EQ(agent.model_state.turns_on_model, 0u) << "the model-bound state is dropped";

    // The next exchange's cache report takes the marks once.
    EXPECT_TRUE(agent_prompt_change_take(agent));
    EXPECT_EQ(agent.prompt_changed, (std::array<bool, 2>{false, false}));
    EXPECT_TRUE(agent.pending_cache_reasons.empty());
    // Taking reads and clears in one step, so a second exchange does not report the same change
    // again.
    EXPECT_FALSE(agent_prompt_change_take(agent));
}

TEST(AgentOpsModelSwitch, TheSameNameKeepsTheCacheButForgetsWhatWasLearned)
{
    AgentState agent;
    // Written straight to the field, so the call below is the first one to go through
    // `agent_set_model` and it meets an equal name.
    agent.model = "m";
    agent.model_state.turns_on_model = 2;
    // This and the following settings start away from their defaults, so that each reset checked
    // below is a real change.
    agent.effort_override = ai::EffortLevel::Max;
    agent.observations.switches.verbosity_off = true;
    agent.observations.switches.config_update_off = true;
    agent.observations.effort_not_listed = true;
    agent.observations.observations.emplace_back();
    agent.model_limits_done = true;

    // An equal name still does work: the turn count and the prompt marks stay, while the effort
    // override, the refused switches, the observations and the finished limits look-up are
    // dropped. Returning early on an equal name would keep old refusals in force.
    EXPECT_EQ(agent_set_model(agent, "m"), 1u);
    EXPECT_EQ(agent.model_state.turns_on_model, 2u);
    EXPECT_EQ(agent.prompt_changed, (std::array<bool, 2>{false, false}));
    EXPECT_TRUE(agent.pending_cache_reasons.empty());
    EXPECT_FALSE(agent.effort_override);
    EXPECT_FALSE(agent.observations.switches.verbosity_off) << "verbosity refused is cleared";
    EXPECT_FALSE(agent.observations.switches.config_update_off) << "effort kept fixed is cleared";
    EXPECT_FALSE(agent.observations.effort_not_listed);
    EXPECT_TRUE(agent.observations.observations.empty());
    EXPECT_FALSE(agent.model_limits_done);
}

TEST(AgentOpsStepHelpers, UserTextJoinsThePersonsLastMessageOrOpensOne)
{
    AgentState agent;
    history_append_user_text(agent, "first");
    ASSERT_EQ(agent.history.size(), 1u);
    history_append_user_text(agent, "second");
    ASSERT_EQ(agent.history.size(), 1u);
    // The text becomes a second block of the same message and is not glued onto the first, so
    // block 0 still holds "first".
    EXPECT_EQ(std::get<ai::TextBlock>(agent.history[0].blocks[1]).text, "second");
    // With an answer as the last entry there is no user message to join, so the next text has to
    // open one.
    agent.history.push_back({Role::Assistant, {ai::TextBlock{"answer"}}});
    history_append_user_text(agent, "third");
    ASSERT_EQ(agent.history.size(), 3u);
    EXPECT_EQ(agent.history[2].role, Role::User);
}

TEST(AgentOpsStepHelpers, BlankNotesAreNotQueuedAndTheHookAnswersWhenInstalled)
{
    AgentState agent;
    agent_queue_note(agent, " \n\t");
    agent_queue_note(agent, "");
    agent_queue_note(agent, "  look at the tests ");
    // White space decides only whether a note is queued. A note that has other text keeps its
    // outer blanks as they were.
    EXPECT_EQ(agent.pending_inserts, std::vector<std::string>{"  look at the tests "});

    // An empty hook means that none is installed, and the text comes back unchanged.
    EXPECT_EQ(agent_text_hook_apply({}, "as is"), "as is");
    // Adds an exclamation mark and fails on empty text, which gives the test one input for each
    // outcome.
    const auto upper = [](std::string_view text) -> std::expected<std::string, std::string> {
        if (text.empty())
            return std::unexpected(std::string("nothing to change"));
        return std::string(text) + "!";
    };
    EXPECT_EQ(agent_text_hook_apply(upper, "go"), "go!");
    // The hook's error reaches the caller as it is; the original text is not used in its place.
    EXPECT_EQ(agent_text_hook_apply(upper, ""), std::unexpected(std::string("nothing to change")));
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary that
// closes at the end of its statement, so the file is complete before a test sets its time by hand.
// The order matters: writing after the time was set would stamp the file anew.
void ops_write(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(AgentOpsSkills, AnUnchangedFolderIsNotReadAgainAChangedSkillIs)
{
    quarnel::test::TempDir tmp;
    const std::filesystem::path root = tmp / "skills";
    ops_write(root / "a/SKILL.md", "---\nname: alpha\ndescription: one\n---\n");
    SkillSet set;
    // The root is entered by hand without having been scanned, which is why the first call below
    // has to collect it.
    set.roots.push_back({root, false, std::nullopt, {}, true});
    EXPECT_TRUE(skills_for_turn(set)) << "a folder never looked at is collected";
    ASSERT_EQ(set.merged.size(), 1u);
    EXPECT_EQ(set.merged[0].description, "one");
    // The answer tells whether the list was rebuilt, so a second call with nothing touched returns
    // false.
    EXPECT_FALSE(skills_for_turn(set));

    // New words under the old times: nothing looks changed, nothing is read.
    const auto file_time = std::filesystem::last_write_time(root / "a/SKILL.md");
    // Both times are read before the rewrite, because writing the file gives it a new one.
    const auto dir_time = std::filesystem::last_write_time(root);
    ops_write(root / "a/SKILL.md", "---\nname: alpha\ndescription: two\n---\n");
    std::filesystem::last_write_time(root / "a/SKILL.md", file_time);
    std::filesystem::last_write_time(root, dir_time);
    EXPECT_FALSE(skills_for_turn(set));
    // The old words prove that the file was not opened again; change is noticed by time and not by
    // content.
    EXPECT_EQ(set.merged[0].description, "one");

    // The skill's own file changed: only it is read again, and the list is rebuilt.
    std::filesystem::last_write_time(root / "a/SKILL.md", file_time + std::chrono::seconds(5));
    // With the folder's time put back, only the file's own time can give the edit away. The step
    // of five seconds is wide enough for file systems that store coarse times.
    std::filesystem::last_write_time(root, dir_time);
    EXPECT_TRUE(skills_for_turn(set));
    EXPECT_EQ(set.merged[0].description, "two");
}

TEST(AgentOpsSkills, AnEditedSkillIsSeenBetweenTurnsThoughItsFolderKeptItsTime)
{
    quarnel::test::TempDir tmp;
    const std::filesystem::path root = tmp / "skills";
    ops_write(root / "a/SKILL.md", "---\nname: alpha\ndescription: one\n---\n");
    AgentState agent;
    // A reference into the agent's scratch data, so the assignment below fills the set that the
    // agent functions look at.
    SkillSet& set = agent_turn_scratch(agent).assembly.skills;
    set = skill_set_build(std::vector<std::filesystem::path>{root}, tmp / "work");
    // The set was just built from these files, so there is nothing to refresh yet.
    EXPECT_FALSE(agent_skills_changed(agent));

    const auto file_time = std::filesystem::last_write_time(root / "a/SKILL.md");
    const auto dir_time = std::filesystem::last_write_time(root);
    ops_write(root / "a/SKILL.md", "---\nname: alpha\ndescription: two\n---\n");
    std::filesystem::last_write_time(root / "a/SKILL.md", file_time + std::chrono::seconds(5));
    // The folder looks untouched, so a check of the root's time alone would miss this edit.
    std::filesystem::last_write_time(root, dir_time);
    EXPECT_TRUE(agent_skills_changed(agent));
    agent_refresh_skills(agent);
    // The refresh has to settle the change as well as read it, or the same edit would be reported
    // between all later turns.
    EXPECT_FALSE(agent_skills_changed(agent));
    ASSERT_EQ(agent_turn_scratch(agent).assembly.skills.merged.size(), 1u);
    EXPECT_EQ(agent_turn_scratch(agent).assembly.skills.merged[0].description, "two");
}

TEST(AgentOpsFailureText, TransportFailuresSayTheProviderIsUnreachable)
{
    struct Case {
        TurnError failure;
        std::string shown;
    };
    // Only the text that starts with "network:" gets the prefix. One that already carries it is
    // not prefixed twice, and messages that name their own cause pass unchanged, in capitals or in
    // Russian too. A coded error puts its code before the text: "overloaded_error" and "busy" give
    // "provider error overloaded_error: busy".
    const std::vector<Case> cases = {
        {TurnError::provider_text("network: Connection refused"),
         "the provider is unreachable: network: Connection refused"},
        {TurnError::provider_text("the provider answered 500: oops"), "the provider answered 500: oops"},
        {TurnError::provider_text("the working directory is gone: /tmp/x"), "the working directory is gone: /tmp/x"},
        {TurnError::provider_text("claude is too old (1.0)"), "claude is too old (1.0)"},
        {TurnError::provider_text("maximum context length is 128000 tokens"),
         "maximum context length is 128000 tokens"},
        {TurnError::provider_text("gpt-5 WENT SILENT TWICE IN A ROW on a request"),
         "gpt-5 WENT SILENT TWICE IN A ROW on a request"},
        {TurnError::provider_text("модель дважды подряд замолчала"), "модель дважды подряд замолчала"},
        {TurnError::provider_text("the provider is unreachable: dns"), "the provider is unreachable: dns"},
        {TurnError::provider_coded("overloaded_error", "busy"), "provider error overloaded_error: busy"},
        {TurnError::refusal("declined"), "declined"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(turn_error_text(c.failure), c.shown) << c.failure.text;
}

// The content is no real picture; the test only asks whether `bytes` still points to something.
ai::ImageBlock ops_image(std::string name)
{
    ai::ImageBlock image;
    image.name = std::move(name);
    image.bytes = std::make_shared<const std::string>("png");
    return image;
}

TEST(AgentOpsFailureText, ACustomEndpointOnlyAnswersForTheNewestMessage)
{
    // Runs one recovery after a 400 answer and returns true when the old picture still has its
    // data.
    const auto run = [](bool custom, std::string model) {
        AgentState agent;
        agent.model = std::move(model);
        agent.custom_endpoint = custom;
        // The picture sits in the oldest message and the newest one has none, so a step limited to
        // the newest message finds nothing to take out.
        agent.history = {
            {Role::User, {ai::TextBlock{"old"}, ops_image("old.png")}},
            {Role::Assistant, {ai::TextBlock{"seen"}}},
            {Role::User, {ai::TextBlock{"go on"}}},
        };
        (void)turn_failure_recover(agent, TurnError::provider_text("the provider answered 400: bad"), 1);
        // The image block itself remains in the history either way; losing the picture means that
        // its `bytes` pointer becomes null.
        return std::get<ai::ImageBlock>(agent.history[0].blocks[1]).bytes != nullptr;
    };
    EXPECT_FALSE(run(false, "gpt-4o")) << "the whole history is in reach";
    EXPECT_TRUE(run(true, "gpt-4o")) << "a custom endpoint: the newest message only";
    EXPECT_FALSE(run(true, "deepseek-chat")) << "a text-only model: the whole history again";
}

TEST(AgentOpsAdopt, TheAddressesThePersonWroteAreSeenAndTheGoalKept)
{
    AgentState agent;
    // Taken before the adoption, so the checks below also show that the addresses went into this
    // shared set and not into a new one.
    const std::shared_ptr<accounts::SeenUrls> seen = agent_turn_scratch(agent).run.services->seen_urls;
    std::vector<ChatMessage> history = {
        {Role::User, {ai::TextBlock{"read https://example.com/a please"}}},
        {Role::Assistant, {ai::TextBlock{"see https://example.com/answer"}}},
        {Role::User, {ai::TextBlock{"<goal>ship it</goal>"}, ai::TextBlock{"<todo>https://example.com/t</todo>"}}},
    };
    // The goal is the text between the tags, both returned and stored in the agent.
    EXPECT_EQ(agent_adopt_history(agent, history), "ship it");
    EXPECT_EQ(agent.goal_text, "ship it");
    // The set is guarded by its mutex, so the lock is held for all three look-ups.
    const std::lock_guard hold(seen->mutex);
    EXPECT_TRUE(seen->urls.contains("https://example.com/a"));
    EXPECT_FALSE(seen->urls.contains("https://example.com/answer")) << "the model's words are not the person's";
    EXPECT_FALSE(seen->urls.contains("https://example.com/t")) << "a todo block is no person text";
}

TEST(AgentOpsGoal, LeavingGoalModeKeepsTheFirstStartMark)
{
    AgentState agent;
    agent.goal_mode = true;
    // Both marks are set, so the test can tell keeping the first from keeping or clearing both.
    agent.goal_start_marks = {3, 7};
    agent.goal_notes = {"n"};
    agent_goal_mode_leave(agent);
    EXPECT_FALSE(agent.goal_mode);
    EXPECT_EQ(agent.goal_start_marks[0], 3u);
    EXPECT_FALSE(agent.goal_start_marks[1]);
    EXPECT_TRUE(agent.goal_notes.empty());
}

// Records the kinds in the order they arrive, and copies two of the payloads so they can be
// compared after the events are gone.
struct AgentopsCacheListener final : TurnListener {
    std::vector<TurnEventKind> kinds;
    std::vector<std::string> items;
    std::optional<std::array<uint64_t, 2>> pending;
    void on_event(const TurnEvent& event) override
    {
        kinds.push_back(event.kind);
        // A payload of another type gives a null pointer here, so events without cleared items
        // leave the earlier list alone.
        if (const auto* cleared = std::get_if<ClearedItemsPayload>(&event.payload))
            items = cleared->items;
        if (const auto* held = std::get_if<PendingCacheReportPayload>(&event.payload))
            pending = held->words;
    }
};

TEST(AgentOpsCacheReport, ClearedItemsAndAHeldReportAreToldOnceBeforeTheStatistics)
{
    using namespace std::chrono_literals;
    RequestAssemblyState state;
    const PromptCacheProfile profile = prompt_cache_profile("anthropic", 0, "m", false);
    // A fixed start time, moved on by 10 and then 20 seconds, keeps the report independent of the
    // real clock and of how long the test runs.
    const auto start = std::chrono::system_clock::time_point(1'700'000'000s);
    (void)exchange_cache_report(state, profile, 0, 0, start);

    // Set only after a first report has been made, so the state already has an earlier exchange to
    // compare with.
    state.history_cleared = true;
    state.cleared_items = {"read a.txt", "bash ls"};
    state.pending_cache_report = std::array<uint64_t, 2>{7, 9};
    AgentopsCacheListener told;
    const CacheReport report = exchange_cache_report(state, profile, 0, 0, start + 10s);
    EXPECT_EQ(report.reason, CacheReason::Clear) << "the history's own clearing counts as cleared";
    EXPECT_EQ(report.marks & CACHE_MARK_CLEARED, CACHE_MARK_CLEARED);
    // Clearing done in the history has its own mark, apart from clearing done by the server; here
    // only the first is set.
    EXPECT_EQ(report.marks & CACHE_MARK_SERVER_CLEARED, 0);
    exchange_cache_events(report, told);
    // The order is part of the check: the reason first, then the cleared items, then the held
    // report, and the statistics last.
    EXPECT_EQ(told.kinds, (std::vector<TurnEventKind>{TurnEventKind::CacheReason, TurnEventKind::ClearedItems,
                                                      TurnEventKind::PendingCacheReport, TurnEventKind::CacheStats}));
    EXPECT_EQ(told.items, (std::vector<std::string>{"read a.txt", "bash ls"}));
    EXPECT_EQ(told.pending, (std::array<uint64_t, 2>{7, 9}));

    // Taken: the next exchange tells only its statistics.
    AgentopsCacheListener next;
    // Building the earlier report moved the items and the held pair out of `state`, so they cannot
    // be told twice.
    exchange_cache_events(exchange_cache_report(state, profile, 0, 0, start + 20s), next);
    EXPECT_EQ(next.kinds, std::vector<TurnEventKind>{TurnEventKind::CacheStats});
    EXPECT_FALSE(state.history_cleared);
    EXPECT_TRUE(state.cleared_items.empty());
}

TEST(AgentOpsContextItems, OwnItemsComeFirstAndWithoutACollectorNothingIsMadeUp)
{
    AgentState agent;
    agent.history = {{Role::User, {ai::TextBlock{"hello"}}}, {Role::Assistant, {ai::TextBlock{"hi there"}}}};
    // The collector is installed without naming an agent, so it is shared by the whole process.
    // Clearing it first keeps this test independent of what ran before.
    context_items_collector_install({});
    const Result<std::vector<CompositionRow>> none = agent_context_items(agent, false);
    // Without a collector the call is an error, although the history alone could fill two rows; a
    // partial list would look complete.
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message().find("not available yet"), std::string::npos);

    context_items_collector_install([](const AgentState&) -> Result<std::vector<CompositionRow>> {
        return std::vector<CompositionRow>{{"system prompt", 1, 400, 0}};
    });
    const Result<std::vector<CompositionRow>> rows = agent_context_items(agent, false);
    // Removed before the assertions, because a failing ASSERT leaves the test at once and the
    // collector would stay installed for the tests after it.
    context_items_collector_install({});
    ASSERT_TRUE(rows);
    // The one row from the collector, then one for the user message and one for the answer.
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].label, "system prompt");
    // One message of five bytes, "hello", with no token estimate.
    EXPECT_EQ((*rows)[1], (CompositionRow{"your messages", 1, 5, 0}));
    EXPECT_EQ((*rows)[2].label, "answers");
}

} // namespace
} // namespace quarnel::agent
