// tools/ssh/tool_state.h: the process-wide state every ssh call shares (its settings, the
// private scratch directory, the answers of `ssh -G`) and the known-hosts files one call names;
// any thread.
#pragma once

#include "tools/ssh/command_line.h"
#include "tools/ssh/connection_registry.h"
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
    // The private base the scratch folder goes in: XDG_RUNTIME_DIR, else the data directory.
    std::optional<std::filesystem::path> scratch_base;
    std::expected<std::filesystem::path, std::string> scratch{std::unexpected(std::string())};

    std::mutex config_lock; // held to look up and to store, never while ssh -G runs
    struct ConfigFiles {
        std::vector<std::string> files;
        bool unsure = false; // a path of them could not be told apart from its neighbour
    };
    std::map<std::string, ConfigFiles> config_known_hosts;
    SshConfigRunner config_runner; // the real `ssh -G` when unset
    // Whether a path exists, for re-joining the unquoted paths of `ssh -G`; the real look when unset.
    std::function<bool(const std::string&)> path_exists;

    KeptPipeTable kept;
};

// The one state of this process, made on first use.
SshToolState& ssh_tool_state();

// Whether this process has brought up its ssh state (an ssh tool was used in it).
bool ssh_tool_state_made();

// At the end of a run: closes every kept pipe and removes this run's known-hosts files and its
// folder (when empty). Nothing when no ssh call was made.
void ssh_tool_state_shutdown();

// Made once from the environment: the OpenSSH programs, the run ids, QUARNEL_SSH_CONFIG.
const SshSettings& ssh_settings_get(SshToolState& state);

// `quarnel-ssh` in the private base (0700, ours, no link), made once; its path or why not.
const std::expected<std::filesystem::path, std::string>& ssh_scratch_dir_get(SshToolState& state);

// The known-hosts files of `userknownhostsfile` in an `ssh -G` answer, or nothing. ssh prints
// them unquoted, so words are joined back with blanks while the joined path exists; `unsure` is
// set when a word's split could not be settled that way.
std::optional<std::vector<std::string>> ssh_config_known_hosts_parse(std::string_view out,
                                                                    const std::function<bool(const std::string&)>& exists,
                                                                    bool* unsure = nullptr);

// The known-hosts files one call names, in order: with accept_new this run's own file first
// (where ssh writes a newly taken key), then the person's, then what parent runs accepted.
// `cancelled` is the call's cancel check, heeded while `ssh -G` runs.
std::expected<std::vector<std::filesystem::path>, SshFailure>
ssh_known_hosts_files(SshToolState& state, const SshDestination& destination, const SshOptions& options,
                      const std::function<bool()>& cancelled = {});

} // namespace quarnel::tools
