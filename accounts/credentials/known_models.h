// accounts/credentials/known_models.h: which models an account offers when its provider's list
// lives outside models.toml (Codex's model cache, Claude Code's running sessions, Antigravity's
// per-effort catalog rows, the muse list); any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credentials/describe_account.h"
#include "state/env_source.h"
#include "platform/error.h"

namespace quarnel::accounts {

struct KnownModel {
    std::string name;
    std::string description; // empty for the entries made here
    uint64_t number = 0;     // carried from the source list; 0 none
    uint16_t efforts = 0;    // bit n per effort level seen; 0x180 when the model has effort variants

    bool operator==(const KnownModel&) const = default;
};

struct KnownModels {
    std::vector<KnownModel> models;
    bool pending = false; // Claude Code is still collecting: the (empty) list is not complete

    bool operator==(const KnownModels&) const = default;
};

// One model of Codex's own model cache.
struct CodexCachedModel {
    std::string name;
    uint64_t number = 0;

    bool operator==(const CodexCachedModel&) const = default;
};

// What the Claude Code bridge knows of an account's models.
struct ClaudeModelsLookup {
    enum class State : uint8_t { None, Found, Collecting };
    State state = State::None; // None: no cache hit and no session, or a finished one without a list
    std::vector<std::string> models;
};

// The readers that belong to other subsystems, installed by their owners. Until then each answers
// "not available yet" and the list holds what can be known without it.
struct KnownModelReaders {
    // The home of the registered Codex profile of an alias; none when there is no such profile.
    std::function<Result<std::optional<std::filesystem::path>>(const state::EnvSource&, std::string_view alias)> codex_profile_home;
    // The model cache of a Codex home; none when that home has none.
    std::function<Result<std::optional<std::vector<CodexCachedModel>>>(const std::filesystem::path& home)> codex_model_cache_list;
    // The process-wide cache, then the registry of running sessions, for a configuration
    // directory and account text.
    std::function<Result<ClaudeModelsLookup>(const std::filesystem::path& config_dir, std::string_view account)> claude_models;
    // The muse provider's own list.
    std::function<Result<std::vector<std::string>>(const state::EnvSource&)> muse_models_list;
};

// Replaces the readers that are set in `readers`; the empty ones go back to "not available yet".
void known_model_readers_install(KnownModelReaders readers);
// The installed readers, every one set.
KnownModelReaders known_model_readers();

// The default Codex home: CODEX_HOME, else HOME (or USERPROFILE) with ".codex"; none without any.
std::optional<std::filesystem::path> codex_default_home(const state::EnvSource& env);

// The models of one account (PROVIDER[/ALIAS]); a text that does not parse gives an empty list.
KnownModels account_known_models(const state::EnvSource& env, std::string_view account);

// The known models as extra model records of the account description.
std::vector<ExtraModel> known_models_as_extra(const KnownModels& known);

} // namespace quarnel::accounts
