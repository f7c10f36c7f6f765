// app/status_facts.cpp: the remaining share of the current account's usage windows.
#include "app/status_facts.h"

#include <algorithm>

namespace quarnel::app {

// Keeps a running minimum over the windows, empty until one with both figures and a nonzero total
// turns up.
std::optional<uint64_t> quota_left_percent(const StatusFacts& status, std::string_view account)
{
    if (status.quota_account != account)
        return std::nullopt;
    std::optional<uint64_t> smallest;
    for (const QuotaWindow& window : status.quota) {
        if (!window.left || !window.total || *window.total == 0)
            continue;
        // The product is taken in 128 bits because a large count times 100 can overflow 64; 2 left
        // of 3 gives 66, and 5 of 3 is capped to 100.
        const uint64_t percent = uint64_t((unsigned __int128)std::min(*window.left, *window.total) * 100 / *window.total);
        smallest = smallest ? std::min(*smallest, percent) : percent;
    }
    return smallest;
}

} // namespace quarnel::app
