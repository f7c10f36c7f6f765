// state/peers/pane_text.h: the status line as the pane host and the peers presence show it; pure, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::state {

// The text without Unicode white space at both ends in the flat one-line terminal-safe
// form (text::push_flat_safe_text), cut to max_chars characters: controls become spaces,
// formatting characters and invalid UTF-8 become U+FFFD.
std::string pane_status_line(std::string_view text, size_t max_chars);

} // namespace quarnel::state
