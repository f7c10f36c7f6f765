// cli/update/self_install.h: `quarnel self-install`: the running build stored in the versions
// store and put in place of the command in the bin directory, and the short `cli` command beside
// it on request. Main thread, output held.
#pragma once

#include <expected>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "state/env_source.h"

namespace quarnel::cli {

struct SelfInstallArgs {
    uint64_t keep = 1;
    uint8_t alias = 0; // 0 ask, 1 install, 2 do not install
    bool edit_path = true;
    bool help = false;
    bool operator==(const SelfInstallArgs&) const = default;
};

// The words after `self-install` with QUARNEL_ALIAS and QUARNEL_NO_PATH; the usage error's text.
std::expected<SelfInstallArgs, std::string> self_install_args_parse(const std::vector<std::string>& words,
                                                                    const state::EnvSource& env);

// QUARNEL_BIN_DIR, XDG_BIN_HOME, LOCALAPPDATA/Programs/quarnel, HOME/.local/bin,
// USERPROFILE/.local/bin: the first that is set and not empty.
std::optional<std::filesystem::path> self_install_bin_dir(const state::EnvSource& env);

// Asks on the terminal (not the standard streams): 0 yes, 1 no, 2 no terminal.
uint8_t console_yes_no(std::string_view question);

// The whole subcommand; `build` is the executable to install (the running one).
uint8_t self_install_subcommand(const std::vector<std::string>& words, const state::EnvSource& env,
                                const std::optional<std::filesystem::path>& build, std::FILE* out, std::FILE* err);

} // namespace quarnel::cli
