/*
 * Decides from a command's key and arguments whether the command counts as read-only, without
 * running it. program_read_only, file_cmdlet_read_only and format_cmdlet_read_only each cover one
 * family of commands, and each answers false for a key it does not know, so a false from one says
 * nothing about the others. Keys are compared exactly and must already be lower-case, as
 * command_key returns them. File arguments are judged by the caller's PathInside callbacks, and an
 * unset callback refuses the paths it would have judged. The tables are constant, so no call
 * depends on an earlier one.
 */
#include "agent/permissions/shell/powershell_tables.h"

#include "agent/permissions/rules/foreign_code.h"
#include "agent/permissions/shell/powershell_split.h"
#include "agent/permissions/shell/read_only_programs.h"
#include "text/ascii.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"

#include <array>
#include <algorithm>
#include <vector>

namespace quarnel::agent {

namespace {

// Aliases stand beside the full names because the lookup is an exact match and resolves none: with
// `remove-item` alone in the list, `ri` would go unnoticed.
constexpr auto PS_NEVER_READ_ONLY = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "out-file",      "set-content",   "sc",            "add-content",       "ac",
        "tee-object",    "tee",           "export-csv",    "export-clixml",     "remove-item",
        "rm",            "ri",            "del",           "erase",             "rd",
        "rmdir",         "new-item",      "ni",            "mkdir",             "md",
        "move-item",     "mv",            "move",          "mi",                "copy-item",
        "cp",            "copy",          "cpi",           "rename-item",       "rni",
        "ren",           "clear-content", "clc",           "set-item",          "si",
        "set-itemproperty", "sp",         "new-itemproperty", "remove-itemproperty", "invoke-expression",
        "iex",           "invoke-command", "icm",          "invoke-item",       "ii",
        "invoke-webrequest", "iwr",       "curl",          "wget",              "invoke-restmethod",
        "irm",           "start-process", "saps",          "start",             "stop-process",
        "spps",          "kill",          "stop-service",  "spsv",              "start-service",
        "sasv",          "restart-service", "set-service", "new-service",       "remove-service",
        "powershell",    "pwsh",          "cmd"});
});
// Pins the number of names, so adding or removing one fails to compile until this count is changed
// too.
static_assert(std::size(PS_NEVER_READ_ONLY) == 68);

// `keys` and `params` are lists separated by single spaces, in lower case, and params keep their
// dash. Whole words are compared, so a shortened parameter name that PowerShell itself would
// accept is refused unless it is listed.
struct FileCmdlet {
    std::string_view keys;
    std::string_view params;
};

// Used both to pack the table and to view it, so the two visit the text fields in the same order.
constexpr auto each_file_cmdlets_text = [](auto& row, auto&& text) {
    text(row.keys);
    text(row.params);
};
// A row says just which parameters are allowed. Whether one takes a value is decided by
// PATH_PARAMS and VALUE_PARAMS below, and a parameter in neither counts as a switch. A new
// parameter with a value must therefore be added there as well, or its value will be checked as a
// positional path.
constexpr auto FILE_CMDLETS_PACKED = text::pack_rows(
    [] {
        return std::to_array<FileCmdlet>({
            {"get-childitem gci dir ls", GET_CHILDITEM_PARAMS},
            {"get-item gi", "-path -literalpath -filter -include -exclude -force -erroraction -ea"},
            {"get-content gc cat type", "-path -literalpath -raw -totalcount -head -first -tail -last -encoding "
                                        "-readcount -delimiter -erroraction -ea"},
            {"select-string sls",
             "-pattern -path -literalpath -simplematch -casesensitive -context -list -quiet -notmatch -allmatches -raw "
             "-encoding -erroraction -ea"},
            {"test-path", "-path -literalpath -pathtype -isvalid -include -exclude -erroraction -ea"},
            {"resolve-path rvpa", "-path -literalpath -relative -relativebasepath -erroraction -ea"},
            {"get-filehash", "-path -literalpath -algorithm -erroraction -ea"},
            {"join-path", "-path -childpath -additionalchildpath -resolve -erroraction -ea"},
            {"split-path", "-path -literalpath -parent -leaf -leafbase -extension -qualifier -noqualifier -isabsolute "
                           "-resolve -erroraction "
                           "-ea"},
        });
    },
    each_file_cmdlets_text);
constexpr text::RowsView<text::packed_rows<FILE_CMDLETS_PACKED, decltype(each_file_cmdlets_text)>> FILE_CMDLETS{};

// `switches` stand alone and `values` expect an argument; a name in both lists waits for an
// argument, because format_params_ok tries `values` first. `positional` admits bare words such as
// property names. `relaxed` lets parameter values hold slashes, colons and `..`, but leaves bare
// words under the strict rule.
struct FormatCmdlet {
    std::string_view keys;
    std::string_view switches;
    std::string_view values;
    bool positional;
    bool relaxed;
};

constexpr auto each_cmdlet_text = [](FormatCmdlet& row, auto&& text) {
    text(row.keys);
    text(row.switches);
    text(row.values);
};
// `get-date` is relaxed so that `-format HH:mm` passes despite its colon, and takes no bare words.
// `get-nettcpconnection` is relaxed too, which admits an IPv6 address such as `::1`.
constexpr auto FORMAT_CMDLETS_PACKED = text::pack_rows([] { return std::to_array<FormatCmdlet>({
    {"ft format-table", "-autosize -wrap -hidetableheaders -force -erroraction -ea",
     "-property -groupby -expand -erroraction -ea", true, false},
    {"fl format-list", "-force -erroraction -ea", "-property -groupby -expand -erroraction -ea", true, false},
    {"gcm get-command", "-all -syntax", "-name -commandtype -module -totalcount -erroraction -ea", true, false},
    {"ps gps get-process", "-fileversioninfo -module -includeusername", "-name -id -erroraction -ea", true, false},
    {"gsv get-service", "-dependentservices -requiredservices", "-name -displayname -include -exclude -erroraction -ea",
     true, false},
    {"sort sort-object", "-descending -unique -casesensitive -stable -erroraction -ea",
     "-property -top -bottom -erroraction -ea", true, false},
    {"group group-object", "-noelement -asstring -casesensitive -erroraction -ea", "-property -erroraction -ea", true,
     false},
    {"select select-object", "-unique -erroraction -ea",
     "-first -last -skip -skiplast -index -property -excludeproperty -expandproperty -erroraction -ea", true, false},
    {"get-date", "-asutc", "-format -uformat -displayhint", false, true},
    {"out-string", "-stream -nonewline", "-width", false, false},
    {"convertto-json", "-compress -enumsasstrings", "-depth -escapehandling", false, false},
    {"get-nettcpconnection", "",
     "-localport -remoteport -localaddress -remoteaddress -state -owningprocess -appliedsetting -erroraction -ea", false,
     true},
}); }, each_cmdlet_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<FORMAT_CMDLETS_PACKED, decltype(each_cmdlet_text)>> FORMAT_CMDLETS{};

// The value of each of these must satisfy the PathInside callback in cmdlet_params_ok.
constexpr std::string_view PATH_PARAMS = "-path -childpath -literalpath -relativebasepath -additionalchildpath";
// These consume the next argument without a path test. Without an entry here, the `5` in `-head 5`
// would be judged as a file name.
constexpr std::string_view VALUE_PARAMS = "-ea -head -tail -last -depth -first -filter -include -exclude -pattern "
                                          "-context -encoding -pathtype -readcount -delimiter -algorithm -totalcount "
                                          "-attributes -erroraction";

// One of the space-separated words, exactly.
bool word_in(std::string_view words, std::string_view word)
{
    // Compares between spaces, so `-path` is not found inside `-pathtype`. An empty list still
    // holds one empty word, so an empty `word` matches it; param_in_list rules that case out
    // first.
    size_t pos = 0;
    while (pos <= words.size()) {
        const size_t space = words.find(' ', pos);
        if (words.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos) == word)
            return true;
        if (space == std::string_view::npos)
            return false;
        pos = space + 1;
    }
    return false;
}

bool has_dollar_or_backtick(std::string_view text) { return text.find_first_of("$`") != std::string_view::npos; }

bool one_of(std::string_view word, std::initializer_list<std::string_view> words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::vector<std::string> lower_all(std::span<const std::string> arguments)
{
    std::vector<std::string> out;
    for (const std::string& a : arguments)
        out.push_back(text::ascii_lower(a));
    return out;
}

bool any_denied(std::string_view program, std::span<const std::string> arguments)
{
    return program_has_denied_flag(program, arguments);
}

// The first bare argument is the search string and later ones are files, unless `/c` has already
// supplied the string. In `/s /c:foo a.txt`, `/s` passes the letter test, `/c:foo` sets
// string_seen, and `a.txt` goes to `inside`.
bool findstr_ok(std::span<const std::string> arguments, const PathInside& inside)
{
    bool string_seen = false;
    bool string_next = false;
    for (const std::string& argument : arguments) {
        if (string_next) {
            string_seen = true;
            string_next = false;
            continue;
        }
        if (!argument.empty() && argument[0] == '/') {
            if (argument.size() == 1)
                continue;
            const std::string rest = text::ascii_lower(std::string_view(argument).substr(1));
            // `/d` names directories to search, `/f` a file holding the file list and `/g` a file
            // holding the search strings, so each would bring in paths that `inside` never sees.
            if (rest[0] == 'd' || rest[0] == 'f' || rest[0] == 'g')
                return false;
            if (rest == "c") {
                string_next = true;
                continue;
            }
            if (rest.starts_with("c:") && rest.size() > 2) {
                string_seen = true;
                continue;
            }
            // Switches may be run together, as in `/sin`, so each letter is checked. A path such
            // as `/etc` is refused here as well, on its `t`.
            if (!std::all_of(rest.begin(), rest.end(),
                             [](char c) { return std::string_view("beilmnoprsvx").find(c) != std::string_view::npos; }))
                return false;
            continue;
        }
        if (!string_seen) {
            string_seen = true;
            continue;
        }
        if (!inside || !inside(argument))
            return false;
    }
    // Refuses a command without a search string, or one that ends on a bare `/c` still waiting for
    // it.
    return string_seen && !string_next;
}

// Expects lower-case arguments and matches whole command lines: `ls --depth=0` and `ls --depth 0`
// pass, while `ls` with a package name does not.
bool npm_ok(const std::vector<std::string>& a)
{
    if (a.size() == 1)
        return one_of(a[0], {"-v", "ls", "root", "list", "prefix", "--version"});
    if (a.size() == 2)
        return one_of(a[0], {"ls", "list"}) && one_of(a[1], {"--json", "--depth=0", "--depth=1"});
    if (a.size() == 3)
        return one_of(a[0], {"ls", "list"}) && a[1] == "--depth" && one_of(a[2], {"0", "1"});
    return false;
}

bool rustup_ok(const std::vector<std::string>& a)
{
    // `rustup --version` and `rustup show` run the active `rustc`, which a project's
    // rust-toolchain.toml may point at a toolchain path of its own: not read-only.
    if (a.size() == 2) {
        if ((a[0] == "toolchain" && a[1] == "list") || (a[0] == "show" && one_of(a[1], {"home", "active-toolchain"})) ||
            (one_of(a[0], {"component", "target"}) && a[1] == "list"))
            return true;
        // The name after `which` must be a plain one; an option or anything with a path separator
        // or colon is refused.
        return a[0] == "which" && !a[1].starts_with('-') && a[1].find_first_of("/:\\") == std::string::npos;
    }
    if (a.size() == 3)
        return one_of(a[0], {"component", "target"}) && a[1] == "list" && a[2] == "--installed";
    return false;
}

} // namespace

bool ps_never_read_only(std::string_view key)
{
    return std::find(std::begin(PS_NEVER_READ_ONLY), std::end(PS_NEVER_READ_ONLY), key) != std::end(PS_NEVER_READ_ONLY);
}

bool param_in_list(std::string_view argument, std::string_view names)
{
    const std::string name = text::ascii_lower(argument.substr(0, argument.find(':')));
    // The name ends at the first colon, so `-Path:src` is looked up as `-path`. An empty argument,
    // or one starting with a colon, has no name and must not match an empty list.
    return !name.empty() && word_in(names, name);
}

// The first group of characters is refused in both modes, as is an empty value. Strict mode also
// refuses whatever could name a place: `Name` and `*.txt` pass, but `a/b`, `C:x` and `..` pass
// only when relaxed.
bool plain_value_ok(std::string_view value, bool relaxed)
{
    if (value.empty() || value.find_first_of("`${}@()[];|<>&") != std::string_view::npos)
        return false;
    if (relaxed)
        return true;
    return !has_provider_prefix(value) && value.find_first_of("/:\\") == std::string_view::npos &&
           value.find("..") == std::string_view::npos;
}

// Accepts `src`, `-Path src` or `-LiteralPath src`, and gives none for no argument, `-` or the
// joined form `-path:src`. The target comes back unchecked, so the caller must still test where it
// leads.
std::optional<std::string> location_target_arg(std::span<const std::string> arguments)
{
    if (arguments.size() == 1) {
        if (arguments[0].starts_with('-'))
            return std::nullopt;
        return arguments[0];
    }
    if (arguments.size() == 2) {
        const std::string first = text::ascii_lower(arguments[0]);
        if ((first != "-path" && first != "-literalpath") || arguments[1].starts_with('-'))
            return std::nullopt;
        return arguments[1];
    }
    return std::nullopt;
}

// Besides the three switches only bare patterns pass. `/r` is refused because it names a directory
// to search, and the colon test stops the `dir:pattern` form. An empty list passes, so the caller
// tests for that itself.
bool where_args_ok(std::span<const std::string> arguments)
{
    for (const std::string& raw : arguments) {
        const std::string a = text::ascii_lower(raw);
        if (a == "/q" || a == "/f" || a == "/t")
            continue;
        if (a.starts_with('/'))
            return false;
        if (a.find_first_of(":;\\|&<>") != std::string::npos || a.find("..") != std::string::npos)
            return false;
    }
    return true;
}

// Arguments that start with a dash pass without a path test, so flags have to be judged
// separately. Every other argument counts as a path, even the search pattern of `rg`, and an empty
// one is refused.
bool args_paths_inside(std::span<const std::string> arguments, const PathInside& inside)
{
    return std::all_of(arguments.begin(), arguments.end(), [&](const std::string& a) {
        return !a.empty() && (a[0] == '-' || (inside && inside(a)));
    });
}

bool cmdlet_params_ok(std::span<const std::string> arguments, std::string_view params, const PathInside& inside)
{
    // `pending` means the last parameter still waits for its value, and `pending_path` that this
    // value must be inside; the second is set only along with the first. For `-Path src -Head 5`,
    // `src` goes to `inside`, `5` is consumed untested, and both flags end up false.
    bool pending = false;
    bool pending_path = false;
    const auto is_inside = [&](std::string_view a) { return inside && inside(a); };
    for (const std::string& argument : arguments) {
        if (has_provider_prefix(argument) || has_dollar_or_backtick(argument))
            return false;
        if (argument.empty()) {
            // An empty string is accepted only as the value of a parameter that takes no path, as
            // in `-Filter ""`.
            if (!pending || pending_path)
                return false;
            pending = false;
            continue;
        }
        if (pending) {
            if (pending_path && !is_inside(argument))
                return false;
            pending = pending_path = false;
            continue;
        }
        if (argument[0] == '-') {
            if (!param_in_list(argument, params))
                return false;
            const size_t colon = argument.find(':');
            const std::string name = text::ascii_lower(std::string_view(argument).substr(0, colon));
            const bool inline_value = colon != std::string::npos;
            // A parameter in neither list leaves nothing pending, so the word after it is judged
            // as a positional path.
            if (word_in(PATH_PARAMS, name)) {
                if (inline_value) {
                    if (!is_inside(std::string_view(argument).substr(colon + 1)))
                        return false;
                } else {
                    pending = pending_path = true;
                }
            } else if (word_in(VALUE_PARAMS, name)) {
                if (!inline_value)
                    pending = true;
            }
            continue;
        }
        if (!is_inside(argument))
            return false;
    }
    return !pending;
}

// There is no path callback here; values are held to plain_value_ok instead. Parameters left
// waiting for a value at the end are refused.
bool format_params_ok(std::span<const std::string> arguments, std::string_view switches, std::string_view values,
                      bool positional_allowed, bool relaxed)
{
    bool pending = false;
    for (const std::string& argument : arguments) {
        if (argument.find_first_of("()@`{}$") != std::string::npos)
            return false;
        if (pending) {
            if (!plain_value_ok(argument, relaxed))
                return false;
            pending = false;
            continue;
        }
        if (argument.starts_with('-')) {
            const size_t colon = argument.find(':');
            if (colon != std::string::npos) {
                // With a colon a switch may carry a value too, as in `-descending:false`, so
                // either list will do.
                if (!param_in_list(argument, values) && !param_in_list(argument, switches))
                    return false;
                if (!plain_value_ok(std::string_view(argument).substr(colon + 1), relaxed))
                    return false;
            } else if (param_in_list(argument, values)) {
                pending = true;
            } else if (!param_in_list(argument, switches)) {
                return false;
            }
            continue;
        }
        // Bare words get the strict rule even in a relaxed row, hence the fixed false.
        if (!positional_allowed || !plain_value_ok(argument, false))
            return false;
    }
    return !pending;
}

bool program_read_only(std::string_view first_word, std::string_view key, std::span<const std::string> arguments,
                       const PathInside& inside)
{
    // Applies to every program before its own rules, so even `git show HEAD:a.txt` is refused:
    // four letters before a colon look like a provider prefix.
    for (const std::string& a : arguments)
        if (has_provider_prefix(a) || has_dollar_or_backtick(a) || a.find("::") != std::string::npos)
            return false;
    // The size test must come first, since the pair check reads two arguments.
    if (key == "gh")
        return arguments.size() >= 2 && gh_read_only_pair(arguments[0], arguments[1]) && !any_denied("gh", arguments);
    if (key == "rg") {
        // `--pre` makes ripgrep run a command on the files it searches, so a search using it is
        // more than a read.
        static constexpr std::string_view PRE[] = {"--pre", "--pre-glob"};
        const bool pre = std::any_of(arguments.begin(), arguments.end(),
                                     [](const std::string& a) { return flag_in_list(a, PRE); });
        return !any_denied("rg", arguments) && !pre && args_paths_inside(arguments, inside);
    }
    // The first argument, the subcommand, is left out of the path test: for `git diff src/a.cpp`
    // only `src/a.cpp` is judged. The min keeps subspan valid when there are no arguments.
    if (key == "git")
        return !any_denied("git", arguments) && git_read_only(arguments) && args_paths_inside(arguments.subspan(std::min<size_t>(1, arguments.size())), inside);
    if (key == "cargo")
        return cargo_read_only(arguments, false) && args_paths_inside(arguments.subspan(std::min<size_t>(1, arguments.size())), inside);
    // In PowerShell a bare `where` is an alias of Where-Object. The key has lost its `.exe`, so
    // the word as typed is needed to make sure the program itself is meant.
    if (key == "where") {
        const size_t cut = first_word.find_last_of("/\\");
        const std::string_view file = cut == std::string_view::npos ? first_word : first_word.substr(cut + 1);
        return text::ascii_equal_nocase(file, "where.exe") && !arguments.empty() && where_args_ok(arguments);
    }
    if (key == "findstr")
        return findstr_ok(arguments, inside);
    const std::vector<std::string> lower = lower_all(arguments);
    if (key == "py")
        return lower.size() == 1 && one_of(lower[0], {"-v", "-0", "-0p", "--list", "--version", "--list-paths"});
    if (key == "npm")
        return npm_ok(lower);
    // Compared with its case kept, because `-V` prints the version while `-v` turns on verbose
    // output.
    if (key == "ssh")
        return arguments.size() == 1 && arguments[0] == "-V";
    if (key == "node" || key == "python" || key == "python3")
        return lower.size() == 1 && one_of(lower[0], {"-v", "--version"});
    // `rustc` may be a toolchain the project's rust-toolchain.toml names by path: never read-only.
    if (key == "rustup")
        return rustup_ok(lower);
    if (key == "dotnet")
        return lower.size() == 1 && one_of(lower[0], {"--info", "--version", "--list-sdks", "--list-runtimes"});
    return false;
}

bool file_cmdlet_read_only(std::string_view key, std::span<const std::string> arguments, const PathInside& inside,
                           const PathInside& inside_working)
{
    // The first row that holds the key decides, and its refusal is final; the cases below are for
    // keys outside the table.
    for (const FileCmdlet& row : FILE_CMDLETS)
        if (word_in(row.keys, key))
            return cmdlet_params_ok(arguments, row.params, inside);
    // Every argument must be a listed parameter, so a bare property or file name is refused. No
    // arguments at all pass, which fits use at the end of a pipeline.
    if (key == "measure-object" || key == "measure") {
        return std::all_of(arguments.begin(), arguments.end(), [](const std::string& a) {
            return param_in_list(a, "-line -word -character -ignorewhitespace -sum -average -maximum -minimum");
        });
    }
    // Only variables and provider-like words are refused. That includes plain text such as
    // `note:`, which has the shape of a provider prefix.
    if (key == "echo" || key == "write" || key == "write-output") {
        return std::none_of(arguments.begin(), arguments.end(), [](const std::string& a) {
            return has_provider_prefix(a) || a.find('$') != std::string::npos;
        });
    }
    if (key == "get-location" || key == "gl" || key == "pwd")
        return arguments.empty();
    // The target is judged by `inside_working`, not by the `inside` used for files. A bare `cd`
    // has no target and is refused.
    if (key == "set-location" || key == "sl" || key == "cd" || key == "chdir") {
        auto target = location_target_arg(arguments);
        return target && inside_working && inside_working(*target);
    }
    return false;
}

bool format_cmdlet_read_only(std::string_view key, std::span<const std::string> arguments)
{
    // Takes the first row holding the key and passes its lists and both flags on, so a cmdlet's
    // rules are changed in the table alone.
    for (const FormatCmdlet& row : FORMAT_CMDLETS)
        if (word_in(row.keys, key))
            return format_params_ok(arguments, row.switches, row.values, row.positional, row.relaxed);
    return false;
}

} // namespace quarnel::agent
