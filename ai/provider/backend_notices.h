// ai/provider/backend_notices.h: what a back end has to tell the person besides its answers: a
// queue of notices, posted after the turn in order, and one pending status text, posted at the
// turn's end (a newer status replaces one not yet shown).
#pragma once

#include <deque>
#include <optional>
#include <string>

namespace quarnel::ai::provider {

struct BackendNotices {
    std::deque<std::string> queue;
    std::optional<std::string> status;
};

// The first queued notice, taken out; none when the queue is empty.
std::optional<std::string> backend_notice_pop(BackendNotices& notices);
// The pending status text, taken out of its slot; none when no status waits.
std::optional<std::string> backend_status_text(BackendNotices& notices);

} // namespace quarnel::ai::provider
