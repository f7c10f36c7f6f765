// app/fold_status_file.cpp: filing the history fold's status item.
#include "app/fold_status_file.h"
#include "app/app_state.h"
#include "app/live_items.h"

#include <algorithm>

namespace quarnel::app {

void fold_status_item_file(AppState& state)
{
    auto& running = state.running_jobs;
    const auto it = std::find_if(running.begin(), running.end(),
                                 [](const JobRecord& job) { return !job.finished && job.title == "\u2261"; });
    if (it == running.end())
        return;
    state.spare_jobs.push_back(std::move(*it));
    running.erase(it);
    // Items that ended behind the fold go now.
    live_items_retire(state);
}

} // namespace quarnel::app
