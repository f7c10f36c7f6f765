// accounts/capability/store_json_line.cpp: the not-JSON line message.
#include "accounts/capability/store_json_line.h"

namespace quarnel::accounts {

// Builds the text piece by piece in one string, which is moved into the returned error; position
// 12 ends it with "at byte 12)".
ClaudeBridgeError json_line_error_message(uint64_t position, json::JsonErrorKind kind)
{
    std::string text = "claude: a line that does not read as JSON (";
    text += json::json_error_kind_name(kind);
    text += " at byte ";
    text += std::to_string(position);
    text += ")";
    return {std::move(text), CLAUDE_BRIDGE_MALFORMED_OUTPUT};
}

} // namespace quarnel::accounts
