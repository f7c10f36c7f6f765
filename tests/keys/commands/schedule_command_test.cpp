// `/schedule`, `/remind` and `/loop` over a scheduler whose when-expressions a small fake reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "keys/slash_dispatch.h"

namespace quarnel::keys {
namespace {

using tools::Schedule;
using tools::ScheduleKind;
using tools::ScheduleState;

// Reads "in 45m", "H:MM", "every 10m" and, for a loop, a bare "10m"; anything else is no time.
struct FakeScheduler : tools::ScheduleService {
    int next_id = 1;
    Result<tools::ScheduleTiming> parse_when(std::string_view when, int64_t now, tools::WhenReading reading) override
    {
        tools::ScheduleTiming timing;
        const auto take = [&](size_t words, ScheduleKind kind, std::optional<int64_t> at) {
            size_t end = 0;
            for (size_t i = 0; i < words; ++i)
                end = when.find(' ', end + (i ? 1 : 0));
            timing.schedule.when_text = std::string(when.substr(0, end));
            timing.schedule.kind = kind;
            timing.schedule.next_at = at;
            if (end != std::string_view::npos) {
                timing.trailing = when.size() - end;
                timing.trailing_text = std::string(when.substr(end + 1));
            }
            return timing;
        };
        if (when.starts_with("in 45m"))
            return take(2, ScheduleKind::Once, now + 2700);
        if (when.starts_with("every 10m"))
            return take(2, ScheduleKind::Every, now + 600);
        if (when.starts_with("10m") && reading == tools::WhenReading::Loop)
            return take(1, ScheduleKind::Every, now + 600);
        if (when.size() > 4 && when[1] == ':')
            return take(1, ScheduleKind::Once, now + 3600);
        return std::unexpected(Error::invalid("cannot read `" + std::string(when.substr(0, when.find(' '))) +
                                              "` as a time"));
    }
    Result<std::string> validate_and_add(tools::ScheduleList& list, Schedule schedule, int64_t) override
    {
        if (schedule.prompt.empty())
            return std::unexpected(Error::invalid(schedule.reminder ? "say what to remind of" : "say what to run"));
        schedule.id = "s-" + std::to_string(next_id++);
        list.schedules.push_back(schedule);
        ++list.change_counter;
        return schedule.id;
    }
    std::string format_when(int64_t, int64_t) override { return "Sat 19:45"; }
};

struct ScheduleCommands : ::testing::Test {
    app::AppState state;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    int changes = 0;
    void SetUp() override
    {
        state.settings.schedules = state::SettingToggle::On;
        state.scheduler = scheduler;
        scheduler->changed_hook = [this] {
            // The hook runs after the list's lock is let go: it may look at the list.
            const std::lock_guard guard(scheduler->list.lock);
            ++changes;
        };
    }
    KeyOutcome run(std::string_view text) { return slash_dispatch(state, text).value_or(outcome(OUTCOME_NOTHING)); }
    // The last `lines` transcript lines without their styling, joined by line feeds.
    std::string last_notice(size_t lines = 1) const
    {
        std::string text;
        for (size_t i = state.transcript.size() > lines ? state.transcript.size() - lines : 0;
             i < state.transcript.size(); ++i) {
            std::string line = state.transcript[i];
            for (size_t at; (at = line.find('\x1b')) != std::string::npos;)
                line.erase(at, line.find('m', at) + 1 - at);
            text += (text.empty() ? "" : "\n") + line;
        }
        return text;
    }
    std::string answer(std::string_view text)
    {
        run(text);
        return last_notice();
    }
    const Schedule& entry(size_t i) const { return scheduler->list.schedules.at(i); }
    void add(std::string id, ScheduleKind kind, ScheduleState state_of = ScheduleState::Armed)
    {
        Schedule schedule;
        schedule.id = std::move(id);
        schedule.kind = kind;
        schedule.state = state_of;
        schedule.prompt = "p";
        scheduler->list.schedules.push_back(schedule);
    }
};

constexpr std::string_view SCHEDULE_USAGE =
    "`/loop 10m PROMPT` \xC2\xB7 `/loop PROMPT` (self-paced) \xC2\xB7 `/loop stop [ID]` \xC2\xB7 `/schedule WHEN "
    "PROMPT` \xC2\xB7 `/schedule pause|resume|run|rm ID` \xC2\xB7 `/remind WHEN TEXT` \xC2\xB7 `/schedule` "
    "\xE2\x80\x94 the window";

TEST_F(ScheduleCommands, NewEntriesAnswerWithTheirSummaryLine)
{
    const struct {
        std::string_view text;
        std::string_view answer;
        ScheduleKind kind;
        bool reminder;
        std::string_view prompt;
    } cases[] = {
        {"/loop check the build", "\xE2\x86\xBB s-1 loop \xC2\xB7 check the build \xC2\xB7 first run now",
         ScheduleKind::Loop, false, "check the build"},
        {"/loop 10m check the build", "\xE2\x86\xBB s-2 every 10m \xC2\xB7 check the build \xC2\xB7 first run now",
         ScheduleKind::Every, false, "check the build"},
        {"/loop every 10m  check", "\xE2\x86\xBB s-3 every 10m \xC2\xB7 check \xC2\xB7 first run now", ScheduleKind::Every,
         false, "check"},
        {"/remind in 45m stretch",
         "\xE2\x97\xB7 s-4 in 45m \xC2\xB7 stretch \xC2\xB7 next Sat 19:45 (in 45m 00s) \xC2\xB7 a reminder costs no tokens",
         ScheduleKind::Once, true, "stretch"},
        {"/schedule 9:00 run the tests", "\xE2\x97\xB7 s-5 9:00 \xC2\xB7 run the tests \xC2\xB7 next Sat 19:45 (in 1h 00m)",
         ScheduleKind::Once, false, "run the tests"},
    };
    size_t at = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.text).variant, OUTCOME_REDRAW) << c.text;
        EXPECT_EQ(last_notice(), c.answer) << c.text;
        ASSERT_EQ(scheduler->list.schedules.size(), at + 1) << c.text;
        EXPECT_EQ(entry(at).kind, c.kind) << c.text;
        EXPECT_EQ(entry(at).reminder, c.reminder) << c.text;
        EXPECT_EQ(entry(at).prompt, c.prompt) << c.text;
        EXPECT_EQ(entry(at).first_run_now, c.text.starts_with("/loop")) << c.text;
        ++at;
    }
    EXPECT_EQ(changes, 5);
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
        {"/schedule tomorrowish run", "cannot read `tomorrowish` as a time\n" + std::string(SCHEDULE_USAGE)},
        {"/remind in 45m", "say what to remind of"},
        {"/schedule pause", "`/schedule pause ID` \xE2\x80\x94 /schedule lists them"},
        {"/schedule rm s-9", "there is no schedule s-9: /schedule lists them"},
        {"/loop stop", "no loop runs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.text).variant, OUTCOME_REDRAW) << c.text;
        EXPECT_EQ(last_notice(1 + std::count(c.answer.begin(), c.answer.end(), '\n')), c.answer) << c.text;
    }
    EXPECT_TRUE(scheduler->list.schedules.empty());
    EXPECT_EQ(changes, 0);
}

TEST_F(ScheduleCommands, LoopStopPausesTheArmedLoopsOnly)
{
    add("s-1", ScheduleKind::Once);
    add("s-2", ScheduleKind::Every);
    add("s-3", ScheduleKind::Cron);
    add("s-4", ScheduleKind::Loop, ScheduleState::Paused);
    add("s-5", ScheduleKind::Loop);
    EXPECT_EQ(answer("/loop stop s-1"), "no such loop runs: /schedule lists them");
    EXPECT_EQ(answer("/loop stop s-5"), "\xE2\x86\xBB paused s-5: /schedule resume ID goes on");
    EXPECT_EQ(answer("/loop stop"), "\xE2\x86\xBB paused s-2, s-3: /schedule resume ID goes on");
    EXPECT_EQ(entry(0).state, ScheduleState::Armed);
    for (size_t i : {1, 2, 4}) {
        EXPECT_EQ(entry(i).state, ScheduleState::Paused) << i;
        EXPECT_EQ(entry(i).pause_reason, "stopped by /loop stop") << i;
    }
    EXPECT_EQ(entry(3).pause_reason, "");
    EXPECT_EQ(answer("/loop stop"), "no loop runs");
    EXPECT_EQ(changes, 2);
}

TEST_F(ScheduleCommands, VerbsActOnTheNamedEntry)
{
    add("s-1", ScheduleKind::Once);
    add("s-2", ScheduleKind::Once, ScheduleState::Done);
    EXPECT_EQ(answer("/schedule resume s-1"), "s-1 is armed already");
    EXPECT_EQ(answer("/schedule pause s-2"), "s-2 is paused already");
    EXPECT_EQ(answer("/schedule pause s-1"), "\xE2\x86\xBB s-1 paused");
    EXPECT_EQ(entry(0).state, ScheduleState::Paused);
    EXPECT_EQ(entry(0).pause_reason, "paused by you");
    EXPECT_EQ(answer("/schedule pause s-1"), "s-1 is paused already");
    EXPECT_EQ(answer("/schedule resume s-1"), "resuming s-1: not available yet");
    EXPECT_EQ(answer("/schedule run s-2"), "running s-2 now: not available yet");
    EXPECT_EQ(answer("/schedule delete s-2"), "\xE2\x86\xBB s-2 deleted");
    EXPECT_EQ(answer("/schedule rm s-1"), "\xE2\x86\xBB s-1 deleted");
    EXPECT_TRUE(scheduler->list.schedules.empty());
    EXPECT_EQ(changes, 3);
}

TEST_F(ScheduleCommands, OffHelpAndNoSchedulerComeBeforeTheWords)
{
    for (std::string_view text : {"/loop help", "/remind help", "/schedule help"})
        EXPECT_EQ(answer(text), SCHEDULE_USAGE) << text;
    // The bare command opens the window.
    EXPECT_EQ(run("/schedule").variant, OUTCOME_REDRAW);
    EXPECT_TRUE(state.schedule_window.open);
    state.schedule_window.open = false;
    state.settings.schedules = state::SettingToggle::Off;
    for (std::string_view text : {"/schedule help", "/loop stop", "/remind 10m stretch", "/schedule"})
        EXPECT_EQ(answer(text), "schedules are off: `schedules = \"on\"` in settings.toml") << text;
    state.settings.schedules = state::SettingToggle::On;
    state.scheduler.reset();
    EXPECT_EQ(run("/loop stop").variant, OUTCOME_NOT_HANDLED);
    EXPECT_EQ(last_notice(), "/loop is not available yet");
}

TEST_F(ScheduleCommands, AQueuedCommandAnswersBehindItsEcho)
{
    state.slash.command_echo = "/loop stop";
    EXPECT_EQ(answer("/loop stop"), "/loop stop \xE2\x80\x94 no loop runs");
}

} // namespace
} // namespace quarnel::keys
