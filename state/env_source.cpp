/*
 * Looks variables up in the live process environment or a fixed map, and layers the non-empty test
 * on either source through `var`.
 */
#include "state/env_source.h"

#include "platform/env.h"
#include "text/number.h"
#include "text/white_space.h"

#include <cstdint>

namespace quarnel::state {

std::optional<std::string> ProcessEnv::var(std::string_view name) const
{
    return platform::env_var(name);
}

std::unique_ptr<EnvSource> ProcessEnv::clone_box() const
{
    // There is no state to copy: the clone reads the same live environment, later changes
    // included.
    return std::make_unique<ProcessEnv>();
}

std::optional<std::string> InjectedEnv::var(std::string_view name) const
{
    // The map's transparent comparator takes the view as it is, without building a string.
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

std::optional<std::chrono::milliseconds> env_test_wait(std::string_view name)
{
    // Read straight from the process, so an injected environment cannot set a wait.
    const std::optional<std::string> value = platform::env_var(name);
    if (!value)
        return std::nullopt;
    const std::optional<uint64_t> ms = text::parse_u64(text::trim_unicode_white_space(*value));
    // With white space trimmed first, " 250 " gives 250 ms, while 0 and 86400001 give none.
    if (!ms || *ms == 0 || *ms > 86400000)
        return std::nullopt;
    return std::chrono::milliseconds(*ms);
}

} // namespace quarnel::state
