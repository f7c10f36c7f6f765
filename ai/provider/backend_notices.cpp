#include "ai/provider/backend_notices.h"

#include <utility>

namespace quarnel::ai::provider {

void notice_queue_push(NoticeQueue& queue, std::string text)
{
    const std::lock_guard hold(queue.lock);
    queue.texts.push_back(std::move(text));
}

std::optional<std::string> notice_queue_pop(NoticeQueue& queue)
{
    const std::lock_guard hold(queue.lock);
    if (queue.texts.empty())
        return std::nullopt;
    std::string text = std::move(queue.texts.front());
    queue.texts.pop_front();
    return text;
}

std::optional<std::string> backend_status_text(BackendNotices& notices)
{
    return std::exchange(notices.status, std::nullopt);
}

} // namespace quarnel::ai::provider
