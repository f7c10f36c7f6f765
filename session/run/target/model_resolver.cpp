// session/run/target/model_resolver.cpp: the run's model resolver.
#include "session/run/target/model_resolver.h"

#include "agent/agent_state.h"
#include "state/fs/dirs.h"

namespace quarnel::session {

Result<ModelResolution> ModelResolver::operator()(std::string_view account, std::string_view model) const {
    // Read at every call: a catalog changed during the session counts at once.
    const std::vector<accounts::CatalogAccount> catalog = accounts::models_catalog_read_or_empty(m_config_dir);
    Result<std::array<std::optional<std::string>, 3>> columns = agent::catalog_model_columns(catalog, account, model);
    const Result<std::optional<std::string>> column =
        columns ? Result<std::optional<std::string>>((*columns)[0]) : std::unexpected(columns.error());
    // FIXME: the Codex configuration reader arrives with the Codex back end; the captured home
    // variables are what it will read through.
    const Result<std::string> codex_config = std::unexpected(Error::not_available("reading the Codex configuration"));
    if (!m_resolve)
        return std::unexpected(Error::not_available("model resolution"));
    return m_resolve(
        ModelResolveInput{m_settings, catalog, account, model, column, codex_config, m_home, m_userprofile, m_codex_home});
}

Result<ModelResolution> ModelResolver::call_once(std::unique_ptr<ModelResolver> resolver, std::string_view account,
                                                std::string_view model) {
    return (*resolver)(account, model);
}

std::unique_ptr<ModelResolver> model_resolver_new(const state::Settings& settings, const state::EnvSource& env,
                                                  ModelRefResolve resolve) {
    std::unique_ptr<ModelResolver> resolver(new ModelResolver());
    resolver->m_settings.context_max = settings.context_max;
    resolver->m_settings.compact_at = settings.compact_at;
    resolver->m_settings.model_windows = settings.model_windows;
    resolver->m_config_dir = state::config_dir_from_env(env);
    resolver->m_home = env.var("HOME");
    resolver->m_userprofile = env.var("USERPROFILE");
    resolver->m_codex_home = env.var("CODEX_HOME");
    resolver->m_resolve = std::move(resolve);
    return resolver;
}

} // namespace quarnel::session
