/*
 * Builds directory paths from environment variables alone: nothing here checks that a directory
 * exists or creates it. The data lookup skips values that are not valid UTF-8, while the
 * configuration lookup checks only for emptiness. data_dir reads the process environment; the
 * other lookups take the environment as an argument, and usage_dir_from_env follows whatever
 * data_dir_from_env chose.
 */
#include "state/fs/dirs.h"

#include "text/utf8.h"

namespace quarnel::state {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> counting_var(const EnvSource& env, std::string_view name)
{
    // An invalid value counts as unset, so the caller moves on to its next variable instead of
    // failing.
    auto value = env_non_empty(env, name);
    if (value && !text::utf8_is_valid(*value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<fs::path> data_dir_from_env(const EnvSource& env)
{
    if (auto base = counting_var(env, "XDG_DATA_HOME"))
        return fs::path(*base) / "quarnel";
    if (auto base = counting_var(env, "LOCALAPPDATA"))
        return fs::path(*base) / "quarnel";
    if (auto home = counting_var(env, "HOME"))
        return fs::path(*home) / ".local" / "share" / "quarnel";
    return std::nullopt;
}

Result<fs::path> data_dir()
{
    if (auto dir = data_dir_from_env(ProcessEnv()))
        return *dir;
    return std::unexpected(Error(ErrorKind::NotFound,
                                 "cannot find the data directory: set HOME or XDG_DATA_HOME"));
}

std::optional<fs::path> usage_dir_from_env(const EnvSource& env)
{
    auto dir = data_dir_from_env(env);
    if (!dir)
        return std::nullopt;
    return *dir / "usage";
}

std::optional<fs::path> config_dir_from_env(const EnvSource& env)
{
    if (auto dir = env_non_empty(env, "QUARNEL_CONFIG_DIR"))
        return fs::path(*dir);
    if (auto base = env_non_empty(env, "XDG_CONFIG_HOME"))
        return fs::path(*base) / "quarnel";
    if (auto base = env_non_empty(env, "APPDATA"))
        return fs::path(*base) / "quarnel";
    if (auto home = env_non_empty(env, "HOME"))
        return fs::path(*home) / ".config" / "quarnel";
    return std::nullopt;
}

} // namespace quarnel::state
