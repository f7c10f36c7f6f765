// A subagent child as the task runner drives it: the memory that a child flooding 100 MB of JSON
// lines adds to the parent while its events are drained, and the time from a cancel to the task
// being done, for a child that ends on SIGTERM and for one that ignores it (killed after the grace).
#include "session/task/task_driver.h"

#include "bench/peak_rss.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quarnel;
using Clock = std::chrono::steady_clock;

session::TaskCommand shell_child(const std::string& script)
{
    session::TaskCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", script};
    return command;
}

void BM_ChildFloodOfJsonLines(benchmark::State& state)
{
    const long before = bench::peak_rss_kib();
    for (auto _ : state) {
        auto queue = std::make_shared<session::TaskEventQueue>();
        std::vector<session::TaskState> states;
        states.push_back(session::task_driver_start(
            shell_child("yes '{\"type\":\"progress\",\"text\":\"a line of a busy child, again and again\"}' | "
                        "head -c 104857600"),
            0, std::string("go\n"), queue));
        session::TaskQueueItem item;
        size_t items = 0;
        while (queue->recv(item, std::chrono::milliseconds(100)) != session::TaskEventQueue::Recv::Disconnected)
            ++items;
        benchmark::DoNotOptimize(items);
        session::task_watchdog_tick(states, [](size_t) { return true; }, 3600, {});
    }
    state.counters["added_KiB"] = static_cast<double>(bench::peak_rss_kib() - before);
}
BENCHMARK(BM_ChildFloodOfJsonLines)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The runner's loop passes every few milliseconds here; the figure is cancel to done.
void kill_to_done(benchmark::State& state, const std::string& script)
{
    double worst_ms = 0;
    for (auto _ : state) {
        auto queue = std::make_shared<session::TaskEventQueue>();
        std::vector<session::TaskState> states;
        states.push_back(session::task_driver_start(shell_child(script), 0, std::string("go\n"), queue));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Clock::time_point cancel = Clock::now();
        while (session::task_running(states[0])) {
            session::task_watchdog_tick(states, [](size_t) { return true; }, 3600, {});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - cancel).count();
        worst_ms = std::max(worst_ms, ms);
        queue->close();
    }
    state.counters["worst_ms"] = worst_ms;
}

void BM_KillToDoneOnTerm(benchmark::State& state) { kill_to_done(state, "exec sleep 100"); }
BENCHMARK(BM_KillToDoneOnTerm)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_KillToDoneAfterTheGrace(benchmark::State& state) { kill_to_done(state, "trap '' TERM; sleep 100 & wait; sleep 100"); }
BENCHMARK(BM_KillToDoneAfterTheGrace)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
