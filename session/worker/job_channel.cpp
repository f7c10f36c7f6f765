// session/worker/job_channel.cpp: the channel's shared queue and its sender count.
#include "session/worker/job_channel.h"

namespace quarnel::session {

namespace {

// Carries jobs from many senders to one receiver through a shared state guarded by one lock. Every
// non-empty sender is counted: copies join, disconnecting leaves, and moves hand the place over
// uncounted. The receiver sleeps until a job is queued or the count reaches zero, and closing it
// makes later sends return their job.
void sender_join(detail::JobChannelState* state)
{
    if (!state)
        return;
    const std::lock_guard hold(state->lock);
    state->senders += 1;
}

void sender_leave(detail::JobChannelState* state)
{
    if (!state)
        return;
    bool last = false;
    {
        const std::lock_guard hold(state->lock);
        state->senders -= 1;
        last = state->senders == 0;
    }
    // Woken after the lock is released; the receiver's wait then sees a count of zero and can end.
    if (last)
        state->ready.notify_all();
}

} // namespace

JobSender::JobSender(std::shared_ptr<detail::JobChannelState> state) : m_state(std::move(state))
{
    sender_join(m_state.get());
}

JobSender::JobSender(const JobSender& other) : m_state(other.m_state)
{
    sender_join(m_state.get());
}

JobSender& JobSender::operator=(const JobSender& other)
{
    // Without this test, self-assignment would disconnect first and then copy an empty state.
    if (this != &other) {
        disconnect();
        m_state = other.m_state;
        sender_join(m_state.get());
    }
    return *this;
}

JobSender::JobSender(JobSender&& other) noexcept : m_state(std::move(other.m_state)) {}

JobSender& JobSender::operator=(JobSender&& other) noexcept
{
    if (this != &other) {
        disconnect();
        m_state = std::move(other.m_state);
    }
    return *this;
}

JobSender::~JobSender() { disconnect(); }

void JobSender::disconnect()
{
    // Leaving must come before the reset, since this pointer may be the last one keeping the state
    // alive.
    sender_leave(m_state.get());
    m_state.reset();
}

std::optional<SessionJob> JobSender::send(SessionJob job) const
{
    if (!m_state)
        return job;
    {
        // The open flag is read under the lock that close() takes, so no job can slip into the
        // queue after it was closed.
        const std::lock_guard hold(m_state->lock);
        if (!m_state->receiver_open)
            return job;
        m_state->queue.push_back(std::move(job));
    }
    m_state->ready.notify_one();
    return std::nullopt;
}

void JobSender::drop_queued() const
{
    if (!m_state)
        return;
    // Declared before the lock guard, so it is destroyed after it and the jobs are freed with the
    // lock released.
    std::deque<SessionJob> dropped;
    const std::lock_guard hold(m_state->lock);
    dropped.swap(m_state->queue);
}

JobReceiver::~JobReceiver() { close(); }

std::optional<SessionJob> JobReceiver::receive()
{
    if (!m_state)
        return std::nullopt;
    std::unique_lock hold(m_state->lock);
    m_state->ready.wait(hold, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
    // Empty here means that every sender has left; jobs queued before that are still handed out
    // first.
    if (m_state->queue.empty())
        return std::nullopt;
    SessionJob job = std::move(m_state->queue.front());
    m_state->queue.pop_front();
    return job;
}

void JobReceiver::close()
{
    if (!m_state)
        return;
    std::deque<SessionJob> dropped;
    {
        const std::lock_guard hold(m_state->lock);
        m_state->receiver_open = false;
        dropped.swap(m_state->queue);
    }
    // The dropped jobs' payloads are freed outside the lock.
    m_state.reset();
}

std::pair<JobSender, JobReceiver> job_channel()
{
    auto state = std::make_shared<detail::JobChannelState>();
    // The sender counts itself while being built, so a receive started afterwards does not take
    // the new channel for an abandoned one.
    return {JobSender(state), JobReceiver(state)};
}

} // namespace quarnel::session
