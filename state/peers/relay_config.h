// state/peers/relay_config.h: the reader of the remote-letters word of the peer settings; pure,
// any thread. The relay address and pin are read by ai/relay/relay_url.h.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel::state {

// Trims the text: "off" 0, "own" 1, anything else 2.
uint8_t peers_remote_parse(std::string_view text);

} // namespace quarnel::state
