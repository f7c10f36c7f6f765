// accounts/usage/limit_failure.h: what a failed turn leaves in the limit registry, read from the
// provider's reply (which limit, until when); any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/usage/limit_registry.h"

namespace quarnel::accounts {

// How long a usage limit is taken to last when nothing says when it resets.
inline constexpr uint64_t LIMIT_UNKNOWN_RESET_SECONDS = 1800;

// A reset named by a reply lies no further ahead than this.
inline constexpr uint64_t LIMIT_RESET_LONGEST_SECONDS = 7 * 24 * 3600;

// The reset the reply names: "resets_at" (Unix seconds), else now + "resets_in_seconds"; a value
// of 0 or below, or an end already passed, is now + 1 s, and any end lies at most
// LIMIT_RESET_LONGEST_SECONDS ahead. None when it names neither.
std::optional<uint64_t> limit_reset_from_text(std::string_view text, uint64_t now);

// Seconds until the account may be tried again: the reply's reset, no later than the open
// limit's end when one is given; none when neither is known. 0 when the time has come.
std::optional<uint64_t> limit_reset_from_reply(std::optional<OpenLimit> record, std::string_view text, uint64_t now);

// The name of the limit a reply says was met ("reached your Opus limit", "hit your gpt-5 limit";
// behind "7d " on a claude-code account), else the name of the account's window for the model at
// 950 per mille or more, else empty: the whole account.
std::string limit_scope_from_reply(std::string_view account, std::string_view model, std::string_view reply,
                                   uint64_t now);

// Records a failed turn of the account with the model by its class: 2 a usage limit with the
// reply's scope until its reset (else the end of the account's window for the model, else
// now + 1800 s); 3 and 6 the key refused (the state byte and a Key window); 4 a Model window; 5 a
// Silent window; 7 (unreachable) nothing; the others a Busy window.
void limit_record_failure(std::string_view account, std::string_view model, std::string_view text,
                                   uint8_t failure_class, uint64_t now);

} // namespace quarnel::accounts
