// Speed of `/rewind 1` over 10,000 messages and 1,000 recorded writes (goal: at most 100 ms):
// the history cut and every write undone, the restored files written as one durable batch.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/scratch_dir.h"
#include "session/app_event.h"
#include "session/worker/session_rewind_job.h"
#include "state/hash/xxh64.h"
#include "tools/files/checkpoints.h"
#include "turn/run_install.h"
#include "turn/tool_batch.h"

namespace {

using namespace quarnel;
namespace fs = std::filesystem;

// 2,500 turns of four messages each; every fifth turn the model writes two files (one new, one
// changed), 1,000 writes in all. The rewind goes back before the first message: every write is
// undone and the whole history cut.
void BM_RewindOver10000Messages(benchmark::State& state)
{
    quarnel_bench::ScratchDir scratch;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dir = scratch.path / "work";
        fs::remove_all(dir);
        fs::create_directories(dir);
        agent::AgentState agent;
        std::shared_ptr<tools::ToolContext> context = turn::run_tool_context(dir, 0, 0);
        turn::tool_batch_install(agent, context, nullptr, {});
        for (int turn = 0; turn < 2500; ++turn) {
            context->checkpoints->current_step = session::next_person_sequence(agent);
            agent.history.push_back({ai::Role::User, {ai::TextBlock{"message " + std::to_string(turn)}}});
            agent.history.push_back({ai::Role::Assistant, {ai::ToolUseBlock{"c", "write", "{}", ""}}});
            agent.history.push_back({ai::Role::User, {ai::ToolResultBlock{"c", "ok"}}});
            if (turn % 5 == 0)
                for (const std::string& name : {"new-" + std::to_string(turn), "old-" + std::to_string(turn)}) {
                    if (name.starts_with("old-"))
                        std::ofstream(dir / name) << "before\n";
                    tools::checkpoint_take(*context->checkpoints, dir / name);
                    const std::string bytes = "written by the model " + name + "\n";
                    std::ofstream(dir / name) << bytes;
                    tools::checkpoint_mark_written(*context->checkpoints, dir / name, state::xxh64_of(bytes));
                }
            agent.history.push_back({ai::Role::Assistant, {ai::TextBlock{"done"}}});
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(session::session_rewind_job(agent, nullptr, session::REWIND_GO_BACK, 1));
    }
}
BENCHMARK(BM_RewindOver10000Messages)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
