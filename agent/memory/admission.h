// agent/memory/admission.h: what a fact must pass before it is written: the key rule, the
// acceptance of its text and source (lengths, credentials) and the limit of pinned facts. Each
// answers nothing (go on) or the one line of refusal; nothing here writes a file. Any thread.
#pragma once

#include "agent/memory/stores.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr size_t MEMORY_KEY_MAX_BYTES = 100;
inline constexpr size_t MEMORY_TEXT_MAX_CHARS = 1536;
inline constexpr size_t MEMORY_SOURCE_MAX_CHARS = 512;
inline constexpr size_t MEMORY_PINNED_MAX = 8;

// The key trimmed and lowered (ASCII); accepted when it is 3..100 bytes of a-z, 0-9, `.`, `-`,
// `_` and `/` with a `.` that neither begins nor ends it. Else the refusal text.
std::expected<std::string, std::string> memory_key_normalize(std::string_view key);

// Nothing when the fact may be remembered, else its refusal: an empty text or source, a text or
// source over its limit, or what looks like a credential (a token, a secret environment value,
// `password=...` and the like, a secret stored in `config_dir`'s auth.json).
std::optional<std::string> memory_fact_admission_check(std::string_view key, std::string_view text,
                                                       std::string_view source,
                                                       const std::optional<std::filesystem::path>& config_dir);

// Whether the key, text and source together hold what looks like a credential (the screen of
// `memory_fact_admission_check`): such a text is neither remembered nor shown from the archive.
bool memory_text_holds_credential(std::string_view key, std::string_view text, std::string_view source,
                                  const std::optional<std::filesystem::path>& config_dir);

// The fact that a write replaces, when it is another one (a rename or a move between scopes).
struct ReplacedFact {
    MemoryScope scope = MemoryScope::Project;
    std::string key;
};
// Nothing when `key` may be pinned in `scope`, else the refusal naming the pinned keys. The
// caller holds the stores' mutex.
std::optional<std::string> memory_pin_limit_check(MemoryStores& stores, MemoryScope scope, std::string_view key,
                                                  const std::optional<ReplacedFact>& replaced);

} // namespace quarnel::agent
