// keys/commands/agents_command.h: `/agents`: the subagents the model started in this session
// (the list sheet), a letter to a running one, stopping them, and the two limits of the
// subagent runner (lanes and minutes, written into settings.toml). UI thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "console/input_event.h"
#include "keys/key_outcomes.h"

namespace quarnel::app {
struct SubagentEntry;
}

namespace quarnel::keys {

KeyOutcome slash_agents_words(app::AppState& state, std::string_view words);

// One subagent's line: its number in two cells, its state's glyph, its label, then its model,
// time, steps, tokens, state word and "in the background", joined by " · ". English only.
std::string subagent_line(size_t number, const app::SubagentEntry& entry, std::chrono::steady_clock::time_point now);
// The tokens part of that line: "1.2k tok", then the tokens a second, the cost and the calls
// approved when there are any.
void subagent_tokens_text(const app::SubagentEntry& entry, std::string& out, std::chrono::steady_clock::time_point now);

// The paragraph that closes the list: the subagent types the model may start with its task
// tool, each with its description. English only.
std::string subagent_types_text(const app::AppState& state);

// Subagent N (1-based, in start order) in its own sheet: its line, its task, its steps and how it
// ended; "there is no subagent N" when the list has none.
KeyOutcome agents_sheet_open(app::AppState& state, uint32_t number);

// `/agents stop [N]`: subagent N, or every running one without a number, is asked to stop
// through the session's crew (once each; the model hears that the person stopped it).
KeyOutcome agents_stop(app::AppState& state, std::optional<std::string_view> word);

// The keys of one subagent's sheet: Delete stops it, t (while it runs) puts "/agents N tell "
// into the input; NotHandled for every other key.
KeyOutcome agents_sheet_keys(app::AppState& state, const console::KeyEvent& key);

} // namespace quarnel::keys
