#include "tui/main_loop.h"
#include "app/app_effect.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "console/fullscreen_find.h"
#include "tests/tui/counting_host.h"
#include "app/apply_event.h"
#include "session/app_event.h"
#include "tools/jobs/job_table.h"
#include "tui/frame_step.h"
#include "app/background_windows_state.h"
#include "app/running_keys_state.h"
#include "app/worktree_move_state.h"
#include "app/models/models_state.h"

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(MainLoopDeadline, FrameRateEscAndFloor)
{
    const app::Instant now = Clock::now();
    // Nothing owed: wait without a deadline.
    EXPECT_EQ(main_loop_next_deadline({}, now), std::nullopt);
    // A frame owed and none drawn yet: due now, but the wait never goes below the floor.
    EXPECT_EQ(main_loop_next_deadline({.dirty = true}, now), std::chrono::nanoseconds(WAIT_FLOOR));
    // Drawn 1 ms ago: the next frame waits until 8,333,000 ns after it.
    EXPECT_EQ(main_loop_next_deadline({.dirty = true, .last_frame_at = now - 1ms}, now), 7'333'000ns);
    EXPECT_FALSE(frame_due({.dirty = true, .last_frame_at = now - 1ms}, now));
    EXPECT_TRUE(frame_due({.dirty = true, .last_frame_at = now - FRAME_INTERVAL}, now));
    EXPECT_FALSE(frame_due({.dirty = false}, now));
    // The earliest of the frame, the Esc timer and the app's own deadline.
    EXPECT_EQ(main_loop_next_deadline({.dirty = false, .esc_at = now + 50ms}, now), 50ms);
    EXPECT_EQ(main_loop_next_deadline({.dirty = true, .last_frame_at = now, .esc_at = now + 50ms}, now),
              FRAME_INTERVAL);
    EXPECT_EQ(main_loop_next_deadline({.app_deadline = now + 300ms}, now), 300ms);
    EXPECT_EQ(main_loop_next_deadline({.app_deadline = now - 1s}, now), std::chrono::nanoseconds(WAIT_FLOOR));
}

std::unique_ptr<UiContext> inline_ui()
{
    TuiStartParams params;
    params.fullscreen = false;
    return terminal_detect(params, 40, 10, [](std::string_view) { return std::nullopt; });
}

int pipe_reader(int fds[2])
{
    // As in the program: a write to a closed pipe fails instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(::pipe(fds), 0);
    return fds[0];
}

std::string drain(int fd)
{
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
        if (size_t(n) < sizeof buffer)
            break;
    }
    return out;
}

TEST(MainLoopDeadline, ALoneEscapeKeepsItsDeadline)
{
    using namespace std::chrono_literals;
    const app::Instant now = std::chrono::steady_clock::now();
    std::optional<app::Instant> deadline;
    console::InputDecoder single;
    console::input_feed_bytes(single, "\x1b");
    while (console::input_decode(single).kind != console::InputKind::Pending) {
    }
    escape_deadline_init(single, deadline, now);
    ASSERT_TRUE(deadline);
    EXPECT_EQ(*deadline, now + 50ms);
    // Later rounds (a resize, the worker's events) do not push the key further off.
    escape_deadline_init(single, deadline, now + 30ms);
    EXPECT_EQ(*deadline, now + 50ms);

    // An ESC that ended a longer read waits for the rest of its sequence.
    console::InputDecoder tail;
    console::input_feed_bytes(tail, "ab\x1b");
    while (console::input_decode(tail).kind != console::InputKind::Pending) {
    }
    std::optional<app::Instant> tail_deadline;
    escape_deadline_init(tail, tail_deadline, now);
    ASSERT_TRUE(tail_deadline);
    EXPECT_EQ(*tail_deadline, now + 300ms);

    // Nothing pending clears it.
    console::InputDecoder empty;
    escape_deadline_init(empty, deadline, now);
    EXPECT_FALSE(deadline);
}

TEST(FrameStep, PrintsPendingLinesOnceAndWritesNothingForAnUnchangedFrame)
{
    std::unique_ptr<UiContext> ui = inline_ui();
    ui->app.state->transcript = {"first notice", "second notice"};
    int fds[2];
    pipe_reader(fds);
    ASSERT_TRUE(tui_frame_step(*ui, fds[1], Clock::now()));
    const std::string first = drain(fds[0]);
    EXPECT_NE(first.find("first notice"), std::string::npos);
    EXPECT_NE(first.find("second notice"), std::string::npos);
    EXPECT_EQ(ui->printed_upto, 2u);
    ASSERT_TRUE(ui->last_frame_at.has_value());

    // Nothing changed: no bytes, and the lines are not printed again.
    const app::Instant before = *ui->last_frame_at;
    ASSERT_TRUE(tui_frame_step(*ui, fds[1], Clock::now()));
    ui->app.state->transcript.push_back("third");
    ASSERT_TRUE(tui_frame_step(*ui, fds[1], Clock::now()));
    const std::string next = drain(fds[0]);
    EXPECT_EQ(next.find("first notice"), std::string::npos);
    EXPECT_NE(next.find("third"), std::string::npos);
    EXPECT_GE(*ui->last_frame_at, before);
    ::close(fds[0]);
    ::close(fds[1]);
}

// A session loaded in place of the shown one starts the transcript over: its lines are all
// printed, also when the new transcript is longer than what the old one had printed.
TEST(FrameStep, ALoadedSessionsTranscriptIsPrintedFromItsFirstLine)
{
    std::unique_ptr<UiContext> ui = inline_ui();
    ui->app.state->transcript = {"welcome", "a notice"};
    int fds[2];
    pipe_reader(fds);
    ASSERT_TRUE(tui_frame_step(*ui, fds[1], Clock::now()));
    (void)drain(fds[0]);
    (void)app::app_apply_event_now(ui->app, session::AppEventSessionLoaded{"session a1: 2 messages in the history", {}});
    ui->app.state->transcript.push_back("the answer after it");
    ui->app.state->transcript.push_back("one more line");
    ASSERT_TRUE(tui_frame_step(*ui, fds[1], Clock::now()));
    const std::string printed = drain(fds[0]);
    EXPECT_NE(printed.find("session a1: 2 messages in the history"), std::string::npos) << printed;
    EXPECT_NE(printed.find("the answer after it"), std::string::npos) << printed;
    EXPECT_NE(printed.find("one more line"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("a notice"), std::string::npos) << printed;
    ::close(fds[0]);
    ::close(fds[1]);
}

// Each frame sweeps the ended background jobs whose keep time is over; a running job, one that
// ended lately and the one whose output sheet is open stay, and a keep time of 0 sweeps nothing.
TEST(FrameStep, EndedJobsPastTheirKeepTimeLeaveTheTable)
{
    struct Case {
        const char* what;
        std::optional<uint32_t> keep;
        bool sheet_open;
        std::vector<uint32_t> left;
    };
    const std::vector<Case> cases = {
        {"the default keeps ten minutes", std::nullopt, false, {1, 3}},
        {"an open output sheet spares its job", std::nullopt, true, {1, 2, 3}},
        {"a shorter keep time", 60, false, {1}},
        {"0 turns the sweep off", 0, false, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<UiContext> ui = inline_ui();
        app::AppState& state = *ui->app.state;
        state.settings.jobs_keep = c.keep;
        auto table = std::make_shared<tools::JobTable>();
        table->log_dir_state = tools::JobTable::LogDirState::None;
        for (uint32_t id = 1; id <= 4; ++id)
            tools::job_register(table, id, "cmd", 0, false, std::nullopt);
        const app::Instant now = Clock::now();
        table->records[1].ended_at = now - 700s; // job 2
        table->records[2].ended_at = now - 120s; // job 3
        table->records[3].ended_at = now - 601s; // job 4
        state.jobs_window->table = table;
        if (c.sheet_open) {
            state.jobs_window->follow = app::JobFollow{.job = 2};
            state.sheet_view.open = true;
            state.sheet_view.kind = app::SHEET_VIEW_KIND_JOB_OUTPUT;
        }
        int fds[2];
        pipe_reader(fds);
        ASSERT_TRUE(tui_frame_step(*ui, fds[1], now)) << c.what;
        std::vector<uint32_t> left;
        for (const tools::JobSnapshot& job : tools::jobs_snapshot_all(*table))
            left.push_back(job.id);
        EXPECT_EQ(left, c.left) << c.what;
        for (uint32_t id = 1; id <= 4; ++id)
            EXPECT_EQ(tools::job_was_removed(*table, id),
                      std::find(left.begin(), left.end(), id) == left.end()) << c.what << " " << id;
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

// The notes bridge's bytes go out in the frame's write, and only once.
TEST(FrameStep, TheNotesBridgesBytesGoOutWithTheFrame)
{
    std::unique_ptr<UiContext> ui = inline_ui();
    ui->app.notes_bridge.out = "\x1b]777;drovik;notes;hello;v=1\x1b\\";
    int fds[2];
    pipe_reader(fds);
    ui->app.state->transcript.push_back("line");
    ASSERT_TRUE(tui_frame_step(*ui, fds[1], Clock::now()));
    EXPECT_NE(drain(fds[0]).find("\x1b]777;drovik;notes;hello;v=1\x1b\\"), std::string::npos);
    EXPECT_TRUE(ui->app.notes_bridge.out.empty());
    ui->app.state->transcript.push_back("line 2");
    ASSERT_TRUE(tui_frame_step(*ui, fds[1], Clock::now()));
    EXPECT_EQ(drain(fds[0]).find("777;drovik"), std::string::npos);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(FrameStep, TheWelcomeScreenIsLeftOutWhenAsked)
{
    for (const bool welcome : {true, false}) {
        std::unique_ptr<UiContext> ui = inline_ui();
        ui->app.version_text = "9.9.9";
        tui_frame_start(*ui, FrameStart{std::filesystem::path("/tmp"), std::string("/home/x"), false, welcome});
        EXPECT_EQ(ui->app.state->transcript.empty(), !welcome) << welcome;
    }
}

TEST(FrameStep, TheSetUpsNoticesComeUnderTheWelcomeScreen)
{
    for (const bool welcome : {true, false}) {
        std::unique_ptr<UiContext> ui = inline_ui();
        ui->app.version_text = "9.9.9";
        tui_frame_start(*ui, FrameStart{std::filesystem::path("/tmp"), std::string("/home/x"), false, welcome,
                                        "/c/mcp.toml: line 1: unknown section `[x` \u2014 no MCP servers this session"});
        const std::vector<std::string>& transcript = ui->app.state->transcript;
        ASSERT_FALSE(transcript.empty()) << welcome;
        EXPECT_NE(transcript.back().find("/c/mcp.toml: line 1: unknown section `[x`"), std::string::npos)
            << welcome << ": " << transcript.back();
    }
}

TEST(FrameStep, AFailedWriteKeepsTheLinesPending)
{
    std::unique_ptr<UiContext> ui = inline_ui();
    ui->app.state->transcript = {"kept"};
    int fds[2];
    pipe_reader(fds);
    ::close(fds[0]);
    EXPECT_FALSE(tui_frame_step(*ui, fds[1], Clock::now()));
    EXPECT_EQ(ui->printed_upto, 0u);
    EXPECT_FALSE(ui->last_frame_at.has_value());
    ::close(fds[1]);
}

TEST(FinalFlush, FullScreenLeavesTheAlternateScreenAndPrintsTheTranscript)
{
    TuiStartParams params;
    params.fullscreen = true;
    std::unique_ptr<UiContext> ui = terminal_detect(params, 40, 10, [](std::string_view) { return std::nullopt; });
    ui->app.state->transcript = {"one", "two", "three"};
    int fds[2];
    pipe_reader(fds);
    ASSERT_TRUE(tui_final_flush(*ui, fds[1], true));
    const std::string out = drain(fds[0]);
    EXPECT_TRUE(out.starts_with("\x1b[?1006l\x1b[?1002l\x1b[?1049l")) << out;
    EXPECT_TRUE(out.ends_with("three\r\n")) << out;
    // A restart that keeps the screen writes no leave bytes.
    std::unique_ptr<UiContext> kept = terminal_detect(params, 40, 10, [](std::string_view) { return std::nullopt; });
    kept->app.state->transcript = {"one"};
    ASSERT_TRUE(tui_final_flush(*kept, fds[1], false));
    EXPECT_EQ(drain(fds[0]).find("\x1b[?1049l"), std::string::npos);
    ::close(fds[0]);
    ::close(fds[1]);
}

// The full-screen view keeps no copy of the transcript's lines: it reads them where the
// transcript has them, so a line changed there in place (a theme recolours it) shows changed,
// a resize wraps the lines it reads, and the farewell prints them.
TEST(FrameStep, TheFullScreenViewReadsTheTranscriptsOwnLines)
{
    TuiStartParams params;
    params.fullscreen = true;
    std::unique_ptr<UiContext> ui = terminal_detect(params, 40, 30, [](std::string_view) { return std::nullopt; });
    std::vector<std::string>& transcript = ui->app.state->transcript;
    transcript = {"alpha", "\xe2\x96\x8c bravo", std::string(100, 'c')};
    int fds[2];
    pipe_reader(fds);
    ASSERT_TRUE(tui_frame_step(*ui, fds[1], Clock::now()));
    console::FullscreenView& view = *ui->screen->view();
    const auto shown = [&] {
        std::vector<std::string> lines;
        for (size_t j = 0; j < console::history_line_count(view.history); ++j)
            lines.emplace_back(console::history_line(view.history, j));
        return lines;
    };
    EXPECT_TRUE(view.history.lines.empty());
    EXPECT_EQ(view.history.source, &transcript);
    EXPECT_EQ(shown(), transcript);
    EXPECT_EQ(view.history.markers, (std::deque<uint64_t>{1}));
    EXPECT_EQ(view.history.row_counts, (std::deque<uint32_t>{1, 1, 3}));
    // Lines added later are taken on from where the last frame stopped, many at a time too.
    for (int i = 0; i < 70; ++i)
        transcript.push_back("line " + std::to_string(i));
    ASSERT_TRUE(tui_frame_step(*ui, fds[1], Clock::now()));
    EXPECT_EQ(shown(), transcript);
    EXPECT_EQ(view.history.block_sums, (std::deque<uint32_t>{66, 9}));
    // Changed in place, narrower: the next frame shows and wraps the changed text.
    transcript[0] = std::string(25, 'A');
    EXPECT_FALSE(tui_apply_one(*ui, session::AppEventResize{20, 30}, Clock::now()));
    ASSERT_TRUE(tui_frame_step(*ui, fds[1], Clock::now()));
    EXPECT_EQ(view.history.row_counts[0], 2u);
    EXPECT_EQ(view.history.row_counts[2], 5u);
    EXPECT_EQ(view.history.total_rows, 2u + 1u + 5u + 70u);
    drain(fds[0]);
    ASSERT_TRUE(tui_final_flush(*ui, fds[1], true));
    const std::string out = drain(fds[0]);
    EXPECT_NE(out.find(std::string(25, 'A') + "\r\n\xe2\x96\x8c bravo\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("line 68\r\nline 69\r\n"), std::string::npos) << out;
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(FinalFlush, InlineWithNothingDrawnWritesNothing)
{
    std::unique_ptr<UiContext> ui = inline_ui();
    int fds[2];
    pipe_reader(fds);
    ::close(fds[0]);
    // The read end is closed: any write would fail.
    EXPECT_TRUE(tui_final_flush(*ui, fds[1], true));
    ::close(fds[1]);
}

TEST(MainLoop, ResizeRelaysTheStateAndScreen)
{
    std::unique_ptr<UiContext> ui = inline_ui();
    ui->dirty = false;
    EXPECT_FALSE(tui_apply_one(*ui, session::AppEventResize{100, 20}, Clock::now()));
    EXPECT_EQ(ui->app.state->term_cols, 100);
    EXPECT_EQ(ui->app.state->content_width, 100);
    EXPECT_EQ(ui->screen->writer().width, 100);
    EXPECT_TRUE(ui->dirty);
    // The end of the terminal's input ends the session.
    EXPECT_TRUE(tui_apply_one(*ui, session::AppEventInputBytes{""}, Clock::now()));
}

TEST(MainLoop, KeysTheLoopTakesItself)
{
    TuiStartParams params;
    params.fullscreen = true;
    std::unique_ptr<UiContext> ui = terminal_detect(params, 40, 6, [](std::string_view) { return std::nullopt; });
    tui_hooks_install(*ui);
    for (int i = 0; i < 30; ++i)
        ui->app.state->transcript.push_back("line " + std::to_string(i));
    int fds[2];
    pipe_reader(fds);
    ASSERT_TRUE(tui_frame_step(*ui, fds[1], Clock::now()));
    console::FullscreenView& view = *ui->screen->view();
    // PageUp scrolls back, PageDown returns; Alt+/ opens the find bar.
    EXPECT_FALSE(tui_apply_one(*ui, session::AppEventInputBytes{"\x1b[5~"}, Clock::now()));
    EXPECT_GT(view.history.scroll_offset, 0u);
    EXPECT_FALSE(tui_apply_one(*ui, session::AppEventInputBytes{"\x1b[6~"}, Clock::now()));
    EXPECT_EQ(view.history.scroll_offset, 0u);
    EXPECT_FALSE(tui_apply_one(*ui, session::AppEventInputBytes{"\x1b[<64;5;5M"}, Clock::now()));
    EXPECT_EQ(view.history.scroll_offset, 3u);
    // A key the loop does not take goes to the key dispatch: typed into the input line.
    EXPECT_FALSE(tui_apply_one(*ui, session::AppEventInputBytes{"x"}, Clock::now()));
    EXPECT_EQ(ui->app.state->input.text, "x");
    EXPECT_FALSE(tui_apply_one(*ui, session::AppEventInputBytes{"\x1b/"}, Clock::now()));
    EXPECT_NE(view.find_state, console::FindState::Off);
    // Ctrl+C wipes the typed words, then arms, and a second one in a row ends the session.
    console::find_close(view);
    EXPECT_FALSE(tui_apply_one(*ui, session::AppEventInputBytes{"\x03"}, Clock::now()));
    EXPECT_EQ(ui->app.state->input.text, "");
    EXPECT_FALSE(tui_apply_one(*ui, session::AppEventInputBytes{"\x03"}, Clock::now()));
    EXPECT_TRUE(tui_apply_one(*ui, session::AppEventInputBytes{"\x03"}, Clock::now()));
    drain(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
}

// Runs the loop on its own thread; a fallback end of input after ten seconds keeps a loop that
// never wakes from hanging the test.
bool loop_ends_by_itself(UiContext& ui, std::chrono::milliseconds within = std::chrono::seconds(10))
{
    auto [channel, sender] = session::app_event_channel();
    int fds[2];
    pipe_reader(fds);
    std::atomic<bool> done = false;
    std::thread loop([&] {
        EXPECT_TRUE(tui_main_loop(ui, *channel, fds[1]));
        done = true;
    });
    const auto until = Clock::now() + within;
    while (!done && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool by_itself = done;
    if (!done)
        sender.post(session::AppEventInputBytes{""});
    loop.join();
    ::close(fds[1]); // the reader then sees the end instead of waiting
    drain(fds[0]);
    ::close(fds[0]);
    return by_itself;
}

TEST(MainLoop, AnArmedMoveWithNothingInProgressRestartsIntoTheWorktree)
{
    std::unique_ptr<UiContext> ui = inline_ui();
    tui_hooks_install(*ui);
    ui->app.state->worktree_move->pending_move = app::PendingMove{"/tmp/made-worktree", "fix the tests", "", {}};
    EXPECT_TRUE(loop_ends_by_itself(*ui));
    ASSERT_TRUE(ui->app.state->restart_request);
    EXPECT_EQ(ui->app.state->restart_request->into, "/tmp/made-worktree");
    EXPECT_EQ(ui->app.state->restart_request->first, "fix the tests");
}

TEST(MainLoop, AnIdleRestartWakesTheLoopAtItsDeadline)
{
    std::unique_ptr<UiContext> ui = inline_ui();
    tui_hooks_install(*ui);
    app::AppState& state = *ui->app.state;
    state.settings.updates = state::UpdateSource::Auto;
    state.settings.restart_on_update = state::RestartMode::Idle;
    state.update_banner.installed_version = "9.9.9";
    state.update_banner.idle_restart_at = Clock::now() + std::chrono::milliseconds(200);
    EXPECT_TRUE(loop_ends_by_itself(*ui)) << "no event comes: only the deadline wakes it";
    ASSERT_TRUE(state.restart_request);
    EXPECT_FALSE(state.restart_request->into);
    EXPECT_TRUE(state.running_keys->restart_offer.restart_for_update);
}

TEST(MainLoop, AFinishedSetUpTakesTheAccountsAfreshFromTheHost)
{
    std::unique_ptr<UiContext> ui = inline_ui();
    tui_hooks_install(*ui);
    app::AppState& state = *ui->app.state;
    state.setup_finished = true;
    CountingHost host;
    host.credentials = {accounts::CredentialSource{.address = "deepseek"}};
    auto [channel, sender] = session::app_event_channel();
    // The end of the terminal's input is already waiting: the loop's first round settles the
    // set-up, then the loop ends.
    sender.post(session::AppEventInputBytes{""});
    int fds[2];
    pipe_reader(fds);
    {
        ErrandRegistry errands(std::nullopt, &host);
        EXPECT_TRUE(tui_main_loop(*ui, *channel, fds[1], LoopServices{&errands}));
    }
    ::close(fds[1]);
    drain(fds[0]);
    ::close(fds[0]);
    EXPECT_FALSE(state.setup_finished);
    EXPECT_EQ(state.accounts_window.import_label, "WSL");
    ASSERT_EQ(state.models->credential_rows.size(), 1u);
    EXPECT_EQ(state.models->credential_rows[0].address, "deepseek");
}

} // namespace
} // namespace quarnel::tui
