#include "ai/provider/backend_notices.h"

#include <utility>

namespace quarnel::ai::provider {

std::optional<std::string> backend_notice_pop(BackendNotices& notices)
{
    if (notices.queue.empty())
        return std::nullopt;
    std::string text = std::move(notices.queue.front());
    notices.queue.pop_front();
    return text;
}

std::optional<std::string> backend_status_text(BackendNotices& notices)
{
    return std::exchange(notices.status, std::nullopt);
}

} // namespace quarnel::ai::provider
