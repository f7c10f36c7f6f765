// app/undo_steps.h: the recorded states (text and cursor) of the input line, newest last, at most
// 64, all texts in one byte buffer; owned by the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::app {

class UndoSteps {
public:
    static constexpr size_t MAX_STEPS = 64;

    struct Step {
        uint64_t start = 0;
        uint64_t length = 0;
        uint64_t cursor = 0;
        bool operator==(const Step&) const = default;
    };

    // Bytes reserved for the text buffer on its first use.
    uint64_t reserve_hint = 0;

    size_t size() const { return m_steps.size(); }
    bool empty() const { return m_steps.empty(); }
    // The i-th step, oldest first; `start` counts from the first recorded byte still kept.
    Step step(size_t i) const;
    std::string_view step_text(size_t i) const;
    // The recorded texts one after another, oldest first.
    std::string_view text_buffer() const;

    void clear();
    // Moves the newest step into `text` and answers its cursor; false when there is none.
    bool pop_into(std::string& text, uint64_t& cursor);

    friend void editor_push_undo(UndoSteps& steps, std::string_view text, uint64_t cursor);

private:
    std::string m_buffer;
    // Bytes at the buffer's front that belong to dropped steps. They are cut away only once
    // they outweigh the kept bytes, so dropping the oldest of 64 large steps does not move the
    // other 63 each time.
    uint64_t m_dropped = 0;
    // Starts count from the buffer's front, dropped bytes included.
    std::vector<Step> m_steps;
};

// Records one step before the input line changes; the oldest goes when a 65th arrives.
void editor_push_undo(UndoSteps& steps, std::string_view text, uint64_t cursor);

} // namespace quarnel::app
