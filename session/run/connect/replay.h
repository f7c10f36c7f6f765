// session/run/connect/replay.h: the recorded answers of a --replay scenario, served in file order
// in place of the network; pure, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accounts/credentials/providers.h"
#include "agent/provider_connection.h"
#include "ai/stream/wire_dialect.h"

namespace quarnel::session {

inline constexpr std::string_view REPLAY_SEPARATOR = "=== next ===";

// The answers of a scenario's text: split at every separator (wherever it stands), leading line
// feeds of each piece dropped, pieces of only white space skipped.
std::vector<std::string> replay_pieces(std::string_view text);

// The dialect the answers are read in: the provider row's wire family when the run named its
// account outright, else what the recorded events look like (chat completions when nothing else
// fits).
ai::WireDialect replay_dialect(const accounts::ProviderSpec& row, bool account_explicit, std::string_view text);

// The recorded-answers connection of a scenario, shared by every copy (the agent and its
// compactor serve from the same answers).
agent::RecordedAnswers read_replay_scenario(const accounts::ProviderSpec& row, bool account_explicit,
                                            std::string_view text);

} // namespace quarnel::session
