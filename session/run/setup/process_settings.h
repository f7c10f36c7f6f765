// session/run/setup/process_settings.h: the process-wide records a run's settings replace at
// set-up (the Claude Code bridge's settings, the variables children keep, the shell runner's
// lists), through the one sink; the Claude Code bridge's record is read where the bridge starts,
// so its call answers "not available yet". Any thread; the records guard themselves.
#pragma once

#include "state/settings/settings.h"
#include "platform/error.h"

#include <memory>
#include <string>
#include <vector>

namespace quarnel::session {

class ProcessSettingsSink {
public:
    virtual ~ProcessSettingsSink() = default;
    // claude_code_program, claude_code_update, claude_code_version_note.
    virtual Result<void> claude_code_settings_set(const state::Settings& settings);
    // The variables children's environments keep.
    virtual Result<void> child_env_passthrough_set(const std::vector<std::string>& names);
    // bash_path and the [bash_env] pairs.
    virtual Result<void> shell_settings_set(const std::vector<std::string>& bash_path,
                                            const std::vector<state::KeyedValue<std::string>>& bash_env);
};
std::shared_ptr<ProcessSettingsSink> process_settings_sink();

} // namespace quarnel::session
