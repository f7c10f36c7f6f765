// A session's schedules: the checks of a new one, pause, history, resume with its report, and
// what a finished run makes of its schedule.
#include "agent/planning/schedule_set.h"

#include "agent/journal/journal_line.h"
#include "agent/journal/session_record.h"
#include "agent/planning/schedule_cron.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>

namespace quarnel::agent {
namespace {

const state::Zone SET_UTC{};
constexpr int64_t SET_NOON = 1797681600; // Saturday 2026-12-19 12:00 SET_UTC

NewSchedule request(When when, std::string prompt = "check the build")
{
    NewSchedule r;
    r.said = "x";
    r.prompt = std::move(prompt);
    r.when = std::move(when);
    return r;
}

std::string error_of(ScheduleSet& set, const NewSchedule& r, int64_t now = SET_NOON)
{
    Result<std::string> id = schedule_validate(set, r, now, SET_UTC);
    return id ? "(added " + *id + ")" : id.error().message();
}

TEST(ScheduleValidate, ChecksInOrderAndLeavesTheSetAloneOnError)
{
    ScheduleSet set;
    NewSchedule remind = request(ScheduleAt{SET_NOON + 60}, "   ");
    remind.remind = true;
    const struct {
        NewSchedule r;
        std::string_view error;
    } cases[] = {
        {request(ScheduleAt{SET_NOON + 60}, " \t "), "say what to run"},
        {remind, "say what to remind of"},
        {request(ScheduleAt{SET_NOON + 60}, std::string(4097, 'a')), "a scheduled prompt is 4096 bytes at most"},
        {request(ScheduleAt{SET_NOON + 60}, "use -----BEGIN RSA PRIVATE KEY-----"),
         "not scheduled: it contains what looks like a credential; a schedule keeps its prompt in the session's journal"},
        {request(ScheduleEvery{59, SET_NOON}), "the shortest interval is 1m"},
        {request(ScheduleAt{SET_NOON}), "that time has passed"},
        {request(ScheduleEvery{INT64_MAX, 5}), "that time has passed"},
        {request(*schedule_cron_rule("0 12 31 2 *")), "that time has passed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(set, c.r), c.error);
    EXPECT_TRUE(set.schedules.empty());
    EXPECT_EQ(set.last_id, 0u);
    EXPECT_EQ(set.change_counter, 0u);
    EXPECT_EQ(error_of(set, request(ScheduleAt{SET_NOON + 60}, std::string(4096, 'a'))), "(added s-1)");
}

TEST(ScheduleValidate, FirstRunsLifetimesAndTheFiftyLimit)
{
    ScheduleSet set;
    set.limits.days = 0; // counts as one day
    const auto added = [&](NewSchedule r, int64_t now) -> const ScheduleEntry& {
        EXPECT_TRUE(schedule_validate(set, r, now, SET_UTC));
        return set.schedules.back();
    };
    EXPECT_EQ(added(request(ScheduleEvery{600, 1000}), 1000).next, 1600);
    EXPECT_EQ(added(request(ScheduleEvery{600, 1000}), 2300).next, 2800);
    NewSchedule first = request(ScheduleEvery{600, 1000});
    first.first_now = true;
    const ScheduleEntry& now_run = added(first, 2300);
    EXPECT_EQ(now_run.next, 2300);
    EXPECT_EQ(now_run.expires, 2300 + 86400);
    const ScheduleEntry& paced = added(request(SchedulePaced{}), SET_NOON);
    EXPECT_EQ(paced.next, SET_NOON);
    EXPECT_EQ(paced.expires, SET_NOON + 86400);
    const ScheduleEntry& once = added(request(ScheduleAt{SET_NOON + 5}, "  trimmed  "), SET_NOON);
    EXPECT_EQ(once.expires, std::nullopt);
    EXPECT_EQ(once.prompt, "trimmed");
    EXPECT_EQ(once.id, "s-5");
    EXPECT_EQ(once.status, ScheduleStatus::Armed);
    EXPECT_EQ(added(request(*schedule_cron_rule("0 13 * * *")), SET_NOON).next, SET_NOON + 3600);

    while (set.schedules.size() < SCHEDULES_MAX)
        added(request(ScheduleAt{SET_NOON + 5}), SET_NOON);
    set.schedules.front().status = ScheduleStatus::Done; // done ones count too
    EXPECT_EQ(error_of(set, request(ScheduleAt{SET_NOON + 5})), "a session keeps 50 schedules at most: remove one first");
    EXPECT_EQ(set.last_id, 50u);
}

// The schedules as a journal line gives them back.
std::vector<ScheduleEntry> journal_round_trip(const std::vector<ScheduleEntry>& schedules)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, 2);
    session_record_write_body(schedule_record_make(schedules), w);
    json::jsonw_end_object(w);
    auto record = session_parse_journal_line(w.buffer);
    EXPECT_TRUE(record) << w.buffer;
    auto read = record ? schedule_record_read(*record) : std::nullopt;
    EXPECT_TRUE(read && *read) << w.buffer;
    return read && *read ? **read : std::vector<ScheduleEntry>();
}

// What is accepted the journal gives back: a time past the last date a schedule can show is
// held at that date, and an interval whose step lies past it is refused as one past 64 bits is.
TEST(ScheduleValidate, WhatIsAcceptedPastTheLastDateComesBackFromTheJournal)
{
    constexpr int64_t DAY = 86400;
    NewSchedule loop = request(ScheduleEvery{3000000 * DAY, SET_NOON});
    loop.first_now = true;
    const struct {
        NewSchedule r;
        std::optional<When> rule; // none: refused with "that time has passed"
    } cases[] = {
        {request(ScheduleAt{SET_NOON + 100000 * DAY}), ScheduleAt{SET_NOON + 100000 * DAY}},
        {request(ScheduleAt{SET_NOON + 3000000 * DAY}), ScheduleAt{SCHEDULE_INSTANT_LIMIT}},
        {request(ScheduleAt{std::numeric_limits<int64_t>::max()}), ScheduleAt{SCHEDULE_INSTANT_LIMIT}},
        {request(ScheduleEvery{100000 * DAY, SET_NOON}), ScheduleEvery{100000 * DAY, SET_NOON}},
        {request(ScheduleEvery{SCHEDULE_INSTANT_LIMIT - SET_NOON, SET_NOON}),
         ScheduleEvery{SCHEDULE_INSTANT_LIMIT - SET_NOON, SET_NOON}},
        {request(ScheduleEvery{SCHEDULE_INSTANT_LIMIT - SET_NOON + 1, SET_NOON}), std::nullopt},
        {loop, std::nullopt},
    };
    ScheduleSet set;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string shown = error_of(set, cases[i].r);
        if (!cases[i].rule) {
            EXPECT_EQ(shown, "that time has passed") << "case " << i;
            continue;
        }
        ASSERT_TRUE(shown.starts_with("(added ")) << "case " << i << ": " << shown;
        EXPECT_EQ(set.schedules.back().rule, *cases[i].rule) << "case " << i;
        EXPECT_LE(set.schedules.back().next, SCHEDULE_INSTANT_LIMIT) << "case " << i;
    }
    ASSERT_EQ(set.schedules.size(), 5u);
    EXPECT_EQ(journal_round_trip(set.schedules), set.schedules);
}

// Ids go on after the largest a resume brought back and never come round again: once the last
// number is given out, a new schedule is refused and the set stays as it was.
TEST(ScheduleValidate, IdsNeverRepeatAfterTheLastNumber)
{
    std::vector<ScheduleEntry> records(2);
    records[0].id = "s-1";
    records[1].id = "s-" + std::to_string(std::numeric_limits<uint32_t>::max() - 1);
    for (ScheduleEntry& r : records) {
        r.prompt = "p";
        r.rule = ScheduleAt{SET_NOON + 60};
        r.status = ScheduleStatus::Paused;
    }
    ScheduleSet set;
    schedule_resume_notes(set, records, SET_NOON);
    EXPECT_EQ(error_of(set, request(ScheduleAt{SET_NOON + 60})), "(added s-4294967295)");
    const uint64_t changes = set.change_counter;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(error_of(set, request(ScheduleAt{SET_NOON + 60})),
                  "this session has used every schedule id: start a new session for more schedules");
    EXPECT_EQ(set.schedules.size(), 3u);
    EXPECT_EQ(set.change_counter, changes);
    EXPECT_EQ(set.last_id, std::numeric_limits<uint32_t>::max());
}

TEST(SchedulePause, ArmedOnlyAndByKnownIds)
{
    ScheduleSet set;
    ASSERT_TRUE(schedule_validate(set, request(ScheduleAt{SET_NOON + 60}), SET_NOON, SET_UTC));
    ASSERT_TRUE(schedule_validate(set, request(ScheduleAt{SET_NOON + 60}), SET_NOON, SET_UTC));
    EXPECT_TRUE(schedule_pause(set, "s-2", "paused by you"));
    EXPECT_EQ(set.schedules[1].why, "paused by you");
    EXPECT_EQ(schedule_pause(set, "s-2", "again").error().message(), "s-2 is paused already");
    EXPECT_EQ(schedule_pause(set, "s-9", "x").error().message(), "there is no schedule s-9: /schedule lists them");
    EXPECT_TRUE(schedule_remove(set, "s-1"));
    EXPECT_FALSE(schedule_remove(set, "s-1"));
}

TEST(ScheduleHistory, KeepsSixteenAndMarksSkippedSlots)
{
    ScheduleSet set;
    ASSERT_TRUE(schedule_validate(set, request(ScheduleAt{SET_NOON + 60}), SET_NOON, SET_UTC));
    ScheduleEntry& record = set.schedules[0];
    for (int i = 0; i < 17; ++i)
        schedule_history_push(record, i, i, ScheduleMark::Ok, "run " + std::to_string(i));
    ASSERT_EQ(record.history.size(), 16u);
    EXPECT_EQ(record.history.front().line, "run 1");
    schedule_history_push(record, 100, 100, ScheduleMark::Running, "");
    schedule_mark_skipped(set, "s-1", 100, 101, "observe");
    EXPECT_EQ(record.history.back().mark, ScheduleMark::Skipped);
    EXPECT_EQ(record.history.back().line, "observe");
    EXPECT_EQ(record.history.back().fired, 100);
    schedule_mark_skipped(set, "s-1", 200, 201, "the previous run was still going");
    EXPECT_EQ(record.history.back().slot, 200);
    EXPECT_EQ(record.history.back().fired, 201);
    EXPECT_EQ(record.history.size(), 16u);
    schedule_mark_skipped(set, "s-9", 1, 1, "nobody"); // no such schedule: nothing
}

TEST(ScheduleResume, PausesWhatCannotGoOnAndReports)
{
    const auto entry = [](std::string id, When when, std::optional<int64_t> next, bool remind = false) {
        ScheduleEntry e;
        e.id = std::move(id);
        e.rule = std::move(when);
        e.next = next;
        e.remind = remind;
        e.prompt = "p";
        return e;
    };
    std::vector<ScheduleEntry> records = {
        entry("s-1", ScheduleEvery{600, 0}, SET_NOON + 600),
        entry("s-2", ScheduleAt{SET_NOON - 60}, SET_NOON - 60),
        entry("s-3", ScheduleAt{SET_NOON - 60}, SET_NOON - 60, true),
        entry("s-4", ScheduleAt{SET_NOON + 6 * 3600}, SET_NOON + 6 * 3600),
        entry("s-7", SchedulePaced{}, SET_NOON),
        entry("x-9", ScheduleAt{SET_NOON + 60}, SET_NOON + 60),
    };
    records[0].history.push_back({SET_NOON - 600, SET_NOON - 600, ScheduleMark::Running, "", 0, 0});
    records[5].status = ScheduleStatus::Done;
    ScheduleSet set;
    schedule_resume_notes(set, std::move(records), SET_NOON);
    ASSERT_EQ(set.schedules.size(), 6u);
    EXPECT_EQ(set.schedules[0].status, ScheduleStatus::Paused);
    EXPECT_EQ(set.schedules[0].why, "the session was resumed");
    EXPECT_EQ(set.schedules[0].history.back().mark, ScheduleMark::Stopped);
    EXPECT_EQ(set.schedules[0].history.back().line, "the session ended");
    EXPECT_EQ(set.schedules[1].why, "its time passed while the session was closed");
    EXPECT_EQ(set.schedules[2].status, ScheduleStatus::Armed); // a reminder is shown however late
    EXPECT_EQ(set.schedules[3].status, ScheduleStatus::Armed);
    EXPECT_EQ(set.last_id, 7u);
    EXPECT_EQ(schedules_resume_report(set, SET_UTC, SET_NOON),
              "schedules of the resumed session — armed: s-4 18:00; paused: s-1, s-7 — /schedule resume ID arms one "
              "again; paused, the time passed: s-2 — /schedule run ID runs one now");
    EXPECT_EQ(schedules_resume_report(set, SET_UTC, SET_NOON), std::nullopt); // asked once
    ASSERT_TRUE(schedule_validate(set, request(ScheduleAt{SET_NOON + 60}), SET_NOON, SET_UTC));
    EXPECT_EQ(set.schedules.back().id, "s-8");

    ScheduleSet empty;
    schedule_resume_notes(empty, {}, SET_NOON);
    EXPECT_EQ(schedules_resume_report(empty, SET_UTC, SET_NOON), std::nullopt);
}

struct AfterRun : ::testing::Test {
    ScheduleLimits limits;
    ScheduleEntry record;
    void SetUp() override
    {
        record.id = "s-3";
        record.rule = SchedulePaced{};
        record.created = SET_NOON;
        record.expires = SET_NOON + 86400;
    }
    std::optional<std::string> answer(std::string text, int64_t now = SET_NOON)
    {
        RunOutcome outcome;
        outcome.answer = std::move(text);
        return schedule_after_run(record, outcome, limits, now);
    }
};

TEST_F(AfterRun, WakeLinesOfAPacedLoop)
{
    const struct {
        std::string_view answer;
        std::optional<int64_t> next;
        std::optional<std::string_view> notice;
    } cases[] = {
        {"done.\nWAKE: 12m — waiting for CI\n\n  \n", SET_NOON + 720, std::nullopt},
        {"**WAKE: 1h30m**", SET_NOON + 3600, "s-3 asked for 1h30m: loops wake between 1m and 1h, so 1h"},
        {"WAKE: 30s", SET_NOON + 60, "s-3 asked for 30s: loops wake between 1m and 1h, so 1m"},
        {"`Wake: in 5 minutes - the build runs`", SET_NOON + 300, std::nullopt},
        {"WAKE: 2m–short", SET_NOON + 120, std::nullopt},
    };
    for (const auto& c : cases) {
        record.silent = 1;
        EXPECT_EQ(answer(std::string(c.answer)), c.notice) << c.answer;
        EXPECT_EQ(record.next, c.next) << c.answer;
        EXPECT_EQ(record.silent, 0) << c.answer;
        EXPECT_EQ(record.status, ScheduleStatus::Armed) << c.answer;
    }
}

TEST_F(AfterRun, NoWakeLineTwicePausesAndStopEnds)
{
    for (std::string_view no_wake : {"wake: 10m", "WAKE: 10m\nmore", "WAKE: 10m because", "WAKE: 18:00", "plain"}) {
        record.silent = 0;
        record.status = ScheduleStatus::Armed;
        EXPECT_EQ(answer(std::string(no_wake)), "s-3: no WAKE line — one more run in 20m, then it pauses") << no_wake;
        EXPECT_EQ(record.next, SET_NOON + 1200);
        EXPECT_EQ(answer(std::string(no_wake)), "s-3 paused: no WAKE line twice") << no_wake;
        EXPECT_EQ(record.status, ScheduleStatus::Paused);
        EXPECT_EQ(record.why, "two runs in a row ended without a WAKE line");
        EXPECT_EQ(record.next, std::nullopt);
    }
    record.status = ScheduleStatus::Armed;
    EXPECT_EQ(answer("WAKE: STOP — nothing left to wait for"), "s-3 done: the model said stop — nothing left to wait for");
    EXPECT_EQ(record.status, ScheduleStatus::Done);
    EXPECT_EQ(record.why, "the model said stop — nothing left to wait for");
    EXPECT_EQ(answer("WAKE: done"), "s-3 done: the model said stop");
    // A loop past its day expires whatever its answer says.
    record.status = ScheduleStatus::Armed;
    EXPECT_EQ(answer("WAKE: 5m", SET_NOON + 86400), "s-3 ended: a paced loop lives a day");
    EXPECT_EQ(record.status, ScheduleStatus::Expired);
}

TEST_F(AfterRun, FailuresBackOffThenPause)
{
    const auto fail = [&](std::optional<int64_t> reset = std::nullopt, std::string error = "boom") {
        RunOutcome outcome;
        outcome.failed = true;
        outcome.error = std::move(error);
        outcome.limit_reset = reset;
        return schedule_after_run(record, outcome, limits, SET_NOON);
    };
    const struct {
        When when;
        std::optional<int64_t> next;
        int64_t first, second;
    } backoff[] = {
        {ScheduleEvery{600, 0}, SET_NOON, 1200, 2400},
        {ScheduleCron{}, SET_NOON + 300, 600, 1200},
        {ScheduleEvery{7200, 0}, SET_NOON, 7200, 7200},
        {ScheduleAt{0}, std::nullopt, 2400, 3600},
    };
    for (const auto& c : backoff) {
        record.rule = c.when;
        record.status = ScheduleStatus::Armed;
        record.fails = 0;
        record.next = c.next;
        EXPECT_EQ(fail(), std::nullopt);
        EXPECT_EQ(record.next, SET_NOON + c.first);
        record.next = c.next;
        EXPECT_EQ(fail(), std::nullopt);
        EXPECT_EQ(record.next, SET_NOON + c.second);
        EXPECT_EQ(fail(std::nullopt, "\n" + std::string(130, 'e') + "\nsecond"),
                  "s-3 paused: three runs in a row failed: " + std::string(120, 'e') + "…");
        EXPECT_EQ(record.status, ScheduleStatus::Paused);
    }
    // The retry never comes before the schedule's own next slot.
    record = {};
    record.id = "s-3";
    record.rule = ScheduleEvery{600, 0};
    record.next = SET_NOON + 5000;
    fail();
    EXPECT_EQ(record.next, SET_NOON + 5000);
    // A limit reset within two runs: retry at the reset; later: pause.
    record.fails = 0;
    record.next = SET_NOON;
    EXPECT_EQ(fail(SET_NOON + 900), std::nullopt);
    EXPECT_EQ(record.next, SET_NOON + 900);
    record.fails = 0;
    EXPECT_EQ(fail(SET_NOON + 3 * 3600), "s-3 paused: the provider's limit resets later than two runs away");
    record.status = ScheduleStatus::Paused;
    EXPECT_EQ(fail(), std::nullopt); // only armed schedules (and paced loops) change
}

// The back-off of an interval of any length: counted without overflow and never past the last
// date a schedule can show, which the journal gives back.
TEST_F(AfterRun, FailuresOfAnyIntervalBackOffWithinTheLastDate)
{
    constexpr int64_t BIG = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t every;
        std::optional<int64_t> next;
        std::optional<int64_t> reset;
        std::optional<int64_t> retry;
    } cases[] = {
        {(int64_t{1} << 61) + 1, std::nullopt, std::nullopt, SCHEDULE_INSTANT_LIMIT},
        {BIG, SET_NOON + 600, std::nullopt, SCHEDULE_INSTANT_LIMIT},
        {BIG, SCHEDULE_INSTANT_LIMIT, std::nullopt, SCHEDULE_INSTANT_LIMIT},
        {int64_t{1} << 62, SET_NOON + 600, SET_NOON + 3 * 3600, SET_NOON + 3 * 3600},
        {BIG, std::nullopt, SCHEDULE_INSTANT_LIMIT, SCHEDULE_INSTANT_LIMIT},
    };
    for (const auto& c : cases) {
        record.rule = ScheduleEvery{c.every, SET_NOON};
        record.status = ScheduleStatus::Armed;
        record.fails = 1;
        record.next = c.next;
        RunOutcome outcome;
        outcome.failed = true;
        outcome.limit_reset = c.reset;
        EXPECT_EQ(schedule_after_run(record, outcome, limits, SET_NOON), std::nullopt) << c.every;
        EXPECT_EQ(record.next, c.retry) << c.every;
        EXPECT_EQ(record.status, ScheduleStatus::Armed) << c.every;
    }
}

TEST_F(AfterRun, StopsPausesAndCosts)
{
    record.rule = ScheduleEvery{600, 0};
    record.fails = 2;
    RunOutcome outcome;
    outcome.cents = 73;
    limits.run_cents = 50;
    EXPECT_EQ(schedule_after_run(record, outcome, limits, SET_NOON), "s-3 paused: a run cost $0.73, past its $0.50");
    EXPECT_EQ(record.fails, 0);
    EXPECT_EQ(record.why, "a run cost $0.73, past its $0.50");
    record.status = ScheduleStatus::Armed;
    outcome = {};
    outcome.stopped = true;
    EXPECT_EQ(schedule_after_run(record, outcome, limits, SET_NOON), "s-3 paused: its run was stopped");
    EXPECT_EQ(record.why, "stopped by Esc");
    record.status = ScheduleStatus::Armed;
    outcome.pause_reason = "a run is 10 minutes at most";
    EXPECT_EQ(schedule_after_run(record, outcome, limits, SET_NOON), "s-3 paused: a run is 10 minutes at most");
    record.status = ScheduleStatus::Armed;
    EXPECT_EQ(schedule_after_run(record, RunOutcome{}, limits, SET_NOON), std::nullopt);
    EXPECT_EQ(schedule_dollars_text(1205), "$12.05");
}

} // namespace
} // namespace quarnel::agent
