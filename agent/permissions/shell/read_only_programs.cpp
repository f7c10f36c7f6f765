#include "agent/permissions/shell/read_only_programs.h"

#include <algorithm>
#include <vector>

namespace quarnel::agent {

namespace {

struct DeniedFlags {
    std::string_view program;
    std::vector<std::string_view> flags;
};

const DeniedFlags DENIED_FLAGS[] = {
    {"find",
     {"-exec", "-execdir", "-ok", "-okdir", "-delete", "-fls", "-fprint", "-fprint0", "-fprintf", "-files0-from", "-L",
      "-follow"}},
    {"rg", {"--pre", "-z", "--search-zip", "--hostname-bin", "-L", "--follow"}},
    {"grep", {"-R", "--dereference-recursive"}},
    {"sort", {"-o", "--output", "--compress-program", "-T", "--temporary-directory", "--files0-from"}},
    {"wc", {"--files0-from"}},
    {"du", {"--files0-from", "-L", "--dereference"}},
    {"file", {"-C", "--compile"}},
    {"tree", {"-o", "-R", "-H", "-l"}},
    {"date", {"-s", "--set"}},
    {"git", {"--output", "--ext-diff", "-o", "--textconv", "--paginate", "--open-files-in-pager"}},
    {"gh", {"--web", "-w", "--show-token", "-t"}},
    {"test", {"-v", "-R"}},
    {"[", {"-v", "-R"}},
};

bool contains(std::span<const std::string_view> list, std::string_view word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

std::string_view before_equals(std::string_view argument) { return argument.substr(0, argument.find('=')); }

bool single_dash(std::string_view argument) { return argument.size() >= 1 && argument[0] == '-' && !argument.starts_with("--"); }

// A relative path that stays inside the directory it is read in.
bool path_value_inside(std::string_view value)
{
    if (value.empty() || value[0] == '/' || value[0] == '\\' || value[0] == '~')
        return false;
    if (value.size() >= 2 && value[1] == ':' &&
        ((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z')))
        return false;
    if (value.find('$') != std::string_view::npos)
        return false;
    size_t pos = 0;
    while (pos <= value.size()) {
        const size_t cut = value.find_first_of("/\\", pos);
        const std::string_view part = value.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos);
        if (part == "..")
            return false;
        if (cut == std::string_view::npos)
            break;
        pos = cut + 1;
    }
    return true;
}

} // namespace

bool flag_in_list(std::string_view argument, std::span<const std::string_view> flags)
{
    const std::string_view cluster = single_dash(argument) ? argument.substr(1) : std::string_view{};
    const std::string_view name = before_equals(argument);
    const bool long_prefix = name.size() >= 4 && name.starts_with("--") && name != "--text";
    for (const std::string_view flag : flags) {
        if (argument == flag)
            return true;
        if (long_prefix && flag.starts_with("--") && flag.starts_with(name))
            return true;
        const bool short_flag = flag.size() == 2 && flag[0] == '-' && flag[1] != '-';
        if (short_flag && !cluster.empty() && cluster.find(flag[1]) != std::string_view::npos)
            return true;
        if (argument.size() > flag.size() && argument.starts_with(flag) && argument[flag.size()] == '=')
            return true;
        if (short_flag && argument.size() > flag.size() && argument.starts_with(flag))
            return true;
    }
    return false;
}

bool program_has_denied_flag(std::string_view program, std::span<const std::string> arguments)
{
    for (const DeniedFlags& row : DENIED_FLAGS) {
        if (row.program != program)
            continue;
        for (const std::string& argument : arguments)
            if (flag_in_list(argument, row.flags))
                return true;
    }
    return false;
}

bool git_branch_has_writing_flag(std::span<const std::string> arguments)
{
    static constexpr std::string_view WRITING[] = {"-d",     "-D",     "-m",      "-M",       "-c",
                                                   "-C",     "-f",     "-u",      "--move",   "--copy",
                                                   "--force", "--delete", "--unset-upstream", "--set-upstream-to",
                                                   "--edit-description"};
    for (const std::string& argument : arguments) {
        if (single_dash(argument) && argument.substr(1).find_first_of("ufmMcCdD") != std::string::npos)
            return true;
        if (contains(WRITING, before_equals(argument)))
            return true;
    }
    return false;
}

bool git_remote_args_ok(std::span<const std::string> arguments)
{
    return std::all_of(arguments.begin(), arguments.end(), [](const std::string& a) { return a == "-v"; });
}

bool git_read_only(std::span<const std::string> arguments)
{
    if (arguments.empty() || !contains(GIT_READ_ONLY_SUBCOMMANDS, arguments[0]))
        return false;
    const std::string& sub = arguments[0];
    const std::span<const std::string> rest = arguments.subspan(1);
    if (sub == "tag")
        return std::all_of(rest.begin(), rest.end(), [](const std::string& a) { return a == "--list" || a == "-l"; });
    if (sub == "stash")
        return !rest.empty() && (rest[0] == "list" || rest[0] == "show");
    if (sub == "branch") {
        const bool no_name =
            std::all_of(rest.begin(), rest.end(), [](const std::string& a) { return !a.empty() && a[0] == '-'; });
        return no_name && !git_branch_has_writing_flag(rest);
    }
    if (sub == "remote")
        return git_remote_args_ok(rest);
    return true;
}

bool args_have_check(std::span<const std::string> arguments)
{
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) { return a == "--check"; });
}

bool cargo_read_only(std::span<const std::string> arguments, bool allow_cargo_fmt)
{
    if (arguments.empty() || !contains(CARGO_READ_ONLY_SUBCOMMANDS, arguments[0]))
        return false;
    size_t dashes = arguments.size();
    for (size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == "--") {
            dashes = i;
            break;
        }
    for (size_t i = dashes + 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (!a.empty() && a[0] == '-' && !contains(CARGO_HARNESS_FLAGS, before_equals(a)))
            return false;
    }
    const std::span<const std::string> own = arguments.subspan(1, dashes - 1);
    for (size_t i = 0; i < own.size(); ++i) {
        const std::string& a = own[i];
        if (single_dash(a) && a.find('Z') != std::string::npos)
            return false;
        const std::string_view name = before_equals(a);
        if (contains(CARGO_REFUSED_FLAGS, name))
            return false;
        if (contains(CARGO_PATH_FLAGS, name)) {
            std::string_view value;
            if (name.size() < a.size()) {
                value = std::string_view(a).substr(name.size() + 1);
            } else {
                if (i + 1 >= own.size())
                    return false;
                value = own[++i];
            }
            if (!path_value_inside(value))
                return false;
        }
    }
    if (arguments[0] == "fmt" && !allow_cargo_fmt)
        return args_have_check(own);
    return true;
}

} // namespace quarnel::agent
