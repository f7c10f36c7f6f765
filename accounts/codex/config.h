// accounts/codex/config.h: the two settings of a Codex home's config.toml that a run honours;
// any thread (config.toml belongs to the codex program: read, never locked or written).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credentials/known_models.h"
#include "state/env_source.h"
#include "state/models/account_address.h"

namespace quarnel::accounts {

struct CodexConfigLimits {
    std::optional<uint64_t> context_window;           // model_context_window
    std::optional<uint64_t> auto_compact_token_limit; // model_auto_compact_token_limit
    bool operator==(const CodexConfigLimits&) const = default;
};

// The top-level keys of a config.toml text (everything from the first table header on is left
// out). A text that cannot be walked, or a key written twice, gives both none.
CodexConfigLimits codex_config_limits_parse(std::string_view text);

// The config.toml of a Codex home, when the account is a `codex` one; both none when the address
// is another provider's, names no home or the file is not UTF-8 text.
CodexConfigLimits codex_config_read(const state::EnvSource& env, std::string_view account);

// The slugs and context windows (0 when unknown) of the home's models_cache.json, in the file's
// order; none without a usable model.
std::optional<std::vector<CodexCachedModel>> codex_models_cache_models(const std::filesystem::path& home);

// The client version announced to the Codex back end: the one of the default home's
// models_cache.json when it is newer than 0.169.0, else 0.169.0.
std::string codex_client_version(const state::EnvSource& env);
// The same for a codex account, from its own home's model cache (none for an account that has
// no cache of its own: the floor).
std::string codex_account_client_version(const state::EnvSource& env, const state::AccountAddress& address);
std::optional<std::string> codex_models_cache_client_version(std::string_view cache_text);
std::string codex_client_version_floor(const std::optional<std::string>& cached);
// "0.170.1" as numbers; none for more than 32 bytes or a part that is not an unsigned number.
std::optional<std::vector<uint64_t>> version_parse_numeric(std::string_view text);

// config.toml of the home a session's account watches: any address without alias gives the
// default Codex home.
std::optional<std::filesystem::path> codex_config_watched_file(const state::EnvSource& env, std::string_view account);

} // namespace quarnel::accounts
