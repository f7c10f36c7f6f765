// tools/ssh/tool_state.h: the process-wide state every ssh call shares (its settings, the
// private scratch directory, the answers of `ssh -G`) and the known-hosts files one call names;
// any thread.
#pragma once

#include "tools/ssh/command_line.h"
#include "tools/ssh/ssh_failure.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::tools {

// What `ssh -G` printed and how it ended; nothing when it could not start (the text says why).
struct SshConfigAnswer {
    int exit_code = -1;
    std::string out;
    std::string err;
};
using SshConfigRunner = std::function<std::expected<SshConfigAnswer, std::string>(const SshArgs& args)>;

struct SshToolState {
    std::once_flag settings_once;
    SshSettings settings;

    std::once_flag scratch_once;
    std::optional<std::filesystem::path> scratch_base; // the system's temporary directory when unset
    std::expected<std::filesystem::path, std::string> scratch{std::unexpected(std::string())};

    std::mutex config_lock; // held to look up and to store, never while ssh -G runs
    std::map<std::string, std::vector<std::string>> config_known_hosts;
    SshConfigRunner config_runner; // the real `ssh -G` when unset
};

// Made once from the environment: the OpenSSH programs, the run ids, QUARNEL_SSH_CONFIG.
const SshSettings& ssh_settings_get(SshToolState& state);

// `quarnel-ssh` in the temporary directory, made once; its path or why it could not be made.
const std::expected<std::filesystem::path, std::string>& ssh_scratch_dir_get(SshToolState& state);

// The known-hosts files of `userknownhostsfile` in an `ssh -G` answer, or nothing.
std::optional<std::vector<std::string>> ssh_config_known_hosts_parse(std::string_view out);

// The known-hosts files one call names, in order: with accept_new this run's own file first
// (where ssh writes a newly taken key), then the person's, then what parent runs accepted.
std::expected<std::vector<std::filesystem::path>, SshFailure>
ssh_known_hosts_files(SshToolState& state, const SshDestination& destination, const SshOptions& options);

} // namespace quarnel::tools
