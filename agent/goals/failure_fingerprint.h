// agent/goals/failure_fingerprint.h: one 64-bit number per failing run that stays the same when
// the same failure repeats with other time stamps, temporary paths, addresses or line numbers.
// Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The lines of an output with escape sequences dropped, temporary paths and long hexadecimal
// numbers turned into "<id>" and the digits of other words removed; blank lines skipped.
std::vector<std::string> normalized_output_lines(std::string_view text);

// FNV-1a 64 of the exit code (-1 for none) and the distinct normalised lines in byte order.
uint64_t failure_fingerprint(std::optional<int32_t> exit_code, std::string_view text);

// FNV-1a 64 over bytes, from the published offset basis or a running hash.
inline constexpr uint64_t FNV1A64_OFFSET = 0xcbf29ce484222325ull;
uint64_t fnv1a64(std::string_view bytes, uint64_t hash = FNV1A64_OFFSET);

} // namespace quarnel::agent
