#include "agent/permissions/shell/read_only_programs.h"

#include <algorithm>
#include <span>
#include <vector>

namespace quarnel::agent {

namespace {

// Each program's list is an array of its own, so the table is constant data rather than lists
// built before main.
struct DeniedFlags {
    std::string_view program;
    std::span<const std::string_view> flags;
};

constexpr std::string_view FIND_DENIED_FLAGS[] = {"-exec",   "-execdir", "-ok",      "-okdir",       "-delete", "-fls",
                                                  "-fprint", "-fprint0", "-fprintf", "-files0-from", "-L",      "-follow"};
constexpr std::string_view RG_DENIED_FLAGS[] = {"--pre", "-z", "--search-zip", "--hostname-bin", "-L", "--follow"};
constexpr std::string_view GREP_DENIED_FLAGS[] = {"-R", "--dereference-recursive"};
constexpr std::string_view SORT_DENIED_FLAGS[] = {"-o", "--output", "--compress-program", "-T", "--temporary-directory",
                                                  "--files0-from"};
constexpr std::string_view WC_DENIED_FLAGS[] = {"--files0-from"};
constexpr std::string_view DU_DENIED_FLAGS[] = {"--files0-from", "-L", "--dereference"};
constexpr std::string_view FILE_DENIED_FLAGS[] = {"-C", "--compile"};
constexpr std::string_view TREE_DENIED_FLAGS[] = {"-o", "-R", "-H", "-l"};
constexpr std::string_view DATE_DENIED_FLAGS[] = {"-s", "--set"};
constexpr std::string_view GIT_DENIED_FLAGS[] = {"--output",   "--ext-diff", "-o",
                                                 "--textconv", "--paginate", "--open-files-in-pager"};
constexpr std::string_view GH_DENIED_FLAGS[] = {"--web", "-w", "--show-token", "-t"};
constexpr std::string_view TEST_DENIED_FLAGS[] = {"-v", "-R"};
constexpr std::string_view BRACKET_DENIED_FLAGS[] = {"-v", "-R"};
// bash's `printf -v NAME` assigns a shell variable: PATH or HOME for the commands after it, or an
// array element whose subscript bash evaluates, running any command substitution a value holds.
constexpr std::string_view PRINTF_DENIED_FLAGS[] = {"-v"};
constexpr DeniedFlags DENIED_FLAGS[] = {
    {"find", FIND_DENIED_FLAGS},
    {"rg", RG_DENIED_FLAGS},
    {"grep", GREP_DENIED_FLAGS},
    {"sort", SORT_DENIED_FLAGS},
    {"wc", WC_DENIED_FLAGS},
    {"du", DU_DENIED_FLAGS},
    {"file", FILE_DENIED_FLAGS},
    {"tree", TREE_DENIED_FLAGS},
    {"date", DATE_DENIED_FLAGS},
    {"git", GIT_DENIED_FLAGS},
    {"gh", GH_DENIED_FLAGS},
    {"test", TEST_DENIED_FLAGS},
    {"[", BRACKET_DENIED_FLAGS},
    {"printf", PRINTF_DENIED_FLAGS},
};

bool list_has(std::span<const std::string_view> list, std::string_view word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

std::string_view before_equals(std::string_view argument) { return argument.substr(0, argument.find('=')); }

bool single_dash(std::string_view argument) { return argument.size() >= 1 && argument[0] == '-' && !argument.starts_with("--"); }

} // namespace

bool flag_in_list(std::string_view argument, std::span<const std::string_view> flags)
{
    const std::string_view cluster = single_dash(argument) ? argument.substr(1) : std::string_view{};
    const std::string_view name = before_equals(argument);
    // getopt_long takes any unambiguous abbreviation, "--o" for "--output" too.
    const bool long_prefix = name.size() >= 3 && name.starts_with("--") && name != "--text";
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
        // git's option parser takes an abbreviation of a long option (`--unset-up`, `--edit`).
        const std::string_view name = before_equals(argument);
        if (name.size() >= 3 && name.starts_with("--") &&
            std::any_of(std::begin(WRITING), std::end(WRITING),
                        [&](std::string_view flag) { return flag.starts_with(name); }))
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
    if (arguments.empty() || !list_has(GIT_READ_ONLY_SUBCOMMANDS, arguments[0]))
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

bool cargo_read_only(std::span<const std::string>, bool)
{
    return false;
}

} // namespace quarnel::agent
