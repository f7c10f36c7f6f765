// ai/provider/warmup_slot.h: the slot through which a warm-up thread hands an opened connection
// to its provider connection; shared by exactly those two threads, every field under `lock`.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "ai/http/client.h"

namespace quarnel::ai::provider {

// The receiving side is the provider connection (its `warmup` field); the sending side is the
// warm-up thread. The slot is freed when the last of them lets go of its handle.
struct WarmupSlot {
    std::mutex lock;
    std::condition_variable wake;         // a sender waiting for room, or anyone waiting for close
    std::deque<http::HttpClient> queue;   // clients whose connection the warm-up opened
    std::optional<size_t> capacity;       // none: unbounded, a sender never waits
    bool receiver_alive = true;
    size_t senders = 0;
    bool closed = false;                  // every sender gave up its side
};

using WarmupSlotHandle = std::shared_ptr<WarmupSlot>;

// A new unbounded slot with its receiving side alive and one sender.
WarmupSlotHandle warmup_slot_new();

// The sending side: queues the connected client while the receiving side still exists and wakes
// waiters; when it is gone the client is dropped (its connection closed) and false comes back.
// With a capacity, waits for room first.
bool warmup_slot_send(WarmupSlot& slot, http::HttpClient client);

// Gives up one sending side: the last one marks the slot closed and wakes waiters. The caller
// drops its handle afterwards.
void warmup_slot_sender_done(WarmupSlot& slot);

// Gives up the receiving side: every queued client is dropped (connections closed), waiting
// senders are woken, and this holder's share of the slot goes with the handle.
void warmup_slot_release(WarmupSlotHandle slot);

// Takes the first queued client without waiting, waking a sender that may wait for room.
std::optional<http::HttpClient> warmup_slot_take(WarmupSlot& slot);

} // namespace quarnel::ai::provider
