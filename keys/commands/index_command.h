// keys/commands/index_command.h: `/index`, where the project's code index stands, and its words
// that steer it (build, rm, on, off, auto). UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"
#include "tools/index/service.h"

namespace quarnel::keys {

// "code index ({mode}): …" for a status read at `now_ms` (milliseconds since the epoch).
std::string index_status_line(const tools::CodeIndexStatus& status, uint64_t now_ms);

// The command with its trimmed argument text.
KeyOutcome index_command(app::AppState& state, std::string_view words);

} // namespace quarnel::keys
