// tui/planning_threads.cpp: the planning worker's forwarding and worker threads.
#include "tui/planning_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "session/app_event.h"
#include "tui/recap_thread.h"

namespace quarnel::tui {

// An unbounded queue of jobs with a close: the UI's job channel and the worker's queue are each one.
class PlanningChannel {
public:
    bool push(agent::PlanningJob job)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_closed)
                return false;
            m_queue.push_back(std::move(job));
        }
        m_ready.notify_one();
        return true;
    }
    // The next job; none once the channel is closed (and, unless dropping, empty).
    std::optional<agent::PlanningJob> pop()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_queue.empty() || m_closed; });
        if (m_queue.empty() || m_dropped)
            return std::nullopt;
        agent::PlanningJob job = std::move(m_queue.front());
        m_queue.pop_front();
        return job;
    }
    // Every job already waiting, without blocking.
    std::vector<agent::PlanningJob> drain()
    {
        const std::lock_guard lock(m_mutex);
        std::vector<agent::PlanningJob> jobs;
        if (m_dropped)
            return jobs;
        jobs.reserve(m_queue.size());
        for (agent::PlanningJob& job : m_queue)
            jobs.push_back(std::move(job));
        m_queue.clear();
        return jobs;
    }
    // `drop`: what still waits is never handed out.
    void close(bool drop = false)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
            m_dropped = m_dropped || drop;
        }
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<agent::PlanningJob> m_queue;
    bool m_closed = false;
    bool m_dropped = false;
};

// What the two threads share: the worker's queue, the lock that keeps queuing a job with raising
// the flag apart from draining with lowering it, and the two cancel flags.
struct PlanningShared {
    PlanningChannel queue;
    std::mutex gate;
    ai::http::SharedFlag prediction_pending = std::make_shared<std::atomic<bool>>(false);
    ai::http::SharedFlag own_cancel = std::make_shared<std::atomic<bool>>(false);
};

namespace {

void planning_job_forward(PlanningChannel& jobs, PlanningShared& shared)
{
    while (std::optional<agent::PlanningJob> job = jobs.pop()) {
        const std::lock_guard hold(shared.gate);
        const bool prediction = agent::planning_job_kind(*job) == agent::PlanningJobKind::Prediction;
        if (!shared.queue.push(std::move(*job)))
            return;
        if (prediction)
            shared.prediction_pending->store(true);
    }
    shared.queue.close();
}

void planning_worker_run(PlanningShared& shared, agent::ProviderFactory factory, const session::AppEventSender& events)
{
    agent::PlanningWorkerState worker;
    worker.factory = std::move(factory);
    worker.prediction_pending = shared.prediction_pending;
    worker.own_cancel = shared.own_cancel;
    const agent::PlanningPost post = [&](agent::PlanningResult result) {
        return events.post(planning_result_event(std::move(result)));
    };
    while (std::optional<agent::PlanningJob> first = shared.queue.pop()) {
        std::vector<agent::PlanningJob> jobs;
        {
            const std::lock_guard hold(shared.gate);
            shared.prediction_pending->store(false);
            jobs.push_back(std::move(*first));
            for (agent::PlanningJob& job : shared.queue.drain())
                jobs.push_back(std::move(job));
        }
        if (!agent::planning_pass_run(worker, std::move(jobs), post))
            break;
    }
    // Nothing more is taken: the forwarding thread sees its pushes refused and ends.
    shared.queue.close(true);
}

session::RequestAnswer answer_of(uint64_t request, bool failed, std::string text)
{
    return session::RequestAnswer{request, failed, std::move(text), {}};
}

} // namespace

bool PlanningSender::send(agent::PlanningJob job) const
{
    return m_channel && m_channel->push(std::move(job));
}

session::AppEvent planning_result_event(agent::PlanningResult result)
{
    return std::visit(
        [](auto&& value) -> session::AppEvent {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, agent::PlanningNotice>) {
                return session::AppEventNotice{std::move(value.text)};
            } else if constexpr (std::is_same_v<T, agent::PlanningTitle>) {
                return session::AppEventSideJobResult{session::SIDE_JOB_TERMINAL_TITLE,
                                                      answer_of(0, false, std::move(value.title))};
            } else if constexpr (std::is_same_v<T, agent::PlanningNoteCardReady>) {
                session::RequestAnswer answer = answer_of(value.card_serial, false, std::move(value.card.body));
                answer.items = {std::move(value.card.title), std::move(value.card.brief)};
                return session::AppEventSideJobResult{session::SIDE_JOB_NOTE_CARD, std::move(answer)};
            } else if constexpr (std::is_same_v<T, agent::PlanningNoteCardFailed>) {
                return session::AppEventSideJobResult{session::SIDE_JOB_NOTE_CARD, answer_of(value.card_serial, true, {})};
            } else if constexpr (std::is_same_v<T, agent::PlanningCommitText>) {
                // The serial is the asker's request number, handed back unchanged.
                session::RequestAnswer answer = answer_of(uint64_t(uint32_t(value.serial)), value.failed,
                                                          std::move(value.text));
                if (value.pull_request)
                    return session::AppEventPullRequestTextResult{std::move(answer)};
                return session::AppEventCommitMessageResult{std::move(answer)};
            } else {
                return session::AppEventSuggestionResult{
                    answer_of(uint64_t(uint32_t(value.serial)), false, std::move(value.completion))};
            }
        },
        std::move(result));
}

agent::ProviderFactory planning_provider_factory(std::shared_ptr<ProviderRegistry> registry,
                                                 std::string default_account)
{
    if (!registry)
        return nullptr;
    return [registry = std::move(registry), default_account = std::move(default_account)](
               std::string_view model_ref) -> std::expected<agent::ProvidedModel, std::string> {
        Result<session::TextConnection> opened = [&] {
            const std::lock_guard hold(registry->lock);
            if (!registry->connect)
                return Result<session::TextConnection>(std::unexpected(Error::not_available("the planning models")));
            return registry->connect(model_ref, default_account);
        }();
        if (!opened)
            return std::unexpected(opened.error().message());
        if (!opened->handle)
            return std::unexpected(Error::not_available("the planning models").message());
        return agent::ProvidedModel{std::move(opened->model), std::move(opened->handle),
                                    std::move(opened->account_label)};
    };
}

PlanningThreads planning_threads_start(PlanningHandles handles)
{
    auto jobs = std::make_shared<PlanningChannel>();
    auto shared = std::make_shared<PlanningShared>();
    PlanningThreads threads;
    threads.sender = PlanningSender(jobs);
    threads.shared = shared;
    threads.feeder = platform::tui_spawn_thread([jobs, shared] { planning_job_forward(*jobs, *shared); });
    threads.worker = platform::tui_spawn_thread(
        [shared, factory = std::move(handles.factory), events = std::move(handles.events)]() mutable {
            planning_worker_run(*shared, std::move(factory), events);
        });
    return threads;
}

void planning_threads_stop(PlanningThreads& threads)
{
    if (threads.sender.m_channel)
        threads.sender.m_channel->close(true);
    if (threads.shared) {
        // A request in flight ends at once; what waits behind it is dropped.
        threads.shared->queue.close(true);
        threads.shared->own_cancel->store(true);
        threads.shared->prediction_pending->store(true);
    }
    threads.feeder.join();
    threads.worker.join();
}

} // namespace quarnel::tui
