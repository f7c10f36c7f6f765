// The whole program in a real terminal (tmux): a job the model starts shows in the jobs window,
// Enter shows its output as it grows, k stops it and k again takes it off the list with its log.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void jobs_type(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    q.send_keys({"Enter"});
}

// The session in tmux against the scripted provider, with a runtime folder of its own for the
// jobs; true once the prompt is drawn.
bool jobs_start(TmuxQuarnel& q, const TmuxTestProvider& provider, bool yolo)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    if (yolo)
        start.args.push_back("--yolo");
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_RUNTIME_DIR", (q.dir() / "run").string()}};
    std::filesystem::create_directories(q.dir() / "run");
    q.start(start);
    return q.wait_screen("\xe2\x80\xba");
}

bool any_file_named_under(const std::filesystem::path& dir, std::string_view part)
{
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().find(part) != std::string::npos)
            return true;
    return false;
}

TEST(JobsWindowProgram, TheModelsJobIsShownFollowedStoppedAndRemoved)
{
    TmuxTestProvider provider(
        R"([{"text": "Starting it.", "tool": "job_start", "args": {"command": "echo out-$((0+1)); sleep 1; echo out-$((1+1)); sleep 60"}},)"
        R"( {"text": "It runs in the background."}])");
    TmuxQuarnel q;
    ASSERT_TRUE(jobs_start(q, provider, true)) << q.screen();
    jobs_type(q, "start the job");
    ASSERT_TRUE(q.wait_screen("It runs in the background.", 20s)) << q.screen();

    jobs_type(q, "/jobs");
    ASSERT_TRUE(q.wait_screen("background jobs", 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("1 running of 1", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("echo out-$((0+1))")) << q.screen();

    // Enter: the output window, which takes the second line when the job prints it.
    q.send_keys({"Enter"});
    // (The command's own text never shows "out-1" or "out-2": only its output does.)
    ASSERT_TRUE(q.wait_screen("job 1 \u00B7 echo out-$((0+1))", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("out-1", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("out-2", 15s)) << q.screen();

    // k in the output stops the job; Esc goes back to the list, where the row shows it stopped.
    q.send_keys({"k"});
    ASSERT_TRUE(q.wait_screen("stopping the job", 10s)) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("0 running of 1", 15s)) << q.screen();
    EXPECT_TRUE(any_file_named_under(q.dir() / "run", "1.log")) << "the job's log is there before the removal";

    q.send_keys({"k"});
    ASSERT_TRUE(q.wait_screen("the job is removed", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("no jobs: the model starts one with job_start")) << q.screen();
    EXPECT_FALSE(any_file_named_under(q.dir() / "run", "1.log")) << "the job's log went with it";
}

// The first row the output window shows, from its title's "F–L of T", and T; none without one.
std::optional<std::pair<std::string, std::string>> jobs_shown_position(TmuxQuarnel& q)
{
    const std::vector<std::string> lines = q.screen_lines();
    if (lines.empty())
        return std::nullopt;
    const std::string& top = lines.front();
    const size_t dash = top.rfind("\u2013");
    const size_t of = top.rfind(" of ");
    if (dash == std::string::npos || of == std::string::npos || of < dash)
        return std::nullopt;
    size_t first = dash;
    while (first > 0 && std::isdigit(static_cast<unsigned char>(top[first - 1])))
        --first;
    size_t end = of + 4;
    while (end < top.size() && std::isdigit(static_cast<unsigned char>(top[end])))
        ++end;
    return std::pair{top.substr(first, dash - first), top.substr(of + 4, end - of - 4)};
}

// Scrolled up over lines that wrap, the output window stays where the person put it while the
// job's output grows under it.
TEST(JobsWindowProgram, TheOutputScrolledUpOverLongLinesStaysWhileItGrows)
{
    TmuxTestProvider provider(
        R"([{"text": "Starting it.", "tool": "job_start", "args": {"command": "sh feed.sh"}}, {"text": "It runs in the background."}])");
    TmuxQuarnel q;
    // Sixty lines of four rows each, then one more once the test opens the gate.
    std::ofstream(q.work_dir() / "feed.sh") << "for i in $(seq 1 60); do printf 'L%d %0300d\\n' $i 0; done\n"
                                               "while [ ! -e gate ]; do sleep 0.1; done\n"
                                               "printf 'more %0300d\\n' 0\nsleep 60\n";
    ASSERT_TRUE(jobs_start(q, provider, true)) << q.screen();
    jobs_type(q, "start the job");
    ASSERT_TRUE(q.wait_screen("It runs in the background.", 20s)) << q.screen();
    jobs_type(q, "/jobs");
    ASSERT_TRUE(q.wait_screen("1 running of 1", 10s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("L60 ", 10s)) << q.screen();

    // A page up from the end: far more rows down than the window holds lines.
    std::optional<std::pair<std::string, std::string>> end;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return (end = jobs_shown_position(q)).has_value(); })) << q.screen();
    q.send_keys({"PageUp"});
    std::optional<std::pair<std::string, std::string>> before;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        before = jobs_shown_position(q);
        return before && before->first != end->first;
    })) << q.screen();
    ASSERT_GT(std::stoul(before->first), 100u) << q.screen();
    std::ofstream(q.work_dir() / "gate").put('\n');
    std::optional<std::pair<std::string, std::string>> after;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        after = jobs_shown_position(q);
        return after && after->second != before->second;
    })) << q.screen();
    EXPECT_EQ(after->first, before->first) << q.screen();
    q.send_keys({"k"});
    ASSERT_TRUE(q.wait_screen("stopping the job", 10s)) << q.screen();
}

TEST(JobsWindowProgram, APersonsShellCommandLeftRunningIsAJobInTheWindow)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    ASSERT_TRUE(jobs_start(q, provider, false)) << q.screen();
    jobs_type(q, "!sleep 30 &");
    // The command returns at once; what it left running is job 1.
    ASSERT_TRUE(q.wait_screen("ready", 15s)) << q.screen();
    jobs_type(q, "/jobs");
    ASSERT_TRUE(q.wait_screen("1 running of 1", 10s)) << q.screen();
    q.send_keys({"Delete"});
    ASSERT_TRUE(q.wait_screen("stopping the job", 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("0 running of 1", 15s)) << q.screen();
}

// The model polls a running job that shows nothing new: the polls fold into one counted line in
// the live area instead of a line each, and that line stays in the transcript when the job's
// end is drawn as its state line with the output under it.
TEST(JobsWindowProgram, PollsWithNothingNewFoldIntoOneLineUntilTheJobsStateIsDrawn)
{
    TmuxTestProvider provider(
        R"([{"tool": "job_start", "args": {"command": "sleep 6; echo finished-now"}},)"
        R"( {"tool": "job_output", "args": {"id": 1}},)"
        R"( {"tool": "job_output", "args": {"id": 1}},)"
        R"( {"tool": "job_output", "args": {"id": 1, "wait_ms": 30000, "until": "end"}, "delay": 2},)"
        R"( {"text": "The job is through."}])");
    TmuxQuarnel q;
    ASSERT_TRUE(jobs_start(q, provider, true)) << q.screen();
    jobs_type(q, "run the job and wait for it");
    // While the provider holds the third poll back, the two empty ones stand as one live line.
    ASSERT_TRUE(q.wait_screen("job 1 \u00B7 waiting \u00B7 polls: 2 \u00B7 Ctrl+O", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("polls: 1"), std::string::npos) << q.screen();
    ASSERT_TRUE(q.wait_screen("The job is through.", 30s)) << q.screen();
    const std::string screen = q.screen();
    const size_t feed = screen.find("job 1 \u00B7 waiting \u00B7 polls: 2 \u00B7 Ctrl+O");
    const size_t done = screen.find("DONE \u00B7 job 1 \u00B7 exit 0 \u00B7 sleep 6; echo finished-now");
    ASSERT_NE(feed, std::string::npos) << screen;
    ASSERT_NE(done, std::string::npos) << screen;
    EXPECT_LT(feed, done) << screen;
    EXPECT_NE(screen.find("    finished-now", done), std::string::npos) << screen;
    // No poll is drawn as a call of its own with its empty result.
    EXPECT_EQ(screen.find("(nothing new since the last read)"), std::string::npos) << screen;
}

} // namespace
} // namespace quarnel::test
