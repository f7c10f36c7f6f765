// ai/side_slot.h: the side conversation block that carries the person's finished side exchanges
// at the head of a message, and the side slot through which a waiting side question gets its
// answer. The block functions are pure (any thread); a `SideSlot` is shared by the session
// worker, the running turn and the side exchange, every member behind its mutex except `wake`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarnel::ai {

struct SideListener;

// The fixed first line of a side conversation block, 131 bytes without a line feed.
inline constexpr std::string_view BTW_BLOCK_HEADER =
    "<btw from=\"quarnel\">The person's side conversation /btw with the model, apart from the work: "
    "the person put it here for you, whole.";
// The block's last line, after a line feed.
inline constexpr std::string_view BTW_BLOCK_CLOSE = "</btw>";

static_assert(BTW_BLOCK_HEADER.size() == 131);

// Appends the trimmed text with every "</" written "<\/" and every "<btw" written "<\btw", so
// that a question or answer can neither close the block nor open a second one.
void btw_escape_text(std::string& out, std::string_view text);

// A message that begins with a side conversation block, split into the block (through its
// first closing line) and the person's own text after it (trimmed). None for every other
// message: without the header or without a closing line the whole message is the person's.
std::optional<std::pair<std::string_view, std::string_view>> btw_split_block(std::string_view message);

// A side request waiting in the slot.
struct SideRequest {
    std::string question;
    std::string note;                        // a second text the asker passes along
    std::shared_ptr<std::string> text;       // shared text buffer
    std::shared_ptr<SideListener> listener;  // may be absent
};

struct SideSlot {
    std::mutex mutex;
    uint64_t answer_count = 0; // raised by one for every answer
    std::optional<SideRequest> pending;
    std::string answer; // the last answer
    // Raised after every answer, outside the mutex; waiters sleep on it (`wake.wait(seen)`) and
    // re-check `answer_count` under the mutex when they wake.
    std::atomic<uint32_t> wake{0};
};

// Answers a waiting side question: counts the answer, drops the pending request, keeps the text
// as the last answer, then wakes every waiter.
void side_slot_answer(SideSlot& slot, std::string text);

// Takes a request body parked in the slot out of it. Its text buffer's text is the result when the
// slot held the buffer's only reference; none when nothing is parked or the buffer is shared. A
// request that carries a question is left alone (taking it would leave its asker without an
// answer).
std::optional<std::string> side_slot_take(SideSlot& slot);

} // namespace quarnel::ai
