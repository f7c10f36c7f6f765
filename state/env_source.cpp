#include "state/env_source.h"

#include "platform/env.h"

namespace quarnel::state {

std::optional<std::string> ProcessEnv::var(std::string_view name) const
{
    return platform::env_var(name);
}

std::unique_ptr<EnvSource> ProcessEnv::clone_box() const
{
    return std::make_unique<ProcessEnv>();
}

std::optional<std::string> InjectedEnv::var(std::string_view name) const
{
    auto found = m_vars.find(name);
    if (found == m_vars.end())
        return std::nullopt;
    return found->second;
}

std::unique_ptr<EnvSource> InjectedEnv::clone_box() const
{
    return std::make_unique<InjectedEnv>(m_vars);
}

bool env_is_set(const EnvSource& env, std::string_view name)
{
    return env_non_empty(env, name).has_value();
}

std::optional<std::string> env_non_empty(const EnvSource& env, std::string_view name)
{
    auto value = env.var(name);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

} // namespace quarnel::state
