#include "cli/plugin.h"

#include "session/messages.h"
#include "cli/option_values.h"
#include "state/lang/lang.h"
#include "platform/child_process.h"
#include "platform/error.h"
#include "platform/file.h"
#include "accounts/credentials/scrub_env.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace quarnel::cli {

std::string plugin_program_path(const std::optional<std::filesystem::path>& own_executable)
{
    if (own_executable && own_executable->has_parent_path()) {
        const std::filesystem::path beside = own_executable->parent_path() / PLUGIN_PROGRAM;
        std::error_code error;
        if (std::filesystem::is_regular_file(beside, error))
            return beside.string();
    }
    return std::string(PLUGIN_PROGRAM);
}

uint8_t plugin_exit_code(std::optional<int> exit_code, std::optional<int> signal)
{
    if (signal)
        return static_cast<uint8_t>(std::clamp(128 + *signal, 129, 255));
    if (!exit_code)
        return 1;
    return static_cast<uint8_t>(std::clamp(*exit_code, 0, 255));
}

uint8_t plugin_run(const std::vector<std::string>& args)
{
    const std::string program = plugin_program_path(platform::read_symlink("/proc/self/exe"));
    std::vector<std::string> env = platform::process_environment();
    accounts::command_scrub_credential_env(env, {});
    const Result<platform::ChildExit> exit = platform::run_child_inheriting_streams(program, args, env);
    if (!exit) {
        std::string line = "quarnel: " + cli_message("`{}` will not start: {}", {program, exit.error().message()}) + "\n";
        line += state::translate_ui_text("the plugin author's commands live in `quarnel-plugc`, beside `quarnel`");
        line += '\n';
        (void)std::fwrite(line.data(), 1, line.size(), stderr);
        return 2;
    }
    return plugin_exit_code(exit->code, exit->signal);
}

} // namespace quarnel::cli
