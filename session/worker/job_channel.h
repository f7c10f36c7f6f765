// session/worker/job_channel.h: the session worker's job channel: unbounded, first in first out,
// many senders and one receiver. A send never waits; once the receiver is gone it hands the job
// back. The receive waits until a job comes or every sender is gone. Any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "session/worker/session_job.h"

namespace quarnel::session {

namespace detail {
struct JobChannelState {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<SessionJob> queue;
    size_t senders = 0;
    bool receiver_open = true;
};
} // namespace detail

class JobSender {
public:
    JobSender() = default;
    explicit JobSender(std::shared_ptr<detail::JobChannelState> state);
    JobSender(const JobSender& other);
    JobSender& operator=(const JobSender& other);
    JobSender(JobSender&& other) noexcept;
    JobSender& operator=(JobSender&& other) noexcept;
    ~JobSender();

    // Queues the job; the job handed back when the worker has ended (or this sender is empty).
    std::optional<SessionJob> send(SessionJob job) const;
    bool connected() const { return m_state != nullptr; }
    // Drops the jobs still queued (the UI is going: nobody waits for their answers).
    void drop_queued() const;
    // Lets go of the channel; once every sender has, the worker's receive ends.
    void disconnect();

private:
    std::shared_ptr<detail::JobChannelState> m_state;
};

class JobReceiver {
public:
    explicit JobReceiver(std::shared_ptr<detail::JobChannelState> state) : m_state(std::move(state)) {}
    JobReceiver(JobReceiver&&) noexcept = default;
    JobReceiver& operator=(JobReceiver&&) noexcept = default;
    JobReceiver(const JobReceiver&) = delete;
    JobReceiver& operator=(const JobReceiver&) = delete;
    ~JobReceiver();

    // The next job; none once the channel is empty and every sender is gone.
    std::optional<SessionJob> receive();
    // Later sends fail and hand their job back; the jobs still queued are dropped.
    void close();

private:
    std::shared_ptr<detail::JobChannelState> m_state;
};

// A new channel: its first sender and its receiver.
std::pair<JobSender, JobReceiver> job_channel();

} // namespace quarnel::session
