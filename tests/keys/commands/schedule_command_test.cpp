// `/schedule`, `/remind` and `/loop` over the session's schedules, read in UTC.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/scheduler.h"
#include "keys/slash_dispatch.h"
#include "app/background_windows_state.h"
#include "app/schedule_runner.h"
#include "app/slash_state.h"
#include "tools/fronts/schedule_tools.h"

namespace quarnel::keys {
namespace {

using agent::ScheduleEntry;
using agent::ScheduleStatus;

// The scheduler keeps this object's address, so it has to outlive every test; at namespace scope
// it does. The expected times below are formatted with the same zone, which keeps them independent
// of the machine's own.
const state::Zone COMMAND_UTC{};

// Each test starts with a fresh state and an empty set of schedules. The scheduler is shared
// between the state and the fixture, so a test can read the set directly while the commands reach
// it through the state.
struct ScheduleCommands : ::testing::Test {
    app::AppState state;
    std::shared_ptr<tools::ScheduleService> scheduler = std::make_shared<tools::ScheduleService>();
    // Counts the hook's calls. The add helper writes to the list without going through the hook,
    // so only commands raise this number.
    int changes = 0;
    void SetUp() override
    {
        // With the setting off, the commands answer that schedules are off and never reach the
        // behaviour under test.
        state.settings.schedules = state::SettingToggle::On;
        scheduler->zone = &COMMAND_UTC;
        state.scheduler = scheduler;
        scheduler->changed_hook = [this] {
            // The hook runs after the set's lock is let go: it may look at the set.
            const std::lock_guard guard(scheduler->list.lock);
            ++changes;
        };
    }
    // A text the dispatcher gives no outcome for becomes OUTCOME_NOTHING, so tests can compare the
    // variant without unwrapping an optional first.
    KeyOutcome run(std::string_view text) { return slash_dispatch(state, text).value_or(outcome(OUTCOME_NOTHING)); }
    // The last `lines` transcript lines without their styling, joined by line feeds.
    std::string last_notice(size_t lines = 1) const
    {
        std::string text;
        // The size is compared before subtracting because the index is unsigned: asking for 2
        // lines of a 1-line transcript starts at 0 instead of wrapping round.
        for (size_t i = state.transcript.size() > lines ? state.transcript.size() - lines : 0;
             i < state.transcript.size(); ++i) {
            std::string line = state.transcript[i];
            // Cuts from each escape character through the next m, so ESC[2mhi becomes hi. This
            // relies on the styling being made of sequences that end in m.
            for (size_t at; (at = line.find('\x1b')) != std::string::npos;)
                line.erase(at, line.find('m', at) + 1 - at);
            text += (text.empty() ? "" : "\n") + line;
        }
        return text;
    }
    // Gives only the last transcript line. An answer that spans several lines has to be read with
    // last_notice and a line count.
    std::string answer(std::string_view text)
    {
        run(text);
        return last_notice();
    }
    // Takes a position, not an ID: s-1 is at 0 until a deletion shifts the rest. A position past
    // the end throws instead of reading outside the list.
    const ScheduleEntry& entry(size_t i) const { return scheduler->list.schedules.at(i); }
    // Puts a schedule in the list without a command, then overwrites its status. That sets up a
    // paused or finished entry whose reason is still empty, which tells it apart from one a
    // command paused.
    void add(agent::When when, ScheduleStatus status = ScheduleStatus::Armed)
    {
        const int64_t now = app::schedule_wall_now();
        agent::NewSchedule request;
        request.said = "x";
        request.prompt = "p";
        request.when = std::move(when);
        // The validation also appends the entry it accepts, which is why the next line can take
        // the last one.
        ASSERT_TRUE(agent::schedule_validate(scheduler->list, request, now, COMMAND_UTC));
        scheduler->list.schedules.back().status = status;
    }
};

// The escapes are the UTF-8 bytes of the middle dot and the dash. A hex escape swallows every hex
// digit after it, so the character that follows must not be 0-9 or a-f unless the literal is split
// there.
constexpr std::string_view SCHEDULE_USAGE =
    "`/loop 10m PROMPT` \xC2\xB7 `/loop PROMPT` (self-paced) \xC2\xB7 `/loop stop [ID]` \xC2\xB7 `/schedule WHEN "
    "PROMPT` \xC2\xB7 `/schedule pause|resume|run|rm ID` \xC2\xB7 `/remind WHEN TEXT` \xC2\xB7 `/schedule` "
    "\xE2\x80\x94 the window";

TEST_F(ScheduleCommands, NewSchedulesAnswerWithTheirSummaryLine)
{
    // The session is busy: a loop's first run is handed over but waits.
    state.turn_running = 1;
    // The order of the rows matters: IDs count up from s-1 across them, and each row is checked
    // against the entry at its own position.
    const struct {
        std::string_view text;
        // The answer is split in two because the time between the parts depends on the clock.
        std::string_view head; // the answer up to the next run
        std::string_view tail; // after it
        // The position of the rule's alternative in its variant: 0 for a single time, 1 for an
        // interval, 2 for the weekday rule, 3 for a self-paced loop. Reordering the alternatives
        // changes these numbers.
        size_t when_index;
        bool remind;
        std::string_view prompt;
    } cases[] = {
        {"/loop check the build", "\xE2\x86\xBB s-1 loop \xC2\xB7 check the build \xC2\xB7 first run now", "", 3, false,
         "check the build"},
        {"/loop 10m check the build", "\xE2\x86\xBB s-2 every 10m \xC2\xB7 check the build \xC2\xB7 first run now", "",
         1, false, "check the build"},
        {"/loop every 10m  check", "\xE2\x86\xBB s-3 every 10m \xC2\xB7 check \xC2\xB7 first run now", "", 1, false,
         "check"},
        {"/remind in 45m stretch", "\xE2\x97\xB7 s-4 in 45m \xC2\xB7 stretch \xC2\xB7 next ",
         " (in 45m) \xC2\xB7 a reminder costs no tokens", 0, true, "stretch"},
        {"/schedule every weekday 9:00 run the tests", "\xE2\x86\xBB s-5 every weekday 9:00 \xC2\xB7 run the tests \xC2\xB7 next ",
         ")", 2, false, "run the tests"},
    };
    size_t at = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.text).variant, OUTCOME_REDRAW) << c.text;
        const std::string notice = last_notice();
        EXPECT_TRUE(notice.starts_with(c.head)) << notice;
        EXPECT_TRUE(notice.ends_with(c.tail)) << notice;
        ASSERT_EQ(scheduler->list.schedules.size(), at + 1) << c.text;
        EXPECT_EQ(entry(at).rule.index(), c.when_index) << c.text;
        EXPECT_EQ(entry(at).remind, c.remind) << c.text;
        EXPECT_EQ(entry(at).prompt, c.prompt) << c.text;
        // An empty tail marks the loops, whose answer ends in "first run now" and names no time.
        if (!c.tail.empty()) {
            // The expected time is built from the entry's own next run and creation time, so the
            // check holds whatever the clock says.
            const std::string next = agent::schedule_format_when(*entry(at).next, COMMAND_UTC, entry(at).created);
            EXPECT_EQ(notice.substr(c.head.size(), next.size()), next) << notice;
        }
        ++at;
    }
    // The three loops' first runs wait for the session; the other two are not due yet.
    ASSERT_EQ(state.schedule_runner->pending.size(), 3u);
    EXPECT_EQ(state.schedule_runner->pending[0].id, "s-1");
    EXPECT_TRUE(scheduler->list.person_scheduled);
}

TEST_F(ScheduleCommands, ALoopStartsItsFirstRunAtOnceWhenTheSessionIsFree)
{
    const KeyOutcome out = run("/loop 10m check the build");
    ASSERT_EQ(out.variant, OUTCOME_START_TURN);
    ASSERT_TRUE(out.job);
    // The check stops before the due time, which differs from run to run.
    EXPECT_TRUE(out.job->preface.starts_with("[quarnel schedule s-1 \xC2\xB7 every 10m \xC2\xB7 run 1 \xC2\xB7 due "))
        << out.job->preface;
    EXPECT_NE(out.job->preface.find("\ncheck the build\n"), std::string::npos);
    EXPECT_TRUE(out.job->preface.ends_with("because it asks.]"));
    // Two lines are read: the answer to the command, then the notice that run 1 has started.
    EXPECT_EQ(last_notice(2), "\xE2\x86\xBB s-1 every 10m \xC2\xB7 check the build \xC2\xB7 first run now\n"
                              "\xE2\x86\xBB s-1 \xC2\xB7 run 1 \xC2\xB7 every 10m");
    EXPECT_EQ(state.schedule_runner->current->id, "s-1");
    EXPECT_EQ(entry(0).history.back().mark, agent::ScheduleMark::Running);
    // The interval of 10m is 600 seconds and counts from the creation, not from the end of the
    // first run.
    EXPECT_EQ(entry(0).next, entry(0).created + 600);
}

TEST_F(ScheduleCommands, RefusalsChangeNothing)
{
    const struct {
        std::string_view text;
        std::string answer;
    } cases[] = {
        {"/loop 9:00 check the build",
         "a loop runs on an interval (`/loop 10m \xE2\x80\xA6`) or by itself (`/loop \xE2\x80\xA6`); a time of day is "
         "`/schedule`\n" + std::string(SCHEDULE_USAGE)},
        {"/schedule tomorrowish run",
         "\xC2\xABtomorrowish run\xC2\xBB is not a time: " + std::string(agent::WHEN_FORMS) + "\n" + std::string(SCHEDULE_USAGE)},
        {"/remind in 45m", "say what to remind of"},
        {"/schedule every 30s poll", "the shortest interval is 1m"},
        {"/schedule pause", "`/schedule pause ID` \xE2\x80\x94 /schedule lists them"},
        {"/schedule rm s-9", "\xE2\x86\xBB there is no schedule s-9"},
        {"/loop stop", "no loop runs"},
    };
    for (const auto& c : cases) {
        run(c.text);
        // Reads as many lines as the expected answer has: one line feed in it means the last 2
        // transcript lines.
        EXPECT_EQ(last_notice(1 + std::count(c.answer.begin(), c.answer.end(), '\n')), c.answer) << c.text;
    }
    EXPECT_TRUE(scheduler->list.schedules.empty());
}

TEST_F(ScheduleCommands, LoopStopPausesTheArmedLoopsOnly)
{
    add(agent::ScheduleAt{app::schedule_wall_now() + 600});
    add(agent::ScheduleEvery{600, 0});
    add(*agent::schedule_cron_rule("0 9 * * *"));
    add(agent::SchedulePaced{}, ScheduleStatus::Paused);
    add(agent::SchedulePaced{});
    // s-1 runs at a single time, so it is not a loop even though it is armed.
    EXPECT_EQ(answer("/loop stop s-1"), "no such loop runs: /schedule lists them");
    EXPECT_EQ(answer("/loop stop s-5"), "\xE2\x86\xBB paused s-5: /schedule resume ID goes on");
    // Without an ID, all armed repeating schedules are paused, the daily 9:00 rule included. s-4
    // and s-5 are paused already and are not named.
    EXPECT_EQ(answer("/loop stop"), "\xE2\x86\xBB paused s-2, s-3: /schedule resume ID goes on");
    EXPECT_EQ(entry(0).status, ScheduleStatus::Armed);
    for (size_t i : {1, 2, 4}) {
        EXPECT_EQ(entry(i).status, ScheduleStatus::Paused) << i;
        EXPECT_EQ(entry(i).why, "stopped by /loop stop") << i;
    }
    EXPECT_EQ(entry(3).why, "");
    EXPECT_EQ(answer("/loop stop"), "no loop runs");
    // One change for each command that paused something: s-2 and s-3 went together and count once,
    // and the refusals count nothing.
    EXPECT_EQ(changes, 2);
}

TEST_F(ScheduleCommands, VerbsActOnTheNamedSchedule)
{
    state.turn_running = 1; // runs asked for now wait for the session
    const int64_t now = app::schedule_wall_now();
    add(agent::ScheduleAt{now + 3600});
    add(agent::ScheduleAt{now + 60}, ScheduleStatus::Done);
    add(agent::ScheduleEvery{600, now - 86400});
    scheduler->list.schedules.back().status = ScheduleStatus::Expired;
    EXPECT_EQ(answer("/schedule resume s-1"), "s-1 is armed already");
    // A finished schedule gets the same answer as a paused one.
    EXPECT_EQ(answer("/schedule pause s-2"), "s-2 is paused already");
    EXPECT_EQ(answer("/schedule pause s-1"), "\xE2\x86\xBB s-1 paused");
    EXPECT_EQ(entry(0).status, ScheduleStatus::Paused);
    EXPECT_EQ(entry(0).why, "paused by you");
    EXPECT_EQ(answer("/schedule pause s-1"), "s-1 is paused already");
    EXPECT_EQ(answer("/schedule resume s-1"), "\xE2\x86\xBB s-1 armed");
    EXPECT_EQ(entry(0).next, now + 3600);
    // An expired repeating schedule comes back with its next step and a fresh lifetime.
    EXPECT_EQ(answer("/schedule resume s-3"), "\xE2\x86\xBB s-3 armed");
    EXPECT_GT(*entry(2).next, now);
    // Steps stay on the grid laid by the original start. A day is 144 steps of 600 seconds, so a
    // resume within the same second gives a next run of now + 600.
    EXPECT_EQ((*entry(2).next - (now - 86400)) % 600, 0);
    EXPECT_GT(*entry(2).expires, now + 6 * 86400);
    EXPECT_EQ(answer("/schedule run s-2"), "\xE2\x86\xBB s-2 runs next");
    ASSERT_EQ(state.schedule_runner->pending.size(), 1u);
    EXPECT_TRUE(state.schedule_runner->pending[0].manual);
    // Deleting a schedule also takes its waiting run out of the queue.
    EXPECT_EQ(answer("/schedule delete s-2"), "\xE2\x86\xBB s-2 deleted");
    EXPECT_TRUE(state.schedule_runner->pending.empty());
    EXPECT_EQ(answer("/schedule rm s-1"), "\xE2\x86\xBB s-1 deleted");
    EXPECT_EQ(scheduler->list.schedules.size(), 1u);
}

TEST_F(ScheduleCommands, OffHelpAndTheWindowComeBeforeTheWords)
{
    for (std::string_view text : {"/loop help", "/remind help", "/schedule help"})
        EXPECT_EQ(answer(text), SCHEDULE_USAGE) << text;
    // The bare command opens the window.
    EXPECT_EQ(run("/schedule").variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.schedule_window->open);
    // Closed by hand so that the check further down can show that the bare command leaves it
    // closed while schedules are off.
    state.schedule_window->open = false;
    state.settings.schedules = state::SettingToggle::Off;
    for (std::string_view text : {"/schedule help", "/loop stop", "/remind 10m stretch", "/schedule"})
        EXPECT_EQ(answer(text), "schedules are off: `schedules = \"on\"` in settings.toml") << text;
    EXPECT_FALSE(state.schedule_window->open);
    // A session whose front end runs no scheduler keeps no schedules.
    state.settings.schedules = state::SettingToggle::On;
    // Only the state's pointer is dropped; the fixture still holds the scheduler.
    state.scheduler.reset();
    EXPECT_EQ(run("/loop stop").variant, OUTCOME_NOT_HANDLED);
    EXPECT_EQ(last_notice(), "/loop is not available yet");
}

TEST_F(ScheduleCommands, AQueuedCommandAnswersBehindItsEcho)
{
    // With an echo set, the answer is joined to it on one line instead of standing alone.
    state.slash->command_echo = "/loop stop";
    EXPECT_EQ(answer("/loop stop"), "/loop stop \xE2\x80\x94 no loop runs");
}

} // namespace
} // namespace quarnel::keys
