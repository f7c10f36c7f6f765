// tui/planning_threads.h: the planning service's two threads, started once by the UI's start-up:
// a feeder that moves requests from the UI's request channel into the work queue the two share,
// and the worker that takes them from there and answers each through the UI's event channel.
// Any thread sends; the UI thread starts and stops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/thread_start.h"
#include "session/app_event.h"

namespace quarnel::tui {

enum class PlanningRequestKind : uint8_t {
    Suggestions = 0,
    Title = 1,
    CommitMessage = 2,
    PullRequestText = 3,
    FollowUps = 4,
    NextMessage = 5,
};

// One request to the planning worker; `request` is the asker's number, given back in the answer.
struct PlanningRequest {
    PlanningRequestKind kind = PlanningRequestKind::Suggestions;
    uint64_t request = 0;
    std::string text;
};

// What the UI hands the worker at the start: where its answers go.
struct PlanningHandles {
    session::AppEventSender events;
};

class PlanningChannel;
struct PlanningThreads;

// The sending end of the request channel.
class PlanningSender {
public:
    PlanningSender() = default;
    explicit PlanningSender(std::shared_ptr<PlanningChannel> channel) : m_channel(std::move(channel)) {}
    // False once the channel is closed (or for a sender of no channel): the request is dropped.
    bool send(PlanningRequest request) const;

private:
    friend void planning_threads_stop(PlanningThreads&);
    std::shared_ptr<PlanningChannel> m_channel;
};

// The two threads and the sender the UI keeps.
struct PlanningThreads {
    PlanningSender sender;
    platform::JoinableThread feeder;
    platform::JoinableThread worker;
};

// Makes the request channel and the work queue and starts the feeder and the worker on the UI
// workers' stack (`tui_spawn_thread`: a refused thread is fatal). Called once per UI run.
PlanningThreads planning_threads_start(PlanningHandles handles);

// Closes the request channel: the feeder moves what was sent into the work queue and ends, the
// worker answers all of it and ends; both are waited for. A second call does nothing.
void planning_threads_stop(PlanningThreads& threads);

// The answer the worker gives a request while the planning requests themselves are not built:
// the kind's result event (a notice for titles and next-message predictions) saying that the
// service is not available yet, never an empty success.
session::AppEvent planning_answer_unavailable(const PlanningRequest& request);

} // namespace quarnel::tui
