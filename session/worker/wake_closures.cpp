// session/worker/wake_closures.cpp: the wake closures over one locked sender.
#include "session/worker/wake_closures.h"

namespace quarnel::session {

namespace {

bool wake_send(SharedJobSender& shared, SessionJobKind kind)
{
    std::optional<SessionJob> back;
    {
        // Held through the send as well, so the clearing cannot take the sender away between the
        // check and its use.
        const std::lock_guard hold(shared.lock);
        if (!shared.sender)
            return false;
        back = shared.sender->send(SessionJob::of(kind));
    }
    // A job handed back is dropped here, outside the lock.
    return !back;
}

} // namespace

std::shared_ptr<SharedJobSender> shared_job_sender(JobSender sender)
{
    auto shared = std::make_shared<SharedJobSender>();
    shared->sender = std::move(sender);
    return shared;
}

void shared_job_sender_clear(SharedJobSender& shared)
{
    // Declared outside the locked block so that the sender is destroyed after the lock is
    // released; its destructor then never runs under the lock.
    std::optional<JobSender> gone;
    {
        const std::lock_guard hold(shared.lock);
        gone.swap(shared.sender);
    }
}

std::function<bool()> side_question_wake(std::shared_ptr<SharedJobSender> shared)
{
    // The closure shares ownership of the holder, so it can be called after the session ended and
    // then returns false.
    return [shared = std::move(shared)] { return shared && wake_send(*shared, SessionJobKind::SideQuestion); };
}

std::function<void()> run_loop_wake(std::shared_ptr<SharedJobSender> shared)
{
    return [shared = std::move(shared)] {
        if (shared)
            (void)wake_send(*shared, SessionJobKind::Wake);
    };
}

} // namespace quarnel::session
