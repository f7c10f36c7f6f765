// session/run/target/model_resolver.h: the run's model resolver, built once at set-up: it keeps
// what resolution needs from the run's start and reads models.toml afresh at every call; any
// thread (it never changes after it is built).
#pragma once

#include "accounts/catalog/catalog.h"
#include "state/env_source.h"
#include "state/settings/settings.h"
#include "platform/error.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::session {

// What one resolution is given.
struct ModelResolveInput {
    const state::Settings& settings;
    const std::vector<accounts::CatalogAccount>& catalog;
    std::string_view account;
    std::string_view model;
    // The catalog's model column for the account and model, or why there is none.
    const Result<std::optional<std::string>>& catalog_column;
    // The Codex program's config.toml as read through the home variables below, or why not.
    const Result<std::string>& codex_config;
    // HOME, USERPROFILE and CODEX_HOME as they were when the resolver was built.
    const std::optional<std::string>& home;
    const std::optional<std::string>& userprofile;
    const std::optional<std::string>& codex_home;
};

// The resolution of a model reference. Its record is the agent's; until that exists the
// resolver answers "not available yet" through this hook.
struct ModelResolution {
    std::string account;
    std::string model;
};
using ModelRefResolve = std::function<Result<ModelResolution>(const ModelResolveInput&)>;

class ModelResolver {
public:
    Result<ModelResolution> operator()(std::string_view account, std::string_view model) const;
    // The second form: answers, then the resolver is gone.
    static Result<ModelResolution> call_once(std::unique_ptr<ModelResolver> resolver, std::string_view account,
                                            std::string_view model);

    const state::Settings& settings() const { return m_settings; }
    const std::optional<std::filesystem::path>& config_dir() const { return m_config_dir; }

private:
    friend std::unique_ptr<ModelResolver> model_resolver_new(const state::Settings&, const state::EnvSource&,
                                                             ModelRefResolve);
    ModelResolver() = default;

    state::Settings m_settings;
    std::optional<std::filesystem::path> m_config_dir;
    std::optional<std::string> m_home;
    std::optional<std::string> m_userprofile;
    std::optional<std::string> m_codex_home;
    ModelRefResolve m_resolve;
};

// The boxed resolver: built-in settings except the context maximum, the compaction point and
// the per-model windows, which come from the run's settings; the configuration directory and
// HOME, USERPROFILE and CODEX_HOME as they are now. `resolve` empty: resolution answers "not
// available yet".
std::unique_ptr<ModelResolver> model_resolver_new(const state::Settings& settings, const state::EnvSource& env,
                                                  ModelRefResolve resolve = {});

} // namespace quarnel::session
