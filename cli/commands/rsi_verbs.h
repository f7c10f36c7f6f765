// cli/commands/rsi_verbs.h: `quarnel rsi`'s verbs but the audit: `run` (the ratchet loop without
// the terminal UI), `log` (a run's ledger), `undo` (kept steps taken back) and `status` (the
// latest run's one line), with the help text and the usage-error form they share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::cli {

extern const std::string_view RSI_HELP_TEXT;
// The help in the UI language.
std::string_view rsi_help_text();

// "quarnel rsi: {}\n\n{help}" on `err`; exit code 2.
uint8_t rsi_usage_error(std::FILE* err, std::string_view message);

// The words after the verb; exit codes 0 done, 1 the verb failed, 2 a usage error, 130 `run`
// interrupted.
uint8_t rsi_run_verb(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
uint8_t rsi_log_verb(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
uint8_t rsi_undo_verb(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
uint8_t rsi_status_verb(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace quarnel::cli
