// state/peers/pane_text.h: the status line as the pane host and the peers presence show it; pure, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::state {

// The text without Unicode white space at both ends, cut to max_chars characters, each
// control character (below 32, or 127 to 159) replaced by a space. Invalid UTF-8 bytes
// count as one character each and are kept.
std::string pane_status_line(std::string_view text, size_t max_chars);

} // namespace quarnel::state
