// app/side_question_state.h: the side question (/btw) window: its thread of exchanges with their
// rendered rows, the view, the one-line input, the hint and the numbered choices of the last
// answer. UI thread; the worker reaches only the shared cancel flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::app {

inline constexpr uint8_t BTW_ASKING = 0;
inline constexpr uint8_t BTW_THINKING = 1;
inline constexpr uint8_t BTW_WORKING = 2;
inline constexpr uint8_t BTW_WAITING = 3;
inline constexpr uint8_t BTW_WHOLE = 4;
inline constexpr uint8_t BTW_FAILED = 5;

struct BtwRow {
    std::string text; // styled, ends with the reset sequence
    uint64_t width = 0;
};

struct BtwExchange {
    std::string question;
    std::string answer;
    uint8_t state = BTW_ASKING; // below BTW_WHOLE the answer is still coming
    std::string activity;
    std::string note; // the closing note, or the error text in BTW_FAILED
    // The question's number, the answer as it came (`answer` is its terminal-safe form) and the
    // tools it used with their counts, joined for the activity line.
    uint32_t request = 0;
    std::string answer_raw;
    std::vector<std::pair<std::string, uint32_t>> tally;
    std::string tally_text;
    // The answer's rows as rendered for (answer length, inner width, theme fingerprint).
    std::vector<BtwRow> rows;
    bool cached = false;
    size_t cache_length = 0;
    uint64_t cache_width = 0;
    uint64_t cache_theme = 0;
    bool coming() const { return state < BTW_WHOLE; }
};

// A question the window asked that the UI loop has still to hand to the side question's thread.
struct BtwOutgoing {
    std::string question;
    uint32_t number = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::vector<std::pair<std::string, std::string>> history; // the answered exchanges before it
};

struct SideQuestionState {
    bool open = false;
    bool follow = true;
    std::vector<BtwExchange> thread;
    // The exchanges with a whole answer that the window kept when it closed, for the next message.
    std::vector<BtwExchange> kept;
    // The view, written by the drawer each frame and read by the keys.
    uint64_t first_row = 0;
    uint64_t total_rows = 0;
    uint64_t body_rows = 0;
    uint64_t height = 0;
    uint64_t choice_rows = 0;
    uint64_t inner_width = 0;
    std::string input;
    size_t cursor = 0;
    std::string hint; // shown under the input until the next key
    std::vector<std::string> choices;
    uint8_t selected = 0; // bit i: choice i + 1
    std::vector<uint8_t> ratings; // the stars of each choice
    uint8_t rating_width = 0;     // the most stars of the choices (0: none has any)
    // The question out (`waiting`, its number) and the one the person stopped; answers for
    // another number are late and ignored.
    bool waiting = false;
    uint32_t request = 0;
    uint32_t requests_made = 0;
    uint32_t stopped_request = 0;
    bool stopped = false;
    std::string model_label;
    // The running request's stop handle; the worker watches the flag.
    std::shared_ptr<std::atomic<bool>> cancel;
    // Asked and not yet handed on; the UI loop takes them after each event.
    std::vector<BtwOutgoing> outgoing;
};

} // namespace quarnel::app
