// accounts/usage/limit_failure.h: what a failed turn leaves in the limit registry, and what an
// answered one clears; any thread. Each change is also merged into the pool-cooldowns file when
// its path is installed, so other processes of the program learn it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::accounts {

// How long a usage limit is taken to last when nothing says when it resets.
inline constexpr uint64_t LIMIT_UNKNOWN_RESET_SECONDS = 1800;

// The reset the failure text names: "resets_at" (Unix seconds), else now + "resets_in_seconds"
// (saturating); none when it names neither.
std::optional<uint64_t> limit_reset_from_text(std::string_view text, uint64_t now_s);

// The model text windows are kept under: an Antigravity model without its effort suffix, any
// other without a trailing "[1m]".
std::string limit_model_key(std::string_view account, std::string_view model);

// Records a failed turn of the account with the model by its class: 2 a usage limit until the
// reset the text names, else the end of the account's usage window, else now + 1800 s; 3 and 6
// the account signed out (its state byte and a key window for every model); 4 the model missing
// for 1800 s; 5 silence for 1800 s; 7 (unreachable) nothing; the others a busy window of 60 s.
void limit_registry_record_failure(std::string_view account, std::string_view model, std::string_view text,
                                   uint8_t failure_class, uint64_t now_s);

// After a turn on the account and model came back with an answer: its failure windows for the
// model and for every model go, its state byte is cleared, and the shared file forgets them.
void limit_registry_clear_windows(std::string_view account, std::string_view model);

} // namespace quarnel::accounts
