// The turn end's state-change records: each piece of state is written only when it differs from
// its recorded copy, in the fixed order; the standing goal with its goal log; the recorder
// operations of a turn (offers and picks, would firings, ultra state, proof results, the stash,
// the outside agent's conversation). Every line is read back by Python's json.
#include "agent/journal/goal_log.h"
#include "agent/journal/journal_line.h"
#include "agent/journal/recorder.h"
#include "agent/journal/session_timeline.h"
#include "agent/journal/state_recorders.h"

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// The kind of every line, as Python's json reads the journal.
std::vector<std::string> state_change_kinds(const fs::path& journal)
{
    // The path goes in on stdin with a newline, which the script strips. A line that is not valid
    // JSON or has no kind raises in Python, so the exit code checked below also proves that the
    // whole file parses.
    const quarnel::test::ProgramOutput read = quarnel::test::run_python(
        "import json, sys\nfor l in open(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.readline().strip()):\n"
        "    print(json.loads(l)['kind'])\n",
        journal.string() + "\n");
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return quarnel::test::output_lines(read.out);
}

// The tests pass this as the whole history at turn end after turn end. Its two messages are
// journaled the first time and add nothing later, so further records come from state changes
// alone. It also puts the session's anchor at 2.
const std::vector<ai::ChatMessage> STATE_CHANGE_TURN = {{ai::Role::User, {ai::TextBlock{"go"}}},
                                                        {ai::Role::Assistant, {ai::TextBlock{"ok"}}}};

// Makes one trail entry per string and numbers the turns from 1: {"a", "b"} gives turn 1 with h
// "a" and turn 2 with h "b". The status keeps its default, so a test that needs a met goal sets it
// afterwards.
GoalView state_change_goal(std::string text, std::vector<std::string> log)
{
    GoalView goal;
    goal.text = std::move(text);
    for (size_t i = 0; i < log.size(); ++i) {
        GoalLogEntry entry;
        entry.turn = static_cast<uint32_t>(i + 1);
        entry.h = log[i];
        goal.trail.log.push_back(entry);
    }
    return goal;
}

// The `h` of every goal-log line.
std::vector<std::string> state_change_goal_log(const fs::path& journal)
{
    // A goal-log line has a first word, a space, the h, then an arrow with spaces around it. The
    // script drops the first word and cuts at the arrow. The doubled backslash hands the arrow to
    // Python as an escape. An empty log prints nothing and gives an empty list.
    const quarnel::test::ProgramOutput read = quarnel::test::run_python(
        "import json, sys\nfor l in open(sys.stdin.readline().strip()):\n    print(l.split(' ', 1)[1].split(' \\u2192 ')[0])\n",
        goal_log_path(journal).string() + "\n");
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return quarnel::test::output_lines(read.out);
}

TEST(JournalStateChange, ChangedStateIsWrittenInTheFixedOrderAndOnlyOnce)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    // Nothing is written while the journal is pending and nothing counts as recorded.
    session.live_stash = SessionStash{"later", {}};
    // The call succeeds although it writes nothing. The stash stays live but unrecorded, so the
    // turn end below still finds a difference and journals it.
    ASSERT_TRUE(session_record_stash_change(session));
    EXPECT_TRUE(session.recorded_stash.empty());

    ScheduleEntry schedule;
    schedule.id = "s1";
    schedule.prompt = "check";
    session.live_schedules = std::vector<ScheduleEntry>{schedule};
    session.live_rules = std::vector<RulesFileEntry>{{"/w/AGENTS.md", 5, 0xabc, RulesScope::Prompt}};
    session.live_tail = "tail";
    // An outline record without content is still a pending change, and the turn end writes a line
    // for it.
    session.pending_outline = OutlineRecord{false, std::nullopt};
    session.pending_sealed = std::vector<uint64_t>{3, 4};
    AgyResumeState agy;
    agy.id = "conv";
    session_set_agy_cli(session, agy);
    const std::optional<GoalView> goal = state_change_goal("tests pass", {"a"});
    ASSERT_TRUE(session_record_turn_end(session, STATE_CHANGE_TURN, nullptr, goal));
    // The order does not follow the order of the assignments above: the stash was set first and is
    // written last, while the goal is handed over last and comes first among the state records.
    EXPECT_EQ(state_change_kinds(journal),
              (std::vector<std::string>{"meta", "message", "message", "goal", "schedule", "rules", "tail", "outline",
                                        "sealed", "agy_cli", "stash"}));
    EXPECT_EQ(state_change_goal_log(journal), (std::vector<std::string>{"a"}));
    struct stat st {};
    ASSERT_EQ(::stat(goal_log_path(journal).c_str(), &st), 0);
    // The mask keeps the permission bits alone. The goal log must be readable and writable by its
    // owner and closed to everybody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The same state again writes nothing; pending edges equal to the recorded ones clear.
    session.pending_sealed = std::vector<uint64_t>{3, 4};
    session_set_agy_cli(session, agy);
    ASSERT_TRUE(session_record_turn_end(session, STATE_CHANGE_TURN, nullptr, goal));
    EXPECT_EQ(state_change_kinds(journal).size(), 11u);
    EXPECT_FALSE(session.pending_sealed);
    // The pending conversation has three cases, so a plain optional would not do: nothing pending,
    // a conversation to record, and an ended one, which is set with nullopt below and does write a
    // record.
    EXPECT_TRUE(std::holds_alternative<AgyNothingPending>(session.pending_agy_cli));

    // The goal's trail grows: one goal record, the goal log gets the new entry only. The outside
    // agent's conversation ends: a null agy_cli record.
    session_set_agy_cli(session, std::nullopt);
    ASSERT_TRUE(session_record_turn_end(session, STATE_CHANGE_TURN, nullptr, state_change_goal("tests pass", {"a", "b"})));
    EXPECT_EQ(state_change_goal_log(journal), (std::vector<std::string>{"a", "b"}));
    std::vector<std::string> kinds = state_change_kinds(journal);
    // The first eleven records were checked above, so the slice starts at index 11 and shows what
    // this turn end added.
    EXPECT_EQ(std::vector<std::string>(kinds.begin() + 11, kinds.end()), (std::vector<std::string>{"goal", "agy_cli"}));

    // Another goal: the log starts afresh. The goal removed: a null goal record and an empty log.
    ASSERT_TRUE(session_record_turn_end(session, STATE_CHANGE_TURN, nullptr, state_change_goal("lint clean", {"x"})));
    // The goal's text decides here: the same text with a longer trail extended the log, while a
    // new text replaces it. Appending would have left a, b, x.
    EXPECT_EQ(state_change_goal_log(journal), (std::vector<std::string>{"x"}));
    // An explicit nullopt means that the goal was removed. Leaving the argument out is different:
    // it does not touch the recorded goal, as the resume test further down relies on.
    ASSERT_TRUE(session_record_turn_end(session, STATE_CHANGE_TURN, nullptr, std::nullopt));
    EXPECT_EQ(quarnel::test::read_file(goal_log_path(journal)), "");
    kinds = state_change_kinds(journal);
    // Eleven records plus the two of the previous step make 13. The two after them are the new
    // goal and its removal.
    EXPECT_EQ(std::vector<std::string>(kinds.begin() + 13, kinds.end()), (std::vector<std::string>{"goal", "goal"}));
}

TEST(JournalStateChange, TheSharedScheduleSetIsStoredAsItStandsAtEachTurnsEnd)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    // The set is shared by pointer and changed directly from here on. The session is not told of a
    // change; the turn end has to find it by comparing the set with what it recorded.
    session.schedule_set = std::make_shared<ScheduleSet>();
    NewSchedule request;
    request.said = "every 10m";
    request.prompt = "check the build";
    // Every 600 seconds counted from 1000, so the first firing is due at 1600, the value the last
    // check expects.
    request.when = ScheduleEvery{600, 1000};
    // Despite its name this call also puts the schedule into the set and gives it an id: the pause
    // below finds it as s-1.
    ASSERT_TRUE(schedule_validate(*session.schedule_set, request, 1000, state::Zone{}));
    ASSERT_TRUE(session_record_turn_end(session, STATE_CHANGE_TURN, nullptr, std::nullopt));
    ASSERT_TRUE(session_record_turn_end(session, STATE_CHANGE_TURN, nullptr, std::nullopt)); // unchanged: once
    ASSERT_TRUE(schedule_pause(*session.schedule_set, "s-1", "paused by you"));
    ASSERT_TRUE(session_record_turn_end(session, STATE_CHANGE_TURN, nullptr, std::nullopt));
    const std::vector<std::string> kinds = state_change_kinds(journal);
    // Three turn ends give two records: one for the new schedule, none for the unchanged set, one
    // for the pause.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "schedule"), 2);
    // The last schedule record, as an outside JSON reader sees it.
    const quarnel::test::ProgramOutput read = quarnel::test::run_python(
        "import json, sys\nlast = None\nfor l in open(sys.stdin.readline().strip()):\n"
        "    r = json.loads(l)\n"
        "    if r['kind'] == 'schedule': last = r\n"
        "def find(v):\n"
        "    if isinstance(v, dict) and 'prompt' in v: return v\n"
        "    for w in (v.values() if isinstance(v, dict) else v if isinstance(v, list) else []):\n"
        "        f = find(w)\n"
        "        if f: return f\n"
        "s = find(last)\nprint(s['id'], s['status'], s['why'], s['every'], s['next'])\n",
        journal.string() + "\n");
    EXPECT_EQ(read.exit_code, 0) << read.err;
    // The script searches the record for the first object with a prompt, so the test does not
    // depend on how deep the schedule is nested. Pausing changes the status and the reason and
    // leaves the next due time at 1600.
    EXPECT_EQ(read.out, "s-1 paused paused by you 600 1600\n");
}

TEST(JournalStateChange, AMetGoalIsClosedOnceAndNotRecordedAgain)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    const GoalView running = state_change_goal("ship it", {"a"});
    ASSERT_TRUE(session_record_turn_end(session, STATE_CHANGE_TURN, nullptr, running));
    GoalView met = state_change_goal("ship it", {"a", "b"});
    met.status.kind = GoalStatus::Kind::Met;
    // A goal can be recorded between turn ends too. This writes the second goal record and adds
    // entry b to the goal log.
    ASSERT_TRUE(session_record_goal_change(session, met));
    EXPECT_EQ(state_change_goal_log(journal), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(session_record_goal_change(session, met));
    // The caller may go on passing the met goal at later turn ends. Neither this call nor the one
    // before it may write a third goal record.
    ASSERT_TRUE(session_record_turn_end(session, STATE_CHANGE_TURN, nullptr, met));
    const std::vector<std::string> kinds = state_change_kinds(journal);
    EXPECT_EQ(kinds, (std::vector<std::string>{"meta", "message", "message", "goal", "goal"}));
    EXPECT_EQ(session.met_goal, met);
    // A closed goal moves from recorded_goal to met_goal. With recorded_goal empty, a comparison
    // with that field alone would take the met goal for a new one.
    EXPECT_FALSE(session.recorded_goal);
}

TEST(JournalStateChange, TurnOperationsKeepTheirAnchoredEntries)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    LiveSession session(journal, "/w", "m");
    LeanCheckRecord lean;
    lean.source = "thm";
    lean.ok = 2;
    // Before the journal exists nothing is written or kept.
    ASSERT_TRUE(session_append_and_sync(session, lean));
    // Three options are a valid offer, so the pending journal is the one reason that nothing is
    // kept here.
    ASSERT_TRUE(session_record_offer(session, {"a", "b", "c"}));
    EXPECT_TRUE(session.lean_results.empty());
    EXPECT_TRUE(session.offers.empty());

    ASSERT_TRUE(session_record_turn_end(session, STATE_CHANGE_TURN, nullptr));
    // An offer of the wrong size is skipped and still reported as success. Two and nine options
    // are refused, three are accepted below.
    ASSERT_TRUE(session_record_offer(session, {"a", "b"}));             // too few
    ASSERT_TRUE(session_record_offer(session, std::vector<std::string>(9, "x"))); // too many
    // With no offer to answer, the pick still gets its journal line, which is the first pick in
    // the list below, ahead of the offer.
    ASSERT_TRUE(session_record_pick(session, OfferPick{PickForm::Own, 0, false})); // no offer: record only
    ASSERT_TRUE(session_record_offer(session, {"a", "b", "c"}));
    ASSERT_TRUE(session_record_pick(session, OfferPick{PickForm::ChoseOne, 2, false}));
    // The second pick is journaled as well, but the offer's answer in the session stays ChoseOne
    // with 2.
    ASSERT_TRUE(session_record_pick(session, OfferPick{PickForm::Dismissed, 0, false})); // first answer stays
    ASSERT_TRUE(session_append_and_sync(session, lean));
    UltraState ultra;
    ultra.phase = "plan";
    ASSERT_TRUE(session_record_ultra(session, ultra));
    // The same state again writes nothing, and the changed round does: three calls, two ultra
    // records.
    ASSERT_TRUE(session_record_ultra(session, ultra));
    ultra.round = 1;
    ASSERT_TRUE(session_record_ultra(session, ultra));
    ASSERT_TRUE(session_record_would(session, WouldFiring{"schedule", "due", "check", 5}));
    ASSERT_TRUE(session_set_stash(session, "draft", {}));
    ASSERT_TRUE(session_set_stash(session, "draft", {}));
    ASSERT_TRUE(session_journal_sync_wait(session));
    EXPECT_EQ(state_change_kinds(journal),
              (std::vector<std::string>{"meta", "message", "message", "pick", "offer", "pick", "pick", "lean", "ultra",
                                        "ultra", "would", "stash"}));
    ASSERT_EQ(session.offers.size(), 1u);
    EXPECT_EQ(session.offers[0].anchor, 2u);
    EXPECT_EQ(session.offers[0].answer, (OfferPick{PickForm::ChoseOne, 2, false}));
    const std::vector<TimelineEntry> timeline = session_timeline(session);
    // Ultra states, the would firing and the stash have lines in the journal but no place in the
    // timeline. The offer was recorded before the lean result, so the order checked next is not
    // the order of writing.
    ASSERT_EQ(timeline.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<LeanCheckRecord>(timeline[0].item)); // lean results before offers
    EXPECT_TRUE(std::holds_alternative<OfferEntry>(timeline[1].item));
}

TEST(JournalStateChange, AResumedSessionGetsItsAnchoredEntriesAndStateBack)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    // Held by pointer so that the session can be ended with reset before the journal is loaded
    // again.
    auto session = std::make_unique<LiveSession>(journal, "/w", "m");
    ASSERT_TRUE(session_record_turn_end(*session, STATE_CHANGE_TURN, nullptr, state_change_goal("g", {"a"})));
    ASSERT_TRUE(session_record_offer(*session, {"a", "b", "c"}));
    ASSERT_TRUE(session_record_pick(*session, OfferPick{PickForm::Dismissed, 0, false}));
    LeanCheckRecord lean;
    lean.source = "thm";
    ASSERT_TRUE(session_append_and_sync(*session, lean));
    ASSERT_TRUE(session_set_stash(*session, "draft", {}));
    session->pending_sealed = std::vector<uint64_t>{7};
    // No goal argument is passed, so goal "g" stays recorded and is expected back after the load.
    ASSERT_TRUE(session_record_turn_end(*session, STATE_CHANGE_TURN, nullptr));
    // Copied now because the session, and its list with it, is gone after the next line.
    const std::vector<OfferEntry> offers = session->offers;
    session.reset();

    Result<LoadedSession> loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded) << loaded.error().message();
    const LiveSession& back = *loaded->session;
    // The comparison covers the answer too: the pick is a record of its own, and the load has to
    // join it to its offer again.
    EXPECT_EQ(back.offers, offers);
    ASSERT_EQ(back.lean_results.size(), 1u);
    EXPECT_EQ(back.lean_results[0].record, lean);
    EXPECT_EQ(back.live_stash, (SessionStash{"draft", {}}));
    EXPECT_EQ(back.recorded_sealed, (std::vector<uint64_t>{7}));
    ASSERT_TRUE(back.recorded_goal);
    EXPECT_EQ(back.recorded_goal->text, "g");
    // The goal log's baseline comes back along with the goal. If it were left empty, the resumed
    // session would have no mark of which entries the log already holds.
    EXPECT_EQ(back.goal_log_baseline, back.recorded_goal);
}

TEST(JournalStateChange, AForkedSessionCarriesItsStateIntoTheNewJournal)
{
    quarnel::test::TempDir tmp;
    const fs::path journal = tmp / "s.jsonl";
    {
        LiveSession session(journal, "/w", "m");
        session.live_tail = "env";
        session.live_stash = SessionStash{"draft", {}};
        session.pending_sealed = std::vector<uint64_t>{5};
        ASSERT_TRUE(session_record_turn_end(session, STATE_CHANGE_TURN, nullptr, state_change_goal("g", {"a"})));
    }
    // A newer version wrote a kind this one does not know: the session goes on beside it.
    std::ofstream(journal, std::ios::app) << "{\"id\":99,\"parent\":1,\"time\":1,\"kind\":\"hologram\"}\n";
    Result<LoadedSession> loaded = session_load_branch(journal);
    ASSERT_TRUE(loaded) << loaded.error().message();
    LiveSession& session = *loaded->session;
    // The unknown kind does not fail the load, but it marks the old journal as read-only from
    // there. The next write therefore goes to a new file.
    ASSERT_TRUE(session.readonly_from);
    std::vector<ai::ChatMessage> history = loaded->history;
    history.push_back({ai::Role::User, {ai::TextBlock{"again"}}});
    ASSERT_TRUE(session_record_messages(session, history));
    // The path is asked for again after the write because the session now has another journal than
    // the one the test opened.
    const std::vector<std::string> kinds = state_change_kinds(session_journal_path(session));
    // The carried state comes right after meta and before the messages, and its order is not that
    // of a turn end: the stash precedes the sealed list. All three messages are written, since the
    // new file starts without the two old ones.
    EXPECT_EQ(kinds, (std::vector<std::string>{"meta", "goal", "tail", "stash", "sealed", "message", "message",
                                               "message"}));
}

// The model the old journal recorded goes on in the new one, with its effort, whether the turn
// that follows runs the same model or another (which is then recorded after it).
TEST(JournalStateChange, AForkedSessionCarriesItsModel)
{
    // The first pass goes on with the recorded model, the second switches to another one.
    for (const std::string next : {"m@x", "n@y"}) {
        quarnel::test::TempDir tmp;
        const fs::path journal = tmp / "s.jsonl";
        {
            LiveSession session(journal, "/w", "m");
            session_set_model(session, "m@x", ai::EffortLevel::High);
            ASSERT_TRUE(session_record_turn_end(session, STATE_CHANGE_TURN, nullptr));
        }
        std::ofstream(journal, std::ios::app) << "{\"id\":99,\"parent\":1,\"time\":1,\"kind\":\"hologram\"}\n";
        Result<LoadedSession> loaded = session_load_branch(journal);
        ASSERT_TRUE(loaded) << loaded.error().message();
        LiveSession& session = *loaded->session;
        ASSERT_TRUE(session.readonly_from);
        session_set_model(session, next, ai::EffortLevel::High);
        std::vector<ai::ChatMessage> history = loaded->history;
        history.push_back({ai::Role::User, {ai::TextBlock{"again"}}});
        ASSERT_TRUE(session_record_messages(session, history));
        ASSERT_TRUE(session_close_journal(session));
        const std::vector<std::string> kinds = state_change_kinds(session_journal_path(session));
        // The model carried over from the old journal comes first in both passes. With n@y a
        // second model record follows it; with m@x there is no change to record.
        std::vector<std::string> expected = {"meta", "model"};
        if (next != "m@x")
            expected.push_back("model");
        expected.insert(expected.end(), {"message", "message", "message"});
        EXPECT_EQ(kinds, expected) << next;

        // Taken while the session still exists, as the next line destroys it and the new journal's
        // path is known through it.
        const fs::path moved = session_journal_path(session);
        loaded->session.reset();
        Result<LoadedSession> again = session_load_branch(moved);
        ASSERT_TRUE(again) << again.error().message();
        ASSERT_TRUE(again->session->recorded.model) << next;
        // In the second pass the journal holds m@x and then n@y, and the later record must win.
        EXPECT_EQ(again->session->recorded.model->model, next);
        EXPECT_EQ(again->session->recorded.model->effort, ai::EffortLevel::High);
    }
}

} // namespace
} // namespace quarnel::agent
