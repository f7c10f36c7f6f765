// session/worker/wake_closures.h: the two closures through which other threads wake the session
// worker: the side question's (sends `SideQuestion`, says whether it went) and the run loop's
// (sends `Wake`, so the worker runs its after-job steps). Both hold one shared, locked sender
// that the session's end takes away; any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "session/worker/job_channel.h"

namespace quarnel::session {

struct SharedJobSender {
    std::mutex lock;
    std::optional<JobSender> sender;
};

std::shared_ptr<SharedJobSender> shared_job_sender(JobSender sender);
// The session ended: the closures do nothing from now on.
void shared_job_sender_clear(SharedJobSender& shared);

// True when the job was queued; false without a sender or once the worker ended.
std::function<bool()> side_question_wake(std::shared_ptr<SharedJobSender> shared);
std::function<void()> run_loop_wake(std::shared_ptr<SharedJobSender> shared);

} // namespace quarnel::session
