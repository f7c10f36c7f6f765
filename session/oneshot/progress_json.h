// session/oneshot/progress_json.h: the JSON object of each progress event, as --json prints it and as a
// parent reads it back from its task children; pure functions, any thread.
#pragma once

#include "ai/usage.h"
#include "agent/progress.h"
#include "accounts/agy/step.h"
#include "json/writer.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::session {

// Appends one complete object for the event, or nothing for a kind without a JSON form (also
// a nested event around one, at any depth).
void progress_event_write_json(json::JsonWriter& writer, const agent::ProgressEvent& event);

// Whether the event has a JSON form.
bool progress_event_has_json(const agent::ProgressEvent& event);

// "usage": {"input":..,"output":..,"cache_read":..,"cache_write":.., ...}.
void usage_write_member(json::JsonWriter& writer, const ai::Usage& usage);

// "args": the arguments as raw JSON when the text, trimmed, is exactly one valid JSON object
// (its line breaks written as blanks); else as a JSON string, so a line never carries broken
// JSON and never spans two lines.
void tool_args_write_member(json::JsonWriter& writer, std::string_view args);

// "[agy] read src/main.rs (done · 1.2s) — first line (+3 lines)" and the like.
void agy_step_summary_text(const accounts::AgyStep& step, std::string& out);

// "step": {"kind":..,"state":.., ...}.
void agy_step_write_member(json::JsonWriter& writer, const accounts::AgyStep& step);

// The StopReason number of a "step_end" object's stop word; 10 for the empty text.
uint8_t step_stop_word_parse(std::string_view word);

} // namespace quarnel::session
