// agent/run/run_wrappers.h: the runs of the agent loop for the front ends outside the
// terminal UI (the one-shot prompt, the JSON-RPC server, the goal engine): the agy-cli refusal,
// the todo clocks around the run, the limit windows cleared after an answer, and the traces of a
// run cancelled before anything happened or refused by the model undone; the interactive
// session's attempts go through them too. Each runs on its
// caller's thread, which also receives the listener's events.
#pragma once

#include "ai/content_block.h"
#include "agent/agent_state.h"
#include "agent/connection_result.h"
#include "agent/turn_records.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view TEXT_AGY_NEEDS_PERMISSIONS =
    "agy-cli runs its own tools; this context requires quarnel permissions. Select a native provider.";

inline constexpr std::string_view TEXT_COMPACT_HINT =
    "/compact will shorten the history: it seems not to fit the model's window";

// A run outside the terminal UI has no /compact: what its person can do.
inline constexpr std::string_view TEXT_COMPACT_HINT_RUN =
    "the history seems not to fit the model's window: with `context_max` in settings.toml below it (or the "
    "model's window under `[windows]`) the next run folds the history before its request; a run without -c "
    "starts afresh";

// The failure text of a run: a context overflow gets the hint on a line of its own (/compact at
// the terminal, what a run without it can do elsewhere).
std::string run_failure_text(std::string text, bool at_terminal = true);

// After a refusal: the recalled memory blocks (`<memory from="quarnel">` ... `</memory>`) leave
// every person message from the last one before the run (`before` messages) to the end.
void memory_recalls_remove(std::vector<ai::ChatMessage>& history, size_t before);

// True when the account's provider is agy-cli and the run needs the program's own permission
// handling: the hooks ask for it, the prompt or a Text block is an ultra-mode harness prompt or
// names a `/deep` artifact, or the permission state is not the unrestricted kind; a session
// switch exempts the session.
bool agy_cli_refusal_check(AgentState& agent, std::string_view prompt, const std::vector<ai::ContentBlock>& blocks);

// The one-shot front end's run; `writer` prints text or writes JSON Lines events.
TurnResult agent_run_wrapper_oneshot(AgentState& agent, ProviderConnection& connection, std::string_view prompt,
                                     std::vector<ai::ContentBlock> blocks, TurnListener& writer);
// The JSON-RPC server's run; `notifier` turns events into messages to the client.
TurnResult agent_run_wrapper_rpc(AgentState& agent, ProviderConnection& connection, std::string_view prompt,
                                 std::vector<ai::ContentBlock> blocks, TurnListener& notifier);
// The interactive session's attempt of a turn; `stream` turns events into the turn's posts.
TurnResult agent_run_wrapper_turn(AgentState& agent, ProviderConnection& connection, std::string_view prompt,
                                  std::vector<ai::ContentBlock> blocks, TurnListener& stream);
// The goal engine's run; every event goes unchanged to the engine's own listener.
TurnResult agent_run_wrapper_goal(AgentState& agent, ProviderConnection& connection, std::string_view prompt,
                                  std::vector<ai::ContentBlock> blocks, TurnListener& engine);

} // namespace quarnel::agent
