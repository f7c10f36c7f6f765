// cli/host/host_dirs.h: the directories the host services find through their environment source,
// and the release check job; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "state/env_source.h"
#include "agent/update/release_site.h"
#include "agent/update/site_check.h"
#include "platform/error.h"

namespace quarnel::cli {

using agent::BUILT_IN_RELEASE_SITE;

// The configuration directory (QUARNEL_CONFIG_DIR first, so one process reads one settings.toml).
std::optional<std::filesystem::path> host_config_dir(const state::EnvSource& env);
std::optional<std::filesystem::path> host_data_dir(const state::EnvSource& env);
std::optional<std::filesystem::path> host_usage_dir(const state::EnvSource& env);
// QUARNEL_BIN_DIR, else XDG_BIN_HOME (as they are), else LOCALAPPDATA/Programs/quarnel, else
// HOME/.local/bin, else USERPROFILE/.local/bin; a variable counts when it is not empty.
std::optional<std::filesystem::path> host_install_dir(const state::EnvSource& env);
// The installed program inside the install directory.
std::filesystem::path host_installed_program(const std::filesystem::path& install_dir);

// The site a release check uses: QUARNEL_SITE without trailing slashes when it is https or
// loopback http, the built-in site when it is unset or empty; an error text for any other value.
Result<std::string> release_site_from_env(const state::EnvSource& env);

// The running program's stamp, or none when it carries none.
std::optional<agent::BuildStamp> own_stamp();

// One GET of a release file for the release check, refused unless the address is https or
// loopback http (the check QUARNEL_SITE passes, made again for every address fetched).
std::expected<std::string, std::string> release_fetch_checked(const std::string& url, uint64_t limit);
// The GET of the release feed or its signature, as a plain download under the same address rule.
std::expected<std::string, std::string> release_feed_fetch_checked(const std::string& url);

// The inputs the release check job keeps, resolved when the job is made.
struct ReleaseCheckPlan {
    Result<std::string> site = std::string();
    std::optional<agent::InstallPaths> install;
    agent::ReleaseCheckFlags caller_flags = {0, 0, 0};
};
ReleaseCheckPlan release_check_plan(const state::EnvSource& env, const agent::ReleaseCheckFlags& caller_flags);
// Runs the plan: the refusal of the site as an error, else the release check.
Result<agent::UpdateOutcome> release_check_run(const ReleaseCheckPlan& plan);

} // namespace quarnel::cli
