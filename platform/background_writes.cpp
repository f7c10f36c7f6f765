/*
 * Keeps a mutex-guarded count of held marks: construction adds one, the destructor of a holding
 * mark removes one and wakes whoever waits for zero.
 */
#include "platform/background_writes.h"

#include <condition_variable>
#include <mutex>

namespace quarnel::platform {

namespace {

std::mutex g_background_mutex;
std::condition_variable g_background_done;
size_t g_background_pending = 0;

} // namespace

BackgroundWrite::BackgroundWrite()
{
    std::lock_guard lock(g_background_mutex);
    ++g_background_pending;
}

// The count stays unchanged: the mark moves over, and the emptied source then returns early from
// its destructor.
BackgroundWrite::BackgroundWrite(BackgroundWrite&& other) noexcept : held_(other.held_) { other.held_ = false; }

BackgroundWrite::~BackgroundWrite()
{
    if (!held_)
        return;
    {
        std::lock_guard lock(g_background_mutex);
        --g_background_pending;
    }
    g_background_done.notify_all();
}

bool background_writes_drain(std::chrono::milliseconds limit)
{
    std::unique_lock lock(g_background_mutex);
    return g_background_done.wait_for(lock, limit, [] { return g_background_pending == 0; });
}

} // namespace quarnel::platform
