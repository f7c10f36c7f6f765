// cli/host/host_dirs.cpp: host directories and the release check.
#include "cli/host/host_dirs.h"

#include "agent/update/update_progress.h"

#include "ai/http/url_check.h"
#include "session/run/checkout/side_services.h"
#include "state/fs/dirs.h"

#include <chrono>
#include <optional>
#include <string>
#include "cli/host/host_text.h"

namespace quarnel::cli {
namespace {

// Absolute against the current directory, links not resolved; unchanged when that fails.
std::filesystem::path absolute_or_same(const std::filesystem::path& path) {
    // The overload taking an error_code reports failure through ec instead of throwing, so a path
    // that cannot be resolved comes back as it was given.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

} // namespace

std::optional<std::filesystem::path> host_config_dir(const state::EnvSource& env) { return state::config_dir_from_env(env); }

std::optional<std::filesystem::path> host_data_dir(const state::EnvSource& env) { return state::data_dir_from_env(env); }

std::optional<std::filesystem::path> host_usage_dir(const state::EnvSource& env) { return state::usage_dir_from_env(env); }

// The first variable that is set and not empty decides, and nothing here checks that the directory
// exists. With only HOME=/home/u set, the result is /home/u/.local/bin and host_installed_program
// makes it /home/u/.local/bin/quarnel.
std::optional<std::filesystem::path> host_install_dir(const state::EnvSource& env) {
    if (auto dir = state::env_non_empty(env, "QUARNEL_BIN_DIR"))
        return std::filesystem::path(*dir);
    if (auto dir = state::env_non_empty(env, "XDG_BIN_HOME"))
        return std::filesystem::path(*dir);
    if (auto dir = state::env_non_empty(env, "LOCALAPPDATA"))
        return std::filesystem::path(*dir) / "Programs" / "quarnel";
    if (auto dir = state::env_non_empty(env, "HOME"))
        return std::filesystem::path(*dir) / ".local" / "bin";
    if (auto dir = state::env_non_empty(env, "USERPROFILE"))
        return std::filesystem::path(*dir) / ".local" / "bin";
    return std::nullopt;
}

std::filesystem::path host_installed_program(const std::filesystem::path& install_dir) {
    // Programs carry no suffix on this system.
    return install_dir / "quarnel";
}

Result<std::string> release_site_from_env(const state::EnvSource& env) {
    auto site = state::env_non_empty(env, "QUARNEL_SITE");
    if (!site)
        return std::string(BUILT_IN_RELEASE_SITE);
    // The address rule is applied to the value as entered, before slashes are cut, and the error
    // text repeats that value.
    if (!ai::http::url_is_secure_or_loopback(*site)) {
        return std::unexpected(
            Error::invalid(host_text("QUARNEL_SITE={}: the site goes over https only (or http to localhost)", {*site})));
    }
    std::string trimmed = *site;
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.pop_back();
    return trimmed;
}

std::optional<agent::BuildStamp> own_stamp()
{
    // The view is built with an explicit size, so the stamp need not end in a null byte.
    const std::string_view image(agent::own_stamp_image(), agent::own_stamp_image_size());
    if (!image.starts_with(agent::STAMP_MARKER))
        return std::nullopt;
    // The parser gets only what follows the marker.
    return agent::build_stamp_parse(image.substr(agent::STAMP_MARKER.size()));
}

namespace {

// Returns the refusal text, or none when the address may be fetched. Both fetch functions call it
// before any request goes out.
std::optional<std::string> release_address_refused(const std::string& url)
{
    // The same rule as QUARNEL_SITE's, for every address fetched (answers are never followed
    // elsewhere: a redirect is a failure of its own).
    if (!ai::http::url_is_secure_or_loopback(url))
        return host_text("{}: the site goes over https only (or http to localhost)", {url});
    return std::nullopt;
}

} // namespace

std::expected<std::string, std::string> release_feed_fetch_checked(const std::string& url)
{
    if (std::optional<std::string> refused = release_address_refused(url))
        return std::unexpected(std::move(*refused));
    // Unlike release_fetch_checked, this passes no byte limit or time limit of its own and reports
    // no progress. An error is reduced to its message, as the return type carries plain text.
    Result<std::string> body = session::http_get_bytes(url);
    if (!body)
        return std::unexpected(body.error().message());
    return std::move(*body);
}

std::expected<std::string, std::string> release_fetch_checked(const std::string& url, uint64_t limit)
{
    // The refusal comes before the download, so a refused address makes no request and reports no
    // progress.
    if (std::optional<std::string> refused = release_address_refused(url))
        return std::unexpected(std::move(*refused));
    // Only the build's download is counted (the update takes bytes in that stage alone).
    Result<std::string> body = session::http_get_bytes_within(
        url, std::chrono::seconds(300), limit,
        [](uint64_t received, std::optional<uint64_t> total) { agent::update_progress_bytes(received, total.value_or(0)); });
    if (!body)
        return std::unexpected(body.error().message());
    return std::move(*body);
}

// Reads everything that depends on the environment now, so that release_check_run needs only the
// plan. A refused site does not fail here: the error stays in plan.site until the plan is run.
ReleaseCheckPlan release_check_plan(const state::EnvSource& env, const agent::ReleaseCheckFlags& caller_flags) {
    ReleaseCheckPlan plan;
    plan.site = release_site_from_env(env);
    // The install paths are set only when both directories are found; with one missing,
    // plan.install stays empty. They are made absolute here so that a later change of the current
    // directory cannot move them.
    if (auto data = host_data_dir(env)) {
        if (auto install = host_install_dir(env))
            plan.install = agent::InstallPaths{absolute_or_same(host_installed_program(*install)), absolute_or_same(*data)};
    }
    plan.caller_flags = caller_flags;
    return plan;
}

Result<agent::UpdateOutcome> release_check_run(const ReleaseCheckPlan& plan) {
    // This test must precede the use of *plan.site below, which holds a value only when the site
    // was accepted.
    if (!plan.site)
        return std::unexpected(plan.site.error());
    // The two fetchers are passed in this order: the plain one for the feed and its signature,
    // then the one with a byte limit and progress for release files.
    return agent::site_update_check(*plan.site, plan.install, plan.caller_flags, release_feed_fetch_checked,
                                    release_fetch_checked,
                                    own_stamp());
}

} // namespace quarnel::cli
