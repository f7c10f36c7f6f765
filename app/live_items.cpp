// app/live_items.cpp: the in-order retirement of the live list's finished items.
#include "app/live_items.h"
#include "app/app_state.h"

namespace quarnel::app {

namespace {

constexpr std::string_view SHIP_ITEM_TITLE = "/ship";

bool still_running(const AppState& state, const JobRecord& job)
{
    // For the /ship item its own finished mark is not enough: while ship_run has a value, the item
    // stays and holds back the ones behind it.
    return !job.finished || (job.title == SHIP_ITEM_TITLE && state.ship_run.has_value());
}

} // namespace

void live_items_retire(AppState& state)
{
    std::vector<JobRecord>& live = state.running_jobs;
    size_t done = 0;
    while (done < live.size() && !still_running(state, live[done]))
        ++done;
    for (size_t i = 0; i < done; ++i)
        if (!live[i].title.empty())
            state.spare_jobs.push_back(std::move(live[i]));
    // With finished, finished, running, finished, `done` is 2: two leave, and the last waits.
    live.erase(live.begin(), live.begin() + std::ptrdiff_t(done));
}

} // namespace quarnel::app
