#include "session/run/setup/process_settings.h"
#include "accounts/credentials/scrub_env.h"
#include "tools/shell/spawner.h"

#include <utility>

namespace quarnel::session {

Result<void> ProcessSettingsSink::claude_code_settings_set(const state::Settings&)
{
    return std::unexpected(Error::not_available("the Claude Code bridge settings"));
}

Result<void> ProcessSettingsSink::child_env_passthrough_set(const std::vector<std::string>& names)
{
    accounts::set_env_passthrough(names);
    return {};
}

Result<void> ProcessSettingsSink::shell_settings_set(const std::vector<std::string>& bash_path,
                                                     const std::vector<state::KeyedValue<std::string>>& bash_env)
{
    std::vector<tools::EnvPair> pairs;
    pairs.reserve(bash_env.size());
    for (const state::KeyedValue<std::string>& entry : bash_env)
        pairs.emplace_back(entry.key, entry.value);
    tools::shell_env_overlay_set(bash_path, std::move(pairs));
    return {};
}

std::shared_ptr<ProcessSettingsSink> process_settings_sink()
{
    static const std::shared_ptr<ProcessSettingsSink> sink = std::make_shared<ProcessSettingsSink>();
    return sink;
}

} // namespace quarnel::session
