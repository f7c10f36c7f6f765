// The prompt-producing commands: their usage lines and refusals, the framed instruction before
// the person's words, the templates that stand in for the built-in instruction, and the design
// file's name.
#include <gtest/gtest.h>

#include "agent/boost_prompts.h"
#include "agent/harness_notes.h"
#include "render/transcript_log.h"
#include "state/lang/lang.h"

#include <fstream>

#include "keys/commands/goal_slot.h"
#include "keys/commands/prompt_commands.h"
#include "keys/slash_dispatch.h"
#include "tests/support/temp_dir.h"
#include "app/slash_state.h"
#include "app/running_keys_state.h"

namespace quarnel::keys {
namespace {

// Runs the prompt commands through slash_dispatch on a bare AppState and inspects what they would
// hand to a turn, without starting one. An accepted command returns OUTCOME_START_TURN with a job
// that keeps the person's message, the echoed line and the harness preface apart, while a refusal
// redraws and leaves a notice at the end of the transcript. What a command answers depends on
// state the tests set beforehand: a queued message or active goal, the output log that a bare
// /boost looks to for a reply, and the template paths. /prove differs in that it sets up a goal
// instead of returning a turn.
struct PromptCommands : ::testing::Test {
    app::AppState state;
    KeyOutcome run(std::string_view text) { return slash_dispatch(state, text).value_or(outcome(OUTCOME_NOTHING)); }
    std::string last_notice() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
    void goal(agent::GoalStatus::Kind kind)
    {
        // Only the kind is set and the rest of the view keeps its defaults, which is enough for
        // the refusals that depend on whether a goal is running.
        agent::GoalView view;
        view.status.kind = kind;
        state.goal_state.active = view;
    }
};

TEST_F(PromptCommands, PovFramesThePromptForTheModelAlone)
{
    state.attachments = {"shot.png"};
    const KeyOutcome out = run("/pov make the cache faster");
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    ASSERT_TRUE(out.job.has_value());
    EXPECT_EQ(out.job->message, "make the cache faster");
    // The escaped bytes are the UTF-8 form of the › mark. The echo repeats the command as typed,
    // while the message above drops `/pov`.
    EXPECT_EQ(out.job->echo, "\xE2\x80\xBA /pov make the cache faster");
    EXPECT_EQ(out.job->attachments, std::vector<std::string>{"shot.png"});
    EXPECT_TRUE(out.job->preface.starts_with("[quarnel pov]\nThe person wants to see how you understood their prompt"));
    EXPECT_TRUE(out.job->preface.ends_with("\n[The harness wrote this for the person's /pov; the person did not type "
                                           "it. Their own words follow: the prompt to restate.]"));
    // With both ends checked, the total length pins the middle: the built-in instruction must be
    // 461 bytes long. A change to its wording that alters the length needs this number changed
    // too.
    EXPECT_EQ(out.job->preface.size(), std::string_view("[quarnel pov]\n").size() + 461 +
                                           std::string_view("\n[The harness wrote this for the person's /pov; the "
                                                            "person did not type it. Their own words follow: the "
                                                            "prompt to restate.]")
                                               .size());
}

TEST_F(PromptCommands, UsageLinesComeBeforeRefusalsAndRefusalsLeaveTheQueue)
{
    // With a turn marked as running, a bare /pov still gets its usage line, so the missing prompt
    // is checked before the busy state.
    state.turn_running = 1;
    run("/pov");
    EXPECT_NE(last_notice().find("pov: `/pov PROMPT` \xE2\x80\x94 how the model understood the prompt"),
              std::string::npos)
        << "the usage even while a turn runs";
    const struct {
        std::string_view text;
        std::string_view answer;
    } busy[] = {
        {"/pov x", "pov: it starts between turns, with no goal running"},
        {"/design x", "design: it starts between turns \xE2\x80\x94 when this one ends, or after Esc"},
        {"/thorough", "thorough: it starts between turns, with no goal running"},
        {"/boost x", "boost: it starts between turns"},
        {"/deep x", "deep: it starts between turns"},
    };
    // No turn is running from here on; the one queued message is enough to make each of these
    // commands refuse.
    state.turn_running = 0;
    state.queued_messages.push_back({"waiting", {}, std::nullopt});
    for (const auto& row : busy) {
        EXPECT_EQ(run(row.text).variant, OUTCOME_REDRAW) << row.text;
        EXPECT_NE(last_notice().find(row.answer), std::string::npos) << row.text << ": " << last_notice();
    }
    EXPECT_EQ(state.queued_messages.size(), 1u) << "nothing is queued by a refusal";

    // The queue is emptied so that the running goal is the only thing left to cause a refusal.
    state.queued_messages.clear();
    goal(agent::GoalStatus::Kind::Running);
    run("/design x");
    EXPECT_NE(last_notice().find("design: a goal is running \xE2\x80\x94 `/goal pause` first"), std::string::npos);
    run("/boost x");
    EXPECT_NE(last_notice().find("boost: a goal is running"), std::string::npos);
    goal(agent::GoalStatus::Kind::Paused);
    EXPECT_EQ(run("/pov x").variant, OUTCOME_START_TURN) << "a paused goal does not refuse";
}

TEST_F(PromptCommands, ThoroughAndBoostDefaults)
{
    // Without words of its own, /thorough supplies a default message about the active task, and
    // the echo shows just the bare command.
    KeyOutcome out = run("/thorough");
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    EXPECT_EQ(out.job->echo, "\xE2\x80\xBA /thorough");
    EXPECT_TRUE(out.job->message.starts_with("Carry on with the active task thoroughly"));
    EXPECT_TRUE(out.job->preface.starts_with("[quarnel thorough]\nThorough coding execution contract"));
    EXPECT_TRUE(out.job->preface.ends_with(
        "\n[The harness wrote this for the person's /thorough; the person did not type it.]"))
        << out.job->preface;
    EXPECT_TRUE(agent::is_harness_input(out.job->preface)) << out.job->preface;

    // This has to come before an answer is pushed to the output log below, because the refusal
    // depends on there being no reply yet.
    run("/boost");
    EXPECT_NE(last_notice().find("boost: nothing to strengthen yet \xE2\x80\x94 `/boost TEXT` writes the brief"),
              std::string::npos);
    out = run("/boost a landing page");
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    // The brief goes out in the harness frame, so the session never takes it for the person's words.
    EXPECT_EQ(out.job->preface, agent::boost_brief_prompt());
    EXPECT_TRUE(agent::is_harness_input(out.job->preface)) << out.job->preface;
    EXPECT_EQ(out.job->message, "a landing page");

    // After an answer, a bare /boost strengthens it: the first refinement of three.
    render::output_log_push(state.output_log, render::TranscriptItemKind::Answer, "the page is done");
    out = run("/boost");
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    EXPECT_EQ(out.job->echo, "\xE2\x80\xBA /boost");
    EXPECT_EQ(out.job->message, "Strengthen the last result");
    // The argument is the number of the refinement, which the next check finds spelled out as
    // "refinement 1 of 3".
    EXPECT_EQ(out.job->preface, agent::next_message_prompt(1));
    EXPECT_NE(out.job->preface.find("\nThis is refinement 1 of 3."), std::string::npos) << out.job->preface;
    // Russian is switched on for a single command and off again before the ASSERT, so a failure
    // cannot leave the language changed for later tests. The default message follows the UI
    // language.
    state::set_ui_language(state::UiLanguage::Russian);
    out = run("/boost");
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    EXPECT_EQ(out.job->message, "\xD0\xA3\xD1\x81\xD0\xB8\xD0\xBB\xD1\x8C \xD0\xBF\xD0\xBE\xD1\x81\xD0\xBB\xD0\xB5\xD0\xB4\xD0\xBD\xD0\xB8\xD0\xB9 "
                                 "\xD1\x80\xD0\xB5\xD0\xB7\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82\xD0\xB0\xD1\x82");
}

// A bare /boost needs a reply to strengthen, and it drafts the first refinement: its answer is
// taken into the input as the later refinements' are.
TEST_F(PromptCommands, BareBoostDraftsTheFirstRefinementOfAReply)
{
    // A prompt in the log does not count as a reply, so the command is refused and the boost state
    // stays off.
    render::output_log_push(state.output_log, render::TranscriptItemKind::Prompt, "make a page");
    run("/boost");
    EXPECT_NE(last_notice().find("boost: nothing to strengthen yet"), std::string::npos)
        << "a prompt without a reply: " << last_notice();
    EXPECT_EQ(state.running_keys->boost, app::BOOST_OFF);

    render::output_log_push(state.output_log, render::TranscriptItemKind::Answer, "the page is done");
    const KeyOutcome out = run("/boost");
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    EXPECT_EQ(state.running_keys->boost, app::BOOST_DRAFTING);
    EXPECT_EQ(state.running_keys->boost_index, 1u);

    // A brief of its own starts the cycle afresh, from the brief.
    run("/boost a landing page");
    // The state is drafting in both cases; the index tells them apart, going from 1 for the first
    // refinement back to 0 for the brief.
    EXPECT_EQ(state.running_keys->boost, app::BOOST_DRAFTING);
    EXPECT_EQ(state.running_keys->boost_index, 0u);
}

TEST_F(PromptCommands, TemplatesStandInForTheBuiltInInstruction)
{
    test::TempDir dir;
    // The two files show the two cases: real text replaces the built-in instruction, and a file of
    // nothing but white space counts as no template.
    std::ofstream(dir / "thorough.md") << "House rules.\n";
    std::ofstream(dir / "design.md") << "  \n\t\n";
    state.slash->prompt_templates = {{"thorough", (dir / "thorough.md").string()},
                                    {"design", (dir / "design.md").string()}};
    KeyOutcome out = run("/thorough fix it");
    // The template replaces only the middle; the tag line and the closing harness note stay. The
    // file ends in a newline, yet just one line break stands before the note.
    EXPECT_EQ(out.job->preface,
              "[quarnel thorough]\nHouse rules.\n[The harness wrote this for the person's /thorough; the person did "
              "not type it.]");
    out = run("/design a cache");
    EXPECT_TRUE(out.job->preface.starts_with("[quarnel design]\nDesign the task below as a principal architect"))
        << "a blank template leaves the built-in prompt";
    // The file name comes from the task's words: "a cache" becomes `a-cache.md` under
    // `.quarnel/designs`.
    EXPECT_NE(out.job->preface.find("\n- The file for this task: `.quarnel/designs/a-cache.md`."), std::string::npos)
        << out.job->preface;

    // The template entry stays registered while its file is gone. Unlike a blank file, this does
    // not fall back to the built-in instruction: the command is refused, with the path and a
    // reason in the notice.
    std::filesystem::remove(dir / "thorough.md");
    EXPECT_EQ(run("/thorough fix it").variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find((dir / "thorough.md").string() + ": "), std::string::npos) << last_notice();
}

TEST_F(PromptCommands, ProveWithoutAClaimAnswersItsUsage)
{
    EXPECT_EQ(run("/prove").variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find("usage: /prove CLAIM \xE2\x80\x94 a goal that shows the claim true"), std::string::npos)
        << last_notice();
    // Everything after the command word is the claim, spaces and signs included. The outcome is a
    // goal snapshot and not a turn, and the goal is already active in the state when run()
    // returns.
    EXPECT_EQ(run("/prove 2 + 2 = 4").variant, OUTCOME_GOAL_SNAPSHOT);
    ASSERT_TRUE(state.goal_state.active.has_value());
    EXPECT_EQ(state.goal_state.active->text, "2 + 2 = 4");
    EXPECT_TRUE(state.goal_state.active->proof.has_value()) << "a goal that settles the claim by proof";
}

} // namespace
} // namespace quarnel::keys
