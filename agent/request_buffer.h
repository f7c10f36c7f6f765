// agent/request_buffer.h: the request body buffer taken back from the side slot where the turn
// driver parked the last body, so that its memory serves the next request, the cache-break bytes
// read in the buffer kept before it changes, and the buffer of a long history's first body made
// ready ahead; the turn's thread.
#pragma once

#include "agent/history_facts.h"
#include "ai/content_block.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quarnel::agent {

struct AgentTurnScratch;
struct RequestAssemblyState;

// When the side slot holds a parked body that nothing else holds any more, that body's memory
// becomes the (emptied, reset) body buffer, cut to 64 KiB when it grew past 1 MiB. Otherwise (a
// side question still reading it, or one waiting in the slot) the buffer the driver has stays.
void request_buffer_reclaim(AgentTurnScratch& scratch);

// Before the body writer's buffer changes (a new body, another buffer, the conversation parked):
// the cache-break bytes read in it become the tracking's own; a buffer past 1 MiB is taken whole
// and the writer given a new 64 KiB one, as its next body would.
void body_writer_keep_prefix(RequestAssemblyState& assembly);

// The buffer of a long history's first request body: reserved at once as the body's estimate will
// ask, and the pages its bytes will fill brought in on a thread of its own while the run sets up,
// so that the body is written into memory already there (a fresh page's fault, most of all in a
// virtual machine, costs more than writing the page). Dropping it waits for its thread.
class BodyRoomAhead {
public:
    BodyRoomAhead();
    ~BodyRoomAhead();
    BodyRoomAhead(BodyRoomAhead&&) noexcept;
    BodyRoomAhead& operator=(BodyRoomAhead&&) noexcept;

    // Hands the buffer over (empty, its capacity reserved) at once; the thread may still be
    // bringing pages in, which changes none of its bytes. An empty string when none was made or it
    // was taken already.
    std::string take();

    struct Making; // the thread's side

private:
    friend BodyRoomAhead body_room_ahead_start(std::span<const ai::ChatMessage> history, const HistoryCounts* counts,
                                               uint64_t counted_cleared);
    void finish(); // stops the thread bringing pages in and waits for it
    std::unique_ptr<Making> m_making;
};

// Starts making the first body's buffer for `history` when its estimate runs to a megabyte or
// more and a processor is left over for it; otherwise nothing is started. `counts`, when they are
// of the whole history (a checkpoint's), size it without a reading of every message;
// `counted_cleared` is what they count of results the history holds cleared.
BodyRoomAhead body_room_ahead_start(std::span<const ai::ChatMessage> history, const HistoryCounts* counts = nullptr,
                                    uint64_t counted_cleared = 0);

// The made buffer becomes the body spare when it is larger, so the next body, the one it was made
// for, is written into it when its room fits (request_body_write_into); nothing when none was made.
void body_room_ahead_take(RequestAssemblyState& assembly);

} // namespace quarnel::agent
