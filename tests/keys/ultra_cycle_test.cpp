// The ultra cycle and the boost between two turns: what a turn's end does to the interview (the
// retry, the answered note, the closing, a proposed goal on its card or at work), to the working
// phase (repair rounds, the sixth pausing the goal, stopped and failed turns), the turn a pending
// prompt starts, and the boost's brief, refinements and notices.
#include <gtest/gtest.h>

#include "app/pair_record.h"
#include "app/running_keys_state.h"
#include "app/stream_state.h"
#include "keys/boost_cycle.h"
#include "keys/commands/goal_slot.h"
#include "keys/post_turn.h"
#include "keys/ultra_cycle.h"
#include "agent/ultra_notes.h"
#include "state/lang/lang.h"
#include "tools/jobs/job_table.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>
#include "app/background_windows_state.h"

namespace quarnel::keys {
namespace {

using GoalKind = agent::GoalStatus::Kind;

const app::Instant T0 = app::Instant{} + std::chrono::hours(1);

bool told(const app::AppState& state, std::string_view text)
{
    for (const std::string& line : state.transcript)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string pending(const app::AppState& state)
{
    return state.cycle_state.pending_prompt ? state.cycle_state.pending_prompt->text : std::string();
}

// A turn of the interview ends with this answer.
void asking_end(app::AppState& state, const std::string& answer, uint32_t answers = 0, bool dismissed = false)
{
    state.cycle_state.answer = answer;
    state.cycle_state.answers_in_turn = answers;
    state.cycle_state.question_dismissed = dismissed;
    state.cycle_state.pending_prompt.reset();
    ultra_turn_end(state, true, false, T0);
}

app::AppState interviewing()
{
    app::AppState state;
    state.cycle_state.phase = app::ULTRA_ASKING;
    state.cycle_state.started_at = T0 - std::chrono::minutes(5);
    return state;
}

// A plain message opens a cycle only in ultra mode with no cycle and no goal running: the note
// beside it is the small-task one for a shipping request, else the interview's, and the message
// stays the turn's text.
TEST(UltraBuildPrompt, APlainMessageOpensACycleOnlyWhenNothingHoldsItBack)
{
    struct Case {
        std::string name;
        state::SettingToggle mode;
        std::string message;
        bool goal_running;
        uint8_t phase_before;
        std::optional<bool> small; // none: no cycle opens
        bool paired = false;       // a pair runs
    };
    const std::vector<Case> cases = {
        {"off", state::SettingToggle::Off, "make the parser faster", false, app::ULTRA_OFF, std::nullopt},
        {"unset", state::SettingToggle::Unset, "make the parser faster", false, app::ULTRA_OFF, std::nullopt},
        {"a task", state::SettingToggle::On, "make the parser faster", false, app::ULTRA_OFF, false},
        {"shipping", state::SettingToggle::On, "commit and push", false, app::ULTRA_OFF, true},
        {"a goal runs", state::SettingToggle::On, "make the parser faster", true, app::ULTRA_OFF, std::nullopt},
        {"a cycle works", state::SettingToggle::On, "make the parser faster", false, app::ULTRA_WORKING, std::nullopt},
        {"blank", state::SettingToggle::On, " \n ", false, app::ULTRA_OFF, std::nullopt},
        {"a pair runs", state::SettingToggle::On, "make the parser faster", false, app::ULTRA_OFF, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::AppState state;
        state.settings.ultra_mode = c.mode;
        if (c.goal_running) {
            (void)goal_command_set_verbatim(state, "every parser test passes", false);
            ASSERT_TRUE(state.goal_state.active);
        }
        state.cycle_state.phase = c.phase_before;
        state.cycle_state.continuations = 3;
        if (c.paired)
            state.pair_state->run.emplace().state.phase = agent::PairPhase::Active;
        const app::TurnJob job = ultra_build_prompt(state, c.message, {"a.png"}, T0);
        EXPECT_EQ(job.message, c.message);
        EXPECT_EQ(job.attachments, std::vector<std::string>{"a.png"});
        if (!c.small) {
            EXPECT_EQ(job.preface, "");
            EXPECT_EQ(state.cycle_state.phase, c.phase_before);
            EXPECT_EQ(state.cycle_state.continuations, 3u) << "the record is left alone";
            continue;
        }
        EXPECT_EQ(job.preface, agent::ultra_start_note(*c.small));
        EXPECT_EQ(state.cycle_state.phase, app::ULTRA_ASKING);
        EXPECT_EQ(state.cycle_state.started_at, T0);
        EXPECT_EQ(state.cycle_state.continuations, 0u) << "the record starts afresh";
        EXPECT_FALSE(state.cycle_state.deep);
        EXPECT_TRUE(state.cycle_state.dirty);
        EXPECT_EQ(ultra_state_of(state.cycle_state).small, *c.small);
        EXPECT_EQ(ultra_state_of(state.cycle_state).phase, "asking");
    }
}

TEST(UltraTurnEnd, AnAnswerWithoutItsLineIsRetriedOnceThenTheInterviewCloses)
{
    app::AppState state = interviewing();
    asking_end(state, "I looked at the code.");
    EXPECT_EQ(state.cycle_state.phase, app::ULTRA_ASKING);
    EXPECT_TRUE(state.cycle_state.retry_sent);
    EXPECT_EQ(state.cycle_state.continuations, 1u);
    EXPECT_NE(pending(state).find("ended without an `ULTRA:` line"), std::string::npos) << pending(state);
    EXPECT_FALSE(state.cycle_state.pending_prompt->second);

    asking_end(state, "Still thinking.");
    EXPECT_EQ(state.cycle_state.phase, app::ULTRA_OFF);
    EXPECT_TRUE(told(state, "ultra: the interview closed without a goal"));
    EXPECT_FALSE(state.cycle_state.ended_at) << "a closed interview is no normal end";
    EXPECT_TRUE(state.cycle_state.dirty) << "the journal drops the cycle";
}

TEST(UltraTurnEnd, AnsweredQuestionsKeepTheInterviewGoingUntilEightContinuations)
{
    app::AppState state = interviewing();
    state.cycle_state.retry_sent = true;
    asking_end(state, "Noted.", 2);
    EXPECT_EQ(state.cycle_state.phase, app::ULTRA_ASKING);
    EXPECT_FALSE(state.cycle_state.retry_sent);
    EXPECT_NE(pending(state).find("the person answered your question; go on with the interview"), std::string::npos);
    EXPECT_EQ(state.cycle_state.answers_in_turn, 0u) << "taken at the turn's end";

    // A deep cycle's note names its artifact; a deep retry says not to edit.
    app::AppState deep = interviewing();
    deep.cycle_state.deep = true;
    deep.cycle_state.artifact = ".quarnel/deep/cache.md";
    asking_end(deep, "Noted.", 1);
    EXPECT_NE(pending(deep).find(".quarnel/deep/cache.md"), std::string::npos) << pending(deep);
    asking_end(deep, "Noted.");
    ASSERT_TRUE(deep.cycle_state.pending_prompt);
    EXPECT_EQ(deep.cycle_state.pending_prompt->second, "Do not edit implementation files during this interview retry.");

    app::AppState worn = interviewing();
    worn.cycle_state.continuations = 8;
    asking_end(worn, "Noted.", 3);
    EXPECT_EQ(worn.cycle_state.phase, app::ULTRA_OFF);
    EXPECT_TRUE(told(worn, "ultra: the interview closed without a goal"));
}

TEST(UltraTurnEnd, TheLastUltraLineDecidesTheInterviewsEnd)
{
    struct Case {
        std::string answer;
        bool dismissed;
        uint8_t phase;
        bool ended_kept;
        bool retried;
    };
    const std::vector<Case> cases = {
        {"All done.\nULTRA: done", false, app::ULTRA_OFF, true, false},
        {"ULTRA: Done \xE2\x80\x94 reviewed", false, app::ULTRA_OFF, true, false},
        {"ULTRA: `DONE`", false, app::ULTRA_OFF, true, false},
        {"Over to you.\nULTRA: wait", false, app::ULTRA_OFF, false, false},
        {"Nothing to add.", true, app::ULTRA_OFF, false, false},
        // Five letters are no signal: the retry.
        {"ULTRA: goals\nGOAL: the tests pass", false, app::ULTRA_ASKING, false, true},
        {"ULTRA: goal\n", false, app::ULTRA_ASKING, false, true},
        {"ULTRA: GoAl\nGOAL: the tests pass", false, app::ULTRA_WORKING, false, false},
    };
    using Plan = std::optional<std::vector<std::string>>;
    for (const Case& c : cases) {
        app::AppState state = interviewing();
        state.cycle_state.plan_list = std::vector<std::string>{"read the lexer", "fix it"};
        state.pending_plan_list = std::vector<std::string>{"an older plan"};
        asking_end(state, c.answer, 0, c.dismissed);
        EXPECT_EQ(state.cycle_state.phase, c.phase) << c.answer;
        EXPECT_EQ(state.cycle_state.ended_at.has_value(), c.ended_kept) << c.answer;
        // A done cycle leaves its plan to the application; any other end drops the one there.
        const Plan plan = c.ended_kept                  ? Plan{{"read the lexer", "fix it"}}
                          : c.phase == app::ULTRA_OFF ? Plan{}
                                                      : Plan{{"an older plan"}};
        EXPECT_EQ(state.pending_plan_list, plan) << c.answer;
        if (c.ended_kept) {
            EXPECT_EQ(state.cycle_state.ended_at, T0 - std::chrono::minutes(5)) << c.answer;
            EXPECT_FALSE(state.cycle_state.plan_list) << c.answer;
        }
        EXPECT_EQ(state.cycle_state.retry_sent, c.retried) << c.answer;
    }
}

TEST(UltraTurnEnd, AProposedGoalWaitsForItsCardUnderObserveElseItGoesToWork)
{
    app::AppState observed = interviewing();
    observed.settings.autonomy = state::Autonomy::Observe;
    asking_end(observed, "Settled.\nULTRA: goal\nGOAL:  every parser test passes ");
    EXPECT_EQ(observed.cycle_state.phase, app::ULTRA_APPROVING);
    EXPECT_EQ(observed.cycle_state.proposed_goal, "every parser test passes");
    EXPECT_FALSE(observed.goal_state.active) << "the card decides";
    ASSERT_TRUE(observed.inquiry) << "the card opens";
    EXPECT_EQ(ultra_state_of(observed.cycle_state).proposal, "every parser test passes");
    EXPECT_EQ(ultra_state_of(observed.cycle_state).phase, "approving");
    // Any turn's end leaves an approving cycle to its card.
    ultra_turn_end(observed, false, false, T0);
    EXPECT_EQ(observed.cycle_state.phase, app::ULTRA_APPROVING);

    app::AppState working = interviewing();
    asking_end(working, "ULTRA: goal\nGOAL: every parser test passes");
    EXPECT_EQ(working.cycle_state.phase, app::ULTRA_WORKING);
    ASSERT_TRUE(working.goal_state.active);
    EXPECT_EQ(working.goal_state.active->text, "every parser test passes");
    EXPECT_EQ(working.goal_state.active->status.kind, GoalKind::Running);
    EXPECT_EQ(working.cycle_state.task, "every parser test passes");
    EXPECT_NE(pending(working).find("execute the approved goal directly"), std::string::npos) << pending(working);
    EXPECT_NE(pending(working).find("every parser test passes"), std::string::npos);
}

TEST(UltraTurnEnd, AnOversizedGoalIsSentBackOnceForShortening)
{
    app::AppState state = interviewing();
    const std::string big(4097, 'x');
    asking_end(state, "ULTRA: goal\nGOAL: " + big);
    EXPECT_EQ(state.cycle_state.phase, app::ULTRA_ASKING);
    EXPECT_TRUE(state.cycle_state.shorten_asked);
    EXPECT_TRUE(told(state, "ultra: the goal is 4097 bytes, over 4 KiB: asking the model to shorten it"));
    EXPECT_NE(pending(state).find("your `GOAL:` is 4097 bytes"), std::string::npos) << pending(state);

    asking_end(state, "ULTRA: goal\nGOAL: " + big);
    EXPECT_EQ(state.cycle_state.phase, app::ULTRA_OFF);
    EXPECT_TRUE(told(state, "ultra: the goal is 4097 bytes again, over 4 KiB: no goal is set"));
    EXPECT_FALSE(state.goal_state.active);
}

TEST(UltraTurnEnd, AMissingResearchFileIsAskedForBeforeTheGoal)
{
    app::AppState state = interviewing();
    state.cycle_state.deep = true;
    state.cycle_state.artifact = ".quarnel/deep/no-such-file-here.md";
    asking_end(state, "ULTRA: goal\nGOAL: the cache holds");
    EXPECT_EQ(state.cycle_state.phase, app::ULTRA_ASKING);
    EXPECT_TRUE(state.cycle_state.artifact_checked);
    EXPECT_NE(pending(state).find("artifact `.quarnel/deep/no-such-file-here.md` has not been written yet"),
              std::string::npos);
    // Asked once: the next goal goes on.
    asking_end(state, "ULTRA: goal\nGOAL: the cache holds");
    EXPECT_EQ(state.cycle_state.phase, app::ULTRA_WORKING);
}

app::AppState at_work()
{
    app::AppState state = interviewing();
    asking_end(state, "ULTRA: goal\nGOAL: every parser test passes");
    state.cycle_state.pending_prompt.reset();
    return state;
}

TEST(UltraTurnEnd, WorkingRoundsRepairUntilTheSixthPausesTheGoal)
{
    app::AppState state = at_work();
    for (uint32_t round = 1; round <= 5; ++round) {
        state.cycle_state.pending_prompt.reset();
        ultra_turn_end(state, true, false, T0);
        EXPECT_EQ(state.cycle_state.phase, app::ULTRA_WORKING) << round;
        EXPECT_EQ(state.cycle_state.repair_rounds, round);
        EXPECT_NE(pending(state).find("every parser test passes"), std::string::npos) << round;
    }
    ultra_turn_end(state, true, false, T0);
    EXPECT_EQ(state.cycle_state.phase, app::ULTRA_OFF);
    ASSERT_TRUE(state.goal_state.active);
    EXPECT_EQ(state.goal_state.active->status.kind, GoalKind::Paused);
}

// While a goal tied to a pull request waits on its checks the cycle judges: no repair round is
// spent and no prompt waits, however many turns end; once the checks fail the rounds go on.
TEST(UltraTurnEnd, AGoalWaitingOnItsPullRequestsChecksIsJudgedNotRepaired)
{
    app::AppState state = at_work();
    state.goal_state.active->pr = 12;
    state.goal_state.checks_wait = true;
    for (int turn = 0; turn < 7; ++turn) {
        ultra_turn_end(state, true, false, T0);
        EXPECT_EQ(state.cycle_state.phase, app::ULTRA_JUDGING) << turn;
        EXPECT_FALSE(state.cycle_state.pending_prompt) << turn;
        EXPECT_EQ(state.cycle_state.repair_rounds, 0u) << turn;
    }
    ASSERT_TRUE(state.goal_state.active);
    EXPECT_EQ(state.goal_state.active->status.kind, GoalKind::Running);
    state.goal_state.checks_wait = false;
    ultra_turn_end(state, true, false, T0);
    EXPECT_EQ(state.cycle_state.phase, app::ULTRA_WORKING);
    EXPECT_EQ(state.cycle_state.repair_rounds, 1u);
    EXPECT_NE(pending(state).find("every parser test passes"), std::string::npos);
    // A goal without a pull request is not held by a stale wait.
    app::AppState plain = at_work();
    plain.goal_state.checks_wait = true;
    ultra_turn_end(plain, true, false, T0);
    EXPECT_EQ(plain.cycle_state.phase, app::ULTRA_WORKING);
    EXPECT_EQ(plain.cycle_state.repair_rounds, 1u);
}

TEST(UltraTurnEnd, EveryWorkingPromptNamesTheDesignDocOnce)
{
    const std::string line = "\nDesign doc: `.quarnel/deep/cache.md` (re-read if compacted or resumed).";
    app::AppState state = interviewing();
    state.cycle_state.artifact = ".quarnel/deep/cache.md";
    state.cycle_state.artifact_checked = true;
    asking_end(state, "ULTRA: goal\nGOAL: the cache holds");
    ASSERT_EQ(state.cycle_state.phase, app::ULTRA_WORKING);
    EXPECT_TRUE(pending(state).ends_with(line)) << pending(state);
    state.cycle_state.pending_prompt.reset();
    ultra_turn_end(state, true, false, T0);
    EXPECT_TRUE(pending(state).ends_with(line)) << "a repair round too: " << pending(state);

    // A goal that names the document already is not told again; no document, no line.
    app::AppState cited = interviewing();
    cited.cycle_state.artifact = ".quarnel/deep/cache.md";
    cited.cycle_state.artifact_checked = true;
    asking_end(cited, "ULTRA: goal\nGOAL: the cache holds as `.quarnel/deep/cache.md` says");
    EXPECT_EQ(pending(cited).find("Design doc:"), std::string::npos) << pending(cited);
    EXPECT_EQ(pending(at_work()).find("Design doc:"), std::string::npos);
}

TEST(UltraTurnEnd, TheGoalsStatusEndsTheWorkingPhase)
{
    struct Case {
        GoalKind kind;
        bool succeeded;
        bool stopped;
        uint8_t phase;
        bool ended_kept;
        bool prompted;
    };
    const std::vector<Case> cases = {
        {GoalKind::Met, true, false, app::ULTRA_OFF, true, false},
        {GoalKind::Paused, true, false, app::ULTRA_OFF, false, false},
        {GoalKind::Stopped, true, false, app::ULTRA_OFF, false, false},
        {GoalKind::Met, false, false, app::ULTRA_OFF, true, false},
        // A failed turn of a running goal: the working prompt again.
        {GoalKind::Running, false, false, app::ULTRA_WORKING, false, true},
        // The person stopped the turn: the cycle stays while the goal is not met.
        {GoalKind::Running, false, true, app::ULTRA_WORKING, false, false},
        {GoalKind::Paused, false, true, app::ULTRA_WORKING, false, false},
        {GoalKind::Met, false, true, app::ULTRA_OFF, true, false},
    };
    for (const Case& c : cases) {
        app::AppState state = at_work();
        state.goal_state.active->status.kind = c.kind;
        ultra_turn_end(state, c.succeeded, c.stopped, T0);
        const std::string name = std::to_string(int(c.kind)) + (c.succeeded ? " ok" : " failed") + (c.stopped ? " stopped" : "");
        EXPECT_EQ(state.cycle_state.phase, c.phase) << name;
        EXPECT_EQ(state.cycle_state.ended_at.has_value(), c.ended_kept) << name;
        EXPECT_EQ(state.cycle_state.pending_prompt.has_value(), c.prompted) << name;
    }
    // Without a goal the working phase ends; so does a stopped interview.
    app::AppState gone = at_work();
    gone.goal_state.active.reset();
    ultra_turn_end(gone, true, false, T0);
    EXPECT_EQ(gone.cycle_state.phase, app::ULTRA_OFF);
    app::AppState stopped = interviewing();
    ultra_turn_end(stopped, false, true, T0);
    EXPECT_EQ(stopped.cycle_state.phase, app::ULTRA_OFF);
}

TEST(UltraPendingPrompt, AHarnessNoteGoesToTheModelAloneAndAClarificationAsThePersonsWords)
{
    app::AppState state = interviewing();
    asking_end(state, "no line");
    state.cycle_state.answers_in_turn = 4;
    std::optional<app::TurnJob> note = ultra_take_pending_prompt(state, T0);
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->message.empty());
    EXPECT_NE(note->preface.find("ended without an `ULTRA:` line"), std::string::npos);
    EXPECT_TRUE(state.cycle_state.turn_in_flight);
    EXPECT_EQ(state.cycle_state.answers_in_turn, 0u);
    EXPECT_FALSE(ultra_take_pending_prompt(state, T0)) << "taken once";

    app::AppState card = interviewing();
    card.cycle_state.phase = app::ULTRA_APPROVING;
    ultra_goal_refine(card, "a </b> goal", "  only the lexer ");
    EXPECT_EQ(card.cycle_state.phase, app::ULTRA_ASKING);
    EXPECT_EQ(card.cycle_state.continuations, 1u) << "a refinement counts toward the interview's bound";
    std::optional<app::TurnJob> words = ultra_take_pending_prompt(card, T0);
    ASSERT_TRUE(words);
    EXPECT_EQ(words->message, "only the lexer");
    EXPECT_NE(words->preface.find("<proposed_goal>a <\\/b> goal</proposed_goal>"), std::string::npos) << words->preface;
}

TEST(BoostBrief, TheBriefLeavesItsFenceAndTheDoneLineIsNone)
{
    struct Case {
        std::string answer;
        std::optional<std::string> brief;
    };
    const std::vector<Case> cases = {
        {"  Make it fast.  ", "Make it fast."},
        {"```markdown\nMake it fast.\nKeep the API.\n```", "Make it fast.\nKeep the API."},
        {"```\nMake it fast.\n```", "Make it fast."},
        // A second fence inside, or no line break: kept as it is.
        {"```a``` and ```b```", "```a``` and ```b```"},
        {"\"BOOST: done\"", std::nullopt},
        {"**boost: DONE.**", std::nullopt},
        {"`BOOST: done`", std::nullopt},
        {"Nothing more.\nBOOST: done", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(boost_brief_of(c.answer), c.brief) << c.answer;
}

TEST(BoostTurnEnd, TheBriefWaitsInTheInputAndRefinementsFollowTheWork)
{
    app::AppState state;
    state.running_keys->boost = app::BOOST_DRAFTING;
    boost_turn_end(state, true, "Make it fast.");
    EXPECT_EQ(state.running_keys->boost, app::BOOST_WAITING);
    EXPECT_EQ(state.input.text, "Make it fast.");
    EXPECT_TRUE(told(state, "boost: the brief is in the input \xE2\x80\x94 Enter sends it, edit it freely, Esc cancels "
                            "\xC2\xB7 up to 3 refinements follow"));

    state.running_keys->boost = app::BOOST_WORKING;
    boost_turn_end(state, true, "done");
    EXPECT_EQ(state.running_keys->boost, app::BOOST_REFINE_NEXT);
    std::optional<app::TurnJob> refinement = boost_refinement_start(state, T0);
    ASSERT_TRUE(refinement);
    EXPECT_NE(refinement->preface.find("This is refinement 1 of 3."), std::string::npos);
    EXPECT_EQ(state.running_keys->boost, app::BOOST_DRAFTING);
    EXPECT_EQ(state.running_keys->boost_index, 1);
    EXPECT_TRUE(told(state, "boost: drafting refinement 1 of 3"));

    state.input.text = "my own words";
    boost_turn_end(state, true, "Add tests.");
    EXPECT_EQ(state.running_keys->boost, app::BOOST_OFF);
    EXPECT_EQ(state.input.text, "my own words");
    EXPECT_TRUE(told(state, "boost: the input is not empty"));

    // The third refinement's work ends the cycle; a goal at work holds it; a failure ends it quietly.
    app::AppState last;
    last.running_keys->boost = app::BOOST_WORKING;
    last.running_keys->boost_index = 3;
    boost_turn_end(last, true, "done");
    EXPECT_EQ(last.running_keys->boost, app::BOOST_OFF);
    EXPECT_TRUE(told(last, "boost: 3 of 3 refinements done"));

    app::AppState held;
    (void)goal_command_set_verbatim(held, "the tests pass", false);
    held.running_keys->boost = app::BOOST_WORKING;
    boost_turn_end(held, true, "done");
    EXPECT_EQ(held.running_keys->boost, app::BOOST_WORKING);

    app::AppState failed;
    failed.running_keys->boost = app::BOOST_DRAFTING;
    const size_t before = failed.transcript.size();
    boost_turn_end(failed, false, "");
    EXPECT_EQ(failed.running_keys->boost, app::BOOST_OFF);
    EXPECT_EQ(failed.transcript.size(), before);
}

TEST(BoostTurnEnd, ADoneAnswerIsNothingLeftAfterARefinementAndNoBriefBefore)
{
    for (const uint8_t index : {uint8_t(0), uint8_t(2)}) {
        app::AppState state;
        state.running_keys->boost = app::BOOST_DRAFTING;
        state.running_keys->boost_index = index;
        boost_turn_end(state, true, "BOOST: done.");
        EXPECT_EQ(state.running_keys->boost, app::BOOST_OFF);
        EXPECT_EQ(state.running_keys->boost_index, 0);
        EXPECT_TRUE(told(state, index == 0 ? "boost: the model wrote no brief" : "boost: nothing left to strengthen"))
            << int(index);
    }
}

TEST(UltraTurnEnd, TheCyclesNoticesSpeakRussianWhenTheUiDoes)
{
    const uint8_t before = state::UI_LANGUAGE.load();
    state::UI_LANGUAGE.store(uint8_t(state::UiLanguage::Russian));
    app::AppState interview = interviewing();
    interview.cycle_state.retry_sent = true;
    asking_end(interview, "no line");
    app::AppState big = interviewing();
    asking_end(big, "ULTRA: goal\nGOAL: " + std::string(5000, 'x'));
    app::AppState boost;
    boost.running_keys->boost = app::BOOST_REFINE_NEXT;
    (void)boost_refinement_start(boost, T0);
    state::UI_LANGUAGE.store(before);
    EXPECT_TRUE(told(interview, "\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82\xD1\x80\xD0\xB0: \xD0\xB8\xD0\xBD\xD1\x82\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8C\xD1\x8E"))
        << interview.transcript.back();
    EXPECT_TRUE(told(big, "5000 \xD0\xB1\xD0\xB0\xD0\xB9\xD1\x82")) << big.transcript.back();
    EXPECT_TRUE(told(boost, "boost: \xD0\xB3\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2\xD0\xBB\xD1\x8E \xD1\x83\xD1\x82\xD0\xBE\xD1\x87\xD0\xBD\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 1 \xD0\xB8\xD0\xB7 3"))
        << boost.transcript.back();
}

// The jobs still running when a cycle's work ends: under observe the would-run note names them,
// in Russian when the UI is.
TEST(UltraJobsCheck, TheWouldRunNoteSpeaksTheUiLanguage)
{
    app::AppState state;
    state.jobs_window->table = std::make_shared<tools::JobTable>();
    tools::JobRecord record;
    record.id = 1;
    record.command_line = "make watch";
    record.started_at = T0 - std::chrono::minutes(1);
    state.jobs_window->table->records.push_back(std::move(record));
    state.settings.autonomy = state::Autonomy::Observe;
    const uint8_t before = state::UI_LANGUAGE.load();
    state::UI_LANGUAGE.store(uint8_t(state::UiLanguage::Russian));
    ultra_jobs_check_queued(state, T0);
    state::UI_LANGUAGE.store(before);
    EXPECT_TRUE(told(state, "фоновых jobs на проверку: 1")) << (state.transcript.empty() ? "" : state.transcript.back());
}

TEST(PostTurnDrive, TheTurnsAnswerReachesTheInterview)
{
    app::AppState state = interviewing();
    state.stream->answer_has_text = true;
    state.stream->last_answer = "All done.\nULTRA: done";
    post_turn_drive(state, app::AppState::TurnEndDue{std::nullopt, true, false}, T0);
    EXPECT_EQ(state.cycle_state.phase, app::ULTRA_OFF);
    EXPECT_TRUE(state.cycle_state.ended_at);
}

} // namespace
} // namespace quarnel::keys
