// ai/dialects/provider_request.h: the input of every request writer and what the writers share; plain values, any thread.
#pragma once

#include "ai/content_block.h"
#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::ai {

struct ThinkingMode {
    enum class Kind : uint8_t {
        Disabled = 0,
        Enabled = 1,
        Adaptive = 2,
        Custom = 3,
    };
    Kind kind = Kind::Disabled;
    std::string custom; // the text of a Custom mode
};

// "disabled", "enabled", "adaptive", or a Custom mode's own text.
std::string_view thinking_mode_text(const ThinkingMode& mode);

// An effort word that holds from one message of the history on; no word changes nothing.
struct EffortChange {
    uint64_t message_index = 0;
    std::optional<std::string> effort;
};

// The controls resolved for one turn.
struct RequestControls {
    std::optional<uint64_t> thinking_budget;
    std::optional<uint64_t> max_tokens;
    std::optional<std::string> reasoning_effort; // the provider's own effort word
    std::optional<ThinkingMode> thinking_mode;
    bool temperature_allowed = false;
    bool prompt_cache_key_allowed = false;
    bool cache_control_allowed = false;
    bool model_at_prefix = false; // the provider's model names begin with "@"
    bool prefill_partial = false; // a prefill is marked "partial" rather than "prefix"
    std::optional<bool> thinking_summaries;
    bool thinking_summaries_alone = false;
    std::optional<std::string> function_response_key;
    std::optional<std::string> reasoning_summary;
    std::optional<std::string> verbosity;
    std::optional<std::string> prompt_cache_retention;
    std::optional<std::string> service_tier;
    bool summary_without_effort = false;
    std::optional<std::string> reasoning_effort_update;
    // Anthropic Messages: the display word of the thinking member; the effort at the top of a
    // request whose effort changes within the conversation, and those changes in ascending order
    // of message index; the switches that also choose the request's beta header.
    std::optional<std::string> thinking_display;
    std::optional<std::string> start_effort;
    std::vector<EffortChange> effort_changes;
    bool mid_conversation_output_config = false;
    bool fast_mode = false;
    bool context_management = false;
};

// One edit of the provider's context management: old tool uses are cleared from the context
// once the input grows past a trigger.
struct ContextClearing {
    std::vector<std::string> exclude_tools; // never cleared
    uint64_t trigger_input_tokens = 0;
    uint64_t clear_at_least_input_tokens = 0;
    uint32_t keep_tool_uses = 0;
};

// One offered tool; the schema is JSON text from the tool or an outside server.
struct OfferedToolRow {
    std::string name;
    std::string description;
    std::string schema;
};

// One request to one provider. It borrows everything it names: the caller keeps the
// history, tools, texts and controls alive while a writer runs.
struct ProviderRequest {
    std::optional<double> temperature;
    std::optional<size_t> cache_breakpoint_a;
    std::optional<size_t> cache_breakpoint_b;
    const RequestControls* controls = nullptr; // none: all controls at their defaults
    std::string_view model;
    std::string_view provider;
    std::string_view system;
    std::span<const ChatMessage> messages;
    std::span<const OfferedToolRow> tools;
    std::string_view prompt_cache_key;
    std::optional<std::string_view> prefill;
    const ContextClearing* context_clearing = nullptr; // none: no clearing asked for
    uint8_t cache_enabled = 0;
    bool cache_last_content_message = false;
    bool tool_choice_none = false;
    bool web_search_enabled = false;
    bool cache_ttl_1h = false; // the system prompt's breakpoint asks for a one-hour lifetime
};

const RequestControls& request_controls(const ProviderRequest& request);

inline constexpr std::string_view THINKING_OMITTED = "(earlier model's thinking omitted)";

// True when the text is empty or holds only JSON white space.
bool text_is_blank(std::string_view text);

// Stored tool-call arguments as a JSON value: the text itself when it is one valid JSON
// value, else {} (a call cut off by the output limit must not spoil every later request).
void tool_arguments_write_raw(json::JsonWriter& w, std::string_view arguments);
// The arguments for a dialect that carries them as a string: "{}" when blank.
std::string_view tool_arguments_text(std::string_view arguments);

// A tool's schema as a JSON value: the text when it is one valid JSON object, else an
// empty object schema.
void tool_schema_write(json::JsonWriter& w, std::string_view schema);

// "key":"value", the value escaped.
void member_string_write(json::JsonWriter& w, std::string_view key, std::string_view value);

// "cache_control":{"type":"ephemeral"}, the last member of the object it marks.
void cache_control_write(json::JsonWriter& w);

} // namespace quarnel::ai
