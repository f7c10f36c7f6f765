// screen/hints.h: the tip shown above an empty prompt while the session is idle: a fixed table
// that rotates with the count of echoed messages, some tips for wide terminals only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::screen {

inline constexpr uint16_t HINT_WIDE_COLUMNS = 120;

// The tip for this counter at this frame width, in the UI language; none only when no tip
// qualifies.
std::optional<std::string_view> hint_pick(uint64_t counter, uint16_t width);

// Shown once in place of the rotation after work that could be shipped.
inline constexpr std::string_view SHIP_TIP =
    "/ship commits, pushes, opens the PR, waits for the checks, merges and deploys";

} // namespace quarnel::screen
