/*
 * Reads the current status before and after each push or pop, all under one hold of the lock, so
 * watchers wake only when the visible value moved.
 */
#include "agent/activity_cell.h"

namespace quarnel::agent {

namespace {

// The caller holds the lock. Base 1 with an empty stack reads as 5, while a pushed byte is
// returned unchanged.
uint8_t status_locked(const ActivityCell& cell)
{
    return cell.stack.empty() ? uint8_t(cell.base | ACTIVITY_IDLE_BIT) : cell.stack.back();
}

// Called with the lock held: tells the watchers when the current status moved.
void status_moved(ActivityCell& cell, uint8_t before)
{
    // Pushing 1 on top of 1 ends here, with no wake.
    if (status_locked(cell) == before)
        return;
    ++cell.generation;
    ++cell.wake_word;
    cell.wake.notify_all();
}

} // namespace

void activity_status_push(ActivityCell& cell, uint8_t status)
{
    std::lock_guard hold(cell.lock);
    const uint8_t before = status_locked(cell);
    cell.stack.push_back(status);
    status_moved(cell, before);
}

void activity_status_pop(ActivityCell& cell)
{
    std::lock_guard hold(cell.lock);
    if (cell.stack.empty())
        return;
    const uint8_t before = status_locked(cell);
    cell.stack.pop_back();
    status_moved(cell, before);
}

std::string activity_label_get(ActivityCell& cell)
{
    std::lock_guard hold(cell.lock);
    return cell.label;
}

} // namespace quarnel::agent
