// accounts/capability/store_json_line.h: the message for a line of the claude program's output, or
// a value inside one, that does not read as JSON; pure, any thread.
#pragma once

#include <cstdint>
#include <string>

#include "json/reader.h"

namespace quarnel::accounts {

// The failure value of the Claude Code bridge's readers: a message and a one-byte kind.
struct ClaudeBridgeError {
    std::string message;
    uint8_t kind = 0;

    bool operator==(const ClaudeBridgeError&) const = default;
};

// Output of the claude program that does not have the form the bridge expects.
inline constexpr uint8_t CLAUDE_BRIDGE_MALFORMED_OUTPUT = 5;

// "claude: a line that does not read as JSON (KIND at byte POSITION)", of kind 5. The position
// counts bytes from the start of the text being read, from 0.
ClaudeBridgeError json_line_error_message(uint64_t position, json::JsonErrorKind kind);

} // namespace quarnel::accounts
