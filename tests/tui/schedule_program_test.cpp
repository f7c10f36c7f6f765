// The whole program in a real terminal (tmux) against the scripted provider: a reminder fires by
// itself when its time comes, a scheduled prompt reaches the model in its harness frame when the
// main loop wakes for it, and the schedules window shows the schedules and acts on them by key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void schedule_start(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"TZ", "UTC"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// `/new` while schedules are armed: the first one says that they stay behind, the second one
// starts afresh.
void new_past_the_schedules_warning(TmuxQuarnel& q)
{
    type_and_enter(q, "/new");
    ASSERT_TRUE(q.wait_screen("stay with this session and stop here: again to go on", 10s)) << q.screen();
    type_and_enter(q, "/new");
    ASSERT_TRUE(q.wait_screen("started afresh", 10s)) << q.screen();
}

TEST(ScheduleProgram, AReminderFiresByItselfAndCostsNoRequest)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    schedule_start(q, provider);
    type_and_enter(q, "/remind in 1s stretch your legs");
    ASSERT_TRUE(q.wait_screen("a reminder costs no tokens", 10s)) << q.screen();
    // Nothing is typed after the command: the loop wakes for the reminder on its own.
    ASSERT_TRUE(q.wait_screen("s-1 reminder: stretch your legs", 15s)) << q.screen();
    EXPECT_TRUE(output_lines(provider.log()).empty()) << "a reminder starts no turn";
}

// A reminder centuries ahead (past the nanoseconds of 64 bits) is listed, and the loop that
// sleeps towards it goes on answering.
TEST(ScheduleProgram, AReminderCenturiesAheadIsListedAndTheLoopGoesOn)
{
    TmuxTestProvider provider(R"([{"text": "Still here."}])");
    TmuxQuarnel q;
    schedule_start(q, provider);
    type_and_enter(q, "/remind in 100000d hello");
    ASSERT_TRUE(q.wait_screen("a reminder costs no tokens", 10s)) << q.screen();
    type_and_enter(q, "/schedule");
    ASSERT_TRUE(q.wait_screen("remind hello", 10s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("remind hello") == std::string::npos; }, 10s))
        << q.screen();
    type_and_enter(q, "are you there");
    ASSERT_TRUE(q.wait_screen("Still here.", 20s)) << q.screen();
    EXPECT_EQ(q.exit_status(), std::nullopt) << q.screen();
}

TEST(ScheduleProgram, AScheduledPromptRunsWhenDueInItsFrame)
{
    TmuxTestProvider provider(R"([{"text": "The build is green."}])");
    TmuxQuarnel q;
    schedule_start(q, provider);
    type_and_enter(q, "/schedule in 2s say whether the build is green");
    ASSERT_TRUE(q.wait_screen("s-1 in 2s", 10s)) << q.screen();
    EXPECT_TRUE(output_lines(provider.log()).empty()) << "nothing goes out before the time";
    ASSERT_TRUE(q.wait_screen("The build is green.", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("s-1 \xC2\xB7 run 1 \xC2\xB7 in 2s")) << "the run is announced: " << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 1u);
    // The request is JSON: the middle dots travel escaped.
    EXPECT_NE(requests[0].find("[quarnel schedule s-1 \\u00b7 in 2s \\u00b7 run 1 \\u00b7 due "), std::string::npos)
        << requests[0];
    EXPECT_NE(requests[0].find("say whether the build is green"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("[saved by the person at "), std::string::npos) << requests[0];
    EXPECT_EQ(q.screen().find("[quarnel schedule"), std::string::npos) << "the frame is the model's alone";
}

TEST(ScheduleProgram, TheWindowListsSchedulesAndItsKeysAct)
{
    TmuxTestProvider provider(R"([{"text": "Checked: all fine."}])");
    TmuxQuarnel q;
    schedule_start(q, provider);
    type_and_enter(q, "/schedule every 5m check the build");
    ASSERT_TRUE(q.wait_screen("s-1 every 5m", 10s)) << q.screen();
    type_and_enter(q, "/remind in 45m stretch");
    ASSERT_TRUE(q.wait_screen("s-2 in 45m", 10s)) << q.screen();
    type_and_enter(q, "/schedule");
    ASSERT_TRUE(q.wait_screen("remind stretch", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("check the build")) << q.screen();
    // The cursor is on the newest, the reminder: Space pauses it, d twice deletes it.
    q.send_keys({"Space"});
    ASSERT_TRUE(q.wait_screen("s-2 paused", 10s)) << q.screen();
    q.send_keys({"-l", "d"});
    ASSERT_TRUE(q.wait_screen("d again deletes this schedule", 10s)) << q.screen();
    q.send_keys({"-l", "d"});
    ASSERT_TRUE(q.wait_screen("s-2 deleted", 10s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("remind stretch") == std::string::npos; }))
        << q.screen();
    // r runs the other one now.
    q.send_keys({"-l", "r"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !output_lines(provider.log()).empty(); }, 20s)) << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("[quarnel schedule s-1 \\u00b7 every 5m \\u00b7 run 1, ran "), std::string::npos)
        << requests[0];
}

// In Russian the schedule's count of runs agrees with its number: a reminder run three times
// now says "3 запуска", not the many form.
TEST(ScheduleProgram, RussianRunCountsAgreeWithTheirNumber)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"TZ", "UTC"},
                 {"QUARNEL_LANG", "ru"}};
    start.cols = 120;
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/remind in 45m stretch");
    ASSERT_TRUE(q.wait_screen("s-1 in 45m", 10s)) << q.screen();
    type_and_enter(q, "/schedule");
    ASSERT_TRUE(q.wait_screen("stretch", 10s)) << q.screen();
    q.send_keys({"-l", "r"});
    ASSERT_TRUE(q.wait_screen(" · 1 запуск ", 10s)) << q.screen();
    q.send_keys({"-l", "r"});
    ASSERT_TRUE(q.wait_screen(" · 2 запуска ", 10s)) << q.screen();
    q.send_keys({"-l", "r"});
    EXPECT_TRUE(q.wait_screen(" · 3 запуска ", 10s)) << q.screen();
}

// In Russian the reason a schedule stands paused is Russian too, after its status word: the
// person's own pause from the window, and the one of `/loop stop`.
TEST(ScheduleProgram, RussianPauseReasonsInTheWindow)
{
    struct Case {
        std::vector<std::string> lines; // typed before the window opens
        std::string row;                // a text of the schedule's row, to wait for
        bool pause_by_key;              // Space pauses it in the window
        std::string detail;
    };
    const Case cases[] = {
        {{"/remind in 45m stretch"}, "stretch", true,
         "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbe\xd1\x81\xd1\x82\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbb\xd0\xb5"
         "\xd0\xbd\xd0\xbe: \xd0\xbf\xd1\x80\xd0\xb8\xd0\xbe\xd1\x81\xd1\x82\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2"
         "\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xbe \xd0\xb2\xd0\xb0\xd0\xbc\xd0\xb8"},
        {{"/loop check the paced build", "/loop stop"}, "check the paced build", false,
         "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbe\xd1\x81\xd1\x82\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbb\xd0\xb5"
         "\xd0\xbd\xd0\xbe: \xd0\xbe\xd1\x81\xd1\x82\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbb\xd0\xb5\xd0\xbd"
         "\xd0\xbe \xd0\xba\xd0\xbe\xd0\xbc\xd0\xb0\xd0\xbd\xd0\xb4\xd0\xbe\xd0\xb9 /loop stop"},
    };
    for (const Case& c : cases) {
        TmuxTestProvider provider(R"([{"text": "Paced pass one."}])");
        TmuxQuarnel q;
        TmuxStart start;
        start.args = {"--model", "test-model@openai"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"TZ", "UTC"},
                     {"QUARNEL_LANG", "ru"}};
        start.cols = 200; // the detail line holds the whole reason
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        for (const std::string& line : c.lines) {
            type_and_enter(q, line);
            ASSERT_TRUE(q.wait_screen("s-1 ", 20s)) << q.screen();
        }
        if (!c.pause_by_key) {
            ASSERT_TRUE(q.wait_screen("s-1 \xe2\x80\x94 /schedule resume", 20s)) << q.screen();
        }
        type_and_enter(q, "/schedule");
        ASSERT_TRUE(q.wait_screen(c.row, 10s)) << q.screen();
        if (c.pause_by_key)
            q.send_keys({"Space"});
        EXPECT_TRUE(q.wait_screen(c.detail, 10s)) << c.row << "\n" << q.screen();
    }
}

// The side panel names each waiting schedule by its id and prompt, then its next time after a
// separator; a reminder that has been shown leaves the panel.
TEST(ScheduleProgram, TheSidePanelListsWaitingSchedulesByIdAndTime)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"TZ", "UTC"}};
    start.cols = 160;
    start.rows = 40;
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    type_and_enter(q, "/schedule in 1h warm up");
    ASSERT_TRUE(q.wait_screen("s-1 in 1h", 10s)) << q.screen();
    type_and_enter(q, "/remind in 1s stretch");
    ASSERT_TRUE(q.wait_screen("s-2 reminder: stretch", 15s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("Schedule 1 \xC2\xB7 next", 10s)) << "the shown reminder left: " << q.screen();
    EXPECT_TRUE(q.wait_screen("s-1 warm up \xC2\xB7 ")) << q.screen();
    EXPECT_EQ(q.screen().find("warm upin"), std::string::npos) << q.screen();
}

// A run handed over before the conversation starts afresh belongs to the schedules left behind:
// it does not start the new conversation's schedule that took the same id.
TEST(ScheduleProgram, AWaitingRunOfTheConversationBeforeNewStartsNothingAfterIt)
{
    TmuxTestProvider provider(R"([{"text": "Answered."}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "schedule_turns = 1\n";
    schedule_start(q, provider);
    type_and_enter(q, "/schedule in 1s first of the old");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return output_lines(provider.log()).size() == 1; }, 20s)) << q.screen();
    // One run in a row without the person is the limit: the next due run waits.
    type_and_enter(q, "/schedule in 1s second of the old");
    ASSERT_TRUE(q.wait_screen("the rest wait until you type", 20s)) << q.screen();
    type_and_enter(q, "/new");
    ASSERT_TRUE(q.wait_screen("started afresh", 10s)) << q.screen();
    type_and_enter(q, "/schedule in 1h new one");
    ASSERT_TRUE(q.wait_screen("s-1 in 1h", 10s)) << q.screen();
    type_and_enter(q, "/schedule in 2h new two");
    ASSERT_TRUE(q.wait_screen("s-2 in 2h", 10s)) << q.screen();
    // The person's prompt lifts the limit; then s-1 is run by hand, and nothing else goes out.
    type_and_enter(q, "are you there");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return output_lines(provider.log()).size() >= 2; }, 20s)) << q.screen();
    type_and_enter(q, "/schedule run s-1");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return output_lines(provider.log()).size() >= 3; }, 30s)) << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    EXPECT_EQ(requests[2].find("new two"), std::string::npos) << "s-2 is due in 2h: " << requests[2];
    EXPECT_NE(requests[2].find("new one"), std::string::npos) << requests[2];
}

// A schedule made just before the conversation starts afresh stays in the journal of the session
// it was made in, so that resuming that session brings it back.
TEST(ScheduleProgram, AScheduleMadeRightBeforeNewIsKeptByItsSession)
{
    TmuxTestProvider provider(R"([{"text": "Answered."}])");
    TmuxQuarnel q;
    schedule_start(q, provider);
    type_and_enter(q, "hello");
    ASSERT_TRUE(q.wait_screen("Answered.", 20s)) << q.screen();
    type_and_enter(q, "/schedule in 2h keep me till later");
    ASSERT_TRUE(q.wait_screen("s-1 in 2h", 10s)) << q.screen();
    new_past_the_schedules_warning(q);
    const std::filesystem::path sessions = q.dir() / "data" / "quarnel" / "sessions";
    const auto kept = [&] {
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(sessions, error))
            if (entry.path().extension() == ".jsonl" &&
                read_file(entry.path()).find("keep me till later") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(TmuxQuarnel::wait_for(kept, 10s)) << "the schedule is in no journal";
}

// Armed schedules stay with the session they were made in: the first `/new` or `/resume ID` only
// says so, once for the session, and starts nothing; the list of sessions is not held up.
TEST(ScheduleProgram, ANewConversationFirstSaysThatArmedSchedulesStayBehind)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    schedule_start(q, provider);
    type_and_enter(q, "/schedule in 2h look at the build");
    ASSERT_TRUE(q.wait_screen("s-1 in 2h", 10s)) << q.screen();
    type_and_enter(q, "/schedule in 3h look again");
    ASSERT_TRUE(q.wait_screen("s-2 in 3h", 10s)) << q.screen();
    type_and_enter(q, "/resume 20990101-000000");
    ASSERT_TRUE(q.wait_screen("\xE2\x86\xBB 2 armed schedules stay with this session and stop here: again to go on "
                              "(/resume brings them back)",
                              10s))
        << q.screen();
    EXPECT_EQ(q.screen().find("started afresh"), std::string::npos) << q.screen();
    // Said once: the next `/new` goes on.
    type_and_enter(q, "/new");
    ASSERT_TRUE(q.wait_screen("started afresh", 10s)) << q.screen();
}

TEST(ScheduleProgram, TwoRunsDueAtOnceBothStartWithoutAKeystroke)
{
    TmuxTestProvider provider(R"([{"text": "Paced pass one."}, {"text": "Held on purpose.", "delay": 6},
                                  {"text": "Scheduled pass."}])");
    TmuxQuarnel q;
    schedule_start(q, provider);
    type_and_enter(q, "/loop check the paced build");
    ASSERT_TRUE(q.wait_screen("Paced pass one.", 20s)) << q.screen();
    type_and_enter(q, "/loop stop");
    ASSERT_TRUE(q.wait_screen("paused s-1", 10s)) << q.screen();
    // While a turn of the person's holds the session, a one-time prompt and the resumed paced
    // loop both fall due; the loop is resumed within the second of its last run as often as not.
    type_and_enter(q, "hold the session");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return output_lines(provider.log()).size() == 2; }, 20s)) << q.screen();
    type_and_enter(q, "/schedule in 1s say whether the docs build");
    ASSERT_TRUE(q.wait_screen("s-2 in 1s", 10s)) << q.screen();
    type_and_enter(q, "/schedule resume s-1");
    ASSERT_TRUE(q.wait_screen("s-1 armed", 10s)) << q.screen();
    ASSERT_EQ(output_lines(provider.log()).size(), 2u) << "the runs wait for the person's turn";
    // Nothing more is typed: once the held turn ends both runs go out, one after the other.
    ASSERT_TRUE(q.wait_screen("Held on purpose.", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return output_lines(provider.log()).size() == 4; }, 30s)) << q.screen();
    const std::string log = provider.log();
    EXPECT_NE(log.find("[quarnel schedule s-1 \\u00b7 loop \\u00b7 run 2"), std::string::npos) << log;
    EXPECT_NE(log.find("[quarnel schedule s-2 \\u00b7 in 1s \\u00b7 run 1"), std::string::npos) << log;
}

} // namespace
} // namespace quarnel::test
