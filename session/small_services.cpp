// session/small_services.cpp: program look-up and environment getters.
#include "session/small_services.h"

#include "accounts/credentials/env_getter.h"

#include "state/env_source.h"
#include "platform/env.h"
#include "platform/path_search.h"
#include "session/current_dir.h"

namespace quarnel::session {

std::string program_resolve_on_path(std::string_view name)
{
    const std::optional<std::string> path = platform::env_var("PATH");
    if (!path)
        return std::string(name);
    if (std::optional<std::string> found = platform::find_program_on_path(name, *path))
        return *found;
    return std::string(name);
}

std::filesystem::path command_resolve_on_path(std::string name)
{
    return std::filesystem::path(program_resolve_on_path(name));
}

std::optional<std::string> env_snapshot_get(const EnvSnapshot* snapshot, std::string_view name)
{
    // Built once, by whichever thread asks first.
    static const EnvSnapshot PROCESS_SNAPSHOT = accounts::env_snapshot(state::ProcessEnv());
    const EnvSnapshot& pairs = snapshot ? *snapshot : PROCESS_SNAPSHOT;
    for (const auto& [key, value] : pairs)
        if (key == name)
            return value;
    return std::nullopt;
}

std::optional<std::string> env_with_overrides(const std::vector<EnvOverride>& overrides, std::string_view name)
{
    for (auto it = overrides.rbegin(); it != overrides.rend(); ++it)
        if (it->first == name)
            return it->second;
    return platform::env_var(name);
}

std::filesystem::path request_working_dir(const std::optional<std::string>& dir)
{
    if (dir)
        return std::filesystem::path(*dir);
    return session::current_dir_or_dot();
}

} // namespace quarnel::session
