// transcript/recap_block.h: a finished session recap shown in the transcript as a framed block:
// a header with its title, the recap rendered as markdown behind a left rule, a closing corner.
// UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/fwd.h"

namespace quarnel::transcript {

// Shows the recap of request `request` when it is the one the app waits for (a late answer to an
// older request changes nothing): the waiting marks cleared, the title's first line made the
// session's title, the block appended; inside drovik, unless notes are off, the recap is also
// queued as a card for the terminal (stamped `now`).
void recap_block_show(app::AppState& state, uint64_t request, std::string_view title, std::string_view text,
                      app::Instant now);

} // namespace quarnel::transcript
