// The person's `!` command against real bash: the note the model reads (capped, secrets withheld)
// while the screen gets the whole output, the status lines, a stop that ends the whole process
// group with TERM before KILL, and the job tools offered once.
#include "session/worker/person_shell.h"

#include "agent/agent_session.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace quarnel;
using namespace quarnel::session;
using namespace std::chrono_literals;

PersonShellContext context_in(const std::filesystem::path& dir)
{
    PersonShellContext context;
    context.working_dir = dir;
    return context;
}

// Polls every 10 ms until the condition holds or the limit has passed.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the limit, so a condition that came true during the final sleep still
    // counts.
    return done();
}

TEST(PersonShell, OutputAndStatusAndTheNoteTheModelReads)
{
    quarnel::test::TempDir dir;
    struct Case {
        std::string command;
        std::string output;
        std::string status;
        // Only the end of the note is compared. The rows show that the command is trimmed of outer
        // blanks, that output without a final line break gets one, and that success, whose status
        // is empty on the screen, is spelled out for the model.
        std::string note_tail;
    };
    const std::vector<Case> cases = {
        {"true", "", "", "$ true\n(it succeeded)\n</note>"},
        {"printf 'a\\nb'", "a\nb", "", "$ printf 'a\\nb'\na\nb\n(it succeeded)\n</note>"},
        {"  echo out; echo err >&2; exit 3  ", "out\nerr\n", "exit code 3",
         "$ echo out; echo err >&2; exit 3\nout\nerr\n(exit code 3)\n</note>"},
        {"kill -9 $$", "", "killed by a signal", "(killed by a signal)\n</note>"},
    };
    for (const Case& c : cases) {
        // A new agent for each command, so exactly one waiting insert is the note of this command.
        agent::AgentState agent;
        const PersonShellResult result = person_shell_command_run(agent, context_in(dir.path()), c.command);
        EXPECT_EQ(result.output, c.output) << c.command;
        EXPECT_EQ(result.status, c.status) << c.command;
        ASSERT_EQ(agent.pending_inserts.size(), 1u);
        const std::string& note = agent.pending_inserts[0];
        EXPECT_TRUE(note.starts_with(PERSON_SHELL_NOTE_HEAD)) << note;
        EXPECT_TRUE(note.ends_with(c.note_tail)) << note;
    }
}

TEST(PersonShell, TheModelGetsACappedOutputWithoutSecretsTheScreenAllOfIt)
{
    quarnel::test::TempDir dir;
    PersonShellContext context = context_in(dir.path());
    // The command prints the numbers 1 to 5000, about 23,900 bytes, so the cap is certain to bite.
    context.output_budget = 2000;
    agent::AgentState agent;
    const std::string token = "ghp_" + std::string(36, 'A');
    // The token is in the command line as well as in the output, and the note quotes both, so both
    // places have to be withheld.
    const PersonShellResult result =
        person_shell_command_run(agent, context, "echo 'token " + token + "'; seq 1 5000");
    EXPECT_NE(result.output.find(token), std::string::npos);
    EXPECT_NE(result.output.find("\n5000\n"), std::string::npos);
    ASSERT_EQ(agent.pending_inserts.size(), 1u);
    const std::string& note = agent.pending_inserts[0];
    EXPECT_EQ(note.find(token), std::string::npos);
    EXPECT_NE(note.find("[a line holding secret material is not shown to the model]"), std::string::npos);
    // The budget of 2000 leaves 400 bytes for the head, the command and the remarks about what was
    // left out.
    EXPECT_LT(note.size(), 2400u);
    EXPECT_NE(note.find("the person saw the whole output"), std::string::npos);
}

TEST(PersonShell, AStopEndsTheWholeProcessGroupTermFirst)
{
    quarnel::test::TempDir dir;
    PersonShellContext context = context_in(dir.path());
    const std::filesystem::path pid_file = dir / "child.pid";
    const std::filesystem::path term_file = dir / "term";
    // The shell notes TERM in a file and exits with 3, while a background sleep stands for a child
    // that must not survive. Ending in wait matters: bash runs a trap at once there, but would
    // hold it back until a foreground command had finished.
    const std::string command = "trap 'echo got > " + term_file.string() + "; exit 3' TERM; sleep 60 & echo $! > " +
                                pid_file.string() + "; wait";
    agent::AgentState agent;
    // The command blocks, so it runs on its own thread. That thread uses the agent and context by
    // reference; both are declared before the future, whose destructor waits for the thread, so
    // they outlive it even when a check ends the test early.
    std::future<PersonShellResult> ran =
        std::async(std::launch::async, [&] { return person_shell_command_run(agent, context, command); });
    // The size is checked too, because the shell creates the file before echo has written the pid
    // into it.
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(pid_file) && std::filesystem::file_size(pid_file) > 0; }, 5s));
    const std::string pid = quarnel::test::read_file(pid_file).substr(0, quarnel::test::read_file(pid_file).find('\n'));
    context.stop->store(true);
    // Far below the 60 seconds of the sleep, so an end within this time comes from the stop.
    ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
    const PersonShellResult result = ran.get();
    EXPECT_TRUE(result.status.starts_with("taken off by Ctrl+C")) << result.status;
    // The shell heard TERM before anything was killed, and its background child went with it.
    EXPECT_TRUE(std::filesystem::exists(term_file));
    // The child's entry under /proc may stay for a moment until it is reaped, hence the polling.
    EXPECT_TRUE(wait_for([&] { return !std::filesystem::exists("/proc/" + pid); }, 5s)) << pid;
}

TEST(PersonShell, JobToolsAreOfferedOnceAndNotWhenSwitchedOff)
{
    agent::AgentState agent;
    tools::ToolContext context;
    auto table = std::make_shared<tools::JobTable>();
    // Switched off, the call must leave both sides alone: no tools for the model and no job table
    // in the context.
    job_tool_definitions(agent, context, table, false);
    EXPECT_TRUE(agent::agent_turn_scratch(agent).assembly.tools.offered_tools.empty());
    EXPECT_FALSE(context.jobs);
    job_tool_definitions(agent, context, table, true);
    // The second call repeats the first on purpose; the count of three below shows that it adds no
    // duplicates.
    job_tool_definitions(agent, context, table, true);
    const auto& offered = agent::agent_turn_scratch(agent).assembly.tools.offered_tools;
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0].name, "job_start");
    EXPECT_EQ(offered[1].name, "job_output");
    EXPECT_EQ(offered[2].name, "job_stop");
    EXPECT_EQ(offered[2].description, "Stop job and process group.");
    // The context holds the very table that was passed in, so the tools and the caller see the
    // same jobs.
    EXPECT_EQ(context.jobs, table);
}

} // namespace
