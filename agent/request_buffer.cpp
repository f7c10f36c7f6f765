#include "agent/request_buffer.h"

#include "agent/agent_session.h"
#include "agent/context/history_size.h"
#include "agent/request_body.h"
#include "agent/request_prepare.h"
#include "ai/side_slot.h"
#include "json/writer.h"
#include "platform/file_stat.h"
#include "platform/large_pages.h"
#include "platform/thread_start.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace quarnel::agent {

namespace {

// From this estimate on the first body's buffer is made ahead: below it the thread costs more
// than the pages it would write.
constexpr size_t AHEAD_FROM = size_t{1} << 20;
// What the system prompt and the tools may add to the estimate: the room is taken this much
// larger, so that it still holds the body's own estimate (a larger prompt leaves it unused).
constexpr size_t AHEAD_PROMPT_AND_TOOLS = size_t{512} << 10;
// The bytes written of the room: what the body will fill, guessed from the estimate with its
// margins for a message and its block given way to the words a dialect writes for them.
constexpr size_t AHEAD_MESSAGE_WORDS = 56;
constexpr size_t AHEAD_HEAD = size_t{64} << 10;
constexpr size_t AHEAD_STACK = size_t{64} << 10;

} // namespace

// The buffer is reserved by the caller, whose it is from the start, and the thread only brings
// its pages in, from the end down, while the body is written from the front: the body never waits
// for the thread (on a busy machine the thread may not run for a millisecond), and the two meet.
// Where pages cannot be brought in without writing, the body's writes bring them in, as without
// the thread.
struct BodyRoomAhead::Making {
    std::string buffer;            // the taker's
    std::atomic<bool> stop{false}; // the rest of the pages are no longer wanted
    bool taken = false;
    platform::JoinableThread thread;
};

BodyRoomAhead::BodyRoomAhead() = default;
BodyRoomAhead::BodyRoomAhead(BodyRoomAhead&&) noexcept = default;
BodyRoomAhead& BodyRoomAhead::operator=(BodyRoomAhead&& other) noexcept
{
    if (this != &other) {
        finish();
        m_making = std::move(other.m_making);
    }
    return *this;
}
BodyRoomAhead::~BodyRoomAhead() { finish(); }

std::string BodyRoomAhead::take()
{
    if (!m_making || m_making->taken)
        return {};
    m_making->taken = true;
    return std::move(m_making->buffer);
}

void BodyRoomAhead::finish()
{
    if (!m_making)
        return;
    m_making->stop.store(true, std::memory_order_relaxed);
    m_making->thread.join();
    m_making.reset();
}

namespace {

// The pages brought in at a time, so that a thread told to stop does so soon.
constexpr size_t BRING_IN_STEP = size_t{256} << 10;

// Brings in the pages of `data`'s first `filled` bytes, the last first. The buffer is the taker's
// all along: its bytes are only brought in, never written, and a range it no longer covers (freed,
// mapped anew) is at most brought in as well.
void body_room_bring_in(const std::atomic<bool>& stop, char* data, size_t filled)
{
    size_t end = filled;
    while (end > 0 && !stop.load(std::memory_order_relaxed)) {
        const size_t step = std::min(BRING_IN_STEP, end);
        if (!platform::pages_bring_in(data + end - step, step))
            break;
        end -= step;
    }
}

} // namespace

BodyRoomAhead body_room_ahead_start(std::span<const ai::ChatMessage> history, const HistoryCounts* counts,
                                    uint64_t counted_cleared)
{
    BodyRoomAhead ahead;
    // Counts kept of the whole history (a checkpoint's) give its estimate unread.
    uint64_t bytes = 0;
    if (counts && counts->messages == history.size())
        bytes = counts->body_bytes - std::min(counts->body_bytes, counted_cleared);
    else
        for (const ai::ChatMessage& message : history)
            bytes += message_body_bytes(message);
    if (bytes < AHEAD_FROM || platform::processor_count() < 2)
        return ahead;
    const size_t room = body_size_estimate_of(bytes + AHEAD_PROMPT_AND_TOOLS);
    // Its texts, a message taken as one block: the estimate does not keep them apart.
    const uint64_t margins = (MESSAGE_BODY_WORDS + BLOCK_BODY_WORDS) * history.size();
    const uint64_t texts = bytes > margins ? bytes - margins : 0;
    const size_t filled = std::min<uint64_t>(room, AHEAD_HEAD + texts + AHEAD_MESSAGE_WORDS * history.size());
    auto making = std::make_unique<BodyRoomAhead::Making>();
    making->buffer.reserve(room);
    platform::large_pages_advise(making->buffer.data(), making->buffer.capacity());
    const std::atomic<bool>* stop = &making->stop;
    char* const data = making->buffer.data();
    Result<platform::JoinableThread> started =
        platform::thread_start_joinable(AHEAD_STACK, [stop, data, filled] { body_room_bring_in(*stop, data, filled); });
    if (started)
        making->thread = std::move(*started); // else the body's writes bring the pages in
    ahead.m_making = std::move(making);
    return ahead;
}

void body_room_ahead_take(RequestAssemblyState& assembly)
{
    std::string made = assembly.body_ahead.take();
    if (made.capacity() > assembly.body_spare.capacity())
        assembly.body_spare = std::move(made);
}

void request_buffer_reclaim(AgentTurnScratch& scratch)
{
    if (!scratch.side_slot)
        return;
    std::optional<std::string> parked = ai::side_slot_take(*scratch.side_slot);
    if (!parked)
        return;
    json::JsonWriter& writer = scratch.assembly.body_writer;
    body_writer_keep_prefix(scratch.assembly);
    writer.buffer = std::move(*parked);
    json::jsonw_reset(writer); // empties it and trims a buffer that grew past 1 MiB
}

void body_writer_keep_prefix(RequestAssemblyState& assembly)
{
    cache_break_bytes_keep(assembly.cache_break, assembly.body_writer.buffer, json::JSONW_TRIM_ABOVE,
                           json::JSONW_TRIM_TO);
}

} // namespace quarnel::agent
