// session/run/target/model_resolver.h: the run's model resolver, built once at set-up: it keeps
// what resolution needs from the run's start and reads models.toml afresh at every call; any
// thread (it never changes after it is built).
#pragma once

#include "accounts/catalog/catalog.h"
#include "accounts/codex/config.h"
#include "agent/exchange_observations.h"
#include "state/env_source.h"
#include "state/settings/settings.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::session {

// HOME, USERPROFILE and CODEX_HOME as they were when the resolver was built: the only variables
// the Codex home's reader sees.
struct CodexHomeVars {
    std::optional<std::string> home;
    std::optional<std::string> userprofile;
    std::optional<std::string> codex_home;
    bool operator==(const CodexHomeVars&) const = default;
};

// The two settings of the Codex home's config.toml that a run honours.
using CodexConfigLimits = accounts::CodexConfigLimits;

// Reads the Codex home's limits for an account (both none when nothing applies). Installed by the
// Codex back end; until then it answers "reading the Codex configuration: not available yet".
using CodexConfigRead = std::function<Result<CodexConfigLimits>(const CodexHomeVars& vars, std::string_view account)>;
void codex_config_read_install(CodexConfigRead read);
Result<CodexConfigLimits> codex_config_read(const CodexHomeVars& vars, std::string_view account);

// What a resolution gives: whether the window is known, the window, the packed folding threshold
// and whether the window came from the catalog rather than from a setting.
using ModelResolution = agent::ContextWindowResult;

class ModelResolver {
public:
    // The resolution of `model` on `account` (an account address text).
    Result<ModelResolution> operator()(std::string_view account, std::string_view model) const;
    // The second form: answers, then the resolver is gone.
    static Result<ModelResolution> call_once(std::unique_ptr<ModelResolver> resolver, std::string_view account,
                                            std::string_view model);

    const state::Settings& settings() const { return m_settings; }
    const std::optional<std::filesystem::path>& config_dir() const { return m_config_dir; }

private:
    friend std::unique_ptr<ModelResolver> model_resolver_new(const state::Settings&, const state::EnvSource&);
    friend bool model_limits_hook_refold(agent::ModelLimitsHook&, std::optional<uint8_t>, std::optional<uint64_t>);
    ModelResolver() = default;

    state::Settings m_settings;
    std::optional<std::filesystem::path> m_config_dir;
    CodexHomeVars m_codex;
};

// The boxed resolver: built-in settings except the context maximum, the compaction point and
// the per-model windows, which come from the run's settings; the configuration directory and
// HOME, USERPROFILE and CODEX_HOME as they are now.
std::unique_ptr<ModelResolver> model_resolver_new(const state::Settings& settings, const state::EnvSource& env);

// The agent's model-limits hook over a resolver: a resolution that fails leaves the window unknown.
agent::ModelLimitsHook model_resolver_limits_hook(std::shared_ptr<const ModelResolver> resolver);

// Puts a new fold point (`compact_at`) and token ceiling (`context_max`) into the resolver under
// a hook `model_resolver_limits_hook` built; true when the hook is one and the two differ from
// what it held. Any other hook is left as it is.
bool model_limits_hook_refold(agent::ModelLimitsHook& hook, std::optional<uint8_t> compact_at,
                              std::optional<uint64_t> context_max);

} // namespace quarnel::session
