// The automatic-turn gate in its order of rules, the quiet period of a trigger, and the sources
// after the goal: an ended job told once, the observe note instead of a turn, the todo nudge only
// when the list moved, and the eight-in-a-row stop with its notice shown once.
#include <gtest/gtest.h>

#include "agent/planning/todo_list.h"
#include "app/auto_turns.h"
#include "app/job_view_sync.h"
#include "app/models/models_state.h"
#include "app/running_keys_state.h"
#include "app/stream_state.h"
#include "app/swarm_board_state.h"
#include "state/lang/lang.h"
#include "tools/jobs/job_table.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace quarnel::app {
namespace {

using namespace std::chrono_literals;

// The gate takes the trigger kind as a bare uint8_t, so the compiler does not catch a wrong number
// here.
constexpr uint8_t JOB = 2, TODO = 3, SCHEDULE = 4, LETTER = 1, RESUME = 5;

// Counts transcript lines, not occurrences: a line that holds the part twice counts once. An
// expected 1 therefore checks both that the line was shown and that it was not repeated.
size_t lines_with(const AppState& state, std::string_view part)
{
    return size_t(std::ranges::count_if(state.transcript, [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

// Default-built turns and snapshot give GO, so a row changes just what it is about. The rows that
// set two conditions, such as off with busy, prove which rule comes first; rows with one condition
// prove that the rule exists and which kind of trigger it binds.
TEST(AutoGate, TheFirstRuleThatMatchesGivesTheVerdict)
{
    const Instant now = Instant::clock::now();
    struct Case {
        std::string_view name;
        uint8_t kind;
        // A plain function pointer takes lambdas without captures only, which is why the current
        // time is handed in as an argument.
        void (*shape)(AutoTurnState&, AutoSnapshot&, Instant);
        uint8_t verdict;
    };
    // Several conditions appear twice with different kinds, once held and once GO, because a rule
    // may bind jobs but not schedules. A held outcome comes back as its own enum number, so the
    // AutoTurnOutcome values and the AUTO_VERDICT constants share one range of numbers.
    const Case cases[] = {
        {"nothing holds", JOB, [](AutoTurnState&, AutoSnapshot&, Instant) {}, AUTO_VERDICT_GO},
        {"/auto off before busy", JOB, [](AutoTurnState& t, AutoSnapshot& s, Instant) { t.off = true; s.busy = true; },
         AUTO_VERDICT_OFF},
        {"busy before a question", TODO, [](AutoTurnState&, AutoSnapshot& s, Instant) { s.busy = s.question = true; },
         AUTO_VERDICT_BUSY},
        {"a question", SCHEDULE, [](AutoTurnState&, AutoSnapshot& s, Instant) { s.question = true; }, AUTO_VERDICT_QUESTION},
        {"an open call", LETTER, [](AutoTurnState&, AutoSnapshot& s, Instant) { s.call_open = true; }, AUTO_VERDICT_CALL_OPEN},
        {"the goal drives", SCHEDULE, [](AutoTurnState&, AutoSnapshot& s, Instant) { s.goal_driving = true; },
         AUTO_VERDICT_GOAL_DRIVES},
        {"a paused goal holds jobs", JOB, [](AutoTurnState&, AutoSnapshot& s, Instant) { s.goal_paused = true; },
         AUTO_VERDICT_GOAL_PAUSED},
        {"a paused goal does not hold schedules", SCHEDULE,
         [](AutoTurnState&, AutoSnapshot& s, Instant) { s.goal_paused = true; }, AUTO_VERDICT_GO},
        {"just opened holds the list", TODO, [](AutoTurnState& t, AutoSnapshot&, Instant) { t.just_opened = 1; },
         AUTO_VERDICT_JUST_OPENED},
        {"just opened holds a letter older than the opening", LETTER,
         [](AutoTurnState& t, AutoSnapshot& s, Instant) { t.just_opened = 1; t.opened_at_ms = 2000; s.newest_letter_ms = 1000; },
         AUTO_VERDICT_JUST_OPENED},
        {"a newer letter wakes it", LETTER,
         [](AutoTurnState& t, AutoSnapshot& s, Instant) { t.just_opened = 1; t.opened_at_ms = 2000; s.newest_letter_ms = 3000; },
         AUTO_VERDICT_GO},
        {"a refused turn holds jobs", JOB, [](AutoTurnState& t, AutoSnapshot&, Instant) { t.hold = AutoTurnOutcome::Refused; },
         uint8_t(AutoTurnOutcome::Refused)},
        {"a failed turn does not hold schedules", SCHEDULE,
         [](AutoTurnState& t, AutoSnapshot&, Instant) { t.hold = AutoTurnOutcome::Failed; }, AUTO_VERDICT_GO},
        {"a schedule right after Esc", SCHEDULE,
         [](AutoTurnState& t, AutoSnapshot&, Instant n) { t.last_outcome = AutoTurnOutcome::Interrupted; t.last_turn_end = n - 1s; },
         AUTO_VERDICT_JUST_INTERRUPTED},
        {"a schedule 3 s after Esc", SCHEDULE,
         [](AutoTurnState& t, AutoSnapshot&, Instant n) { t.last_outcome = AutoTurnOutcome::Interrupted; t.last_turn_end = n - 3s; },
         AUTO_VERDICT_GO},
        {"a cut answer holds the list", TODO,
         [](AutoTurnState& t, AutoSnapshot&, Instant) { t.last_outcome = AutoTurnOutcome::OutputLimit; }, AUTO_VERDICT_ANSWER_CUT},
        {"a cut answer does not hold jobs", JOB,
         [](AutoTurnState& t, AutoSnapshot&, Instant) { t.last_outcome = AutoTurnOutcome::OutputLimit; }, AUTO_VERDICT_GO},
        {"eight in a row", RESUME, [](AutoTurnState& t, AutoSnapshot&, Instant) { t.in_a_row = 8; }, AUTO_VERDICT_IN_A_ROW},
        {"eight in a row leave letters", LETTER, [](AutoTurnState& t, AutoSnapshot&, Instant) { t.in_a_row = 8; }, AUTO_VERDICT_GO},
        {"typing holds jobs", JOB, [](AutoTurnState&, AutoSnapshot& s, Instant) { s.typing = true; }, AUTO_VERDICT_TYPING},
        {"typing leaves schedules", SCHEDULE, [](AutoTurnState&, AutoSnapshot& s, Instant) { s.typing = true; }, AUTO_VERDICT_GO},
        {"autonomy off", SCHEDULE, [](AutoTurnState&, AutoSnapshot& s, Instant) { s.autonomy = state::Autonomy::Off; },
         AUTO_VERDICT_OFF},
        {"autonomy observe", JOB, [](AutoTurnState&, AutoSnapshot& s, Instant) { s.autonomy = state::Autonomy::Observe; },
         AUTO_VERDICT_OBSERVE},
        {"observe leaves a continuation", RESUME,
         [](AutoTurnState&, AutoSnapshot& s, Instant) { s.autonomy = state::Autonomy::Observe; }, AUTO_VERDICT_GO},
    };
    for (const Case& c : cases) {
        // Both are built anew for each row, so no condition leaks into the next one.
        AutoTurnState turns;
        AutoSnapshot snapshot;
        c.shape(turns, snapshot, now);
        EXPECT_EQ(auto_gate(turns, c.kind, snapshot, now), c.verdict) << c.name;
    }
}

// The wait has three forms: zero means decide now, a positive time means ask again after it, and
// nullopt means that the passing of time alone will not change the answer.
TEST(AutoGate, TheWaitNamesWhenTheAnswerMayChange)
{
    const Instant now = Instant::clock::now();
    AppState state;
    EXPECT_EQ(auto_gate_wait(state, JOB, false, now), std::chrono::nanoseconds::zero()) << "go: decide now";
    state.settings.autonomy = state::Autonomy::Observe;
    EXPECT_EQ(auto_gate_wait(state, JOB, false, now), std::nullopt);
    // Under observe the third argument matters: with true the caller is told to decide at once,
    // although the verdict itself allows no turn.
    EXPECT_EQ(auto_gate_wait(state, JOB, true, now), std::chrono::nanoseconds::zero());
    // Autonomy goes back to unset so that the cases below depend on the pause, the typing and the
    // running turn alone.
    state.settings.autonomy = state::Autonomy::Unset;
    state.auto_turns.last_outcome = AutoTurnOutcome::Interrupted;
    state.auto_turns.last_turn_end = now - 1s;
    // The pause is 3 s and the turn ended 1 s ago, which leaves 2 s. The same bound shows in the
    // gate's table, where 1 s after Esc holds a schedule and 3 s does not.
    EXPECT_EQ(auto_gate_wait(state, SCHEDULE, false, now), 2s) << "the rest of the pause after Esc";
    state.input.text = "half a sentence";
    state.last_input_at = now - 10s;
    // The typing window is 30 s and the last key came 10 s ago, which leaves 20 s.
    EXPECT_EQ(auto_gate_wait(state, TODO, false, now), 20s) << "the rest of the typing window";
    state.last_input_at = now - 31s;
    EXPECT_EQ(auto_gate_wait(state, TODO, false, now), std::chrono::nanoseconds::zero()) << "typed long ago";
    state.turn_running = 1;
    EXPECT_EQ(auto_gate_wait(state, TODO, false, now), std::nullopt) << "only the turn's end changes it";
}

TEST(AutoTriggers, AFingerprintIsQuietForFifteenSecondsAndTheRingKeepsEight)
{
    const Instant now = Instant::clock::now();
    AutoTurnState turns;
    // The explicit length 4 keeps the three zero bytes in the id; built from the bare literal, the
    // string would end after its first byte.
    const uint64_t job = auto_fingerprint("job", std::string("\x03\0\0\0", 4));
    // Recording a start does all the bookkeeping at once: both counters, the last kind and the
    // entry in the ring of recent triggers.
    auto_record_start(turns, AutoTurnKind::Job, job, now);
    EXPECT_EQ(turns.in_a_row, 1u);
    EXPECT_EQ(turns.this_session, 1u);
    EXPECT_EQ(turns.last_kind, AutoTurnKind::Job);
    // 15 s of quiet less the 5 s passed leaves 10 s. At exactly 15 s the quiet is over and the
    // answer is nullopt, not zero.
    EXPECT_EQ(auto_recent_fire(turns, job, now + 5s), 10s);
    EXPECT_EQ(auto_recent_fire(turns, job, now - 1s), 15s) << "a clock behind the start reads as no time passed";
    EXPECT_EQ(auto_recent_fire(turns, job, now + 15s), std::nullopt);
    EXPECT_EQ(auto_recent_fire(turns, auto_fingerprint("todo", "x"), now), std::nullopt);
    // The eight entries carry the same time as the job's, and the query below asks at that time
    // too. The job would still be quiet for 15 s, so nullopt can only come from its entry having
    // been pushed out.
    for (uint8_t i = 0; i < 8; ++i)
        turns.recent.put(auto_fingerprint("todo", std::string(1, char(i))), now);
    EXPECT_EQ(auto_recent_fire(turns, job, now), std::nullopt) << "eight newer triggers pushed it out";
    // Joined without a separator, both pairs would read "joba" and give one fingerprint for two
    // different triggers.
    EXPECT_NE(auto_fingerprint("job", "a"), auto_fingerprint("jo", "ba")) << "the zero byte keeps tag and id apart";
}

// An idle session with its own clock. Tests move now forward by hand instead of sleeping, so quiet
// periods and windows are exact and do not depend on how fast the test runs.
struct DecideFixture : ::testing::Test {
    AppState state;
    Instant now = Instant::clock::now();

    // The job helpers below write through this pointer, so the table has to exist before a test
    // calls them.
    DecideFixture() { state.jobs_window->table = std::make_shared<tools::JobTable>(); }
    // Adds a job that ran for a minute and ended a second before the fixture's present time, with
    // its end not yet marked as heard. That mark is what makes it wait for a turn.
    void ended_job(uint32_t id, std::string command, bool stopped = false)
    {
        tools::JobRecord record;
        record.id = id;
        record.command_line = std::move(command);
        record.started_at = now - 1min;
        record.ended_at = now - 1s;
        record.exit_code = 0;
        record.stop_requested = stopped;
        state.jobs_window->table->records.push_back(std::move(record));
    }
    // Plays the part of the request that carries the end to the model. Starting a turn does not
    // set the mark, so a test has to call this before the next job in the table can be told.
    void heard(uint32_t id)
    {
        for (tools::JobRecord& record : state.jobs_window->table->records)
            if (record.id == id)
                record.end_heard_at = now;
    }
    void steps(std::initializer_list<agent::TodoState> states)
    {
        if (!state.todo_list)
            state.todo_list = std::make_shared<agent::TodoList>();
        std::vector<agent::TodoStep> list;
        uint32_t id = 0;
        for (const agent::TodoState s : states) {
            agent::TodoStep step;
            step.id = ++id;
            step.text = "step " + std::to_string(id);
            step.state = s;
            list.push_back(std::move(step));
        }
        agent::todo_list_install(*state.todo_list, std::move(list));
    }
    // The decision as the idle loop asks it: a started turn ends at once, told or not.
    std::optional<TurnJob> decide()
    {
        std::optional<TurnJob> job = auto_turn_decide(state, now);
        // A turn_running left at 1 would read as busy and refuse the next decision. No outcome is
        // reported here; tests that need one call auto_turn_outcome themselves.
        state.turn_running = 0;
        state.auto_turn_starting = false;
        return job;
    }
};

// Job 1 is passed over, jobs 2, 3 and 4 use up the three turns, and job 5 waits until the person
// speaks.
TEST_F(DecideFixture, EndedJobsAreToldInTableOrderAndAtMostThreeInARow)
{
    ended_job(1, "make -C build", true); // stopped on request: never told by a turn
    ended_job(2, "make test");
    ended_job(3, "cargo build");
    std::optional<TurnJob> job = decide();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->message, "") << "the end reaches the model with the request itself";
    // The bytes are spelled as UTF-8 escapes: E2 80 A6 is the ellipsis after the command's first
    // word, E2 80 94 the dash.
    EXPECT_EQ(lines_with(state, "job 2 (make\xE2\x80\xA6) ended \xE2\x80\x94 the model is told"), 1u);
    EXPECT_EQ(state.job_subagent_turns, 1u);
    EXPECT_EQ(state.auto_turns.in_a_row, 1u);
    // Job 2 is still unheard, so it stays first in line, and its quiet period holds back job 3 as
    // well. Telling job 3 now would break the table order.
    EXPECT_FALSE(decide()) << "job 2 is quiet for 15 s and job 3 waits behind it";
    heard(2);
    now += 1s;
    ASSERT_TRUE(decide());
    EXPECT_EQ(lines_with(state, "job 3 (cargo\xE2\x80\xA6) ended"), 1u);
    heard(3);
    ended_job(4, "npm test");
    ASSERT_TRUE(decide());
    heard(4);
    ended_job(5, "go test");
    EXPECT_FALSE(decide()) << "the fourth ended job since the person spoke is not told by a turn of its own";
    auto_person_spoke(state);
    // The person's word resets the count of job turns, and job 5, still unheard, gets its turn
    // without being added again.
    EXPECT_TRUE(decide());
}

// Observe writes the note both to the transcript and as a would_run entry split into kind, text
// and detail. None of it counts as a started turn.
TEST_F(DecideFixture, ObserveNotesAnEndedJobOnceAndStartsNothing)
{
    state.settings.autonomy = state::Autonomy::Observe;
    ended_job(3, "make -j4 all");
    EXPECT_FALSE(decide());
    EXPECT_EQ(lines_with(state, "\xE2\x86\xBB would run: job 3 ended \xC2\xB7 make\xE2\x80\xA6 (autonomy = observe)"), 1u);
    ASSERT_EQ(state.would_run.size(), 1u);
    EXPECT_EQ(state.would_run[0].kind, "job");
    EXPECT_EQ(state.would_run[0].text, "job 3 ended");
    EXPECT_EQ(state.would_run[0].detail, "make\xE2\x80\xA6") << "the first word, marked as cut";
    // At 14 s the trigger is still within its 15 s of quiet, so a note opens a quiet period just
    // as a started turn does.
    now += 14s;
    EXPECT_FALSE(decide());
    EXPECT_EQ(state.would_run.size(), 1u) << "not noted again within 15 s";
    EXPECT_EQ(state.auto_turns.in_a_row, 0u);
    EXPECT_EQ(state.turn_running, 0);
}

// One job waits through several holds in turn. Each hold is cleared by auto_person_spoke before
// the next is set, so a refusal has a single cause; otherwise the failed turn's hold would hide
// whether the opening holds jobs too.
TEST_F(DecideFixture, HeldOutcomesTypingAndTheOpeningKeepJobsWaiting)
{
    ended_job(1, "make");
    auto_turn_outcome(state, AutoTurnOutcome::Failed, now);
    EXPECT_FALSE(decide()) << "a failed turn holds jobs";
    auto_turn_outcome(state, AutoTurnOutcome::EndedWell, now);
    EXPECT_FALSE(decide()) << "a turn that ended well does not clear the hold";
    auto_person_spoke(state);
    auto_conversation_opened(state, 1000);
    EXPECT_FALSE(decide()) << "a conversation just opened";
    auto_person_spoke(state);
    state.input.text = "let me think";
    state.last_input_at = now - 5s;
    EXPECT_FALSE(decide()) << "the person is typing";
    // Exactly 30 s after the last key the typing window is over, though the unsent text is still
    // in the input.
    state.last_input_at = now - 30s;
    EXPECT_TRUE(decide());
}

TEST_F(DecideFixture, OpenStepsAreNudgedOnlyWhenTheListMoved)
{
    steps({agent::TodoState::Done, agent::TodoState::Doing, agent::TodoState::Todo});
    std::optional<TurnJob> job = decide();
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->preface.starts_with("<todo>The turn ended with 2 steps")) << job->preface;
    EXPECT_EQ(job->message, "") << "the nudge is for the model, not an echo of the person";
    EXPECT_EQ(lines_with(state, "\xE2\x86\xBB todo: 2 open \xE2\x80\x94 continuing"), 1u);
    // 20 s is past the 15 s of quiet, so the refusal that follows comes from the unchanged list
    // and not from the recent trigger.
    now += 20s;
    EXPECT_FALSE(decide()) << "nothing moved since the nudge";
    steps({agent::TodoState::Done, agent::TodoState::Done, agent::TodoState::Doing});
    EXPECT_TRUE(decide()) << "a changed step state";
    auto_person_spoke(state);
    now += 20s;
    EXPECT_FALSE(decide()) << "nothing moved since the person spoke";
    state.settings.todo_continue = state::SettingToggle::Off;
    // The list has changed and would earn a nudge, which leaves the setting as the reason for the
    // refusal.
    steps({agent::TodoState::Doing});
    EXPECT_FALSE(decide()) << "todo_continue = off";
}

// The turns come one second apart, far inside the 15 s of quiet. They start all the same because
// the changed step id makes each list a new trigger.
TEST_F(DecideFixture, EightTurnsInARowStopWithOneNoticeAndTheGoalIsNotCounted)
{
    for (uint32_t i = 0; i < 8; ++i) {
        steps({agent::TodoState::Doing});
        state.todo_list->steps[0].id = i + 1; // a new step each time: the list moved
        now += 1s;
        ASSERT_TRUE(decide()) << i;
    }
    // Another new id makes the list count as moved again, so only the count of eight can refuse
    // the ninth turn.
    state.todo_list->steps[0].id = 99;
    EXPECT_FALSE(decide()) << "the ninth";
    EXPECT_FALSE(decide());
    const std::string notice = "\xE2\x86\xBB 8 turns in a row without you: nothing more starts by itself until you type";
    EXPECT_EQ(lines_with(state, notice), 1u) << "shown once, not on every idle step";
    // The person's word clears the count in a row and the shown mark, so a later run of eight can
    // bring the notice again. The session's total stays at 8.
    auto_person_spoke(state);
    EXPECT_EQ(state.auto_turns.in_a_row, 0u);
    EXPECT_FALSE(state.auto_turns.row_notice_shown);
    EXPECT_EQ(state.auto_turns.this_session, 8u);
}

TEST_F(DecideFixture, UltraAskingOrWorkingStartsNothingHere)
{
    ended_job(1, "make");
    // Each of the four phases holds the ended job. The refusals neither tell it nor open a quiet
    // period, so it starts a turn as soon as the phase is back at 0.
    for (const uint8_t phase : {1, 2, 3, 4}) {
        state.cycle_state.phase = phase;
        EXPECT_FALSE(decide()) << int(phase);
    }
    state.cycle_state.phase = 0;
    EXPECT_TRUE(decide());
}

// A turn that leaves nothing to start by itself, with steps of the list still open, says how many
// in its stop banner, and Enter carries on; anything else that explains the stop, or still
// works, keeps the banner as it is.
TEST(OpenStepsBanner, OpenStepsLeftAtATurnsEndAreCountedInTheStopBanner)
{
    using agent::TodoState;
    struct Case {
        const char* what;
        std::vector<TodoState> steps;
        std::function<void(AppState&, Instant)> setup;
        uint64_t banner;
    };
    const Instant NOW = Instant::clock::now();
    // Kind 4 differs from the open-steps kind 2, so a row that expects this value proves that the
    // call left the banner alone.
    const uint64_t NO_BANNER = stop_banner_word(4); // as a turn's end without a banner leaves it
    const auto none = [](AppState&, Instant) {};
    const std::vector<Case> cases = {
        {"one doing, one ready", {TodoState::Done, TodoState::Doing, TodoState::Todo}, none, stop_banner_word(2, 2)},
        {"all done", {TodoState::Done, TodoState::Done}, none, NO_BANNER},
        {"only blocked", {TodoState::Blocked}, none, NO_BANNER},
        {"no list", {}, none, NO_BANNER},
        {"waiting for an open step",
         {TodoState::Doing, TodoState::Todo},
         [](AppState& s, Instant) { s.todo_list->steps[1].after = {1}; },
         stop_banner_word(2, 1)},
        {"cut at the output limit", {TodoState::Doing}, [](AppState& s, Instant) { s.live.stop_banner = 0; }, 0},
        {"stopped by the person", {TodoState::Doing},
         [](AppState& s, Instant) { s.auto_turns.last_outcome = AutoTurnOutcome::Interrupted; }, NO_BANNER},
        {"a message waits", {TodoState::Doing},
         [](AppState& s, Instant) { s.queued_messages.push_back({"next", {}, std::nullopt}); }, NO_BANNER},
        {"a turn runs", {TodoState::Doing}, [](AppState& s, Instant) { s.turn_running = 1; }, NO_BANNER},
        {"a work cycle is on", {TodoState::Doing}, [](AppState& s, Instant) { s.cycle_state.phase = 2; }, NO_BANNER},
        {"a job of the turn runs", {TodoState::Doing},
         [](AppState& s, Instant n) {
             // The turn began 60 s ago and the job 30 s ago, so the job belongs to the turn. With
             // no end time it still runs, and its end may yet start something, so no banner is
             // set.
             s.turn_began_at = n - 1min;
             tools::JobRecord record;
             record.id = 1;
             record.started_at = n - 30s;
             s.jobs_window->table->records.push_back(std::move(record));
         },
         NO_BANNER},
        {"a job from before the turn runs", {TodoState::Doing},
         [](AppState& s, Instant n) {
             // This job started four minutes before the turn did. It is not the turn's own work
             // and does not keep the banner away, though it runs just as the one above does.
             s.turn_began_at = n - 1min;
             tools::JobRecord record;
             record.id = 1;
             record.started_at = n - 5min;
             s.jobs_window->table->records.push_back(std::move(record));
         },
         stop_banner_word(2, 1)},
    };
    for (const Case& c : cases) {
        AppState s;
        s.jobs_window->table = std::make_shared<tools::JobTable>();
        if (!c.steps.empty()) {
            s.todo_list = std::make_shared<agent::TodoList>();
            std::vector<agent::TodoStep> list;
            for (const TodoState st : c.steps) {
                agent::TodoStep step;
                // The id is taken before the push, so ids run from 1 and the value 1 in a step's
                // after list means the first step.
                step.id = uint32_t(list.size() + 1);
                step.text = "step " + std::to_string(step.id);
                step.state = st;
                list.push_back(std::move(step));
            }
            agent::todo_list_install(*s.todo_list, std::move(list));
        }
        // The starting banner and mark have to be set before the row's setup runs, because a setup
        // may overwrite them, as the row cut at the output limit does.
        s.live.stop_banner = NO_BANNER;
        // Any value other than 0 would do here: the call resets the mark to 0 when it sets the
        // count, and a surviving 3 shows that it did nothing.
        s.running_keys->continue_mark = 3;
        c.setup(s, NOW);
        const bool set = open_steps_banner_set(s);
        EXPECT_EQ(s.live.stop_banner, c.banner) << c.what;
        // The low byte holds the kind, so this ties the return value to kind 2 whatever the count
        // above it is.
        EXPECT_EQ(set, (c.banner & 0xff) == 2) << c.what;
        EXPECT_EQ(s.running_keys->continue_mark, set ? 0 : 3) << c.what << ": Enter carries on only with the count";
    }
}

// A turn's end with nothing to follow tells the person: the bell when it is on and they did not
// type in the last ten seconds; after a turn of two minutes or more the bell whenever it is on,
// as a desktop notification.
TEST(TurnEndAttention, TheBellAndTheNoticeFollowTheSettingTheTypingAndTheTurnsLength)
{
    // The default for setup lets most rows leave it out; the rows that use it describe something
    // that follows the turn or explains its end.
    struct Case {
        const char* what;
        state::SettingToggle bell;
        std::optional<std::chrono::seconds> typed_ago; // none: never typed
        std::chrono::seconds turn_length;
        bool bell_due;
        bool notice_due;
        std::function<void(AppState&)> setup = [](AppState&) {};
    };
    using state::SettingToggle;
    // The row with 120 s sits on the bound and already counts as a long turn. An unset bell
    // behaves like one turned off. The last three rows have the bell on and a turn of 130 s, so
    // without their setup both flags would be due.
    const std::vector<Case> cases = {
        {"away, bell on", SettingToggle::On, 15s, 30s, true, false},
        {"never typed, bell on", SettingToggle::On, std::nullopt, 30s, true, false},
        {"typing, bell on", SettingToggle::On, 5s, 30s, false, false},
        {"typing, a long turn", SettingToggle::On, 5s, 130s, true, true},
        {"away, a long turn", SettingToggle::On, 15s, 120s, true, true},
        {"away, bell unset", SettingToggle::Unset, 15s, 30s, false, false},
        {"a long turn, bell off", SettingToggle::Off, 15s, 300s, false, false},
        {"stopped by the person", SettingToggle::On, 15s, 130s, false, false,
         [](AppState& s) { s.auto_turns.last_outcome = AutoTurnOutcome::Interrupted; }},
        {"a message goes next", SettingToggle::On, 15s, 130s, false, false,
         [](AppState& s) { s.queued_messages.push_back({"next", {}, std::nullopt}); }},
        {"another turn runs", SettingToggle::On, 15s, 130s, false, false, [](AppState& s) { s.turn_running = 1; }},
    };
    const Instant now = Instant::clock::now();
    for (const Case& c : cases) {
        AppState s;
        s.settings.bell = c.bell;
        // Someone who never typed keeps the default last_input_at, which has to read as away and
        // not as typing just now.
        if (c.typed_ago)
            s.last_input_at = now - *c.typed_ago;
        s.turn_began_at = now - c.turn_length;
        // A text left from an earlier request must not reach the notice: when the bell is due, the
        // call replaces it with "turn finished".
        s.attention_text = "awaiting your answer";
        c.setup(s);
        turn_end_attention(s, now);
        EXPECT_EQ(s.bell_due, c.bell_due) << c.what;
        EXPECT_EQ(s.turn_done_notice_due, c.notice_due) << c.what;
        if (c.bell_due) {
            EXPECT_EQ(s.attention_text, "turn finished") << c.what;
        }
    }
}

// A wait that is not over stays in place for a later call. Once its time has come it is removed
// either way, whether a turn starts or the gate refuses.
TEST_F(DecideFixture, ACutTurnCarriesOnOnceItsWaitIsOverUnlessAutoTurnsAreOff)
{
    state.models->retry.retry_wait = RetryWait{"\xE2\x86\xBB waiting for the network\xE2\x80\xA6", now + 5s, RetryClass::Network};
    EXPECT_FALSE(auto_continuation_due(state, now)) << "its wait is not over";
    ASSERT_TRUE(state.models->retry.retry_wait);
    // Asked exactly at the end of the wait, the continuation is due; the bound belongs to the
    // allowed side.
    std::optional<TurnJob> job = auto_continuation_due(state, now + 5s);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->preface.starts_with("<note from=\"quarnel\">The person pressed Enter to carry the work on"));
    EXPECT_FALSE(state.models->retry.retry_wait);
    EXPECT_EQ(lines_with(state, "\xE2\x86\xBB continuing where the turn was cut"), 1u);
    EXPECT_EQ(state.auto_turns.last_kind, AutoTurnKind::Resume);

    // The continuation is called directly here, not through decide(), so the test has to end the
    // started turn itself. Otherwise the refusal below could come from the running turn.
    state.turn_running = 0;
    state.auto_turns.off = true;
    // This wait ends at now and the call comes a second later, so time is no reason to refuse and
    // only the switched-off auto turns remain.
    state.models->retry.retry_wait = RetryWait{"\xE2\x86\xBB limit resets", now, RetryClass::Limit};
    EXPECT_FALSE(auto_continuation_due(state, now + 1s));
    EXPECT_FALSE(state.models->retry.retry_wait) << "a continuation the gate refuses is dropped";
}

TEST_F(DecideFixture, JobsRunningFiveMinutesAreCheckedInOneTurnAndAgainFiveMinutesLater)
{
    for (const auto& [id, ago] : {std::pair{1u, 5min}, std::pair{2u, 7min}}) {
        tools::JobRecord record;
        record.id = id;
        record.command_line = "make watch";
        record.started_at = now - ago;
        state.jobs_window->table->records.push_back(std::move(record));
    }
    // A check pairs a job's id with the time it is next due, here one JOB_CHECK_EVERY after the
    // job's start. Both are due at now, so one turn covers the two jobs.
    state.jobs_window->checks = {{1, now - 5min + JOB_CHECK_EVERY}, {2, now - 7min + JOB_CHECK_EVERY}};
    std::optional<TurnJob> job = auto_job_check_due(state, now);
    ASSERT_TRUE(job);
    // The mark is the earlier of the two starts, 7 minutes ago and not 5, so that one report takes
    // in both jobs.
    EXPECT_EQ(job->job_report_mark, now - 7min) << "the jobs started before the earliest counted start are reported";
    EXPECT_EQ(lines_with(state, "\xE2\x97\x87 background jobs over 5 min: 2 \xE2\x80\x94 asking the model if all is ok"), 1u);
    EXPECT_EQ(state.job_subagent_turns, 0u) << "the check is no ended job";
    EXPECT_EQ(state.auto_turns.last_kind, AutoTurnKind::Job);
    // Both checks have to move past now; one left behind would start another turn at the next idle
    // step.
    for (const JobCheck& check : state.jobs_window->checks)
        EXPECT_GT(check.next, now);
    // With the turn ended, the refusal a minute later can only come from the checks not being due
    // yet.
    state.turn_running = 0;
    EXPECT_FALSE(auto_job_check_due(state, now + 1min));
    state.settings.autonomy = state::Autonomy::Observe;
    EXPECT_FALSE(auto_job_check_due(state, now + 5min));
    EXPECT_EQ(lines_with(state, "\xE2\x86\xBB would run: 5-min job check \xC2\xB7 2 background jobs over 5 min to check"), 1u);
}

// A Russian session asks about its long jobs in Russian, the would-run note too.
TEST_F(DecideFixture, TheFiveMinuteJobCheckSpeaksTheUiLanguage)
{
    tools::JobRecord record;
    record.id = 1;
    record.command_line = "make watch";
    record.started_at = now - 6min;
    state.jobs_window->table->records.push_back(std::move(record));
    state.jobs_window->checks = {{1, now - 1min}};
    // The UI language is shared by the whole process, so it is saved here and put back at the end,
    // or later tests would get Russian texts. The checks between are EXPECT and not ASSERT, so a
    // failed one does not return before the language is restored.
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_TRUE(auto_job_check_due(state, now));
    EXPECT_EQ(lines_with(state, "\xE2\x97\x87 фоновые jobs дольше 5 мин: 1 \xE2\x80\x94 спрашиваем модель, всё ли ок"), 1u);
    state.turn_running = 0;
    state.settings.autonomy = state::Autonomy::Observe;
    EXPECT_FALSE(auto_job_check_due(state, now + 5min));
    EXPECT_EQ(lines_with(state, "фоновых jobs дольше 5 мин на проверку: 1"), 1u);
    state::set_ui_language(before);
}

// The inbox holds post ids while the posts hold the text, so a post wakes the lead only when its
// id is listed. A refused decision must leave the inbox as it was; a started turn moves the text
// into its message and empties it.
TEST_F(DecideFixture, TheMembersPostsWakeTheIdleLeadOnlyWithinTheGateForLetters)
{
    auto hub = std::make_shared<agent::SwarmHub>();
    hub->swarm.emplace();
    hub->swarm->posts.push_back({1, "ann", {"lead"}, "the tests pass", 5000, false});
    hub->swarm->lead_inbox = {1};
    state.swarm_board->hub = hub;
    // The inbox belongs to the shared hub, so reading its size takes the hub's lock.
    const auto unread = [&] {
        const std::lock_guard hold(hub->lock);
        return hub->swarm->lead_inbox.size();
    };
    struct Held {
        std::string_view name;
        void (*shape)(AppState&);
        void (*undo)(AppState&);
    };
    // Each row undoes its own change, so the next refusal has one cause. The post was made at 5000
    // and the opening is set to 9000, which makes the post the older one. A working Ultra cycle
    // holds these posts, though it does not hold letters.
    const Held holds[] = {
        {"a question waits", [](AppState& s) { s.question_queue.emplace_back(); }, [](AppState& s) { s.question_queue.clear(); }},
        {"/auto off", [](AppState& s) { s.auto_turns.off = true; }, [](AppState& s) { s.auto_turns.off = false; }},
        {"posts older than the opening of the conversation",
         [](AppState& s) { s.auto_turns.just_opened = 1; s.auto_turns.opened_at_ms = 9000; },
         [](AppState& s) { s.auto_turns.just_opened = 0; }},
        {"the ultra cycle is at work", [](AppState& s) { s.cycle_state.phase = ULTRA_WORKING; },
         [](AppState& s) { s.cycle_state.phase = ULTRA_OFF; }},
    };
    for (const Held& held : holds) {
        held.shape(state);
        EXPECT_FALSE(decide()) << held.name;
        EXPECT_EQ(unread(), 1u) << held.name << ": the posts stay for a later turn";
        held.undo(state);
    }
    // Autonomy does not hold them back, as it does not hold letters.
    state.settings.autonomy = state::Autonomy::Off;
    std::optional<TurnJob> job = decide();
    ASSERT_TRUE(job);
    EXPECT_NE(job->message.find("the tests pass"), std::string::npos);
    EXPECT_EQ(job->echo, "\xE2\x97\x87 swarm \xC2\xB7 the members' posts for the lead");
    EXPECT_EQ(unread(), 0u);
    EXPECT_EQ(state.auto_turns.in_a_row, 0u) << "nothing is recorded for the swarm's posts";

    // A new unread post is there, so it is the finished mark that keeps the lead asleep.
    hub->swarm->posts.push_back({2, "bob", {"lead"}, "done", 6000, false});
    hub->swarm->lead_inbox = {2};
    hub->swarm->finished = true;
    EXPECT_FALSE(decide()) << "an ended swarm wakes no one";
}

// Waiting letters wake the idle session within the gate for letters: not while the Ultra cycle
// asks, not twice for the same letters within the quiet period, and at most `peer_turns` in a
// row; under `autonomy = off`, in the eighth automatic turn in a row and while the Ultra cycle
// works they still do. Their turns count in the session but not in the run without the person.
TEST_F(DecideFixture, WaitingLettersWakeTheIdleSessionWithinTheirCeiling)
{
    // A letter goes into two lists: its text for the model, and its id and time for the decision
    // whether to wake. The text is built first because the second line moves the id away.
    const auto letter = [&](std::string id, uint64_t at_ms) {
        state.peer_letters_queued.push_back("[letter " + id + "]");
        state.peer_letters_waking.push_back({std::move(id), at_ms, {}, {}});
    };
    letter("m-1", 1000);
    state.auto_turns.just_opened = 1;
    state.auto_turns.opened_at_ms = 2000;
    EXPECT_FALSE(decide()) << "older than the opening";
    // The opening at 2000 still stands. The letter from 3000 is newer than it, so from here on the
    // opening no longer holds the letters and the Ultra phase is what refuses.
    letter("m-2", 3000);
    state.cycle_state.phase = ULTRA_ASKING;
    EXPECT_FALSE(decide()) << "the Ultra cycle asks";
    state.cycle_state.phase = ULTRA_WORKING;
    state.settings.autonomy = state::Autonomy::Off;
    // Three conditions that stop other triggers are on at once: a working cycle, autonomy off and
    // a full count in a row. The turn still starts, and the count stays at 8 while the session's
    // total and peer_turns_used go up.
    state.auto_turns.in_a_row = 8;
    std::optional<TurnJob> job = decide();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->message, "") << "the request carries the letters themselves";
    EXPECT_EQ(state.auto_turns.last_kind, AutoTurnKind::Letter);
    EXPECT_EQ(state.auto_turns.in_a_row, 8u);
    EXPECT_EQ(state.auto_turns.this_session, 1u);
    EXPECT_EQ(state.status.peer_turns_used, 1u);
    EXPECT_FALSE(decide()) << "the same letters are quiet for 15 s";
    // 16 s is past the quiet period, so the next refusal comes from the ceiling: one turn used out
    // of one allowed.
    now += 16s;
    state.settings.peer_turns = 1;
    EXPECT_FALSE(decide()) << "one letter turn in a row without the person";
    auto_person_spoke(state);
    EXPECT_EQ(state.status.peer_turns_used, 0u);
    EXPECT_TRUE(decide());
    now += 16s;
    // Quiet period and count are both cleared before the ceiling becomes 0, which leaves the zero
    // itself as the reason to refuse.
    auto_person_spoke(state);
    state.settings.peer_turns = 0;
    EXPECT_FALSE(decide()) << "peer_turns = 0: letters never wake the session";
}

// A letter that wakes no turn says why it waits, and whether `/peers let` may read it now; none
// when the turn for it starts.
TEST_F(DecideFixture, AWaitingLetterSaysWhyItWaits)
{
    state.peer_letters_queued.push_back("[letter m-1]");
    state.peer_letters_waking.push_back({"m-1", 5000, {}, {}});
    EXPECT_FALSE(auto_letters_wait(state, now)) << "idle: a turn for it starts";
    struct Case {
        const char* what;
        std::function<void(AppState&)> set;
        std::string reason;
        bool hint;
    };
    // The rows also fix which reason wins: with the ceiling spent and auto turns off, the ceiling
    // is named, but the hint goes away because auto turns are off. The letter dates from 5000, so
    // an opening at 9000 came after it.
    const std::vector<Case> cases = {
        {"peer_turns = 0", [](AppState& s) { s.settings.peer_turns = 0; }, "peer_turns = 0", false},
        {"the ceiling is spent",
         [](AppState& s) {
             s.settings.peer_turns = 2;
             s.status.peer_turns_used = 2;
         },
         "peer_turns = 2, all taken without you", true},
        {"the ceiling is spent and auto turns are off",
         [](AppState& s) {
             s.settings.peer_turns = 2;
             s.status.peer_turns_used = 2;
             s.auto_turns.off = true;
         },
         "peer_turns = 2, all taken without you", false},
        {"auto turns are off", [](AppState& s) { s.auto_turns.off = true; }, "auto turns were off", false},
        {"a question waits", [](AppState& s) { s.question_queue.push_back({}); }, "a question waited for you", true},
        {"just opened after the letter",
         [](AppState& s) {
             s.auto_turns.just_opened = 1;
             s.auto_turns.opened_at_ms = 9000;
         },
         "the conversation had just been opened", true},
    };
    for (const Case& c : cases) {
        // Each row gets a new state with copies of both letter lists, so the outer state stays
        // idle for the last part of the test.
        AppState fresh;
        fresh.peer_letters_queued = state.peer_letters_queued;
        fresh.peer_letters_waking = state.peer_letters_waking;
        c.set(fresh);
        const std::optional<LetterWait> wait = auto_letters_wait(fresh, now);
        ASSERT_TRUE(wait) << c.what;
        EXPECT_EQ(wait->reason, c.reason) << c.what;
        EXPECT_EQ(wait->let_hint, c.hint) << c.what;
    }
    ASSERT_TRUE(decide());
    // The letters are still queued after the turn started, so they are asked about again and now
    // fall into their own quiet period.
    const std::optional<LetterWait> fired = auto_letters_wait(state, now);
    ASSERT_TRUE(fired) << "a turn for the same letters went a moment ago";
    EXPECT_EQ(fired->reason, "a turn for it went a moment ago");
    EXPECT_TRUE(fired->let_hint);
}

} // namespace
} // namespace quarnel::app
