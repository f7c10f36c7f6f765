// session/oneshot/task_events.h: a parent's reading of its task children's JSON event lines, the unescaping
// of a task child's input lines and the forwarding of decoded events; pure functions except the
// two forwarders, any thread.
#pragma once

#include "ai/usage.h"
#include "agent/tasks/task_event.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::session {

// Deeper nesting than this is not an event.
inline constexpr uint32_t TASK_EVENT_MAX_DEPTH = 16;

// One line (without its line feed) at the given nesting depth (callers pass 0); none when it
// is not an event this reader understands, and the caller skips it.
std::optional<agent::TaskEvent> task_event_decode(std::string_view line, uint32_t depth);

// The first top-level member `key` of a JSON object text (compared raw): its value as an
// unsigned integer, or its raw JSON text.
std::optional<uint64_t> json_object_get_u64(std::string_view object_text, std::string_view key);
std::optional<std::string> json_object_get_raw(std::string_view object_text, std::string_view key);

// The line's top-level "usage" object.
std::optional<ai::Usage> event_usage_decode(std::string_view line);

// Names of the tools that cannot change anything.
extern const std::span<const std::string_view> READ_ONLY_TOOLS;

// True when the list is non-empty and every name is exactly a read-only tool.
bool tools_all_read_only(std::span<const std::string> tools);

} // namespace quarnel::session
