// The job tools against real bash jobs: start, wait, read, stop, and the argument rules.
#include "platform/regex.h"
#include "tools/dispatch/exec_tool_call.h"
#include "tools/fronts/job_output.h"
#include "tools/fronts/job_tools.h"
#include "tools/jobs/job_table.h"
#include "tools/jobs/job_threads.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace quarnel::tools {
namespace {

// Whether the whole text matches the pattern.
bool job_tools_full_match(std::string_view text, std::string_view pattern)
{
    // The search may match anywhere in the text, so the anchors make it cover the whole. The group
    // keeps an alternation inside them, and `\z` accepts no extra newline at the end. A pattern
    // that does not compile gives false, so the test fails.
    auto regex = platform::Regex::compile("\\A(?:" + std::string(pattern) + ")\\z");
    return regex && regex->matches_in(text);
}

// Every test has a new job table, which is why the expected texts can name "job 1" and "job 2"
// outright.
class JobTools : public testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        context.working_dir = dir.path();
        context.jobs = std::make_shared<JobTable>();
        context.job_scope = "job-tools-test";
    }
    // Several tests end with a `sleep 30` still running. The table is wound down here, while the
    // temporary directories still exist: the members are destroyed after this.
    void TearDown() override { jobs_wind_down(context.jobs); }

    ToolOutcome call(std::string_view name, std::string_view arguments)
    {
        return exec_tool_call(context, name, arguments);
    }

    quarnel::test::TempDir dir;
    quarnel::test::TempDir runtime;
    ToolContext context;
};

TEST_F(JobTools, StartWithWaitAnswersWithTheOutput)
{
    const ToolOutcome outcome = call("job_start", R"({"command":"echo hi; echo done","wait_ms":10000})");
    EXPECT_FALSE(outcome.is_error) << outcome.text;
    // The parentheses of the job line are escaped, and the waited time is matched as a pattern
    // since it differs from run to run. The wait of 10000 ms is an upper limit, not a fixed delay.
    EXPECT_TRUE(job_tools_full_match(outcome.text, ("job 1 \\(echo hi; echo done\\) · ended, exit 0\n"
                                                          "waited [0-9]+\\.[0-9] s\nhi\ndone\n")))
        << outcome.text;
}

TEST_F(JobTools, StartWithoutWaitThenReadAndWaitForTheEnd)
{
    const ToolOutcome started = call("job_start", R"({"command":"sleep 0.3; echo finished"})");
    EXPECT_FALSE(started.is_error);
    // The pid in between is not predictable, so the start and the end of the text are compared
    // apart.
    EXPECT_TRUE(started.text.starts_with("job 1 started: pid ")) << started.text;
    EXPECT_TRUE(started.text.ends_with(" You will be told when it ends: go on with work that does not depend on it, "
                                       "and wait (job_output with wait_ms) only when nothing else is left. A job that "
                                       "ends soon: job_start with wait_ms answers with its output."));
    // Waiting until "end" does not return at the first output. The reason for the wake-up stands
    // after the waited time, and the output follows.
    const ToolOutcome waited = call("job_output", R"({"id":1,"wait_ms":20000,"until":"end"})");
    EXPECT_TRUE(job_tools_full_match(waited.text, ("job 1 \\(sleep 0.3; echo finished\\) · ended, exit 0\n"
                                                         "waited [0-9]+\\.[0-9] s: the job ended\nfinished\n")))
        << waited.text;
    EXPECT_GT(waited.slept_ms, 0u);
    const ToolOutcome again = call("job_output", R"({"id":1})");
    // A read hands out what is new since the last one. The ended job can still be asked for, but
    // its output has been delivered, and without `wait_ms` the call does not sleep.
    EXPECT_EQ(again.text, "job 1 (sleep 0.3; echo finished) · ended, exit 0\n(nothing new since the last read)");
    EXPECT_EQ(again.slept_ms, 0u);
}

// The call did its work by running the command, so exit code 4 is reported in the text and
// `is_error` stays down. The wait is given as a string here, which is accepted like a number.
TEST_F(JobTools, FailedJobIsNotAToolError)
{
    const ToolOutcome outcome = call("job_start", R"({"command":"exit 4","wait_ms":"10000"})");
    EXPECT_FALSE(outcome.is_error);
    EXPECT_TRUE(outcome.text.starts_with("job 1 (exit 4) · ended, exit 4\nwaited ")) << outcome.text;
}

TEST_F(JobTools, StopEndsTheJob)
{
    call("job_start", R"({"command":"sleep 30"})");
    const ToolOutcome stopped = call("job_stop", R"({"id":1})");
    EXPECT_EQ(stopped.text, "job 1 (sleep 30) · stopped: SIGTERM, then SIGKILL to whatever was left");
    const ToolOutcome again = call("job_stop", R"({"id":1})");
    // A second stop is answered with a note, not a signal. The state reads "stopped" because the
    // first request was recorded on the job.
    EXPECT_EQ(again.text, "job 1 (sleep 30) · stopped had ended already, before the stop");
}

TEST_F(JobTools, UnknownIdsAndArgumentErrors)
{
    struct JobCase {
        std::string_view name;
        std::string_view arguments;
        std::string text;
        bool malformed;
    };
    // Run while no job exists. The rows with `id` 1 and a bad `until` or `wait_ms` still get the
    // argument's text, so arguments are checked before the job is looked up. An unknown id is an
    // error but not a malformed call.
    const std::vector<JobCase> before_any = {
        {"job_output", R"({"id":7})", "there is no job 7: none has been started in this session", false},
        {"job_output", R"({})", "a required argument is missing: id", true},
        {"job_stop", R"({"id":"  "})", "a required argument is missing: id", true},
        {"job_start", R"({"command":1})", "a required argument is missing: command", true},
        {"job_start", R"({"command":"true","wait_ms":600001})",
         "wait_ms is 0 to 600000 (ten minutes): a job that runs longer is read with job_output", true},
        {"job_start", R"({"command":"true","wait_ms":-1})",
         "wait_ms is 0 to 600000 (ten minutes): a job that runs longer is read with job_output", true},
        {"job_output", R"({"id":1,"until":"later"})", "until is \"output\" or \"end\", not \"later\"", true},
        {"job_output", R"({"id":1,"wait_ms":600001})",
         "wait_ms is 0 to 600000 (ten minutes): a letter, your person's words or Ctrl+C end the wait sooner", true},
        {"job_output", R"({"id":0})", "no running or unread jobs", false},
    };
    for (const JobCase& c : before_any) {
        const ToolOutcome outcome = call(c.name, c.arguments);
        EXPECT_EQ(outcome.text, c.text) << c.name << " " << c.arguments;
        EXPECT_EQ(outcome.malformed_call, c.malformed) << c.arguments;
        // The one row that is no error is `id` 0 with nothing to read: it asks about whichever job
        // has news, and an empty table is a valid answer.
        EXPECT_EQ(outcome.is_error, c.text != "no running or unread jobs") << c.arguments;
    }
    // With no job there is nothing to wait for, so the wait ends at once with 0.0 s instead of
    // using up its 50 ms.
    EXPECT_EQ(call("job_output", R"({"id":0,"wait_ms":50})").text,
              "no running or unread jobs; waited 0.0 s: the job was removed");
    call("job_start", R"({"command":"true","wait_ms":5000})");
    // The list of jobs is just "1": the refused `job_start` rows above started nothing and used up
    // no id.
    EXPECT_EQ(call("job_output", R"({"id":9})").text, "there is no job 9; the jobs are 1");
    // 4294967296 is 2^32. Cut to 32 bits it would become 0 and mean "any job", so the full number
    // has to survive into the answer.
    EXPECT_EQ(call("job_output", R"({"id":4294967296})").text, "there is no job 4294967296; the jobs are 1");
    EXPECT_EQ(call("job_stop", R"({"id":-2})").text, "there is no job -2; the jobs are 1");
}

TEST_F(JobTools, WaitEndsWhenThePersonWrites)
{
    std::atomic<bool> wrote{false};
    // The wait learns of the person's words through this callback. The flag is atomic because the
    // writer thread sets it while the call reads it.
    context.person_message_waiting = [&wrote]() { return wrote.load(); };
    call("job_start", R"({"command":"sleep 30"})");
    std::thread writer([&wrote]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        wrote.store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    const ToolOutcome outcome = call("job_output", R"({"id":1,"wait_ms":30000})");
    writer.join();
    // The words come after 200 ms and the wait allows 30 s, so an end within 5 s shows that the
    // words ended it, not the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_NE(outcome.text.find(": the person wrote to you\n"), std::string::npos) << outcome.text;
}

// Id 0 waits on all jobs at once. Job 1 prints nothing, so the answer has to name job 2. Its state
// is left out of the comparison, because the job may or may not have ended when its output is
// read.
TEST_F(JobTools, WaitAnyPicksTheJobThatPrinted)
{
    call("job_start", R"({"command":"sleep 30"})");
    call("job_start", R"({"command":"sleep 0.2; echo second"})");
    const ToolOutcome outcome = call("job_output", R"({"id":0,"wait_ms":20000})");
    EXPECT_TRUE(outcome.text.starts_with("job 2 (sleep 0.2; echo second) · ")) << outcome.text;
    EXPECT_NE(outcome.text.find("second\n"), std::string::npos) << outcome.text;
}

TEST(JobOutputText, SummaryAndStateTexts)
{
    // The ellipsis marks text left out, either by the first line break or by the limit of 60
    // characters.
    EXPECT_EQ(command_summary_line("echo 12345\nmore"), "echo 12345…");
    EXPECT_EQ(command_summary_line(std::string(61, 'x')), std::string(60, 'x') + "…");
    EXPECT_EQ(command_summary_line(std::string(60, 'x')), std::string(60, 'x'));
    // Nothing follows the line break, so nothing was lost and no ellipsis is added.
    EXPECT_EQ(command_summary_line(std::string(60, 'x') + "\n"), std::string(60, 'x'));
    EXPECT_EQ(command_summary_line("ab\r\ncd"), "ab…");
    EXPECT_EQ(command_summary_line(""), "");
    // The limit counts characters, not bytes: 59 letters and one two-byte "é" make 60 characters
    // in 61 bytes, and the second "é" is what gets cut.
    EXPECT_EQ(command_summary_line(std::string(59, 'x') + "éé"), std::string(59, 'x') + "é…");

    struct FirstWordCase {
        std::string command;
        std::string word;
    };
    // Leading blanks are skipped and blanks at the end do not count as more text: "  make \n"
    // gives "make", while "make\tall" gives "make…". The 60-character limit holds for a single
    // long word too.
    const FirstWordCase first_words[] = {
        {"sleep 30", "sleep…"},
        {"  make \n", "make"},
        {"make", "make"},
        {"make\tall", "make…"},
        {"ls\n-la", "ls…"},
        {"a\u00A0b", "a…"}, // a no-break space parts words too
        {std::string(60, 'x'), std::string(60, 'x')},
        {std::string(61, 'x'), std::string(60, 'x') + "…"},
        {std::string(59, 'x') + "ééé", std::string(59, 'x') + "é…"},
        {"", ""},
        {" \t\n", ""},
    };
    for (const FirstWordCase& c : first_words)
        EXPECT_EQ(command_first_word(c.command), c.word) << c.command;

    JobSnapshot job;
    job.started_at = JobClock::now() - std::chrono::seconds(5);
    // A requested stop does not change the state while the job has no end time: it still reads as
    // running, with its age.
    job.stop_requested = true;
    std::string running;
    job_state_text(job, JobClock::now(), running);
    EXPECT_EQ(running, "running · 5 s");
    struct EndCase {
        bool stop_requested;
        std::optional<int32_t> code;
        bool code_unknown;
        std::string state;
    };
    // A requested stop takes precedence over a missing or unknown exit code. Without one, an
    // unknown code is told apart from no code at all, which means a signal ended the job.
    const EndCase ends[] = {
        {true, std::nullopt, false, "stopped"},
        {true, std::nullopt, true, "stopped"},
        {false, std::nullopt, false, "ended by a signal"},
        {false, std::nullopt, true, "ended, exit code unknown"},
        {false, 2, false, "ended, exit 2"},
    };
    for (const EndCase& c : ends) {
        job.ended_at = JobClock::now();
        job.stop_requested = c.stop_requested;
        job.exit_code = c.code;
        job.exit_code_unknown = c.code_unknown;
        std::string ended;
        job_state_text(job, JobClock::now(), ended);
        EXPECT_EQ(ended, c.state);
    }
}

TEST(JobOutputText, CondenseFoldsRunsOfTenOrMore)
{
    std::string nine;
    for (int i = 0; i < 9; ++i)
        nine += "test t" + std::to_string(i) + " ... ok\n";
    // Nine lines are below the threshold, and the empty optional tells the caller that nothing was
    // folded.
    EXPECT_EQ(condense_repetitive_lines(nine), std::nullopt);
    const std::string ten = nine + "test t9 ... ok\nsummary";
    // The first and last line of a run stay as samples: ten lines leave 10 - 2 = 8 omitted. The
    // line after the run is kept, and so is its missing final newline.
    EXPECT_EQ(condense_repetitive_lines(ten),
              "test t0 ... ok\n… (8 repetitive build/ok lines omitted) …\ntest t9 ... ok\nsummary");
    std::string with_error = "   Compiling a\n";
    for (int i = 0; i < 12; ++i)
        with_error += "   Compiling c" + std::to_string(i) + "\n";
    with_error += "error: boom\n";
    // One "Compiling a" and twelve numbered lines form a run of 13, so 11 are omitted. The error
    // line does not belong to the run and stays visible.
    EXPECT_EQ(condense_repetitive_lines(with_error),
              "   Compiling a\n… (11 repetitive build/ok lines omitted) …\n   Compiling c11\nerror: boom\n");
}

TEST(JobOutputText, HeadTailCapKeepsAQuarterBeforeTheNote)
{
    // Static so that the directory outlives this test: the environment variable goes on pointing
    // to it afterwards.
    static quarnel::test::TempDir spill_runtime;
    ::setenv("XDG_RUNTIME_DIR", spill_runtime.path().c_str(), 1);
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + "\n";
    // A cap of 0 means no cap, and text exactly as long as the cap is not cut either.
    EXPECT_EQ(output_cap_head_tail(text, 0, "job", 3), text);
    EXPECT_EQ(output_cap_head_tail(text, text.size(), "job", 3), text);
    const std::string capped = output_cap_head_tail(text, 1000, "job", 3);
    // The note counts toward the cap, so the result is exactly 1000 bytes, not 1000 plus the note.
    EXPECT_EQ(capped.size(), 1000u);
    const size_t note_start = capped.find("\n… ");
    const size_t note_end = capped.find(" …\n", note_start);
    ASSERT_NE(note_end, std::string::npos) << capped;
    const size_t note_size = note_end + std::string_view(" …\n").size() - note_start;
    // The bytes left after the note are split one to three. With a note of 200 bytes, for example,
    // 800 remain: 200 from the start of the text and 600 from its end.
    EXPECT_EQ(note_start, (1000 - note_size) / 4);
    EXPECT_TRUE(text.starts_with(capped.substr(0, note_start)));
    EXPECT_TRUE(text.ends_with(capped.substr(note_start + note_size)));
}

// The result's size limit follows from the state in the first line. Exit 0, an unknown code and a
// signal get the small cap, while a non-zero exit code keeps more, since the output then probably
// explains the failure.
TEST(JobOutputText, ResultCapDependsOnTheFailureGuess)
{
    const std::string body(20000, 'x');
    for (const std::string state : {"ended, exit 0", "ended, exit code unknown", "ended by a signal"}) {
        const ToolOutcome ok = job_tool_result("job 1 (make) · " + state + "\n" + body, 0, 100000);
        EXPECT_LE(ok.text.size(), 16384u) << state;
    }
    const ToolOutcome failed = job_tool_result("job 1 (make) · ended, exit 2\n" + body, 0, 100000);
    // Header and 20000 bytes of body come through whole, being under the limit of 100000 passed
    // in.
    EXPECT_EQ(failed.text.size(), body.size() + std::string_view("job 1 (make) · ended, exit 2\n").size());
    // A limit of 0 lifts the cap even for a job that succeeded, and the slept time of 7 ms is
    // passed on into the outcome.
    const ToolOutcome uncapped = job_tool_result("job 1 (make) · ended, exit 0\n" + body, 7, 0);
    EXPECT_EQ(uncapped.slept_ms, 7u);
    EXPECT_GT(uncapped.text.size(), 20000u);
}

} // namespace
} // namespace quarnel::tools
