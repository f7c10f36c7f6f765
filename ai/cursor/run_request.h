// ai/cursor/run_request.h: opening a Run on the Cursor agent service: the client facts, the
// conversation split into transcript and current message, the request head and the first
// Connect envelope. Runs on the turn's thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/content_block.h"
#include "ai/cursor/client_message.h"
#include "ai/dialects/provider_request.h"
#include "ai/http/transport_error.h"
#include "ai/provider/cursor_session.h"

namespace quarnel::ai::cursor {

inline constexpr std::string_view CURSOR_CLIENT_VERSION = "cli-2026.12.02-8b70b6c";
inline constexpr std::string_view CURSOR_TOOL_SERVER = "quarnel";
inline constexpr std::string_view TEXT_CURSOR_INPUT_TOO_LONG =
    "Cursor: input too long: the request is over the 1 MiB message cap";

// What the turn driver hands in for one Run.
struct CursorTurnRequest {
    std::string_view model;
    std::string_view conversation_key;
    std::string_view token;
    std::span<const ChatMessage> messages;
    std::span<const OfferedToolRow> tools;
    std::optional<std::string_view> system;
    const provider::CursorFacts* facts = nullptr;
};

// The client facts of this machine: `chosen_shell` stands in when SHELL says nothing.
provider::CursorFacts cursor_client_facts_new(std::string_view chosen_shell);

// The facts read from given sources (the release file's text, the working directory, SHELL,
// the target of /etc/localtime): the pure part of cursor_client_facts_new.
provider::CursorFacts cursor_client_facts_of(std::optional<std::string_view> os_release, std::string_view workspace,
                                             std::optional<std::string_view> shell_variable,
                                             std::string_view chosen_shell,
                                             std::optional<std::string_view> localtime_target);

// A new request id (a random version-4 UUID), or the failure of the random source.
http::HttpResult<std::string> request_id_new();

// The conversation as the service takes it; the texts borrow `messages`.
struct CursorSplit {
    std::vector<CursorHistoryEntry> transcript;
    std::string user_text;
};
CursorSplit cursor_conversation_split(std::span<const ChatMessage> messages);

// The tool definitions offered to the service; they borrow `tools`.
std::vector<CursorToolEntry> cursor_tool_entries(std::span<const OfferedToolRow> tools);

// The request headers after :method, :scheme, :path and :authority, in their order.
std::vector<std::pair<std::string, std::string>> cursor_request_headers(std::string_view token,
                                                                         std::string_view request_id,
                                                                         std::string_view time_zone);

// Opens the HTTP/2 connection through the state's connector, sends the head and the Run
// request as the first envelope, and gives the open Run.
http::HttpResult<std::unique_ptr<provider::CursorRunState>>
cursor_request_build(provider::CursorSessionState& state, const CursorTurnRequest& request,
                     const http::SharedFlag& cancel);

// "Cursor: " and the encoder's fault name; the cap's own text for MessageTooLarge.
http::TransportError cursor_encode_failure(const ProtoError& error);

} // namespace quarnel::ai::cursor
