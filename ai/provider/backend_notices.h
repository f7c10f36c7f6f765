// ai/provider/backend_notices.h: what a back end has to tell the person besides its answers: a
// queue of notices, posted after the turn in order, and one pending status text, posted at the
// turn's end (a newer status replaces one not yet shown). The queue is shared: other threads (a
// back end's own upkeep) post into it while the session's thread drains it.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quarnel::ai::provider {

// Texts for the person, oldest first; any thread.
struct NoticeQueue {
    std::mutex lock;
    std::deque<std::string> texts;
};

void notice_queue_push(NoticeQueue& queue, std::string text);
// The oldest text, taken out under the queue's lock; none when the queue is empty.
std::optional<std::string> notice_queue_pop(NoticeQueue& queue);

struct BackendNotices {
    std::shared_ptr<NoticeQueue> queue = std::make_shared<NoticeQueue>();
    std::optional<std::string> status;
};

// The pending status text, taken out of its slot; none when no status waits.
std::optional<std::string> backend_status_text(BackendNotices& notices);

} // namespace quarnel::ai::provider
