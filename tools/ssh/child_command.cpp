#include "tools/ssh/child_command.h"

#include "accounts/credentials/scrub_env.h"
#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/path_search.h"
#include "tools/run_id.h"
#include "tools/shell/spawner.h"

namespace quarnel::tools {

std::expected<platform::SpawnRequest, SshFailure> ssh_child_command(const std::string& program, const SshArgs& args,
                                                                    const std::optional<std::string>& run_name)
{
    platform::SpawnRequest request;
    if (program.find('/') != std::string::npos) {
        request.program = program;
    } else if (auto found = platform::find_program_on_path(program, platform::env_var("PATH").value_or(""))) {
        request.program = *found;
    } else {
        return std::unexpected(SshFailure::plain(
            SshFailure::Kind::ClientDidNotStart,
            program + ": No such file or directory (the OpenSSH client has to be installed)"));
    }
    request.args = args;
    request.env = platform::process_environment();
    accounts::command_scrub_credential_env(request.env, {});
    env_set(request.env, "SSH_ASKPASS_REQUIRE", "never");
    if (run_name)
        env_set(request.env, "QUARNEL_RUN", run_scoped_name(*run_name));
    request.stdin_mode = platform::ChildStdin::Null;
    return request;
}

std::expected<platform::SpawnRequest, SshFailure> ssh_command_build(SshToolState& state,
                                                                    const SshDestination& destination,
                                                                    std::string_view command,
                                                                    const SshOptions& options,
                                                                    const std::optional<std::string>& run_name,
                                                                    const std::function<bool()>& cancelled)
{
    auto known_hosts = ssh_known_hosts_files(state, destination, options, cancelled);
    if (!known_hosts)
        return std::unexpected(known_hosts.error());
    const SshSettings& settings = ssh_settings_get(state);
    return ssh_child_command(settings.ssh_program,
                             ssh_session_args(settings, destination, options, *known_hosts, command), run_name);
}

} // namespace quarnel::tools
