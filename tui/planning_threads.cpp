// tui/planning_threads.cpp: the planning feeder and worker.
#include "tui/planning_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

namespace quarnel::tui {

// An unbounded queue of requests with a close: the request channel (the UI's sender to the
// feeder) and the work queue (the feeder to the worker) are both one.
class PlanningChannel {
public:
    bool push(PlanningRequest request)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_closed)
                return false;
            m_queue.push_back(std::move(request));
        }
        m_ready.notify_one();
        return true;
    }
    // The next request; none once the channel is closed and empty.
    std::optional<PlanningRequest> pop()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_queue.empty() || m_closed; });
        if (m_queue.empty())
            return std::nullopt;
        PlanningRequest request = std::move(m_queue.front());
        m_queue.pop_front();
        return request;
    }
    void close()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<PlanningRequest> m_queue;
    bool m_closed = false;
};

namespace {

std::string_view planning_service_name(PlanningRequestKind kind)
{
    switch (kind) {
    case PlanningRequestKind::Suggestions: return "suggestions";
    case PlanningRequestKind::Title: return "session titles";
    case PlanningRequestKind::CommitMessage: return "commit messages";
    case PlanningRequestKind::PullRequestText: return "pull-request texts";
    case PlanningRequestKind::FollowUps: return "follow-up suggestions";
    case PlanningRequestKind::NextMessage: return "next-message predictions";
    }
    return "planning";
}

} // namespace

bool PlanningSender::send(PlanningRequest request) const
{
    return m_channel && m_channel->push(std::move(request));
}

session::AppEvent planning_answer_unavailable(const PlanningRequest& request)
{
    const std::string text = std::string(planning_service_name(request.kind)) + ": not available yet";
    const session::RequestAnswer answer{request.request, true, text, {}};
    switch (request.kind) {
    case PlanningRequestKind::Suggestions: return session::AppEventSuggestionResult{answer};
    case PlanningRequestKind::CommitMessage: return session::AppEventCommitMessageResult{answer};
    case PlanningRequestKind::PullRequestText: return session::AppEventPullRequestTextResult{answer};
    case PlanningRequestKind::FollowUps: return session::AppEventFollowUpsResult{answer};
    case PlanningRequestKind::Title:
    case PlanningRequestKind::NextMessage: return session::AppEventNotice{text};
    }
    return session::AppEventNotice{text};
}

PlanningThreads planning_threads_start(PlanningHandles handles)
{
    auto requests = std::make_shared<PlanningChannel>();
    auto work = std::make_shared<PlanningChannel>();
    PlanningThreads threads;
    threads.sender = PlanningSender(requests);
    threads.feeder = platform::tui_spawn_thread([requests, work] {
        while (std::optional<PlanningRequest> request = requests->pop())
            (void)work->push(std::move(*request));
        work->close();
    });
    threads.worker = platform::tui_spawn_thread([work, events = std::move(handles.events)] {
        while (std::optional<PlanningRequest> request = work->pop())
            (void)events.post(planning_answer_unavailable(*request));
    });
    return threads;
}

void planning_threads_stop(PlanningThreads& threads)
{
    if (threads.sender.m_channel)
        threads.sender.m_channel->close();
    threads.feeder.join();
    threads.worker.join();
}

} // namespace quarnel::tui
