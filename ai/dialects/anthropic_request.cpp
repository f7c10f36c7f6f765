/*
 * Writes the body of a streaming request in a fixed member order and builds the matching beta
 * header value. request_write_anthropic_messages writes the settings itself and leaves the system
 * text, messages, tools and context clearing to helpers that close what they open. The message
 * list is the part with state between elements: a message's content array stays open until a later
 * message shows whether to join it or close it. Along the way the writer records offsets that mark
 * the messages within the buffer.
 */
#include "ai/dialects/anthropic_request.h"

#include "ai/dialects/anthropic_content.h"
#include "ai/dialects/chat_request.h"

#include <optional>

namespace quarnel::ai {

namespace {

using json::JsonWriter;

// The connection's caching switch decides alone: Anthropic's own endpoint always takes cache
// marks, so no resolved control gates them (the chat form's gate is for gateways that may not).
bool prompt_cache_on(const ProviderRequest& request)
{
    return request.cache_enabled == 1;
}

// Writes a key and its value, so an object must be open: the request itself for the starting
// effort, or a system entry among the messages for a later change.
void effort_object_write(JsonWriter& w, std::string_view effort)
{
    json::jsonw_key(w, "output_config");
    json::jsonw_begin_object(w);
    member_string_write(w, "effort", effort);
    json::jsonw_end_object(w);
}

void system_write(JsonWriter& w, const ProviderRequest& request)
{
    json::jsonw_key(w, "system");
    // An array with one text block instead of a plain string, because the cache mark needs a block
    // to sit on.
    json::jsonw_begin_array(w);
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "text");
    member_string_write(w, "text", request.system);
    if (prompt_cache_on(request)) {
        json::jsonw_key(w, "cache_control");
        json::jsonw_begin_object(w);
        member_string_write(w, "type", "ephemeral");
        if (request.cache_ttl_1h)
            member_string_write(w, "ttl", "1h");
        json::jsonw_end_object(w);
    }
    json::jsonw_end_object(w);
    json::jsonw_end_array(w);
}

void close_message(JsonWriter& w)
{
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
}

// The effort word that changes at message `j`, consuming the entries that name it. Entries for
// earlier indices (a list out of order) are passed over: they name no message any more.
std::optional<std::string_view> effort_change_at(std::span<const EffortChange> changes, size_t& cursor, uint64_t j)
{
    // The cursor only moves forward, so calls must come with rising `j`. If several entries name
    // one message, the last one with a word wins: (2, low) and (2, high) give high at message 2.
    // An entry without a word is consumed and changes nothing.
    std::optional<std::string_view> word;
    while (cursor < changes.size() && changes[cursor].message_index <= j) {
        if (changes[cursor].message_index == j && changes[cursor].effort)
            word = *changes[cursor].effort;
        ++cursor;
    }
    return word;
}

} // namespace

void anthropic_message_list_write(JsonWriter& w, const ProviderRequest& request)
{
    const RequestControls& controls = request_controls(request);
    const std::span<const ChatMessage> history = request.messages;
    // With the control off the list is empty, so no effort entries are written among the messages.
    const std::span<const EffortChange> changes =
        controls.mid_conversation_output_config ? std::span<const EffortChange>(controls.effort_changes)
                                                : std::span<const EffortChange>();
    std::optional<size_t> last;
    // Found ahead of the main pass, which needs it for the offset and the cache mark. It stays
    // unset when no message has content, and then equals no index.
    for (size_t j = history.size(); j > 0; --j)
        if (!history[j - 1].blocks.empty()) {
            last = j - 1;
            break;
        }
    const bool cache = prompt_cache_on(request);

    // `open` is the role of the message whose content array is still open; `pending` says that a
    // message without content was passed over since the last one written.
    std::optional<Role> open;
    bool pending = false;
    size_t cursor = 0;
    for (size_t j = 0; j < history.size(); ++j) {
        const ChatMessage& message = history[j];
        const std::optional<std::string_view> effort = effort_change_at(changes, cursor, j);
        const bool empty = message.blocks.empty();
        // An empty message with an effort change is not skipped here, since the change must still
        // be written.
        if (empty && !effort) {
            pending = true;
            continue;
        }
        // A message left without content between two user messages must not leave two user
        // messages in a row.
        const bool merge = pending && !effort && message.role == Role::User && open == Role::User;
        if (!merge) {
            if (open)
                close_message(w);
            open.reset();
            // The new effort travels in a system entry with empty content, placed just before the
            // message it applies to. It also separates the messages around it, which is why a
            // change rules out a merge.
            if (effort) {
                json::jsonw_begin_object(w);
                member_string_write(w, "role", "system");
                json::jsonw_key(w, "content");
                json::jsonw_raw(w, "[]");
                effort_object_write(w, *effort);
                json::jsonw_end_object(w);
            }
            // `open` has been reset by now, so the next message with content starts its own
            // object.
            if (empty) {
                pending = true;
                continue;
            }
        }
        // Taken after the previous message is closed and before anything of this one is written.
        // In a merge it points into the shared content array, where this message's blocks begin.
        if (j == last)
            w.last_message_start = w.buffer.size();
        if (!merge) {
            json::jsonw_begin_object(w);
            member_string_write(w, "role", message.role == Role::User ? "user" : "assistant");
            json::jsonw_key(w, "content");
            json::jsonw_begin_array(w);
            open = message.role;
        }
        // Up to three messages can carry a mark. Together with the one on the system text that
        // makes four, the most the API accepts.
        const bool breakpoint = cache
                             && ((request.cache_last_content_message && j == last) || request.cache_breakpoint_a == j
                                 || request.cache_breakpoint_b == j);
        anthropic_messages_write(w, message.blocks, request.provider, breakpoint);
        pending = false;
    }
    if (open)
        close_message(w);
}

namespace {

void messages_write(JsonWriter& w, const ProviderRequest& request)
{
    // The recorded range starts before the key and ends just before the closing bracket, which
    // lies outside it.
    w.messages_start = w.buffer.size();
    json::jsonw_key(w, "messages");
    json::jsonw_begin_array(w);
    anthropic_message_list_write(w, request);
    w.messages_end = w.buffer.size();
    json::jsonw_end_array(w);
}

void anthropic_tools_write(JsonWriter& w, const ProviderRequest& request)
{
    json::jsonw_key(w, "tools");
    json::jsonw_begin_array(w);
    // The search tool runs on the provider's side, so it is a fixed entry without a schema and
    // counts as a tool even when the request offers no others.
    if (request.web_search_enabled)
        json::jsonw_raw(w, R"({"type":"web_search_20250305","name":"web_search"})");
    for (const OfferedToolRow& tool : request.tools) {
        json::jsonw_begin_object(w);
        member_string_write(w, "name", tool.name);
        member_string_write(w, "description", tool.description);
        json::jsonw_key(w, "input_schema");
        // Schemas come from tools and outside servers: only a valid object goes in as it is.
        tool_schema_write(w, tool.schema);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
}

void context_management_write(JsonWriter& w, const ContextClearing& clearing)
{
    // The three limits share one shape; a trigger of 5000 becomes
    // "trigger":{"type":"input_tokens","value":5000}.
    const auto limit = [&w](std::string_view key, std::string_view type, uint64_t value) {
        json::jsonw_key(w, key);
        json::jsonw_begin_object(w);
        member_string_write(w, "type", type);
        json::jsonw_key(w, "value");
        json::jsonw_u64(w, value);
        json::jsonw_end_object(w);
    };
    json::jsonw_key(w, "context_management");
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "edits");
    json::jsonw_begin_array(w);
    json::jsonw_begin_object(w);
    member_string_write(w, "type", "clear_tool_uses_20250919");
    limit("trigger", "input_tokens", clearing.trigger_input_tokens);
    limit("keep", "tool_uses", clearing.keep_tool_uses);
    limit("clear_at_least", "input_tokens", clearing.clear_at_least_input_tokens);
    if (!clearing.exclude_tools.empty()) {
        json::jsonw_key(w, "exclude_tools");
        json::jsonw_begin_array(w);
        for (const std::string& name : clearing.exclude_tools)
            json::jsonw_string(w, name);
        json::jsonw_end_array(w);
    }
    json::jsonw_end_object(w);
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
}

} // namespace

void request_write_anthropic_messages(JsonWriter& w, const ProviderRequest& request)
{
    const RequestControls& controls = request_controls(request);
    json::jsonw_begin_object(w);
    member_string_write(w, "model", request.model);
    if (controls.max_tokens) {
        json::jsonw_key(w, "max_tokens");
        json::jsonw_u64(w, *controls.max_tokens);
    }
    json::jsonw_key(w, "stream");
    json::jsonw_bool(w, true);
    if (controls.fast_mode)
        member_string_write(w, "speed", "fast");
    std::optional<std::string_view> display;
    if (controls.thinking_display)
        display = *controls.thinking_display;
    thinking_config_write(w, controls, display);
    // When effort can change during the conversation, the top level holds the word it started with
    // and the message list writes the later changes. Otherwise one word covers the whole request.
    const std::optional<std::string>& effort =
        controls.mid_conversation_output_config ? controls.start_effort : controls.reasoning_effort;
    if (effort)
        effort_object_write(w, *effort);
    if (request.temperature && controls.temperature_allowed) {
        json::jsonw_key(w, "temperature");
        json::jsonw_f64(w, *request.temperature);
    }
    if (!request.system.empty())
        system_write(w, request);
    messages_write(w, request);
    const bool tools = !request.tools.empty() || request.web_search_enabled;
    if (tools)
        anthropic_tools_write(w, request);
    // Sent only beside a tools list; without one there is nothing to forbid.
    if (tools && request.tool_choice_none) {
        json::jsonw_key(w, "tool_choice");
        json::jsonw_raw(w, R"({"type":"none"})");
    }
    // Needs both the clearing settings and the control, because the beta header follows the
    // control alone.
    if (request.context_clearing && controls.context_management)
        context_management_write(w, *request.context_clearing);
    json::jsonw_end_object(w);
}

std::string anthropic_beta_header(const RequestControls& controls)
{
    const std::pair<bool, std::string_view> betas[] = {
        {controls.context_management, "context-management-2025-06-27"},
        {controls.mid_conversation_output_config, "mid-conversation-output-config-2026-07-01"},
        {controls.fast_mode, "fast-mode-2026-02-01"},
    };
    std::string value;
    for (const auto& [on, name] : betas) {
        if (!on)
            continue;
        // The comma goes before each name but the first, so with the first and third switched on
        // the result is two names with one comma between them.
        if (!value.empty())
            value += ',';
        value += name;
    }
    return value;
}

} // namespace quarnel::ai
