// ai/cursor/client_message.h: the protobuf client messages of the Cursor agent run (the opening
// run request and the answers to the service's requests); pure functions, any thread.
//
// No schema names travel on the wire: each message is fixed by its field numbers. The input
// records borrow their texts from the caller for the length of one call. Every message is
// written in one pass into a buffer the caller keeps and reuses, and is held to
// PROTO_MESSAGE_CAP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/content_block.h"
#include "ai/protobuf.h"

namespace quarnel::ai::cursor {

// One item of an assistant turn in the transcript.
struct CursorToolCall {
    std::string_view id;
    std::string_view name;
    std::string_view arguments; // raw JSON, inserted as it is
};
struct CursorText {
    std::string_view text;
};
using CursorContentItem = std::variant<CursorToolCall, CursorText>;

inline constexpr uint8_t CURSOR_ROLE_USER = 0;
inline constexpr uint8_t CURSOR_ROLE_ASSISTANT = 1;
// Every role byte from 2 on is a tool result.
inline constexpr uint8_t CURSOR_ROLE_TOOL = 2;

// One earlier turn; which fields count depends on the role byte.
struct CursorHistoryEntry {
    uint8_t role = CURSOR_ROLE_USER;
    std::string_view text;                 // user
    std::vector<CursorContentItem> content; // assistant
    std::string_view tool_call_id;         // tool
    std::string_view tool_name;            // tool
    std::string_view result;               // tool
    bool is_error = false;                 // tool
};

// A tool offered to the service. The service reads the name in two places.
struct CursorToolEntry {
    std::string_view name;
    std::string_view description;
    std::string_view server_name;
    std::optional<std::string_view> schema; // JSON text
};

enum class CursorSystemPromptPlacement : uint8_t { InField8, InField29, None };

struct CursorRunRequest {
    std::string_view message_text;
    std::string_view message_id; // a fresh UUID text
    uint32_t mode = 1;
    std::vector<CursorHistoryEntry> history;
    std::optional<std::string_view> model;
    std::vector<CursorToolEntry> tools;
    CursorSystemPromptPlacement placement = CursorSystemPromptPlacement::None;
    std::string_view system_prompt;
};

// The result of a tool run for a pending execution request.
struct CursorToolResult {
    uint32_t request_number = 0;
    std::optional<std::string_view> exec_id;
    std::string_view result;
    bool is_error = false;
};

// A stored blob the service asked for; no blob when nothing is stored under its key.
struct CursorBlobReply {
    uint32_t request_number = 0;
    std::optional<std::string_view> blob;
};

// The answer to a blob write: empty on success, else the store-full text.
struct CursorBlobWriteReply {
    uint32_t request_number = 0;
    bool full = false;
};

// Refuses an execution the client does not offer.
struct CursorControlRejection {
    uint32_t request_number = 0;
    std::string_view text;
};

// The empty answer to a service request.
struct CursorEmptyReply {};

// The client's facts; absent or empty texts are left out.
struct CursorClientFacts {
    uint32_t request_number = 0;
    std::optional<std::string_view> facts[4];
    std::optional<std::string_view> trailing_id;
};

// Refuses an execution kind. The three field numbers come from the back end's table of
// execution kinds (1 to 2^29 - 1; an error field of 0 sends an empty result).
struct CursorExecRejection {
    uint32_t request_number = 0;
    uint32_t result_field = 0;
    uint32_t error_field = 0;
    uint32_t text_field = 0;
    std::string_view text;
    std::optional<std::string_view> exec_id;
};

using CursorClientMessage = std::variant<CursorRunRequest, CursorToolResult, CursorBlobReply, CursorControlRejection,
                                         CursorEmptyReply, CursorClientFacts, CursorExecRejection,
                                         CursorBlobWriteReply>;

// The back end's refusal text of a ControlRejection.
inline constexpr std::string_view CURSOR_CONTROL_REJECTION_TEXT =
    "Execution is not available in this client; the request was rejected.";

inline constexpr std::string_view CURSOR_BLOB_STORE_FULL_TEXT = "blob store of this Run is full";

// Empties `out` and writes the message. A finished message over PROTO_MESSAGE_CAP is
// MessageTooLarge: its bytes stay in `out` but must not be sent.
ProtoResult<void> cursor_message_encode(const CursorClientMessage& message, std::string& out);

// The prompt text of a run request: the message text alone without history, else the JSON
// transcript of the history followed by the message text.
std::string cursor_prompt_text(const CursorRunRequest& request);

// An execution request the back end turned into a tool call and still waits to answer.
struct CursorPendingExec {
    std::string exec_id;
    std::string tool_call_id;
    uint32_t request_number = 0;
};

enum class CursorPendingMatch : uint8_t { Found, NotFound };

// Finds the pending execution of `tool_call_id` (byte for byte), removes it from the list (the
// others keep their order) and writes its ToolResult from `result`'s content and error flag:
// Found. NotFound writes nothing and leaves the list alone. A result too large to send is
// MessageTooLarge and the entry stays pending, so the caller can still answer it.
ProtoResult<CursorPendingMatch> cursor_tool_result_encode(std::vector<CursorPendingExec>& pending,
                                                          std::string_view tool_call_id,
                                                          const ToolResultBlock& result, std::string& out);

} // namespace quarnel::ai::cursor
