/*
 * Checks how a session's state crosses a restart: the old side gathers draft, cursor, queue, model
 * and running jobs into a HandoffState, and the new side puts them back without starting a turn.
 * The first half works on plain values in AppState. The job half starts real child processes and
 * moves them between two JobTables as file descriptors plus a record. Order matters there: a job
 * is registered and read in the first table, collected out of it, then adopted by the second,
 * which ends it. Waits poll against a steady-clock deadline, so a stuck job fails a test instead
 * of hanging it.
 */
#include "tui/restart_handoff.h"

#include <gtest/gtest.h>
#include "tests/support/process_group.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/inherited_handles.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "tools/jobs/job_handoff.h"
#include "tools/jobs/job_threads.h"
#include "tools/shell/spawner.h"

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
    // Offset 2 falls between the two bytes of "ñ" and 99 lies past the end. Both give 4, the size
    // of the draft, not the nearest boundary; a cursor inside a character would let the next edit
    // split it.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 4}, {3, 3}, {4, 4}, {99, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(handoff_cursor(draft, c.cursor), c.want) << c.cursor;
}

// Input read by the ending session and not applied joins the draft at its cursor: letters (any
// script, shifted too) and safe pastes; Enter, control and Alt keys and arrows are dropped, so
// nothing is sent on the way.
TEST(HandoffTypedKeep, TypedTextJoinsTheDraftAtItsCursorAndOtherKeysAreDropped)
{
    struct Case {
        const char* name;
        std::string draft;
        size_t cursor;
        std::string bytes;
        std::string want;
        size_t want_cursor;
    };
    // Cursors count bytes, so two Cyrillic letters end at 4. "\x1b" "b" is written as two literals
    // because a hex escape takes in the hex digits that follow it, and "b" is one. In that case
    // Ctrl-A, Alt-b and the up arrow vanish and "ac" is left. In the unsafe paste the escape
    // sequence inside costs the whole paste, "bad" included, while the "k" typed after it still
    // arrives.
    const Case cases[] = {
        {"letters at the end", "fix ", 4, "the bug", "fix the bug", 11},
        {"in the middle", "ab", 1, "XY", "aXYb", 3},
        {"two-byte letters", "", 0, "\xD0\xB4\xD0\xB0", "\xD0\xB4\xD0\xB0", 4},
        {"Enter is not sent", "", 0, "go\rnow", "gonow", 5},
        {"control, Alt and arrows dropped", "", 0, "a\x01\x1b" "b\x1b[Ac", "ac", 2},
        {"a paste", "x", 1, "\x1b[200~pasted text\x1b[201~", "xpasted text", 12},
        {"an unsafe paste dropped", "", 0, "\x1b[200~bad\x1b]0;t\x07\x1b[201~k", "k", 1},
        {"nothing typed", "keep", 2, "\x1b[B", "keep", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::AppState state;
        state.input.text = c.draft;
        state.input.cursor = c.cursor;
        // A new decoder for each case, so an escape sequence or paste left open by one cannot
        // swallow the bytes of the next.
        console::InputDecoder decoder;
        handoff_typed_keep(state, decoder, c.bytes);
        EXPECT_EQ(state.input.text, c.want);
        EXPECT_EQ(state.input.cursor, c.want_cursor);
    }
}

TEST(HandoffRestore, RestartNoticeWithAndWithoutTimeAndFrom)
{
    // 2025-12-18 07:43:04 UTC, shown an hour east of UTC.
    EXPECT_EQ(restart_notice_text(1'766'043'784, 3600, "0.142.0·7f9d374"), "restarted 18.12 08:43:04 · was 0.142.0·7f9d374");
    // The offset is in seconds and is added to the UTC time: 3600 turns 07:43:04 into 08:43:04,
    // and 0 leaves it as it is. An empty "from" drops the "was" part along with its separator.
    EXPECT_EQ(restart_notice_text(1'766'043'784, 0, ""), "restarted 18.12 07:43:04");
    // A time of 0 means no time is known, so no date of 1970 is shown. The joint before "was" then
    // changes from " · " to ": ".
    EXPECT_EQ(restart_notice_text(0, 0, "0.141"), "restarted: was 0.141");
    EXPECT_EQ(restart_notice_text(0, 0, ""), "restarted");
}

TEST(HandoffRestore, NoWelcomeScreenOnlyFromAnInlineRunIntoAnInlineRun)
{
    session::HandoffState from_inline;
    from_inline.ui.inline_run = true;
    // Left at its defaults, which must read as a run that was not inline; the last two cases
    // depend on that.
    session::HandoffState from_full_screen;
    struct Case {
        const session::HandoffState* handoff;
        bool inline_run;
        bool want;
    };
    // Of the six pairings one hides the welcome screen: a handoff from an inline run taken up by
    // an inline run. No handoff at all, or full screen on either side, still shows it.
    const Case cases[] = {
        {nullptr, true, true},           {nullptr, false, true},
        {&from_inline, true, false},     {&from_inline, false, true},
        {&from_full_screen, true, true}, {&from_full_screen, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(welcome_screen_wanted(c.handoff, c.inline_run), c.want) << (c.handoff ? "handoff" : "none") << c.inline_run;
}

bool transcript_has(const app::AppState& state, std::string_view text)
{
    // Looks at one transcript line at a time, so a text that is wrapped over two lines is not
    // found.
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
    // No restart time was put into the handoff, so the notice takes its form without a date.
    EXPECT_TRUE(transcript_has(state, "restarted: was 0.141"));
    ASSERT_TRUE(state.stash);
    EXPECT_EQ(state.stash->text, "stashed");
    ASSERT_EQ(state.stash->extra_parts.size(), 1u);
    // The flag that goes in as true with the file name comes back as the number 1 in the stash's
    // extra parts.
    EXPECT_EQ(state.stash->extra_parts[0], (std::pair<std::string, uint8_t>{"a.png", 1}));
    // The draft holds the line, so the first prompt waits at the head of the queue; no turn runs.
    ASSERT_EQ(state.queued_messages.size(), 3u);
    // "go on" goes in ahead of the restored queue, which moves "one" and "two" to places 1 and 2.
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

TEST(HandoffRestore, AFailedTargetCallsOffTheAutomaticRestartIntoThatBuildOnly)
{
    struct Case {
        const char* name;
        std::string failed, installed;
        bool called_off;
    };
    // The failed build is named as label, "·", build id, while the installed one is a bare label.
    // The label has to match in full up to the separator: "2.0·1a2b3c4" hits "2.0", but
    // "2.01·1a2b3c4" does not, although it begins with the same characters. The literals are split
    // after \xb7 so that the "1a2b3c4" behind it is not read as part of the hex escape.
    const Case cases[] = {
        {"the installed build failed", "2.0\xc2\xb7" "1a2b3c4", "2.0", true},
        {"the label alone", "2.0", "2.0", true},
        {"another build failed", "2.0\xc2\xb7" "1a2b3c4", "2.1", false},
        {"a longer version is another one", "2.01\xc2\xb7" "1a2b3c4", "2.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::AppState state;
        state.update_banner.installed_version = c.installed;
        // The automatic restart is armed beforehand, so an empty value after the restore can come
        // only from its being called off.
        state.update_banner.idle_restart_at = std::chrono::steady_clock::now();
        session::HandoffUi handoff;
        handoff.failed_target = c.failed;
        handoff_restore(state, handoff);
        EXPECT_EQ(state.update_banner.failed_target, c.failed);
        EXPECT_EQ(!state.update_banner.idle_restart_at, c.called_off);
        // Calling off also marks the installed version as done. When another build failed, the
        // timer stays armed and the mark stays off, but failed_target is recorded either way.
        EXPECT_EQ(state.update_banner.restart_done_version == c.installed, c.called_off);
    }
}

TEST(HandoffCollect, OnlyWithARestartRequestAndWithPlaceholdersExpanded)
{
    app::AppState state;
    state.input.text = "see [paste 1] here";
    // The cursor stands before the placeholder, which begins at 4, so its place would still be
    // valid after expansion. It goes to the end even so, since the rule looks at whether the
    // length changed and not at where.
    state.input.cursor = 3;
    state.input.pastes = {{"[paste 1]", "a long pasted text"}};
    state.current_model = "deepseek-flash";
    state.current_account = "deepseek";
    state.queued_messages = {{"later"}};
    RestartMoment moment{100, 0, "0.142", true};
    // No restart has been asked for yet, so there is nothing to hand over even though draft and
    // queue are filled.
    EXPECT_EQ(handoff_collect(state, moment), std::nullopt);

    state.restart_request = app::RestartRequest{false, std::string("/tmp/wt"), std::nullopt};
    std::optional<session::HandoffState> handoff = handoff_collect(state, moment);
    ASSERT_TRUE(handoff);
    EXPECT_EQ(handoff->ui.draft, "see a long pasted text here");
    EXPECT_EQ(handoff->ui.cursor, handoff->ui.draft.size()); // the length changed: the end
    // Model and account travel as one string, joined by "@".
    EXPECT_EQ(handoff->ui.model, "deepseek-flash@deepseek");
    EXPECT_EQ(handoff->ui.queue, std::vector<std::string>{"later"});
    EXPECT_EQ(handoff->ui.into, "/tmp/wt");
    EXPECT_EQ(handoff->ui.from, "0.142");
    EXPECT_TRUE(handoff->ui.inline_run);

    // A queued message with an attachment cannot cross, so none of the queue does.
    state.queued_messages = {{"first"}, {"with a picture", {"shot.png"}}};
    // The restart request set earlier still counts here: collecting does not use it up, so one
    // state can be collected again after a change.
    handoff = handoff_collect(state, moment);
    ASSERT_TRUE(handoff);
    EXPECT_TRUE(handoff->ui.queue.empty());
    state.queued_messages = {{"later"}};

    // Without placeholders the cursor stays where it was.
    state.input.pastes.clear();
    state.input.text = "plain";
    handoff = handoff_collect(state, moment);
    ASSERT_TRUE(handoff);
    EXPECT_EQ(handoff->ui.cursor, 3u);
}

using test::ends_within;
using test::job_child;

TEST(HandoffJobs, EndedThroughTheirPidfdNeverByTheNumberAlone)
{
    const pid_t job = job_child();
    ASSERT_GT(job, 0);
    // Only a number: nothing is signalled.
    session::HandoffState by_number;
    by_number.handed_jobs = {{1, uint32_t(job), "sleep 30", {}}};
    // A null table means there is nowhere to adopt into, so jobs are to be ended. The pair counts
    // adopted and ended jobs, and a job without a pidfd adds to neither.
    EXPECT_EQ(handoff_jobs_adopt(by_number, nullptr), (AdoptedJobs{0, 0}));
    EXPECT_FALSE(ends_within(job, 50ms));
    // With its pidfd: the job's group ends.
    const int pidfd = platform::pidfd_for(uint32_t(job));
    // A pidfd refers to the process itself. A bare number may have been given to another process
    // by the time the successor reads it, and a signal sent by number would then hit a stranger.
    ASSERT_GE(pidfd, 0);
    session::HandoffState handoff;
    handoff.handed_jobs = {{1, uint32_t(job), "sleep 30", {pidfd}}};
    EXPECT_EQ(handoff_jobs_adopt(handoff, nullptr), (AdoptedJobs{0, 1}));
    EXPECT_TRUE(handoff.handed_jobs.empty());
    const bool ended = ends_within(job, 5000ms);
    EXPECT_TRUE(ended);
    // If the job outlived the wait, it is killed and reaped here, so a failing test leaves no
    // child behind.
    if (!ended) {
        ::kill(job, SIGKILL);
        ::waitpid(job, nullptr, 0);
    }
}

// The job's output in the table, read until `want` shows or `most` passes.
bool output_shows(tools::JobTable& table, uint32_t id, std::string_view want, std::chrono::milliseconds most)
{
    // Pieces are joined across reads, because the wanted text may be cut in two by a read
    // boundary.
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < end) {
        if (std::optional<tools::JobNewOutput> read = tools::job_read_new_output(table, id, 0))
            seen += read->bytes;
        if (seen.find(want) != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool ended_within(tools::JobTable& table, uint32_t id, std::chrono::milliseconds most)
{
    const auto end = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < end) {
        // An id the table does not know gives no snapshot and is polled like a running job, so it
        // ends in false at the deadline.
        if (std::optional<tools::JobSnapshot> snap = tools::job_snapshot(table, id); snap && snap->ended_at)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A job started as the job tools start one: spawned in its own group, registered, read, watched.
uint32_t start_job(const std::shared_ptr<tools::JobTable>& table, const std::string& command)
{
    // Returns the pid, or 0 when the spawn failed; the job's id is left to the caller, who knows
    // it from the numbering (1 in a new table). The check is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    auto spawn = tools::shell_spawn_command(command, "", {}, std::nullopt);
    EXPECT_TRUE(spawn.has_value());
    if (!spawn)
        return 0;
    const uint32_t id = tools::job_next_id(*table);
    // Copied now because the child is moved into the end watcher further down. For the same reason
    // both pipes go to their readers before that move.
    const uint32_t pid = spawn->child.pid;
    tools::JobSink sink = tools::job_register(table, id, command, pid, false, std::nullopt);
    tools::ReaderThreads readers;
    readers.push_back(tools::job_reader_start(sink, std::move(spawn->child.stdout_pipe)));
    readers.push_back(tools::job_reader_start(sink, std::move(spawn->child.stderr_pipe)));
    tools::job_end_watch_start(sink, std::move(spawn->child), std::move(readers));
    return pid;
}

class HandoffJobsCross : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each one gets its own directory here. The
    // variable is set before any job starts, and the 1 replaces a value that was already there.
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1); }
    test::TempDir m_runtime;
};

TEST_F(HandoffJobsCross, ARunningJobLeavesTheOldTableAndRunsOnInTheNewOne)
{
    auto before = std::make_shared<tools::JobTable>();
    (void)tools::job_next_id(*before); // the crossing job is number 2
    // 600 rounds of 0.05 s run for at least 30 s, longer than the waits of this test together, so
    // the job does not finish by itself halfway through.
    const uint32_t pid = start_job(before, "i=0; while [ $i -lt 600 ]; do echo tick $i; i=$((i+1)); sleep 0.05; done");
    ASSERT_GT(pid, 0u);
    ASSERT_TRUE(output_shows(*before, 2, "tick", 5000ms));

    std::vector<session::HandoffJob> handed = handoff_jobs_collect(*before, HANDOFF_READERS_LIMIT);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].id, 2u);
    EXPECT_EQ(handed[0].group, pid);
    EXPECT_EQ(handed[0].fds.size(), 3u); // both output pipes and the root's pidfd
    EXPECT_TRUE(tools::jobs_snapshot_all(*before).empty());
    // The old session's wind-down no longer reaches the job.
    tools::jobs_wind_down(before);
    // Signal 0 delivers nothing and just asks whether the pid exists.
    EXPECT_EQ(::kill(pid_t(pid), 0), 0);

    session::HandoffState handoff;
    handoff.handed_jobs = handed;
    auto after = std::make_shared<tools::JobTable>();
    EXPECT_EQ(handoff_jobs_adopt(handoff, after), (AdoptedJobs{1, 0}));
    EXPECT_TRUE(handoff.handed_jobs.empty());
    // The job keeps its id across the restart, so number 2 is looked up in a table that never gave
    // out a number itself.
    const std::optional<tools::JobSnapshot> adopted = tools::job_snapshot(*after, 2);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->pid, pid);
    EXPECT_FALSE(adopted->ended_at);
    EXPECT_EQ(tools::job_next_id(*after), 3u); // the adopted number is taken
    // Its output now comes to the new table.
    EXPECT_TRUE(output_shows(*after, 2, "tick", 5000ms));
    // And the new table ends it as its own.
    (void)tools::job_terminate(after, 2);
    EXPECT_TRUE(ended_within(*after, 2, 5000ms));
    // An ended process keeps its pid until somebody waits for it, so the table may report the end
    // a moment before kill starts to fail.
    const auto end = std::chrono::steady_clock::now() + 5000ms;
    while (::kill(pid_t(pid), 0) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms); // reaped by an end watcher
    EXPECT_NE(::kill(pid_t(pid), 0), 0);
}

// The successor goes on with the job it took over: the same log, the output counts of before.
TEST_F(HandoffJobsCross, AnAdoptedJobGoesOnInItsLogWithItsCounts)
{
    auto before = std::make_shared<tools::JobTable>();
    const uint32_t pid = start_job(before, "i=0; while [ $i -lt 600 ]; do echo tick $i; i=$((i+1)); sleep 0.05; done");
    ASSERT_GT(pid, 0u);
    ASSERT_TRUE(output_shows(*before, 1, "tick 3", 5000ms));
    std::vector<session::HandoffJob> handed = handoff_jobs_collect(*before, HANDOFF_READERS_LIMIT);
    ASSERT_EQ(handed.size(), 1u);
    ASSERT_TRUE(handed[0].log);
    EXPECT_GT(handed[0].total, 0u);
    const std::string logged = test::read_file(*handed[0].log);
    EXPECT_NE(logged.find("tick 0"), std::string::npos) << logged;
    EXPECT_EQ(handed[0].total, logged.size()) << "the count is taken once the readers let go";

    session::HandoffState handoff;
    // A copy goes into the handoff, because adopting empties handed_jobs and the log path and
    // total in `handed` are still needed below.
    handoff.handed_jobs = handed;
    // A made-up read position, different from the total, so that finding 10 in the new record
    // shows it was carried over and not worked out anew.
    handoff.handed_jobs[0].read = 10;
    auto after = std::make_shared<tools::JobTable>();
    EXPECT_EQ(handoff_jobs_adopt(handoff, after), (AdoptedJobs{1, 0}));
    const std::optional<tools::JobSnapshot> adopted = tools::job_snapshot(*after, 1);
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->log_path, std::filesystem::path(*handed[0].log));
    // At least, not equal: the new readers may already have added output by the time of the
    // snapshot.
    EXPECT_GE(adopted->output_total, handed[0].total);
    {
        // The job's threads work on the table meanwhile, so the records are looked at under its
        // lock. The block releases it before the wait for more output.
        std::lock_guard guard(after->lock);
        ASSERT_EQ(after->records.size(), 1u);
        EXPECT_EQ(after->records[0].read_cursor, 10u);
    }
    // What the job prints next lands behind what it printed before the restart.
    const size_t was = logged.size();
    // Three things together show appending: the log got longer, its old text is still the
    // unchanged beginning, and a "tick" stands behind the old end. A log begun afresh or
    // overwritten would fail the second.
    const auto grown = [&] {
        const std::string now = test::read_file(*handed[0].log);
        return now.size() > was && now.starts_with(logged) && now.find("tick", was) != std::string::npos;
    };
    const auto end = std::chrono::steady_clock::now() + 5000ms;
    while (!grown() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(grown()) << test::read_file(*handed[0].log);
    (void)tools::job_terminate(after, 1);
    EXPECT_TRUE(ended_within(*after, 1, 5000ms));
}

// A job on another host crosses with where it runs, and the successor's stop still reaches it there.
TEST_F(HandoffJobsCross, AJobOnAnotherHostCrossesWithItsRemoteRecordAndStopHook)
{
    auto before = std::make_shared<tools::JobTable>();
    const uint32_t pid = start_job(before, "sleep 30");
    ASSERT_GT(pid, 0u);
    // The job is really a local sleep; the attached record alone makes it count as remote, so no
    // host is contacted to start it.
    const tools::RemoteJobRecord remote{.destination = "dev@box", .remote_tag = "quarnel_job_r_9", .accept_new = true,
                                        .key = "/home/u/.ssh/id_box", .jump = "bastion"};
    ASSERT_TRUE(tools::job_remote_attach(*before, 1, remote));
    std::vector<session::HandoffJob> handed = handoff_jobs_collect(*before, HANDOFF_READERS_LIMIT);
    ASSERT_EQ(handed.size(), 1u);
    // HandoffRemote lists its fields in another order than RemoteJobRecord: the key comes before
    // the accept_new flag.
    EXPECT_EQ(handed[0].remote,
              (session::HandoffRemote{"dev@box", "quarnel_job_r_9", "/home/u/.ssh/id_box", true, "bastion"}));

    session::HandoffState handoff;
    handoff.handed_jobs = handed;
    auto after = std::make_shared<tools::JobTable>();
    EXPECT_EQ(handoff_jobs_adopt(handoff, after), (AdoptedJobs{1, 0}));
    {
        std::lock_guard guard(after->lock);
        ASSERT_EQ(after->records.size(), 1u);
        EXPECT_EQ(after->records[0].remote_job, remote);
        EXPECT_TRUE(after->records[0].stop_hook);
    }
    (void)tools::job_terminate(after, 1);
    EXPECT_TRUE(ended_within(*after, 1, 5000ms));
}

TEST_F(HandoffJobsCross, AJobNoPidfdVouchesForIsNotAdopted)
{
    const pid_t job = job_child();
    const pid_t other = job_child();
    ASSERT_GT(job, 0);
    ASSERT_GT(other, 0);
    struct Case {
        const char* name;
        std::vector<int> fds;
        AdoptedJobs want;
    };
    // In the second case a pidfd is there but belongs to another process than the number given.
    // The two must agree; otherwise the job is neither adopted nor ended, hence {0, 0}.
    const Case cases[] = {
        {"only the number", {}, {0, 0}},
        {"a pidfd of another process", {platform::pidfd_for(uint32_t(other))}, {0, 0}},
    };
    auto table = std::make_shared<tools::JobTable>();
    for (const Case& c : cases) {
        session::HandoffState handoff;
        handoff.handed_jobs = {{1, uint32_t(job), "sleep 30", c.fds}};
        EXPECT_EQ(handoff_jobs_adopt(handoff, table), c.want) << c.name;
        EXPECT_TRUE(tools::jobs_snapshot_all(*table).empty()) << c.name;
        EXPECT_FALSE(ends_within(job, 50ms)) << c.name;
    }
    // The owner of the mismatched pidfd must be left running as well, not signalled in place of
    // the job.
    EXPECT_FALSE(ends_within(other, 50ms));
    // Both children are still alive by design, so the test has to kill and reap them itself.
    for (pid_t pid : {job, other}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace
} // namespace quarnel::tui
