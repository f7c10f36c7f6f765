// session/run/target/model_resolver.cpp: the run's model resolver.
#include "session/run/target/model_resolver.h"

#include "state/fs/dirs.h"

namespace quarnel::session {

Result<ModelResolution> ModelResolver::operator()(std::string_view, std::string_view) const {
    return std::unexpected(Error::not_available("model resolution"));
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
