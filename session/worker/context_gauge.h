// session/worker/context_gauge.h: the `/context` text: how full the model's context is (a
// headline and a 40-cell gauge), one row per part with its tokens, a bar and its share, the free
// room, where the history is folded, the server's clearing of old tool results and the
// subcommands. The worker builds it from its own measurement, the app from the parts it last
// received; pure, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/history_composition.h"

namespace quarnel::session {

// One part of what fills the context: the agent's composition row (its label English, translated
// when shown; its count 0 when not counted; its tokens the estimate of what does not follow from
// text, such as images).
using ContextPart = agent::CompositionRow;

// The top bit of a fold point marks a fixed token count in the low 63 bits (0: not folded by
// itself); without it the low 8 bits are a share of the window in percent (0: none) and the bits
// above a token ceiling (0: none).
inline constexpr uint64_t FOLD_POINT_FIXED = uint64_t{1} << 63;
// A share of 80 with a ceiling of 250000.
inline constexpr uint64_t FOLD_POINT_START = (uint64_t{250000} << 8) | 80;

struct ContextWindowState {
    bool known = false;
    uint64_t window = 0;
    // What the provider counted for the last request and its answer; 0 when it has not counted
    // since the start or the last fold.
    uint64_t counted = 0;
    uint64_t fold_point = FOLD_POINT_START;
};

// The provider clears old tool results on its server (and the setting is on).
struct ServerClearing {
    bool active = false;
    uint64_t threshold = 0;
    uint64_t cleared_count = 0;
    uint64_t cleared_tokens = 0;
};

std::string context_gauge_text(const std::vector<ContextPart>& parts, const ContextWindowState& window,
                               const ServerClearing& clearing);

// Where the history is folded, as one line.
std::string fold_point_text(const ContextWindowState& window);

// Appends `width` cells: value against total filled with "━" (rounded half up), the rest "─".
void gauge_bar(std::string& out, uint64_t value, uint64_t total, uint64_t width);

// Appends the count printed compactly, right-aligned in 7 cells.
void count_cell(std::string& out, uint64_t count);

} // namespace quarnel::session
