#include "platform/open_url.h"

#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/spawn_signals.h"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace quarnel::platform {

namespace {

bool url_env_blank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

bool open_url_in_browser(std::string_view address)
{
    if (!address.starts_with("https://") && !address.starts_with("http://"))
        return false;
    if (address.find('\0') != std::string_view::npos)
        return false;
    if (const auto off = env_var("QUARNEL_NO_BROWSER"); off && !url_env_blank(*off))
        return false;

    std::string program = "xdg-open";
    if (const auto browser = env_var("BROWSER"); browser && !url_env_blank(*browser))
        program = *browser;
    const auto found = spawn_program_path(program);
    if (!found)
        return false;
    program = *found;
    const std::array<std::string, 1> args{std::string(address)};
    const std::vector<std::string> env = process_environment();
    SpawnArrays arrays = spawn_arrays(program, args, env);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (rc == 0)
        rc = spawn_attr_default_signals(&attr);
    pid_t pid = 0;
    if (rc == 0)
        rc = posix_spawn(&pid, program.c_str(), &actions, &attr, arrays.argv.data(), arrays.envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    // The opener may run as long as the browser does; a thread reaps it whenever it ends.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace quarnel::platform
