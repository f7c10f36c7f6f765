// A frame of the swarm board window with 8 members and 1,000 posts (goal: at most 2 ms): the
// board's model rebuilt after the hub changed (a member's state, or a post that came in) and
// the whole frame drawn, beside a frame at rest.
#include "app/swarm_board_render.h"
#include "bench/ui_fixtures.h"
#include "screen/frame_build.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>

namespace {

using namespace quarnel;

// A fixed time, so that the posts' and runs' times are the same on every run.
constexpr uint64_t WALL_MS = 1'800'000'000'000;

// Builds the hub's data, lets the board take it in, and draws one frame before returning, so the
// first timed step does not pay for the first full draw.
std::unique_ptr<app::AppState> board_open(uint8_t pane)
{
    std::unique_ptr<app::AppState> state = bench::resting_state(160, 50);
    auto hub = std::make_shared<agent::SwarmHub>();
    agent::SwarmState run;
    run.task = "port the parser to the new lexer and keep every test passing";
    for (size_t m = 0; m < 8; ++m) {
        agent::SwarmMemberRecord member;
        member.name = "member" + std::to_string(m);
        member.role = "takes the share of the work named " + std::to_string(m);
        // Cycles through the values 0, 1 and 2, so members 0, 3 and 6 share value 0; the same
        // three get a run start below.
        member.state = agent::MemberState(m % 3);
        member.turns = uint32_t(m + 3);
        member.worktree = agent::MemberWorktree{"/tmp/wt-member" + std::to_string(m), "abc"};
        member.inbox = {1, 2};
        run.members.push_back(std::move(member));
        agent::MemberVitals vitals;
        vitals.name = "member" + std::to_string(m);
        vitals.diff = agent::DiffStat{1, 12, 3};
        vitals.tokens = 1500 * (m + 1);
        vitals.activity = "edits src/parser.cpp";
        // One minute before the fixed time for members 0, 3 and 6, and 0 for the others.
        vitals.run_started = m % 3 == 0 ? WALL_MS - 60'000 : 0;
        for (size_t l = 0; l < 50; ++l)
            vitals.log.push_back("step " + std::to_string(l) + " read a file and changed a line");
        vitals.log_total = 50;
        run.vitals.push_back(std::move(vitals));
    }
    for (uint64_t p = 1; p <= 1000; ++p) {
        agent::SwarmPost post;
        post.seq = p;
        post.from = "member" + std::to_string(p % 8);
        // Every fifth post goes to everyone, 200 of the 1,000; the rest go to the lead.
        post.to = {p % 5 == 0 ? "all" : "lead"};
        post.text = "step " + std::to_string(p) + " done: the lexer takes tabs now\nthe tests of the parser pass\nnext: the "
                    "error messages";
        // Posts lie one second apart and end at the fixed time: post 1 is 999 seconds before it,
        // post 1000 exactly on it.
        post.at = WALL_MS - (1000 - p) * 1000;
        run.posts.push_back(std::move(post));
    }
    // Filled without the lock, since the hub has not been handed to the board yet.
    hub->swarm = std::move(run);
    hub->change_count.store(1);
    app::SwarmBoardState& board = *state->swarm_board;
    board.hub = hub;
    // This first render must come before the selection, which counts the rows in `board.posts`;
    // with no rows, the size minus one would wrap around.
    app::swarm_board_render(board);
    board.open = true;
    board.pane = pane;
    board.selected_post = board.posts.size() - 1;
    app::swarm_board_sync(board);
    screen::frame_build(*state);
    return state;
}

// The same order as at opening: the model is brought up to date from the hub, then synced, then
// drawn. With an unchanged hub this is the frame at rest.
void frame(app::AppState& state)
{
    app::swarm_board_render(*state.swarm_board);
    app::swarm_board_sync(*state.swarm_board);
    benchmark::DoNotOptimize(screen::frame_build(state));
}

// A member's state changed: the members and the status block are rebuilt, the posts kept.
void member_changed(benchmark::State& bench, uint8_t pane)
{
    std::unique_ptr<app::AppState> state = board_open(pane);
    agent::SwarmHub& hub = *state->swarm_board->hub;
    uint64_t n = 0;
    for (auto _ : bench) {
        {
            // The lock covers only the change and is released before the frame is built, so
            // waiting on it is no part of the drawing.
            const std::lock_guard guard(hub.lock);
            // Member 0 starts at value 0 and the first step sets 1, then 0, then 1, so every step
            // is a real change.
            hub.swarm->members[0].state = agent::MemberState(++n % 2);
        }
        // Raised after the change is in place, so whoever sees the new count finds the new state.
        hub.change_count.fetch_add(1);
        frame(*state);
    }
}
void BM_SwarmBoardMemberChangedRoster(benchmark::State& bench) { member_changed(bench, app::SWARM_PANE_ROSTER); }
BENCHMARK(BM_SwarmBoardMemberChangedRoster)->Unit(benchmark::kMicrosecond);
void BM_SwarmBoardMemberChangedPosts(benchmark::State& bench) { member_changed(bench, app::SWARM_PANE_POSTS); }
BENCHMARK(BM_SwarmBoardMemberChangedPosts)->Unit(benchmark::kMicrosecond);

// A post came in: the board grows by one post row. Every 200 posts the board goes back to
// 1,000, untimed.
void BM_SwarmBoardPostArrived(benchmark::State& bench)
{
    std::unique_ptr<app::AppState> state = board_open(app::SWARM_PANE_POSTS);
    agent::SwarmHub& hub = *state->swarm_board->hub;
    // A copy of the last post, so each arrival has the same text and only its number differs.
    agent::SwarmPost extra = hub.swarm->posts.back();
    for (auto _ : bench) {
        // Reached after 200 arrivals, so the timed size stays between 1,000 and 1,200 posts
        // however many steps run.
        if (hub.swarm->posts.size() == 1200) {
            bench.PauseTiming();
            {
                const std::lock_guard guard(hub.lock);
                hub.swarm->posts.resize(1000);
            }
            hub.change_count.fetch_add(1);
            // This untimed frame takes in the shrinking, so the next timed step pays only for its
            // own new post.
            frame(*state);
            bench.ResumeTiming();
        }
        {
            const std::lock_guard guard(hub.lock);
            // Follows on from the posts present: 1001 after each reset, up to 1200, with no gaps.
            extra.seq = hub.swarm->posts.size() + 1;
            hub.swarm->posts.push_back(extra);
        }
        hub.change_count.fetch_add(1);
        frame(*state);
    }
    // The rows on the board at the end, which depends on where in a cycle of 200 the last step
    // fell.
    bench.counters["posts"] = double(state->swarm_board->posts.size());
}
BENCHMARK(BM_SwarmBoardPostArrived)->Unit(benchmark::kMicrosecond);

// The hub and its change count are left alone, so this is the base the changed frames are read
// against.
void BM_SwarmBoardAtRest(benchmark::State& bench)
{
    std::unique_ptr<app::AppState> state = board_open(app::SWARM_PANE_POSTS);
    for (auto _ : bench)
        frame(*state);
}
BENCHMARK(BM_SwarmBoardAtRest)->Unit(benchmark::kMicrosecond);

} // namespace
