// accounts/claude/claude_conversation.h: what a turn writes to a running claude: the request
// body read without a value tree, the opening of a conversation (initialize, the account check,
// model, effort and fast mode), the hand-over of an earlier conversation as one record, the
// user message with the results of the tools claude asked for, and the interrupt that closes an
// outstanding answer; the session's thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accounts/claude/claude_lines.h"

namespace quarnel::accounts {

// One exchange's request body; strings are their raw bodies, views into the body.
struct ClaudeRequestView {
    std::string_view model;
    bool fast = false;
    std::string_view tools = "[]";
    std::string_view system;
    std::vector<std::string_view> messages;
    std::string_view effort;
};
ClaudeResult<ClaudeRequestView> claude_request_view_read(std::string_view body);

// The account facts of an initialize answer; every member empty when missing.
struct ClaudeAccountInfo {
    std::string email;
    std::string organization;
    std::string subscription_type;
    std::string token_source;
    std::string api_key_source;
};
ClaudeAccountInfo claude_account_info_read(std::string_view answer);
// Refuses a key that would be billed instead of the subscription, a signed-out claude, or a
// slot signed in as another account.
ClaudeResult<void> claude_account_check(const ClaudeAccountInfo& info, const std::optional<std::string>& expected);

ClaudeResult<void> claude_initialize_request_write(ClaudeSession& session, std::string_view system);

// Whether a content (raw JSON) holds a tool_result block.
ClaudeResult<bool> claude_content_has_tool_result(std::string_view content);
// Appends the user-visible blocks of a content to an open array.
ClaudeResult<void> claude_user_content_copy(json::JsonWriter& w, std::string_view content);
// The record of the messages before the last as one text block of a user line, followed by
// the last message's blocks (or that message joins the record when it holds tool results).
ClaudeResult<void> claude_history_handover_write(ClaudeSession& session, const std::vector<std::string_view>& messages);
// The record alone, for tests and the hand-over line.
ClaudeResult<std::string> claude_history_record(const std::vector<std::string_view>& messages, bool with_last);

ClaudeResult<void> claude_set_model_send(ClaudeSession& session, std::string_view model);
ClaudeResult<void> claude_effort_send(ClaudeSession& session, std::string_view effort);
ClaudeResult<void> claude_fast_mode_send(ClaudeSession& session, bool fast);

ClaudeResult<void> claude_conversation_open(ClaudeSession& session, const ClaudeRequestView& request);
ClaudeResult<void> claude_user_message_send(ClaudeSession& session, std::string_view message);
ClaudeResult<void> claude_turn_interrupt(ClaudeSession& session, std::string_view content);

inline constexpr std::string_view CLAUDE_WENT_ON = "claude went on without waiting for a tool's result";

} // namespace quarnel::accounts
