// The whole program in tmux against the scripted provider: what a session keeps in its journal
// besides the conversation comes back when the next run goes on with it (`--continue`): the
// prompt the person put aside, the work cycle's status line (and that it stays gone once ended),
// and the person's own todo edits.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include "agent/journal/live_session.h"
#include "agent/journal/recorder.h"
#include "agent/journal/records/ultra_record.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

const std::string STASH_MARK = "stash \xC2\xB7 ";

// A run in `first`'s directories: the same working directory, data and settings, so that the
// second run finds the first one's sessions.
TmuxStart run_after(const TmuxQuarnel& first, const TmuxTestProvider& provider, std::vector<std::string> args)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.cwd = first.work_dir();
    start.args = {"--model", "test-model@openai"};
    start.args.insert(start.args.end(), args.begin(), args.end());
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (first.dir() / "data").string()},
                 {"QUARNEL_CONFIG_DIR", first.config_dir().string()}};
    return start;
}

// The one session journal under the data directory.
std::optional<std::filesystem::path> only_journal(const std::filesystem::path& data)
{
    std::optional<std::filesystem::path> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(data, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() != ".jsonl" || it->path().parent_path().parent_path().filename() != "sessions")
            continue;
        if (found)
            return std::nullopt;
        found = it->path();
    }
    return found;
}

// One turn, then a prompt put aside; quit. The journal keeps the stash, and `--continue` shows
// the conversation again with the stash waiting beside the input.
TEST(SavedStateProgram, TheStashComesBackWithContinue)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "second answer"}])");
    TmuxQuarnel first;
    first.start(run_after(first, provider, {}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("first answer", 20s)) << first.screen();
    type_and_enter(first, "/stash words kept for later");
    ASSERT_TRUE(first.wait_screen(STASH_MARK + "words kept for later")) << first.screen();
    quit_with_ctrl_d_cleanly(first);
    const std::optional<std::filesystem::path> journal = only_journal(first.dir() / "data");
    ASSERT_TRUE(journal) << "one session was kept";
    EXPECT_NE(read_file(*journal).find("words kept for later"), std::string::npos) << read_file(*journal);

    TmuxQuarnel second;
    second.start(run_after(first, provider, {"--continue"}));
    ASSERT_TRUE(second.wait_screen("first answer", 20s)) << "the conversation goes on: " << second.screen();
    ASSERT_TRUE(second.wait_screen(STASH_MARK + "words kept for later")) << second.screen();
    EXPECT_TRUE(second.wait_screen("2 messages in the history")) << second.screen();
    EXPECT_EQ(second.screen().find("not available yet"), std::string::npos) << second.screen();
    // The stash is the person's again: the stash command brings it back into the input.
    type_and_enter(second, "/stash");
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return second.screen().find(STASH_MARK + "words kept for later") == std::string::npos; }))
        << second.screen();
    EXPECT_TRUE(second.wait_screen("words kept for later")) << second.screen();
    EXPECT_EQ(only_journal(first.dir() / "data"), journal) << "the same session went on";
}

// A session whose journal keeps its work cycle under way (the cycle writes that record at its
// turns' ends; here the journal's own writer puts it in): `--continue` puts the status line back,
// so the commands that wait for the cycle to end say so until `/stop` ends it.
TEST(SavedStateProgram, TheSavedStatusLineComesBackWithContinue)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}])");
    TmuxQuarnel first;
    first.start(run_after(first, provider, {}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("first answer", 20s)) << first.screen();
    quit_with_ctrl_d_cleanly(first);
    const std::optional<std::filesystem::path> journal = only_journal(first.dir() / "data");
    ASSERT_TRUE(journal) << "one session was kept";
    {
        Result<agent::LoadedSession> loaded = agent::session_load_branch(*journal);
        ASSERT_TRUE(loaded) << loaded.error().message();
        agent::UltraState cycle;
        cycle.phase = "working";
        cycle.round = 2;
        ASSERT_TRUE(agent::session_record_ultra(*loaded->session, cycle));
        ASSERT_TRUE(agent::session_close_journal(*loaded->session));
    }

    TmuxQuarnel second;
    second.start(run_after(first, provider, {"--continue"}));
    ASSERT_TRUE(second.wait_screen("first answer", 20s)) << second.screen();
    type_and_enter(second, "/deep why the cache misses");
    ASSERT_TRUE(second.wait_screen("deep: an ultra cycle is running")) << second.screen();
    type_and_enter(second, "/stop");
    type_and_enter(second, "/deep why the cache misses");
    EXPECT_TRUE(second.wait_screen("Standard (Recommended)")) << "the cycle ended: " << second.screen();
}

// The status line a continued session kept, ended with `/stop`, is written off in the journal
// at once: the next `--continue` does not bring the ended cycle back.
TEST(SavedStateProgram, AStatusLineEndedStaysEndedAfterContinue)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}])");
    TmuxQuarnel first;
    first.start(run_after(first, provider, {}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("first answer", 20s)) << first.screen();
    quit_with_ctrl_d_cleanly(first);
    const std::optional<std::filesystem::path> journal = only_journal(first.dir() / "data");
    ASSERT_TRUE(journal) << "one session was kept";
    // The running session holds its journal's lock: its last status record is read from the file.
    const std::string ended = "\"kind\":\"ultra\",\"ultra\":{}}";
    const auto ends_ended = [&] {
        const std::string text = read_file(*journal);
        const size_t last = text.rfind("\"kind\":\"ultra\"");
        return last != std::string::npos && text.compare(last, ended.size(), ended) == 0;
    };
    {
        Result<agent::LoadedSession> loaded = agent::session_load_branch(*journal);
        ASSERT_TRUE(loaded) << loaded.error().message();
        ASSERT_TRUE(agent::session_record_ultra(*loaded->session, agent::UltraState{"working", 2}));
        ASSERT_TRUE(agent::session_close_journal(*loaded->session));
    }

    TmuxQuarnel second;
    second.start(run_after(first, provider, {"--continue"}));
    ASSERT_TRUE(second.wait_screen("first answer", 20s)) << second.screen();
    type_and_enter(second, "/deep why the cache misses");
    ASSERT_TRUE(second.wait_screen("deep: an ultra cycle is running")) << second.screen();
    type_and_enter(second, "/stop");
    EXPECT_TRUE(TmuxQuarnel::wait_for(ends_ended, 15s))
        << "the journal keeps no status: " << read_file(*journal);
    quit_with_ctrl_d_cleanly(second);
    {
        Result<agent::LoadedSession> loaded = agent::session_load_branch(*journal);
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->session->recorded_ultra, agent::UltraState{});
    }

    TmuxQuarnel third;
    third.start(run_after(first, provider, {"--continue"}));
    ASSERT_TRUE(third.wait_screen("first answer", 20s)) << third.screen();
    type_and_enter(third, "/deep why the cache misses");
    EXPECT_TRUE(third.wait_screen("Standard (Recommended)")) << "no cycle came back: " << third.screen();
    EXPECT_EQ(third.screen().find("an ultra cycle is running"), std::string::npos) << third.screen();
}

// The person's own todo edits reach the journal when made, not at the next turn's end: a run
// that ends right after them leaves the list to the next `--continue`.
TEST(SavedStateProgram, ThePersonsTodoEditsComeBackWithContinue)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}])");
    TmuxQuarnel first;
    first.start(run_after(first, provider, {}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("first answer", 20s)) << first.screen();
    type_and_enter(first, "/todo add write the parser tests");
    ASSERT_TRUE(first.wait_screen("todo: 0/1 done", 10s)) << first.screen();
    const std::optional<std::filesystem::path> journal = only_journal(first.dir() / "data");
    ASSERT_TRUE(journal) << "one session was kept";
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] { return read_file(*journal).find("write the parser tests") != std::string::npos; }, 15s))
        << read_file(*journal);
    quit_with_ctrl_d_cleanly(first);

    TmuxQuarnel second;
    second.start(run_after(first, provider, {"--continue"}));
    ASSERT_TRUE(second.wait_screen("first answer", 20s)) << second.screen();
    type_and_enter(second, "/todo done 1");
    EXPECT_TRUE(second.wait_screen("todo: 1/1 done", 10s)) << "the step came back: " << second.screen();
}

// A session's schedules are kept in its journal, also those made after its last turn:
// `--continue` brings them back, a recurring one paused until the person arms it again, a
// reminder still to come armed, and says so once.
TEST(SavedStateProgram, SchedulesComeBackWithContinueAndAreReported)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}])");
    TmuxQuarnel first;
    first.start(run_after(first, provider, {}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("first answer", 20s)) << first.screen();
    // Made after the last turn: no turn's end journals them, the session's end does.
    type_and_enter(first, "/schedule every 1h check the build");
    ASSERT_TRUE(first.wait_screen("s-1 every 1h")) << first.screen();
    type_and_enter(first, "/remind in 2h stretch your legs");
    ASSERT_TRUE(first.wait_screen("s-2 in 2h")) << first.screen();
    // Armed schedules ask for a second quit, which promises them back.
    first.send_keys({"C-d"});
    ASSERT_TRUE(first.wait_screen("quit again to quit")) << first.screen();
    quit_with_ctrl_d_cleanly(first);

    TmuxQuarnel second;
    second.start(run_after(first, provider, {"--continue"}));
    ASSERT_TRUE(second.wait_screen("first answer", 20s)) << second.screen();
    EXPECT_TRUE(second.wait_screen("schedules of the resumed session")) << second.screen();
    // The row wraps by the length of the reminder's time ("Thu 00:07" past midnight, else
    // "02:07"), so only the words before the wrap are looked for.
    EXPECT_TRUE(second.wait_screen("paused: s-1 \xe2\x80\x94")) << second.screen();
    EXPECT_TRUE(second.wait_screen("armed: s-2 ")) << second.screen();
    // The paused one is the person's to arm again; the reminder was never paused.
    type_and_enter(second, "/schedule resume s-2");
    EXPECT_TRUE(second.wait_screen("s-2 is armed already")) << second.screen();
    type_and_enter(second, "/schedule resume s-1");
    type_and_enter(second, "/schedule resume s-1");
    EXPECT_TRUE(second.wait_screen("s-1 is armed already")) << second.screen();
}

// The model's schedule for a time past the last date a schedule can show is kept at that date:
// `--continue` brings it back armed rather than leaving it out of the journal's list.
TEST(SavedStateProgram, AScheduleFarPastTheLastDateComesBackWithContinue)
{
    TmuxTestProvider provider(R"([{"tool": "cron_create", "args": {"when": "in 3000000d", "prompt": "check the build"}},
                                  {"text": "Scheduled far ahead."}])");
    TmuxQuarnel first;
    TmuxStart start = run_after(first, provider, {});
    start.env.emplace_back("QUARNEL_PERMISSION", "yolo");
    first.start(start);
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "schedule the check");
    ASSERT_TRUE(first.wait_screen("Scheduled far ahead.", 20s)) << first.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 2u) << provider.log();
    EXPECT_NE(requests[1].find("scheduled s-1: "), std::string::npos) << requests[1];
    first.send_keys({"C-d"});
    ASSERT_TRUE(first.wait_screen("quit again to quit")) << first.screen();
    quit_with_ctrl_d_cleanly(first);

    TmuxQuarnel second;
    second.start(run_after(first, provider, {"--continue"}));
    ASSERT_TRUE(second.wait_screen("Scheduled far ahead.", 20s)) << second.screen();
    EXPECT_TRUE(second.wait_screen("schedules of the resumed session \xe2\x80\x94 armed: s-1 ")) << second.screen();
}

// A file put aside with the prompt that is gone when the session goes on: the first key says so,
// and the stash comes back without it.
TEST(SavedStateProgram, AStashedFileGoneBeforeContinueIsLeftOutWithANotice)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "second answer"}])");
    TmuxQuarnel first;
    // A 1×1 GIF.
    const std::filesystem::path image = first.work_dir() / "shot.gif";
    std::filesystem::create_directories(first.work_dir());
    std::ofstream(image, std::ios::binary) << std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
    first.start(run_after(first, provider, {}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("first answer", 20s)) << first.screen();
    type_and_enter(first, "/attach shot.gif");
    ASSERT_TRUE(first.wait_screen("shot.gif")) << first.screen();
    type_and_enter(first, "/stash describe the shot");
    ASSERT_TRUE(first.wait_screen("shot.gif \xC2\xB7 describe the shot \xC2\xB7 Alt+S back")) << first.screen();
    quit_with_ctrl_d_cleanly(first);
    std::filesystem::remove(image);

    TmuxQuarnel second;
    second.start(run_after(first, provider, {"--continue"}));
    ASSERT_TRUE(second.wait_screen("shot.gif \xC2\xB7 describe the shot \xC2\xB7 Alt+S back", 20s)) << second.screen();
    EXPECT_EQ(second.screen().find("is gone"), std::string::npos) << "nothing is read before a key: "
                                                                   << second.screen();
    type_and_enter(second, "/stash");
    const std::string gone =
        "stash: " + (first.work_dir() / "shot.gif").string() + " is gone \xE2\x80\x94 the text is back without it";
    ASSERT_TRUE(second.wait_screen(gone)) << second.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return second.screen().find("Alt+S back") == std::string::npos; }))
        << second.screen();
    EXPECT_TRUE(second.wait_screen("describe the shot")) << second.screen();
    // Sent, the message carries the words alone.
    second.send_keys({"Enter"});
    ASSERT_TRUE(second.wait_screen("second answer", 20s)) << second.screen();
    const std::string log = provider.log();
    EXPECT_NE(log.find("describe the shot"), std::string::npos) << log;
    EXPECT_EQ(log.find("image/gif"), std::string::npos) << log;
}

} // namespace
} // namespace quarnel::test
