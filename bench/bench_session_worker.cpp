// The session worker's round trip: a job sent from the UI side, taken by the worker thread,
// routed, and its event back on the UI's channel (goal: at most 50 µs).
#include "agent/agent_session.h"
#include "session/worker/session_worker.h"
#include "session/app_event.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quarnel;

void BM_JobToEventRoundTrip(benchmark::State& bench)
{
    auto [channel, sender] = session::app_event_channel();
    session::WorkerStart start{.app = sender};
    // One offered tool, so that the tools list job answers with one event.
    agent::agent_turn_scratch(start.agent).assembly.tools.offered_tools.push_back({"read", "Read a file.", "{}"});
    Result<session::SessionWorker> worker = session::SessionWorker::start(std::move(start));
    if (!worker) {
        bench.SkipWithError(worker.error().message().c_str());
        return;
    }
    for (auto _ : bench) {
        worker->post(session::SessionJob::of(session::SessionJobKind::ToolsList));
        std::optional<session::AppEvent> event = channel->pop();
        benchmark::DoNotOptimize(event);
    }
    (void)worker->stop(std::chrono::seconds(5));
}
BENCHMARK(BM_JobToEventRoundTrip)->UseRealTime();

} // namespace
