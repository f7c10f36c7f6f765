#include "tools/ssh/tool_state.h"

#include "platform/captured_run.h"
#include "platform/child_process.h"
#include "platform/env.h"
#include "tools/run_id.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace quarnel::tools {

namespace {

namespace fs = std::filesystem;

std::string ssh_program_find(std::string_view name)
{
    std::optional<std::string> root = platform::env_var("SystemRoot");
    if (!root)
        root = platform::env_var("WINDIR");
    if (root) {
        const fs::path candidate = fs::path(*root) / "System32" / "OpenSSH" / (std::string(name) + ".exe");
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return std::string(name);
}

// Creates the directory with its parents; it must then be a real directory, not a link.
std::expected<fs::path, std::string> ssh_private_dir_make(const fs::path& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        return std::unexpected(path.string() + ": " + ec.message());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(path.string() + " is not a directory");
    return path;
}

bool ssh_known_hosts_exists(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size != 0;
}

std::expected<SshConfigAnswer, std::string> ssh_config_run_real(const std::string& program, const SshArgs& args)
{
    auto env = platform::process_environment();
    env.push_back("SSH_ASKPASS_REQUIRE=never");
    auto run = platform::run_child_captured(program, args, env, 262144);
    if (!run)
        return std::unexpected(program + ": " + run.error().message() + " (the OpenSSH client has to be installed)");
    return SshConfigAnswer{run->exit.code.value_or(-1), std::move(run->out), std::move(run->err)};
}

std::expected<std::vector<std::string>, SshFailure> ssh_config_known_hosts(SshToolState& state,
                                                                          const SshDestination& destination)
{
    {
        const std::lock_guard guard(state.config_lock);
        if (const auto it = state.config_known_hosts.find(destination.text); it != state.config_known_hosts.end())
            return it->second;
    }
    const SshSettings& settings = ssh_settings_get(state);
    SshArgs args = {"-G"};
    ssh_common_options(settings, args);
    ssh_destination_args(destination, args);
    auto answer = state.config_runner ? state.config_runner(args) : ssh_config_run_real(settings.ssh_program, args);
    if (!answer)
        return std::unexpected(SshFailure::plain(SshFailure::Kind::ClientDidNotStart, answer.error()));
    const auto files = ssh_config_known_hosts_parse(answer->out);
    if (!files || answer->exit_code != 0)
        return std::unexpected(
            SshFailure::connection_failed(destination.text, ssh_stderr_tail(answer->err), SshConnectionKind::Other));
    const std::lock_guard guard(state.config_lock);
    state.config_known_hosts[destination.text] = *files;
    return *files;
}

} // namespace

const SshSettings& ssh_settings_get(SshToolState& state)
{
    std::call_once(state.settings_once, [&] {
        state.settings.ssh_program = ssh_program_find("ssh");
        state.settings.scp_program = ssh_program_find("scp");
        state.settings.run_id = run_id_init();
        state.settings.ancestor_run_ids = run_ancestor_ids(run_id_inherited());
        if (auto config = platform::env_var("QUARNEL_SSH_CONFIG"); config && !config->empty())
            state.settings.config_file = *config;
    });
    return state.settings;
}

const std::expected<fs::path, std::string>& ssh_scratch_dir_get(SshToolState& state)
{
    std::call_once(state.scratch_once, [&] {
        std::error_code ec;
        fs::path base = state.scratch_base ? *state.scratch_base : fs::temp_directory_path(ec);
        if (ec)
            base = "/tmp";
        state.scratch = ssh_private_dir_make(base / "quarnel-ssh");
    });
    return state.scratch;
}

std::optional<std::vector<std::string>> ssh_config_known_hosts_parse(std::string_view out)
{
    while (!out.empty()) {
        const size_t end = out.find('\n');
        std::string_view line = out.substr(0, end);
        out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        constexpr std::string_view KEY = "userknownhostsfile ";
        if (line.size() <= 18 || !line.starts_with(KEY))
            continue;
        std::vector<std::string> files;
        std::string_view rest = line.substr(KEY.size());
        while (!rest.empty()) {
            const size_t start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                break;
            rest = rest.substr(start);
            const size_t stop = rest.find_first_of(" \t");
            files.emplace_back(rest.substr(0, stop));
            rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop);
        }
        return files;
    }
    return std::nullopt;
}

std::expected<std::vector<fs::path>, SshFailure>
ssh_known_hosts_files(SshToolState& state, const SshDestination& destination, const SshOptions& options)
{
    const SshSettings& settings = ssh_settings_get(state);
    const auto& scratch = ssh_scratch_dir_get(state);
    if (!scratch)
        return std::unexpected(SshFailure::plain(SshFailure::Kind::NoPrivateDir, scratch.error()));
    const fs::path own = ssh_run_known_hosts_file(*scratch, settings.run_id, destination.text);
    std::vector<fs::path> found;
    if (ssh_known_hosts_exists(own))
        found.push_back(own);
    for (const std::string& ancestor : settings.ancestor_run_ids)
        if (const fs::path file = ssh_run_known_hosts_file(*scratch, ancestor, destination.text);
            ssh_known_hosts_exists(file))
            found.push_back(file);
    if (!options.accept_new && found.empty())
        return std::vector<fs::path>{};
    auto configured = ssh_config_known_hosts(state, destination);
    if (!configured)
        return std::unexpected(configured.error());
    std::vector<fs::path> files;
    if (options.accept_new) {
        if (auto run_dir = ssh_private_dir_make(*scratch / settings.run_id); !run_dir)
            return std::unexpected(SshFailure::plain(SshFailure::Kind::NoPrivateDir, run_dir.error()));
        std::erase(found, own);
        files.push_back(own);
    }
    files.insert(files.end(), configured->begin(), configured->end());
    files.insert(files.end(), found.begin(), found.end());
    return files;
}

} // namespace quarnel::tools
