// turn/repeated_output.h: keeps copies out of the context: a read of lines the model still has in
// view becomes a one-line pointer to the turn that shows them (or loses the lines already shown),
// and a long shell error equal to one still in view becomes a pointer too. Every read is recorded
// in the read ledger. The agent's thread.
#pragma once

#include "turn/batch_slot.h"
#include "turn/read_ledger.h"

#include <string>

namespace quarnel::turn {

// A successful read's result: shortened or replaced when its lines are already in view; the read
// is recorded unless it was replaced.
void read_compaction(BatchEnv& env, const ToolCall& call, const tools::ToolOutcome& outcome, std::string& text);

// A failed bash result of at least 1024 bytes equal to an earlier bash error still in view: the
// pointer text; none otherwise.
std::optional<std::string> repeated_shell_error(const std::vector<ai::ChatMessage>& history, std::string_view id,
                                                std::string_view text, ViewPressure pressure = ViewPressure::None);

// An earlier result still in view that holds the same text, or (for a read of `path`) the text as
// whole lines: its turn.
std::optional<uint64_t> earlier_result_containing(const std::vector<ai::ChatMessage>& history,
                                                  const std::filesystem::path& working_dir,
                                                  const std::optional<std::string>& path, std::string_view id,
                                                  std::string_view text, ViewPressure pressure = ViewPressure::None);

} // namespace quarnel::turn
