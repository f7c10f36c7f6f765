#include "tui/restart_handoff.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/inherited_handles.h"

extern char** environ;

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;

TEST(HandoffRestore, CursorOnlyOnACharacterBoundaryInsideTheDraft)
{
    const std::string draft = "añb"; // "ñ" is two bytes, 1..3
    struct Case {
        uint64_t cursor;
        size_t want;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 4}, {3, 3}, {4, 4}, {99, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(handoff_cursor(draft, c.cursor), c.want) << c.cursor;
}

TEST(HandoffRestore, RestartNoticeWithAndWithoutTimeAndFrom)
{
    // 2025-12-18 07:43:04 UTC, shown an hour east of UTC.
    EXPECT_EQ(restart_notice_text(1'766'043'784, 3600, "0.142.0·7f9d374"), "restarted 18.12 08:43:04 · was 0.142.0·7f9d374");
    EXPECT_EQ(restart_notice_text(1'766'043'784, 0, ""), "restarted 18.12 07:43:04");
    EXPECT_EQ(restart_notice_text(0, 0, "0.141"), "restarted: was 0.141");
    EXPECT_EQ(restart_notice_text(0, 0, ""), "restarted");
}

bool transcript_has(const app::AppState& state, std::string_view text)
{
    for (const std::string& line : state.transcript)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(HandoffRestore, PutsEverythingBackAndSendsNothing)
{
    session::HandoffUi handoff;
    handoff.draft = "half a thought";
    handoff.cursor = 4;
    handoff.said = "moved into the worktree";
    handoff.from = "0.141";
    handoff.stash = "stashed";
    handoff.stash_files = {{"a.png", true}};
    handoff.queue = {"one", "two"};
    handoff.prev_persona = "reviewer";
    handoff.first = "go on";
    app::AppState state;
    handoff_restore(state, handoff);
    EXPECT_EQ(state.input.text, "half a thought");
    EXPECT_EQ(state.input.cursor, 4u);
    EXPECT_TRUE(transcript_has(state, "moved into the worktree"));
    EXPECT_TRUE(transcript_has(state, "restarted: was 0.141"));
    ASSERT_TRUE(state.stash);
    EXPECT_EQ(state.stash->text, "stashed");
    ASSERT_EQ(state.stash->extra_parts.size(), 1u);
    EXPECT_EQ(state.stash->extra_parts[0], (std::pair<std::string, uint8_t>{"a.png", 1}));
    // The draft holds the line, so the first prompt waits at the head of the queue; no turn runs.
    ASSERT_EQ(state.queued_messages.size(), 3u);
    EXPECT_EQ(state.queued_messages[0].text, "go on");
    EXPECT_EQ(state.queued_messages[2].text, "two");
    EXPECT_EQ(state.turn_running, 0);
    EXPECT_EQ(state.role_state.previous_role_text, "reviewer");

    // With an empty draft the first prompt is the input line, waiting for Enter.
    app::AppState fresh;
    session::HandoffUi only_first;
    only_first.first = "go on";
    handoff_restore(fresh, only_first);
    EXPECT_EQ(fresh.input.text, "go on");
    EXPECT_EQ(fresh.input.cursor, 5u);
    EXPECT_TRUE(fresh.queued_messages.empty());
    EXPECT_EQ(fresh.turn_running, 0);
}

TEST(HandoffCollect, OnlyWithARestartRequestAndWithPlaceholdersExpanded)
{
    app::AppState state;
    state.input.text = "see [paste 1] here";
    state.input.cursor = 3;
    state.input.pastes = {{"[paste 1]", "a long pasted text"}};
    state.current_model = "deepseek-flash";
    state.current_account = "deepseek";
    state.queued_messages = {{"later"}};
    RestartMoment moment{100, 0, "0.142", true};
    EXPECT_EQ(handoff_collect(state, moment), std::nullopt);

    state.restart_request = app::RestartRequest{false, std::string("/tmp/wt"), std::nullopt};
    std::optional<session::HandoffState> handoff = handoff_collect(state, moment);
    ASSERT_TRUE(handoff);
    EXPECT_EQ(handoff->ui.draft, "see a long pasted text here");
    EXPECT_EQ(handoff->ui.cursor, handoff->ui.draft.size()); // the length changed: the end
    EXPECT_EQ(handoff->ui.model, "deepseek-flash@deepseek");
    EXPECT_EQ(handoff->ui.queue, std::vector<std::string>{"later"});
    EXPECT_EQ(handoff->ui.into, "/tmp/wt");
    EXPECT_EQ(handoff->ui.from, "0.142");
    EXPECT_TRUE(handoff->ui.inline_run);

    // Without placeholders the cursor stays where it was.
    state.input.pastes.clear();
    state.input.text = "plain";
    handoff = handoff_collect(state, moment);
    ASSERT_TRUE(handoff);
    EXPECT_EQ(handoff->ui.cursor, 3u);
}

// A child in a process group of its own, as a background job runs.
pid_t job_child()
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    char sh[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sh, seconds, nullptr};
    EXPECT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, &attr, argv, environ), 0);
    posix_spawnattr_destroy(&attr);
    return pid;
}

bool ends_within(pid_t pid, std::chrono::milliseconds most)
{
    const auto end = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(HandoffJobs, EndedThroughTheirPidfdNeverByTheNumberAlone)
{
    const pid_t job = job_child();
    ASSERT_GT(job, 0);
    // Only a number: nothing is signalled.
    session::HandoffState by_number;
    by_number.handed_jobs = {{1, uint32_t(job), "sleep 30", {}}};
    EXPECT_EQ(handoff_jobs_adopt(by_number), 0u);
    EXPECT_FALSE(ends_within(job, 50ms));
    // With its pidfd: the job's group ends.
    const int pidfd = platform::pidfd_for(uint32_t(job));
    ASSERT_GE(pidfd, 0);
    session::HandoffState handoff;
    handoff.handed_jobs = {{1, uint32_t(job), "sleep 30", {pidfd}}};
    EXPECT_EQ(handoff_jobs_adopt(handoff), 1u);
    EXPECT_TRUE(handoff.handed_jobs.empty());
    const bool ended = ends_within(job, 5000ms);
    EXPECT_TRUE(ended);
    if (!ended) {
        ::kill(job, SIGKILL);
        ::waitpid(job, nullptr, 0);
    }
}

} // namespace
} // namespace quarnel::tui
