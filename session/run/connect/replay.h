// session/run/connect/replay.h: the recorded answers of a --replay scenario, served in file order
// in place of the network; pure, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accounts/credentials/providers.h"
#include "agent/provider_connection.h"
#include "platform/error.h"
#include "ai/stream/wire_dialect.h"
#include "session/run/target/run_target.h"

namespace quarnel::session {

class RunEnvironment; // session/run/run_environment.h

inline constexpr std::string_view REPLAY_SEPARATOR = "=== next ===";

// The answers of a scenario's text: split at every separator (wherever it stands), leading line
// feeds of each piece dropped, pieces of only white space skipped.
std::vector<std::string> replay_pieces(std::string_view text);

// The dialect the answers are read in: the provider row's wire family when the run named its
// account outright, else what the recorded events look like (chat completions when nothing else
// fits).
ai::WireDialect replay_dialect(const accounts::ProviderSpec& row, bool account_explicit, std::string_view text);

// The row whose wire family a replayed run reads its answers in: for a custom account the
// variant of the API type stored with it (Anthropic-style for "anthropic"), as a live run would
// speak; otherwise the target's own row. A replay needs no address, so none is asked for.
accounts::ProviderSpec replay_row_for_target(const RunTarget& target, const RunEnvironment& env);

// The recorded-answers connection of a scenario, shared by every copy (the agent and its
// compactor serve from the same answers).
agent::RecordedAnswers read_replay_scenario(const accounts::ProviderSpec& row, bool account_explicit,
                                            std::string_view text);

// The scenario file's text (at most REPLAY_FILE_MAX bytes); a failure's text names the path once.
Result<std::string> replay_file_read(const std::string& path);

} // namespace quarnel::session
