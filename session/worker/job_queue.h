// session/worker/job_queue.h: the first-in first-out queue of a worker that takes its jobs one
// at a time (the repository window's worker): posters on any thread, one worker. Bounded or not;
// no poster waits for room (`worker_post_job`).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace quarnel::session {

template <class Job>
class JobQueue {
public:
    // capacity 0: unbounded.
    explicit JobQueue(size_t capacity = 0) : m_capacity(capacity) {}

    // Appends the job when there is room now: Queued (the job taken), Busy (full) or Dropped
    // (closed); the job is left to the caller unless it was taken.
    enum class Pushed : uint8_t { Queued, Full, Closed };
    Pushed try_push(Job& job)
    {
        {
            const std::lock_guard hold(m_lock);
            if (!m_open)
                return Pushed::Closed;
            if (!has_room())
                return Pushed::Full;
            m_jobs.push_back(std::move(job));
        }
        m_changed.notify_all();
        return Pushed::Queued;
    }

    // The worker's next job; none once the queue is closed.
    std::optional<Job> pop()
    {
        std::unique_lock hold(m_lock);
        m_changed.wait(hold, [&] { return !m_open || !m_jobs.empty(); });
        if (!m_open)
            return std::nullopt;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        hold.unlock();
        m_changed.notify_all();
        return job;
    }

    // The worker ends: later pushes are dropped, the queued jobs are dropped in queue order and
    // every waiting poster returns.
    void close()
    {
        std::deque<Job> dropped;
        {
            const std::lock_guard hold(m_lock);
            m_open = false;
            dropped.swap(m_jobs);
        }
        m_changed.notify_all();
        while (!dropped.empty())
            dropped.pop_front();
    }

    size_t size() const
    {
        const std::lock_guard hold(m_lock);
        return m_jobs.size();
    }

private:
    bool has_room() const { return m_capacity == 0 || m_jobs.size() < m_capacity; }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    size_t m_capacity = 0;
    bool m_open = true;
};

// What became of a job posted from the UI thread.
enum class WorkerPost : uint8_t {
    Queued = 0,
    // The bounded queue is full: the job was not queued, the caller says the worker is busy.
    Busy = 1,
    // No worker, the caller's side closed, or the worker ended: the job was dropped.
    Dropped = 2,
};

// Posts a job from the UI thread without ever waiting: a full bounded queue answers Busy.
template <class Job>
WorkerPost worker_post_job(const std::shared_ptr<JobQueue<Job>>& queue, bool closed, Job job)
{
    if (!queue || closed)
        return WorkerPost::Dropped;
    switch (queue->try_push(job)) {
    case JobQueue<Job>::Pushed::Queued:
        return WorkerPost::Queued;
    case JobQueue<Job>::Pushed::Full:
        return WorkerPost::Busy;
    case JobQueue<Job>::Pushed::Closed:
        return WorkerPost::Dropped;
    }
    return WorkerPost::Dropped;
}

} // namespace quarnel::session
