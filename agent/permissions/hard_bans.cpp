/*
 * Tests calls against fixed refusals and returns the text of the first one that applies, or
 * nothing. hard_ban_reason is the entry for a judged call: it lets Yolo mode through, then sends a
 * path to the write or the read checks by the call's kind, and a bash command to
 * command_hard_ban_reason. The functions behind it do not look at the mode, so a caller that uses
 * them directly gets the bans in every mode. Within a check the order of the tests decides which
 * text is reported when several fit.
 */
#include "agent/permissions/hard_bans.h"

#include "agent/permissions/shell/command_analysis.h"

#include "agent/permissions/paths.h"
#include "agent/permissions/protected_text.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/unicode_lower.h"

#include <algorithm>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

bool any_component_is(const std::vector<std::string>& parts, std::string_view name)
{
    for (const std::string& part : parts)
        if (text::ascii_equal_nocase(part, name))
            return true;
    return false;
}

// The components the checks look at: below `.git/quarnel-swarm/<member>/` when the path lies in a
// swarm member's worktree, as if that worktree were the root; all of them otherwise.
std::vector<std::string> components_looked_at(std::vector<std::string> parts)
{
    if (parts.size() <= 2)
        return parts;
    for (size_t i = 0; i + 2 < parts.size(); ++i) {
        // Only `.git` is matched without letter case. Another spelling of `quarnel-swarm` is not
        // taken for a swarm worktree, so the path keeps its `.git` component and stays banned.
        if (!text::ascii_equal_nocase(parts[i], ".git") || parts[i + 1] != "quarnel-swarm")
            continue;
        // `/r/.git/quarnel-swarm/m1/src/a.cpp` becomes `src`, `a.cpp`, so the outer `.git` no
        // longer counts. The member directory itself has nothing below it and is returned whole,
        // which leaves it banned as git internals.
        if (i + 3 < parts.size())
            return std::vector<std::string>(parts.begin() + long(i) + 3, parts.end());
        return parts;
    }
    return parts;
}

bool is_name_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A variable of WEAKENING_VARIABLES named other than as a read (`$NAME`, `${NAME`), or a quarnel
// variable's name cut short (`QUARNEL_PERM`, `QUARNEL_%s`): the rest is made when the command runs.
bool names_weakening_variable(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        if (!is_name_byte(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && is_name_byte(text[end]))
            ++end;
        // The longest run of name bytes is compared as a whole, so a listed name inside a longer
        // one is no match here.
        const std::string_view name = text.substr(at, end - at);
        const std::string_view before = text.substr(0, at);
        const bool read = before.ends_with('$') || before.ends_with("${");
        // Moving past the run before the tests lets the `continue` below make progress.
        at = end;
        if (read)
            continue;
        if (is_weakening_variable(name))
            return true;
        // The fixed start keeps a short word such as `Q` from passing as a cut-off name.
        // `QUARNEL_%s` gives the run `QUARNEL_`, which is then tried as the beginning of each
        // listed variable.
        if (name.starts_with("QUARNEL"))
            for (std::string_view variable : WEAKENING_VARIABLES)
                if (variable.starts_with(name))
                    return true;
    }
    return false;
}

} // namespace

bool path_has_component_pair(const std::vector<std::string>& parts, std::string_view first, std::string_view second)
{
    // Written as `i + 1 < size` because the size is unsigned: `size - 1` would wrap round on an
    // empty list.
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        if (text::ascii_equal_nocase(parts[i], first) && text::ascii_equal_nocase(parts[i + 1], second))
            return true;
    return false;
}

std::optional<std::string_view> protected_write_reason(const fs::path& path, const std::optional<fs::path>& config_dir)
{
    // The directory itself is covered as well as what lies below it, since an equal path strips to
    // an empty rest, which is still a value.
    if (config_dir && path_strip_prefix(path_clean_lexically(path), path_clean_lexically(*config_dir)))
        return BAN_CONFIG_DIR;
    const std::vector<std::string> parts = components_looked_at(path_component_texts(path));
    const size_t n = parts.size();
    if (n >= 2 && text::ascii_equal_nocase(parts[n - 2], ".quarnel") &&
        text::ascii_equal_nocase(parts[n - 1], "permissions.toml"))
        return BAN_PROJECT_PERMISSIONS;
    // Hooks come before the general `.git` test, which would also match them and report the less
    // exact reason.
    if (path_has_component_pair(parts, ".git", "hooks"))
        return BAN_GIT_HOOKS;
    // Whole components are compared, so `.gitignore` stays writable while `.git` is caught at any
    // depth, also as a plain file.
    if (any_component_is(parts, ".git") || any_component_is(parts, ".gitmodules"))
        return BAN_GIT_INTERNALS;
    if (path_has_component_pair(parts, ".quarnel", "workflows"))
        return BAN_WORKFLOWS;
    if (path_has_component_pair(parts, ".quarnel", "agents"))
        return BAN_SUBAGENT_TYPES;
    if (path_has_component_pair(parts, ".quarnel", "skills"))
        return BAN_SKILLS;
    return std::nullopt;
}

bool path_is_startup_file(const fs::path& path, const std::optional<fs::path>& home)
{
    static constexpr auto DOT_FILES = text::pack_texts([] {
        return std::to_array<std::string_view>({".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".profile",
                                                ".zshrc", ".zshenv", ".zprofile", ".zlogin", ".zlogout", ".kshrc",
                                                ".mkshrc", ".gitconfig"});
    });
    const fs::path clean = path_clean_lexically(path);
    const std::vector<std::string> parts = path_component_texts(clean);
    if (parts.empty())
        return false;
    const std::string& name = parts.back();
    const bool dot_file = std::find(std::begin(DOT_FILES), std::end(DOT_FILES), name) != std::end(DOT_FILES);
    // In the home directory (anywhere when it is not known or the directory is not).
    if (dot_file && (!home || path_lossy_text(clean).find('*') != std::string::npos ||
                     path_clean_lexically(clean.parent_path()) == path_clean_lexically(*home)))
        return true;
    if (home)
        if (const auto rest = path_strip_prefix(clean, path_clean_lexically(*home))) {
            // The whole rest below the home directory must match: with home `/home/u`,
            // `/home/u/.config/git/config` leaves `.config/git/config`.
            const std::string below = path_lossy_text(*rest);
            if (below == ".config/git/config" || below == ".config/git/attributes" || below == ".config/fish/config.fish")
                return true;
        }
    const size_t n = parts.size();
    // `etc` is looked for by its place before the name, not at the root, so
    // `/usr/local/etc/profile` counts too.
    if (n >= 2 && parts[n - 2] == "etc" && (name == "profile" || name == "bash.bashrc" || name == "gitconfig" || name == "zshenv"))
        return true;
    return n >= 3 && parts[n - 3] == "etc" && (parts[n - 2] == "profile.d" || parts[n - 2] == "zsh");
}

std::optional<std::string_view> key_read_reason(const fs::path& path, const std::optional<fs::path>& config_dir)
{
    if (!config_dir)
        return std::nullopt;
    // In the next test the key file is the path and the call's path is the base. With the
    // configuration in `/home/u/.cfg`, a grep on `/home/u` is refused because `auth.json` lies
    // below it.
    const fs::path config = path_clean_lexically(*config_dir);
    // The path is a key file or one of the directories above it.
    if (path_strip_prefix_nocase(config / "auth.json", path) || path_strip_prefix_nocase(config / "minisign.key", path))
        return BAN_KEYS;
    auto rest = path_strip_prefix_nocase(path, config);
    if (!rest)
        return std::nullopt;
    // Each component is tested, not just the last, so a file in a directory named `tokens` is
    // refused whatever its own name. `credentials` must be the whole component, while `secret` and
    // `token` may stand anywhere in it.
    for (const std::string& part : path_component_texts(*rest)) {
        const std::string lower = text::unicode_lowercase(part);
        if (lower.ends_with(".key") || lower.find("secret") != std::string::npos ||
            lower.find("token") != std::string::npos || lower == "credentials")
            return BAN_KEYS;
    }
    return std::nullopt;
}

bool command_weakens_permissions(std::string_view command)
{
    std::string text;
    // Quotes and backslashes go first because a shell joins the pieces around them:
    // `QUARNEL_"PERM"ISSION` is searched as `QUARNEL_PERMISSION`.
    for (char c : command)
        if (c != '\\' && c != '\'' && c != '"')
            text += c;
    constexpr std::string_view VARIABLE = "QUARNEL_PERMISSION";
    // This is a substring search, so longer names that contain the variable count too. `echo
    // $QUARNEL_PERMISSION` passes the loop as a read; `QUARNEL_PERMISSION=x` does not.
    for (size_t at = text.find(VARIABLE); at != std::string::npos; at = text.find(VARIABLE, at + 1)) {
        const std::string_view before = std::string_view(text).substr(0, at);
        if (at == 0 || (!before.ends_with('$') && !before.ends_with("${")))
            return true;
    }
    if (names_weakening_variable(text))
        return true;
    // Set by `--permission` and settled by the next word that is not empty.
    bool expect_mode = false;
    for (std::string_view word : command_word_splitter(text)) {
        if (word.empty())
            continue;
        // A server's questions would be answered by whoever holds its pipe: the agent itself.
        if (word == "--rpc")
            return true;
        if (expect_mode) {
            if (word != "ask")
                return true;
            expect_mode = false;
            continue;
        }
        if (word == "--yolo")
            return true;
        if (word == "--permission")
            expect_mode = true;
    }
    // Still true when `--permission` was the last word: no "ask" was seen after it, so the command
    // counts as weakened.
    return expect_mode;
}

std::optional<std::string_view> hard_ban_reason(const PermitSession& session, std::string_view kind,
                                                const CallTarget& target)
{
    if (session.shared->mode->effective() == state::PermissionMode::Yolo)
        return std::nullopt;
    if (const auto* path = std::get_if<TargetPath>(&target)) {
        if (kind == "edit" || kind == "write" || kind == "image_generate") {
            if (auto reason = protected_write_reason(path->path, session.config_dir))
                return reason;
            if (path_is_startup_file(path->path, session.home_dir))
                return BAN_STARTUP_FILES;
            return std::nullopt;
        }
        // Kinds named in neither list meet no hard ban on a path.
        if (kind == "git" || kind == "read" || kind == "grep" || kind == "outline" || kind == "json_query")
            return key_read_reason(path->path, session.config_dir);
        return std::nullopt;
    }
    if (const auto* command = std::get_if<TargetCommand>(&target); command && kind == "bash")
        return command_hard_ban_reason(session, command->text, session.working_dir);
    return std::nullopt;
}

std::optional<std::string_view> command_hard_ban_reason(const PermitSession& session, std::string_view command,
                                                        const fs::path& working_dir)
{
    if (command_weakens_permissions(command))
        return BAN_WEAKENED_RUN;
    const CommandAnalysis analysis = analyse_command_for_rules(command, working_dir, session.home_dir);
    if (analysis.weakens_permissions)
        return BAN_WEAKENED_RUN;
    // A redirection or a copy into a shell's or git's start-up file.
    for (const std::string& written : analysis.written) {
        fs::path path{written};
        // `substr(2)` drops `~/` so that the right side is relative; an absolute one would replace
        // the home directory in the join. Without a known home, `~/.bashrc` is joined to the
        // working directory and still matches, as path_is_startup_file then goes by the name
        // alone.
        if (written.starts_with("~/") && session.home_dir)
            path = *session.home_dir / written.substr(2);
        else if (path.is_relative())
            path = working_dir / path;
        if (path_is_startup_file(path, session.home_dir))
            return BAN_STARTUP_FILES;
    }
    return std::nullopt;
}

CopyMemberGuard::CopyMemberGuard(fs::path member_prefix, fs::path member_root, std::optional<fs::path> config_dir)
    : m_member_prefix(std::move(member_prefix)), m_member_root(std::move(member_root)),
      m_config_dir(std::move(config_dir))
{
}

std::optional<std::string> CopyMemberGuard::operator()(const fs::path& destination) const
{
    fs::path place = destination;
    // A member is judged by where it will end up: with prefix `/tmp/x` and root `/repo`,
    // `/tmp/x/.git/config` is tested as `/repo/.git/config`. A destination outside the prefix is
    // tested as it stands.
    if (auto rest = path_strip_prefix(destination, m_member_prefix))
        place = m_member_root / *rest;
    // Cleaning comes first so that `a/../.git/hooks/x` is judged as `.git/hooks/x`.
    if (auto reason = protected_write_reason(path_clean_lexically(place), m_config_dir))
        return std::string(*reason);
    return std::nullopt;
}

} // namespace quarnel::agent
