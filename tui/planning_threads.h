// tui/planning_threads.h: the planning worker's two threads, started once by the UI's start-up:
// a forwarding thread that moves jobs from the UI's channel into the worker's queue (raising
// `prediction_pending` when a prediction is queued), and the worker that drains the queue pass by
// pass and posts each result to the UI's event channel. Any thread sends; the UI thread starts
// and stops.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "agent/planning/planning_worker.h"
#include "platform/thread_start.h"
#include "session/app_event_sender.h"

namespace quarnel::tui {

struct ProviderRegistry; // tui/recap_thread.h

// What the UI hands the worker at the start: where its results go and how it makes a connection
// for a model reference (none: every request answers that the models are not available yet).
struct PlanningHandles {
    session::AppEventSender events;
    agent::ProviderFactory factory;
};

class PlanningChannel;
struct PlanningShared;
struct PlanningThreads;

// The sending end of the job channel.
class PlanningSender {
public:
    PlanningSender() = default;
    explicit PlanningSender(std::shared_ptr<PlanningChannel> channel) : m_channel(std::move(channel)) {}
    // False once the channel is closed (or for a sender of no channel): the job is dropped.
    bool send(agent::PlanningJob job) const;

private:
    friend void planning_threads_stop(PlanningThreads&);
    std::shared_ptr<PlanningChannel> m_channel;
};

// The two threads, the sender the UI keeps and what the threads share.
struct PlanningThreads {
    PlanningSender sender;
    std::shared_ptr<PlanningShared> shared;
    platform::JoinableThread feeder;
    platform::JoinableThread worker;
};

// Makes the job channel and the worker's queue and starts the forwarding thread and the worker on
// the UI workers' stack (`tui_spawn_thread`: a refused thread is fatal). Called once per UI run.
PlanningThreads planning_threads_start(PlanningHandles handles);

// Closes the job channel and stops a request in flight (the UI is going: nothing waits for its
// answer), then waits for both threads; what was queued is dropped. A second call does nothing.
void planning_threads_stop(PlanningThreads& threads);

// The app event that carries a result of the worker.
session::AppEvent planning_result_event(agent::PlanningResult result);

// The factory over the run's shared connections: a connection for "MODEL@ACCOUNT" made under the
// registry's lock, `default_account` standing in when the reference names none.
agent::ProviderFactory planning_provider_factory(std::shared_ptr<ProviderRegistry> registry,
                                                 std::string default_account);

} // namespace quarnel::tui
