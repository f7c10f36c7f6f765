// tui/startup_pumps.h: keeping the console alive while the start-up waits, before the main loop
// runs: decoded input and other events are kept, in order, for the session to apply later, and
// Ctrl+C or Ctrl+D end the wait. They never block. UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "console/input_decoder.h"
#include "session/fwd.h"

namespace quarnel::tui {

// Takes every complete event out of the decoder into `pending` (as decoded-input events); a
// Ctrl+C or Ctrl+D key is not kept and makes the answer false. Stops where input is incomplete.
bool startup_drain_input(console::InputDecoder& decoder, std::vector<session::AppEvent>& pending);

// Drains the decoder, then every event already queued: input bytes are decoded (a lone 0x03 or
// 0x04 byte answers false at once), anything else is kept unchanged. False on Ctrl+C or Ctrl+D,
// and when no sender is left to post.
bool startup_pump_events(console::InputDecoder& decoder, const std::shared_ptr<session::AppEventChannel>& events,
                         std::vector<session::AppEvent>& pending);

} // namespace quarnel::tui
