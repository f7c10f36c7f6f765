// session/small_services.cpp: environment getters.
#include "session/small_services.h"

#include "accounts/credentials/env_getter.h"

#include "state/env_source.h"
#include "platform/env.h"

namespace quarnel::session {

// Looks variables up in lists of pairs by linear scan; the snapshot lookup ends with its list,
// while the override lookup falls back to the process environment.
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
    // Scanned from the back: after FOO=1 and then a removal of FOO, the removal is met first and
    // none is returned.
    for (auto it = overrides.rbegin(); it != overrides.rend(); ++it)
        if (it->first == name)
            return it->second;
    return platform::env_var(name);
}

} // namespace quarnel::session
