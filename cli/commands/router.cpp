/*
 * Builds the paths of the configuration and data directories from environment variables. Both go
 * through first_set, which tries two named variables and then HOME; the forms without an argument
 * read the process environment.
 */
#include "cli/commands/router.h"

#include "text/utf8.h"

namespace quarnel::cli {

namespace {

std::optional<std::filesystem::path> first_set(const state::EnvSource& env, std::string_view first,
                                               std::string_view second, std::filesystem::path below_home)
{
    const auto usable = [&](std::string_view name) -> std::optional<std::string> {
        std::optional<std::string> value = env.var(name);
        // A value that is not valid UTF-8 counts as unset, so the search moves on to the next
        // variable.
        if (!value || value->empty() || !text::utf8_is_valid(*value))
            return std::nullopt;
        return value;
    };
    if (const std::optional<std::string> value = usable(first))
        return std::filesystem::path(*value) / "quarnel";
    if (const std::optional<std::string> value = usable(second))
        return std::filesystem::path(*value) / "quarnel";
    // With HOME=/home/u and `.config` this gives /home/u/.config/quarnel.
    if (const std::optional<std::string> home = usable("HOME"))
        return std::filesystem::path(*home) / below_home / "quarnel";
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> config_dir_in(const state::EnvSource& env)
{
    return first_set(env, "XDG_CONFIG_HOME", "APPDATA", ".config");
}

std::optional<std::filesystem::path> config_dir() { return config_dir_in(state::ProcessEnv()); }

std::optional<std::filesystem::path> state_dir_in(const state::EnvSource& env)
{
    return first_set(env, "XDG_DATA_HOME", "LOCALAPPDATA", std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> state_dir() { return state_dir_in(state::ProcessEnv()); }

} // namespace quarnel::cli
