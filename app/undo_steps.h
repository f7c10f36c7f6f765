// app/undo_steps.h: the recorded states (text and cursor) of the input line, newest last, at most
// 64, in a ring of text buffers that are reused; owned by the UI thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::app {

// Each step keeps its text in a buffer of its own, and the buffers stay with the ring: a step
// recorded over an old one reuses its storage, so a steady prompt allocates nothing. Taking a
// step back swaps buffers instead of copying, which keeps an undo in a long prompt as cheap as
// in a short one.
class UndoSteps {
public:
    static constexpr size_t MAX_STEPS = 64;

    struct Step {
        uint64_t start = 0; // where the text stands in the recorded texts put one after another
        uint64_t length = 0;
        uint64_t cursor = 0;
        bool operator==(const Step&) const = default;
    };

    // Bytes reserved for a step's buffer on its first use.
    uint64_t reserve_hint = 0;

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // The i-th step, oldest first.
    Step step(size_t i) const;
    std::string_view step_text(size_t i) const;

    void clear();
    // Moves the newest step into `text` (its buffer and `text`'s are swapped) and answers its
    // cursor; false when there is none.
    bool pop_into(std::string& text, uint64_t& cursor);

    friend void editor_push_undo(UndoSteps& steps, std::string_view text, uint64_t cursor);
    friend void editor_push_undo_moved(UndoSteps& steps, std::string& text, uint64_t cursor);

private:
    struct Entry {
        std::string text;
        uint64_t cursor = 0;
    };
    const Entry& at(size_t i) const { return m_ring[(m_first + i) % MAX_STEPS]; }
    // The slot the next step goes into; the oldest step goes when all 64 are in use.
    Entry& next_slot();

    std::array<Entry, MAX_STEPS> m_ring;
    size_t m_first = 0;
    size_t m_count = 0;
};

// Records one step before the input line changes; the oldest goes when a 65th arrives.
void editor_push_undo(UndoSteps& steps, std::string_view text, uint64_t cursor);
// The same with the text's buffer taken over by swapping: `text` is left holding a spare buffer
// of the ring (its content unspecified). For a caller that replaces the text next.
void editor_push_undo_moved(UndoSteps& steps, std::string& text, uint64_t cursor);

} // namespace quarnel::app
