/*
 * Feeds a running turn's notices (retries, stalls, budget figures, permission decisions, note
 * cards, proof verdicts) into an app state and reads back the stream state, the output log and the
 * transcript they leave. Some cases call an apply function directly, others send an update through
 * stream_event_apply, which picks the handler by the update's kind. Time points are passed in as
 * arguments, so expectations can compare them for equality. Order matters for permissions: the
 * decision is applied first, and the start of the call with the same id then takes it up. The
 * rate-limit registry lives outside the app state, so the budget cases reset it themselves.
 */
#include "transcript/turn_notices.h"
#include "agent/turn_event.h"

#include <gtest/gtest.h>

#include "accounts/usage/limit_registry.h"
#include "accounts/usage/usage_refresh.h"
#include "app/stream_state.h"
#include "render/transcript_log.h"
#include "tests/transcript/stream_test_support.h"
#include "transcript/stream_apply.h"
#include "transcript/tool_start.h"
#include "session/worker/turn_event_sink.h"
#include "turn/tool_batch.h"
#include "app/errand_state.h"
#include "app/models/models_state.h"
#include "tests/accounts/usage/limit_registry_reset.h"

namespace quarnel::transcript {
namespace {

// The id is fixed at "c1" because a decision finds its call by id: a case that wants the decision
// on a tool row must start that call as "c1" too.
agent::ProgressPermission decision(bool allowed, std::string by, std::optional<std::string> checker,
                                   std::string reason = "")
{
    agent::ProgressPermission d;
    d.id = "c1";
    d.name = "bash";
    d.allowed = allowed;
    d.by = std::move(by);
    d.checker = std::move(checker);
    d.reason = std::move(reason);
    return d;
}

TEST(TurnNotices, ARetryDropsTheProvidersPrefix)
{
    app::AppState state = marked_stream_state(100, false);
    // The message loses "the provider answered " and keeps "(empty)"; attempt 2 of 5 gives "2/5",
    // and the delay of 1500 ms is written as "1.5s".
    retry_notice_apply(state, "the provider answered (empty)", 2, 5, 1500, std::chrono::steady_clock::now());
    ASSERT_FALSE(state.output_log.items.empty());
    EXPECT_EQ(state.output_log.items.back().kind, render::TranscriptItemKind::StopNotice);
    EXPECT_EQ(state.output_log.items.back().text, "\xe2\x86\xbb retry 2/5 in 1.5s \xe2\x80\x94 (empty)");
    EXPECT_TRUE(state.stream->retry_pending);
    EXPECT_FALSE(state.stream->request_in_flight);
}

// A stall sets what the turn waits for: offline has no end, a limit lifts at its time, and a
// time already past is now.
TEST(TurnNotices, AStallTellsWhatTheTurnWaitsFor)
{
    // One steady time serves as the current time and as the base of the expected ends, so both
    // sides of the comparison match exactly.
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        std::string message;
        bool limit;
        uint64_t resume_at_ms;
        std::string line;
        // Empty means a wait with no known end, which is still a stall.
        std::optional<std::chrono::steady_clock::time_point> until;
    };
    // The wall-clock time that belongs to `now`. Resume times arrive as Unix milliseconds and must
    // come out on the steady clock: unix_ms + 90'000 becomes now + 90 s, while unix_ms - 5'000 is
    // clamped to now and doesn't land five seconds before it. The escape byte in the second
    // message must come out as the two visible characters ^[.
    const uint64_t unix_ms = 1'700'000'000'000;
    const std::vector<Case> cases = {
        {"the provider answered no route", false, 0, "\xe2\x8f\xb8 offline \xe2\x80\x94 no route", std::nullopt},
        {"weekly cap\x1b", true, unix_ms + 90'000, "\xe2\x8f\xb8 limit \xe2\x80\x94 weekly cap^[",
         now + std::chrono::seconds(90)},
        {"cap", true, unix_ms - 5'000, "\xe2\x8f\xb8 limit \xe2\x80\x94 cap", now},
    };
    for (const Case& c : cases) {
        app::AppState state = marked_stream_state(80, false);
        // These three start out set, so the checks below prove that the stall clears them; with
        // default values they could pass without any work done.
        state.stream->retry_pending = true;
        state.stream->request_in_flight = true;
        state.stream->activity_since = now;
        session::TurnStreamUpdate stall = stream_text(session::TURN_STREAM_STALL, c.message);
        stall.limit = c.limit;
        stall.resume_at_ms = c.resume_at_ms;
        stall_notice_apply(state, stall.text, stall.resume_at_ms, stall.limit, now, unix_ms);
        ASSERT_EQ(state.output_log.items.size(), 1u) << c.message;
        EXPECT_EQ(state.output_log.items[0].kind, render::TranscriptItemKind::StopNotice);
        EXPECT_EQ(state.output_log.items[0].text, c.line);
        // There are two levels of optional here: the outer one tells whether the turn is stalled
        // at all, the inner one when the stall ends. An offline stall has the outer set and the
        // inner empty, so testing the outer alone says nothing about a known end.
        ASSERT_TRUE(state.stream->stall_until) << c.message;
        EXPECT_EQ(*state.stream->stall_until, c.until) << c.message;
        EXPECT_FALSE(state.stream->retry_pending);
        EXPECT_FALSE(state.stream->request_in_flight);
        EXPECT_FALSE(state.stream->activity_since);
        EXPECT_EQ(state.stream->waiting_since, now);
        // No notice line: the status line tells the wait.
        EXPECT_TRUE(state.transcript.empty());
    }
    // Through the stream: the next request clears it.
    app::AppState state = marked_stream_state(80, false);
    stream_event_apply(state, stream_text(session::TURN_STREAM_STALL, "down"), now);
    EXPECT_TRUE(state.stream->stall_until);
    // Starting a request is what ends the stall: the outer optional becomes empty again, not just
    // the end time inside it.
    stream_event_apply(state, stream_text(session::TURN_STREAM_REQUEST_START, ""), now);
    EXPECT_FALSE(state.stream->stall_until);
}

// The provider's rate-limit figures are kept; with switching on and the account spent, the next
// two accounts of the composite get their usage read, unless read within the last minute.
class BudgetApply : public ::testing::Test {
protected:
    // Seconds, not milliseconds. Readings are recorded at this time and budget_apply is called
    // with it, so a reading has age zero when it is judged.
    static constexpr uint64_t NOW_S = 60'000;
    // The registry is shared by the whole process: without the reset before and after, a reading
    // for "b" would leak into the next test.
    void SetUp() override { quarnel::test::limit_registry_reset(); }
    void TearDown() override { quarnel::test::limit_registry_reset(); }

    // Records a reading with the given share used, in thousandths: 990 leaves 10 of 1000. The
    // window resets 600 s after NOW_S, so it is still open when budget_apply looks at it.
    static void used_share(std::string_view account, uint64_t permille)
    {
        accounts::RateLimitReading r;
        r.present = r.limit_known = r.remaining_known = true;
        r.limit = 1000;
        r.remaining = 1000 - permille;
        r.reset = accounts::RateLimitReading::Reset::In;
        r.reset_in = 600;
        accounts::limit_registry_record_rate_limits(account, "", r, NOW_S);
    }

    // Builds a composite of four accounts that all offer "m1", with "b" in use. The candidates
    // after "b" are therefore "c" and "d" in that order, and "a" shows up in a result only if the
    // walk goes too far or starts at the front.
    app::AppState composite_state(state::LimitsSwitch mode) const
    {
        app::AppState state = marked_stream_state(80, false);
        state.settings.limits_switch = mode;
        state.current_account = "b";
        state.current_model = "m1";
        for (const char* name : {"a", "b", "c", "d"})
            state.models->account_rows.push_back({name});
        accounts::CompositeAccount work;
        work.name = "Work";
        for (const char* name : {"a", "b", "c", "d"})
            work.sources.push_back({"m1", name});
        state.errands->pools.composites = {work};
        state.accounts_panel.selected_label = "\u2756 Work";
        return state;
    }

    // Lists the accounts whose usage read was requested at exactly `now`, in row order. The caller
    // must pass the same time point it gave to budget_apply, since a row forced at another time is
    // left out.
    static std::vector<std::string> forced(const app::AppState& state, std::chrono::steady_clock::time_point now)
    {
        std::vector<std::string> out;
        for (const accounts::UsageRefreshRow& row : state.errands->usage.refresh_rows)
            if (row.forced_at == now)
                out.push_back(row.account);
        return out;
    }

    // The same figures go into each budget case, so what differs between the results comes from
    // the registry and the switch, not from these numbers.
    agent::ProgressBudget figures() const
    {
        agent::ProgressBudget b;
        b.requests_left = 3;
        b.requests_limit = 100;
        return b;
    }
};

TEST_F(BudgetApply, TheFiguresAreKeptWithTheirAccountAndTime)
{
    app::AppState state = composite_state(state::LimitsSwitch::Off);
    // With 99% of "b" used, the account counts as spent, so the switch being off is the only thing
    // that keeps the refresh rows empty below.
    used_share("b", 990);
    const auto now = std::chrono::steady_clock::now();
    budget_apply(state, figures(), now, NOW_S);
    ASSERT_TRUE(state.stream->budget);
    EXPECT_EQ(state.stream->budget->requests_left, 3u);
    EXPECT_EQ(state.stream->budget_at, NOW_S);
    EXPECT_EQ(state.stream->budget_account, "b");
    // Switching off: nobody's usage is read for it.
    EXPECT_TRUE(state.errands->usage.refresh_rows.empty());
}

TEST_F(BudgetApply, ASpentAccountHasTheNextTwoCandidatesRead)
{
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        const char* name;
        uint64_t permille; // of "b"; 0 leaves no reading
        bool limited;      // a limit record still open for the model
        std::vector<std::string> read;
    };
    // At 500 thousandths nothing is read; at 800, with 200 of 1000 still left, the candidates are
    // already read ahead of time. The third case records no share, so its reads can only come from
    // the limit that stays open until NOW_S + 3600.
    const std::vector<Case> cases = {
        {"well below the threshold", 500, false, {}},
        {"ten points under the threshold", 800, false, {"c", "d"}},
        {"a limit still open", 0, true, {"c", "d"}},
    };
    for (const Case& c : cases) {
        // A fresh app state doesn't clear the registry. Without this, the 800 recorded for "b" in
        // the second case would still be there in the third and could cause the reads that the
        // open limit has to cause.
        quarnel::test::limit_registry_reset();
        app::AppState state = composite_state(state::LimitsSwitch::Auto);
        if (c.permille)
            used_share("b", c.permille);
        if (c.limited)
            accounts::limit_registry_record_hit("b", "", NOW_S + 3600, NOW_S);
        budget_apply(state, figures(), now, NOW_S);
        EXPECT_EQ(forced(state, now), c.read) << c.name;
    }
    // A candidate read half a minute ago is left alone; the one after the two is not asked.
    app::AppState state = composite_state(state::LimitsSwitch::Ask);
    used_share("b", 950);
    // Marks "c" as read 30 s ago, inside the minute. It still takes up one of the two places, so
    // only "d" is forced and "a" doesn't move up to replace it. The Ask switch reads candidates
    // just as Auto does.
    accounts::usage_row_for_model(state.errands->usage, "c").started_at = now - std::chrono::seconds(30);
    budget_apply(state, figures(), now, NOW_S);
    EXPECT_EQ(forced(state, now), (std::vector<std::string>{"d"}));
}

// The provider's usage window is recorded for the account in use; other lengths are dropped.
TEST(TurnNotices, AUsageWindowOfTheProviderJoinsTheAccountsUsage)
{
    app::AppState state = marked_stream_state(80, false);
    state.current_account = "claude-code";
    session::TurnStreamUpdate update = stream_text(session::TURN_STREAM_USAGE_WINDOW, "");
    accounts::ClaudePlanWindow hourly;
    hourly.period = 3600;
    hourly.utilization = 100;
    update.usage_window = hourly;
    // Passes a copy, because the same update is filled with another window and sent again below. A
    // period of 3600 s is not one of the kept lengths, so no snapshot is created for the account
    // at all.
    stream_event_apply(state, session::TurnStreamUpdate(update), std::chrono::steady_clock::now());
    EXPECT_TRUE(state.errands->usage.snapshots.empty());
    accounts::ClaudePlanWindow five_hours;
    five_hours.period = accounts::CLAUDE_FIVE_HOURS;
    five_hours.utilization = 700;
    update.usage_window = five_hours;
    stream_event_apply(state, std::move(update), std::chrono::steady_clock::now());
    ASSERT_EQ(state.errands->usage.snapshots.size(), 1u);
    EXPECT_EQ(state.errands->usage.snapshots[0].account, "claude-code");
    ASSERT_EQ(state.errands->usage.snapshots[0].windows.size(), 1u);
    EXPECT_EQ(state.errands->usage.snapshots[0].windows[0].label, "5h");
    EXPECT_EQ(state.errands->usage.snapshots[0].windows[0].utilization, 700u);
}

TEST(TurnNotices, HumanDecisionsShowOnlyWhenAllowed)
{
    app::AppState state = marked_stream_state();
    // A person's refusal leaves no line, while the same person's approval leaves one with an empty
    // label and "you" in its text.
    permission_decision_apply(state, decision(false, "human", std::nullopt));
    EXPECT_TRUE(state.stream->decision_lines.empty());
    permission_decision_apply(state, decision(true, "human", std::nullopt));
    ASSERT_EQ(state.stream->decision_lines.size(), 1u);
    EXPECT_EQ(state.stream->decision_lines[0].label, "");
    EXPECT_EQ(state.stream->decision_lines[0].text, " \xe2\x88\x9a you");
}

TEST(TurnNotices, AutomaticDecisionsAreLabelledByTheirSource)
{
    // An elapsed time of 0 leaves the duration out, while 1200 ms gives "in 1.2s". The source
    // picks the word: "cache" reads as cached, "judge" as auto.
    EXPECT_EQ(approval_label(true, "cache", 0), " \xe2\x88\x9a cached approved \xc2\xb7 ");
    EXPECT_EQ(approval_label(false, "judge", 1200), " \xc3\x97 auto denied in 1.2s \xc2\xb7 ");
    app::AppState state = marked_stream_state();
    // A refusal by the judge leaves two things behind: a refusal note, which waits for the call to
    // start, and a decision line, whose text names the checker in brackets.
    permission_decision_apply(state, decision(false, "judge", std::string("m1"), "exfiltration"));
    ASSERT_EQ(state.stream->refusal_notes.size(), 1u);
    ASSERT_EQ(state.stream->decision_lines.size(), 1u);
    EXPECT_EQ(state.stream->decision_lines[0].text, " \xc2\xb7 [m1]");
    // A cache decision without a checker is not automatic.
    permission_decision_apply(state, decision(true, "cache", std::nullopt));
    EXPECT_EQ(state.stream->decision_lines.back().text, " \xe2\x88\x9a cache");
    // The call's start takes its decision line: its label and text replace the summary.
    state.stream->last_event_at = std::chrono::steady_clock::now();
    // Both decisions above carry the id "c1", yet the call gets the judge's label and not the
    // later cache line. Starting the call also uses up the refusal note, so it can't attach to
    // another call.
    tool_call_start_render(state, "c1", "bash", R"({"command":"ls"})");
    EXPECT_EQ(state.stream->pending_tool_calls.back().decision_label, " \xc3\x97 auto denied \xc2\xb7 ");
    EXPECT_TRUE(state.stream->refusal_notes.empty());
}

// The refused call's row offers the rule that would let it through, after the risk its refusal
// named; a reason naming no risk gives the rule alone, and a call no rule fits gives no note.
TEST(TurnNotices, ARefusedCallOffersTheRuleThatWouldLetItThrough)
{
    struct Case {
        const char* reason;
        const char* tool;
        const char* args;
        const char* note;
        const char* rule;
    };
    const Case cases[] = {
        {"destruction: deletes a file", "bash", R"({"command":"rm -f old.txt"})",
         "  why: destruction \xc2\xb7 next time bash(rm -f old.txt) \xc2\xb7 Ctrl+N remembers it for the project",
         "bash(rm -f old.txt)"},
        {"not what was asked", "bash", R"({"command":"rm -f old.txt"})",
         "  next time bash(rm -f old.txt) \xc2\xb7 Ctrl+N remembers it for the project", "bash(rm -f old.txt)"},
    };
    for (const Case& c : cases) {
        app::AppState state = marked_stream_state();
        state.working_dir = "/work/project";
        // The refusal has to be applied before the call starts, because the start is what builds
        // the note from it. The part of the reason before the colon is the risk: "destruction:
        // deletes a file" gives "why: destruction", and a reason without one drops that part.
        permission_decision_apply(state, decision(false, "judge", std::string("m1"), c.reason));
        state.stream->last_event_at = std::chrono::steady_clock::now();
        tool_call_start_render(state, "c1", c.tool, c.args);
        EXPECT_EQ(state.stream->pending_tool_calls.back().permission_note, c.note) << c.reason;
        // The rule is also kept on its own, without the words around it in the note.
        EXPECT_EQ(state.stream->pending_tool_calls.back().permission_rule, c.rule) << c.reason;
    }
    // A call that was not refused offers nothing.
    app::AppState state = marked_stream_state();
    tool_call_start_render(state, "c2", "bash", R"({"command":"rm -f old.txt"})");
    EXPECT_EQ(state.stream->pending_tool_calls.back().permission_note, "");
}

TEST(TurnNotices, AnAgyHarnessNoteWhileACallIsPendingLeavesTheWaitingAlone)
{
    app::AppState state = marked_stream_state();
    const auto now = std::chrono::steady_clock::now();
    state.stream->last_event_at = now;
    tool_call_start_render(state, "c1", "read", R"({"path":"a"})");
    // With "c1" still pending, a progress note must not make the turn look as if it waited for the
    // provider. The second note is recognised by its text and sets the step limit flag.
    harness_note_apply(state, "[agy] working", now);
    EXPECT_FALSE(state.stream->request_in_flight);
    harness_note_apply(state, "the limit on steps (9) was reached", now);
    EXPECT_TRUE(state.stream->step_limit_hit);
}

// A note card from the batch's event to the transcript, as a turn reports it.
TEST(TurnNotices, ANoteCardOfTheModelIsBuiltKeptAndAnnounced)
{
    app::AppState state = marked_stream_state(80, false);
    const auto now = std::chrono::steady_clock::now();
    // Takes a request along the whole path: batch event, progress event, stream update, then the
    // state. The event only points at the request, which is enough because a temporary argument
    // lives until the call returns. A failing ASSERT here leaves the lambda, not the test, so the
    // checks after it still run.
    auto deliver = [&](const turn::NoteCardRequest& request) {
        turn::BatchEvent event{.kind = turn::BatchEventKind::NoteCard, .id = "c1", .name = "drovik_note"};
        event.note_card = &request;
        const std::optional<agent::ProgressEvent> progress = turn::batch_event_progress(event);
        ASSERT_TRUE(progress);
        std::optional<session::TurnStreamUpdate> update = session::turn_stream_update_from(
            {agent::TurnEventKind::ToolProgress, agent::ToolProgressPayload{&*progress}});
        ASSERT_TRUE(update);
        EXPECT_EQ(update->kind, session::TURN_STREAM_NOTE_CARD);
        stream_event_apply(state, std::move(*update), now);
    };
    // The kind "plan" and the summary become a quoted first line, "> **Plan:** Ship on Friday",
    // set off from the body by a blank line.
    deliver({"Release plan", "Ship on Friday", "plan", "- build\n- test", false});
    ASSERT_TRUE(state.stream->note_card_slot);
    EXPECT_EQ(state.stream->note_card_slot->title, "Release plan");
    EXPECT_EQ(state.stream->note_card_slot->markdown, "> **Plan:** Ship on Friday\n\n- build\n- test");
    EXPECT_EQ(state.stream->note_card_at, now);
    EXPECT_EQ(state.stream->note_cards_sent, 1u);
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_EQ(state.transcript.back(), "drovik note: Release plan");

    // A body with nothing to show builds no card: no notice, and the last card is gone.
    const size_t lines = state.transcript.size();
    deliver({"Empty", std::nullopt, std::nullopt, "   ", false});
    EXPECT_FALSE(state.stream->note_card_slot);
    // The counter goes up for a card that builds nothing too, so it counts deliveries and not
    // cards shown.
    EXPECT_EQ(state.stream->note_cards_sent, 2u);
    EXPECT_EQ(state.transcript.size(), lines);
}

// A proof check's verdict in the stream: its line, and the detail after it only when the check
// found problems.
TEST(TurnNotices, ALeanVerdictShowsItsDetailOnlyWhenNotClean)
{
    // Gathers the transcript and the deferred notices into one string, so a check for missing text
    // covers both places where a notice can end up.
    const auto shown = [](std::string summary) {
        app::AppState state = marked_stream_state(80, false);
        stream_event_apply(state, stream_text(session::TURN_STREAM_LEAN, std::move(summary)), std::chrono::steady_clock::now());
        std::string all;
        for (const std::string& line : state.transcript)
            all += line + "\n";
        for (const app::DeferredNotice& notice : state.deferred_notices)
            all += notice.text + "\n";
        return all;
    };
    // The summary's first line is the verdict and the rest is the detail. "block#1" occurs only in
    // the detail, so its absence shows that the detail was dropped.
    const std::string clean = shown("\xE2\x9C\x93 lean4: ok (2 verified)\nblock#1@L3: ok");
    EXPECT_NE(clean.find("lean4: ok (2 verified)"), std::string::npos) << clean;
    EXPECT_EQ(clean.find("block#1"), std::string::npos) << clean;
    const std::string failed = shown("\xE2\x9C\x97 lean4: FAILED (ok=0, sorry=0, axiom=0, fail=1)\nblock#1@L3: type mismatch");
    EXPECT_NE(failed.find("lean4: FAILED"), std::string::npos) << failed;
    EXPECT_NE(failed.find("block#1@L3: type mismatch"), std::string::npos) << failed;
}

} // namespace
} // namespace quarnel::transcript
