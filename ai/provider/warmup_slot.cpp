/*
 * Passes opened clients from a warm-up thread to the connection that will use them, through a
 * queue guarded by one lock. Either side may leave first: a departed receiver makes sends fail,
 * and the last sender's departure marks the slot closed while queued clients can still be taken.
 */
#include "ai/provider/warmup_slot.h"

namespace quarnel::ai::provider {

WarmupSlotHandle warmup_slot_new()
{
    auto slot = std::make_shared<WarmupSlot>();
    slot->senders = 1;
    return slot;
}

bool warmup_slot_send(WarmupSlot& slot, http::HttpClient client)
{
    std::unique_lock guard(slot.lock);
    // Also wakes when the receiver leaves, or a sender waiting on a full queue would never return.
    slot.wake.wait(guard, [&] {
        return !slot.receiver_alive || !slot.capacity || slot.queue.size() < *slot.capacity;
    });
    if (!slot.receiver_alive)
        return false; // the client goes out of scope here, closing its connection
    slot.queue.push_back(std::move(client));
    slot.wake.notify_all();
    return true;
}

void warmup_slot_sender_done(WarmupSlot& slot)
{
    std::lock_guard guard(slot.lock);
    if (slot.senders > 0)
        --slot.senders;
    if (slot.senders == 0) {
        slot.closed = true;
        slot.wake.notify_all();
    }
}

std::optional<http::HttpClient> warmup_slot_take(WarmupSlot& slot)
{
    std::lock_guard guard(slot.lock);
    if (slot.queue.empty())
        return std::nullopt;
    std::optional<http::HttpClient> client(std::move(slot.queue.front()));
    slot.queue.pop_front();
    if (slot.capacity)
        slot.wake.notify_one();
    return client;
}

void warmup_slot_release(WarmupSlotHandle slot)
{
    if (!slot)
        return;
    // Declared outside the locked block so that it is destroyed after the lock is released.
    std::deque<http::HttpClient> dropped;
    {
        std::lock_guard guard(slot->lock);
        slot->receiver_alive = false;
        dropped.swap(slot->queue);
        slot->wake.notify_all();
    }
    // The queued connections close here, outside the lock.
}

} // namespace quarnel::ai::provider
