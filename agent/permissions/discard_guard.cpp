/*
 * Splits a shell line into simple commands, turns each git command that discards work into a
 * DiscardCheck, and asks git whether anything would be lost. uncommitted_work_guard drives this:
 * it follows `cd` through a list of possible directories, passes each command's words to
 * git_discard_check, and compares the repository found with the session's own before run_status
 * starts a process. The objection names the entries git reported, or only the directory when git
 * was not asked or ran out of time. Nothing is kept between calls; discard_guard_install registers
 * the guard in GATE_SERVICES, where the permission gate picks it up.
 */
#include "agent/permissions/discard_guard.h"

#include "agent/permissions/gate.h"
#include "agent/permissions/git_dirs.h"
#include "agent/permissions/shell/command_prefixes.h"
#include "agent/permissions/shell/command_split.h"
#include "agent/permissions/shell/powershell_split.h"
#include "platform/child_process.h"
#include "platform/child_spawn.h"
#include "platform/file.h"
#include "platform/path_search.h"
#include "platform/process_tree.h"
#include "state/walk/project_walker.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <thread>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// Entries named in an objection; those past this number are only counted.
constexpr size_t DISCARD_LIST_MAX = 10;
// Output beyond this is read and dropped, so git never blocks on a full pipe; the entry count then
// covers the kept part only.
constexpr size_t STATUS_OUTPUT_MAX = 4 * 1024 * 1024;
// Longest single wait for pipe data, which lets run_status look at its deadline again even while
// git prints nothing.
constexpr int STATUS_READ_SLICE_MS = 100;
constexpr auto REPOSITORY_VARIABLES = text::pack_texts([] {
    return std::array<std::string_view, 5>{"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE",
                                           "GIT_OBJECT_DIRECTORY"};
});

// The program must end up as word 0, because git_discard_check tests only that word for git; hence
// prefixes are stripped from a bash command first. PowerShell text that cannot be split gives an
// empty list, which counts as no git command.
std::vector<std::string> command_words(std::string_view simple, bool powershell)
{
    if (powershell)
        return ps_split_words(simple).value_or(std::vector<std::string>());
    return shell_tokenize_words(strip_command_prefixes(simple, true));
}

// `C:\Git\bin\GIT.EXE` is cut after the last separator to `GIT.EXE`, then to `GIT`, which matches
// without regard to case.
bool is_git_word(std::string_view word)
{
    const size_t cut = word.find_last_of("/\\");
    std::string_view name = cut == std::string_view::npos ? word : word.substr(cut + 1);
    if (name.size() > 4 && text::ascii_ends_with_nocase(name, ".exe"))
        name.remove_suffix(4);
    return text::ascii_equal_nocase(name, "git");
}

// True for `-fd`, false for `--force`. Callers then look for a letter anywhere in the cluster, so
// `-xdf` counts as carrying `f`.
bool starts_short_cluster(std::string_view word) { return word.starts_with('-') && !word.starts_with("--"); }

bool any_is(std::span<const std::string> args, std::initializer_list<std::string_view> words)
{
    return std::any_of(args.begin(), args.end(), [&](const std::string& arg) {
        return std::find(words.begin(), words.end(), std::string_view(arg)) != words.end();
    });
}

// Pathspecs after a restore or checkout subcommand; empty when they cover the whole work tree.
std::vector<std::string> collect_pathspecs(std::span<const std::string> args, bool restore_manner)
{
    // With restore a bare word is already a path. With checkout it may be a branch, so only words
    // after `--` are taken: `main -- a.txt` gives {a.txt}, while `.` gives an empty list and so
    // the whole work tree.
    std::vector<std::string> specs;
    bool after_separator = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (after_separator) {
            specs.push_back(word);
            continue;
        }
        if (word == "--") {
            after_separator = true;
            continue;
        }
        // The next word is the tree to restore from; skipping it keeps `-s HEAD~1` from being read
        // as a path named `HEAD~1`.
        if (restore_manner && (word == "-s" || word == "--source")) {
            ++i;
            continue;
        }
        // The paths stand in a file that is not opened here, so the check widens to the whole work
        // tree.
        if (word.size() >= 20 && word.starts_with("--pathspec-from-file"))
            return {};
        if (word.starts_with('-'))
            continue;
        if (restore_manner)
            specs.push_back(word);
    }
    // The status call gets these words as they stand, without a shell to expand `~`, `$` or a
    // backtick, so they could name other files than the command does. One such word, or one
    // starting with `:`, widens the check to the whole work tree for all of them.
    for (const std::string& spec : specs)
        if (spec.starts_with(':') || spec.starts_with('~') || spec.find('$') != std::string::npos ||
            spec.find('`') != std::string::npos)
            return {};
    return specs;
}

// Options and environment words that point git at another repository or work tree than the
// directory it runs in.
bool redirects_repository(std::string_view word)
{
    // Prefix tests, so the joined form `--git-dir=/x` is caught as well as the bare option.
    if (word.starts_with("--git-dir") || word.starts_with("--work-tree"))
        return true;
    return word.starts_with("core.worktree") || word.starts_with("core.bare");
}

// A configuration that makes `git status` start a program the command-line switches cannot turn
// off: filter drivers, and included files that may hold them. An unreadable configuration counts.
bool config_may_run_programs(const fs::path& common)
{
    for (const char* name : {"config", "config.worktree"}) {
        const fs::path file = common / name;
        const auto type = platform::entry_type(file);
        if (!type || !*type)
            continue;
        const std::optional<std::string> text = state::text_file_read_capped(file);
        if (!text)
            return true;
        // Git ignores case in section names, so `[Filter "x"]` must match too. The missing closing
        // bracket is deliberate in effect: `[include` also finds `[includeIf`.
        const std::string lower = text::ascii_lower(*text);
        if (lower.find("[filter") != std::string::npos || lower.find("[include") != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::string> status_environment()
{
    // Inherited GIT_ variables are dropped, since a GIT_DIR or an injected configuration would
    // steer the status elsewhere.
    std::vector<std::string> env;
    for (std::string& entry : platform::process_environment())
        if (!entry.starts_with("GIT_"))
            env.push_back(std::move(entry));
    // System and personal configuration are shut out, which is why config_may_run_programs needs
    // to look at the repository's own files only.
    env.push_back("GIT_CONFIG_NOSYSTEM=1");
    env.push_back("GIT_CONFIG_GLOBAL=/dev/null");
    env.push_back("GIT_TERMINAL_PROMPT=0");
    // Status would otherwise take the index lock to write back refreshed file times, and could
    // collide with another git command.
    env.push_back("GIT_OPTIONAL_LOCKS=0");
    return env;
}

std::string path_value()
{
    for (const std::string& entry : platform::process_environment())
        if (entry.starts_with("PATH="))
            return entry.substr(5);
    return {};
}

// Failed and TimedOut must stay apart: the guard objects after a timeout but goes on to the next
// directory after a failure.
enum class StatusEnd : uint8_t { Output, Failed, TimedOut };

// `out` counts only when `end` is Output. The default is Failed, so the early `return {}` in
// run_status reports a failure.
struct StatusRun {
    StatusEnd end = StatusEnd::Failed;
    std::string out;
};

// `git status --porcelain` for the check, within the time limit.
StatusRun run_status(const DiscardCheck& check, std::chrono::milliseconds limit)
{
    const std::optional<std::string> git = platform::find_program_on_path("git", path_value());
    if (!git)
        return {};
    platform::SpawnRequest request;
    request.program = *git;
    // The `-c` settings must precede `status` to act as git's own options, and they override the
    // repository's configuration. `--no-renames` keeps one path on a line instead of `old -> new`,
    // which counted_entries relies on.
    request.args = {"--no-optional-locks", "-C", check.git_dir.string(), "-c", "core.fsmonitor=false", "-c",
                    "core.hooksPath=/dev/null", "-c", "diff.external=", "status", "--porcelain", "--no-renames"};
    // Without the `--`, a path starting with a dash would be read as an option.
    if (!check.pathspecs.empty()) {
        request.args.push_back("--");
        request.args.insert(request.args.end(), check.pathspecs.begin(), check.pathspecs.end());
    }
    request.env = status_environment();
    auto child = platform::spawn_child_piped(request);
    if (!child)
        return {};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    StatusRun run;
    std::array<char, 65536> buffer{};
    bool out_open = true;
    bool err_open = true;
    // Both pipes are drained together: git would block if it filled an unread stderr while only
    // stdout was being read.
    while (out_open || err_open) {
        if (std::chrono::steady_clock::now() >= deadline) {
            platform::kill_child_tree_and_wait(*child);
            return {StatusEnd::TimedOut, {}};
        }
        if (out_open) {
            auto got = platform::read_pipe_within(child->stdout_pipe.get(), buffer, STATUS_READ_SLICE_MS);
            // An error or a read of zero bytes ends the stream; an empty inner value means no data
            // came within the slice, and the loop tries again.
            if (!got || (*got && **got == 0))
                out_open = false;
            else if (*got && run.out.size() < STATUS_OUTPUT_MAX)
                run.out.append(buffer.data(), std::min(**got, STATUS_OUTPUT_MAX - run.out.size()));
        }
        if (err_open) {
            // No wait here while stdout is still open, so one round waits for a single slice at
            // most. The text of stderr is thrown away.
            auto got = platform::read_pipe_within(child->stderr_pipe.get(), buffer, out_open ? 0 : STATUS_READ_SLICE_MS);
            if (!got || (*got && **got == 0))
                err_open = false;
        }
    }
    // Closed pipes do not prove that the process has ended, so its exit is polled, still under the
    // same deadline.
    while (true) {
        auto ended = platform::child_try_wait(child->pid);
        if (!ended) {
            platform::kill_child_tree_and_wait(*child);
            return {};
        }
        if (*ended) {
            // Once the exit status is collected the system may give the pid to another process, so
            // the child object must record it.
            child->reaped = true;
            run.end = (*ended)->code == 0 ? StatusEnd::Output : StatusEnd::Failed;
            return run;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            platform::kill_child_tree_and_wait(*child);
            return {StatusEnd::TimedOut, {}};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Command text and file names can hold control characters; text that passes the test is returned
// unchanged.
std::string safe_for_terminal(std::string text)
{
    if (text::text_is_terminal_safe(text))
        return text;
    std::string out;
    text::push_sanitized_text(text, out);
    return out;
}

std::string objection_without_status(std::string_view command, const fs::path& dir)
{
    // A path's native form need not be valid UTF-8, hence the lossy conversion.
    std::string shown_dir;
    text::utf8_append_lossy(shown_dir, dir.native());
    return safe_for_terminal("`" + std::string(command) + "` would throw away uncommitted work in " + shown_dir);
}

// Expects at least one entry. With 12 entries it says "12 files", names the first ten and ends
// with "and 2 more". Git may report a whole untracked directory as one entry, which then counts as
// one.
std::string objection_with_entries(std::string_view command, std::span<const std::string> entries)
{
    const size_t n = entries.size();
    std::string out = "`" + std::string(command) + "` would throw away uncommitted work in " + std::to_string(n) +
                      " file" + (n == 1 ? "" : "s") + ": ";
    for (size_t i = 0; i < std::min(n, DISCARD_LIST_MAX); ++i) {
        if (i > 0)
            out += ", ";
        out += entries[i];
    }
    if (n > DISCARD_LIST_MAX)
        out += " and " + std::to_string(n - DISCARD_LIST_MAX) + " more";
    out += " \u2014 commit it or put it aside (`git stash push -u`) first, or leave the discarding to the human";
    return safe_for_terminal(std::move(out));
}

std::vector<std::string> counted_entries(std::string_view output, bool untracked)
{
    std::string decoded;
    text::utf8_append_lossy(decoded, output);
    std::vector<std::string> entries;
    std::string_view rest = decoded;
    while (!rest.empty()) {
        const size_t feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Three characters of prefix leave no path in anything shorter than four.
        if (line.size() < 4)
            continue;
        if (line.starts_with("??") == untracked)
            entries.emplace_back(line.substr(3));
    }
    return entries;
}

} // namespace

// A dry run wins over force: `clean -fdn` only prints what would go, so git_discard_check asks for
// no check.
bool git_clean_is_dry_run(const std::vector<std::string>& words)
{
    return std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return word == "--dry-run" || (starts_short_cluster(word) && word.find('n') != std::string::npos);
    });
}

// One pass over the text, with quoted parts skipped as blocks. `cd a && git reset --hard` passes,
// as do commands joined by `;`; a pipe, `||`, a subshell or a background `&` does not, since the
// `cd` may then not run or not last.
bool command_is_certain_sequence(std::string_view command)
{
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == '"' || c == '\'') {
            const size_t close = command.find(c, i + 1);
            if (close == std::string_view::npos)
                return false;
            // A `$` inside double quotes is still expanded by the shell and may start a command
            // substitution.
            if (c == '"' && command.substr(i + 1, close - i - 1).find('$') != std::string_view::npos)
                return false;
            i = close;
            continue;
        }
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '&') {
            if (i + 1 < command.size() && command[i + 1] == '&') {
                ++i;
                continue;
            }
            // Here the `&` belongs to a redirection such as `2>&1` and starts nothing in the
            // background.
            if (i > 0 && (command[i - 1] == '<' || command[i - 1] == '>'))
                continue;
            return false;
        }
        if (c == '(' || c == ')' || c == '`' || c == '|')
            return false;
    }
    return true;
}

// Works in two stages: the loop passes over git's own options up to the subcommand, collecting the
// directory and any redirection, then the subcommand's arguments decide whether work is discarded.
std::optional<DiscardCheck> git_discard_check(const std::vector<std::string>& words, const fs::path& dir)
{
    if (words.empty() || !is_git_word(words[0]))
        return std::nullopt;
    DiscardCheck check;
    check.git_dir = dir;
    size_t at = 1;
    std::optional<std::string> subcommand;
    bool redirected = false;
    while (at < words.size()) {
        const std::string& word = words[at];
        if (word.empty()) {
            subcommand = word;
            ++at;
            break;
        }
        if (word == "-C") {
            if (at + 1 >= words.size())
                return std::nullopt;
            // Repeated `-C` options add up as they do in git: from `/w`, `-C a -C b` gives
            // `/w/a/b`, while an absolute value replaces what came before.
            const fs::path value(words[at + 1]);
            check.git_dir = value.is_absolute() ? value : check.git_dir / value;
            at += 2;
            continue;
        }
        // These take their value from the next word, so both are skipped; otherwise the value
        // would pass for the subcommand.
        if (word == "-c" || word == "--git-dir" || word == "--work-tree" || word == "--namespace") {
            if (at + 1 >= words.size())
                return std::nullopt;
            // `-c core.worktree=/x` redirects, `-c user.name=x` does not, and a namespace leaves
            // repository and work tree where they are.
            if (word != "--namespace" && (word != "-c" || redirects_repository(words[at + 1])))
                redirected = true;
            at += 2;
            continue;
        }
        if (word.starts_with('-')) {
            if (redirects_repository(word))
                redirected = true;
            ++at;
            continue;
        }
        subcommand = word;
        ++at;
        break;
    }
    // The subcommands tested below run from five letters (`reset`, `clean`) to eight (`checkout`).
    if (!subcommand || subcommand->size() < 5 || subcommand->size() > 8)
        return std::nullopt;
    const std::span<const std::string> args(words.begin() + std::ptrdiff_t(at), words.end());
    bool discards = false;
    if (*subcommand == "reset") {
        discards = any_is(args, {"--hard"});
    } else if (*subcommand == "switch") {
        discards = any_is(args, {"--force", "-f", "--discard-changes"});
    } else if (*subcommand == "clean") {
        const bool force = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
            return arg == "--force" || (starts_short_cluster(arg) && arg.find('f') != std::string::npos);
        });
        if (force && !git_clean_is_dry_run(std::vector<std::string>(args.begin(), args.end()))) {
            discards = true;
            check.untracked = true;
        }
    } else if (*subcommand == "restore") {
        // Restore writes the work tree by default. `--staged` alone touches just the index and
        // loses no file content, but together with `--worktree` it writes both.
        const bool index_only = any_is(args, {"-S", "--staged"}) && !any_is(args, {"-W", "--worktree"});
        if (!index_only) {
            discards = true;
            check.pathspecs = collect_pathspecs(args, true);
        }
    } else if (*subcommand == "checkout") {
        // A bare word may be a branch, so `checkout main` matches none of these marks and asks for
        // no check.
        const bool paths = any_is(args, {".", "--force", "--", "-f"}) ||
                           std::any_of(args.begin(), args.end(),
                                       [](const std::string& arg) { return arg.size() >= 2 && arg.starts_with(":/"); });
        if (paths) {
            discards = true;
            check.pathspecs = collect_pathspecs(args, false);
        }
    }
    if (!discards)
        return std::nullopt;
    if (redirected)
        check.git_dir.clear(); // pointed elsewhere: no status is asked there
    return check;
}

std::optional<std::string> uncommitted_work_guard(std::string_view command, const fs::path& working_dir,
                                                  bool powershell, std::chrono::milliseconds status_limit)
{
    const std::optional<std::vector<std::string>> pieces =
        powershell ? ps_split_statements(command) : shell_split_command_line(command);
    if (!pieces)
        return std::nullopt;
    const bool certain = command_is_certain_sequence(command);
    // The common directory is compared rather than the work tree, so linked work trees of one
    // repository count as the session's own. Without one, a discarding command meets an objection
    // unasked.
    const std::optional<fs::path> own_common = git_common_dir_resolved(working_dir);
    // The directories the next command may run in. The list is never empty, which the use of
    // back() below depends on.
    std::vector<fs::path> candidates = {working_dir};
    // A variable that moves git's repository, set anywhere in the line (an export or a prefix),
    // makes every status asked here describe the wrong repository.
    const bool environment_redirect = std::any_of(
        REPOSITORY_VARIABLES.begin(), REPOSITORY_VARIABLES.end(),
        [&](std::string_view name) { return command.find(name) != std::string_view::npos; });

    for (const std::string& simple : *pieces) {
        const std::vector<std::string> words = command_words(simple, powershell);
        if (words.size() == 2 && (text::ascii_equal_nocase(words[0], "cd") || text::ascii_equal_nocase(words[0], "sl") ||
                                  text::ascii_equal_nocase(words[0], "set-location"))) {
            const std::string& target = words[1];
            // Targets such as `-`, `~` or `$D` are known only to the shell; the candidates then
            // stay as they are.
            const bool followable = !target.starts_with('-') && !target.starts_with('~') &&
                                    target.find('$') == std::string::npos && target.find('`') == std::string::npos;
            if (followable) {
                std::string slashed = target;
                std::replace(slashed.begin(), slashed.end(), '\\', '/');
                const fs::path joined = fs::path(slashed).is_absolute() ? fs::path(slashed) : candidates.back() / slashed;
                std::error_code ec;
                // A `cd` to a directory that does not exist would fail in the shell too, so it
                // changes nothing.
                if (fs::is_directory(joined, ec)) {
                    // From `/w`, `cd a && git reset --hard` is checked in `/w/a` alone. With `||`
                    // the `cd` is not certain, so both `/w` and `/w/a` are checked, and the first
                    // objection wins.
                    if (certain)
                        candidates = {joined};
                    else if (std::none_of(candidates.begin(), candidates.end(), [&](const fs::path& known) {
                                 return known.lexically_normal() == joined.lexically_normal();
                             }))
                        candidates.push_back(joined);
                }
                continue;
            }
        }
        if (words.empty())
            continue;
        const std::string trimmed(text::trim_unicode_white_space(simple));
        for (const fs::path& dir : candidates) {
            std::optional<DiscardCheck> check = git_discard_check(command_words(simple, powershell), dir);
            if (!check)
                continue;
            if (environment_redirect || check->git_dir.empty())
                return objection_without_status(trimmed, dir);
            const std::optional<fs::path> common = git_common_dir_resolved(check->git_dir);
            // Git is run only in the session's own repository and only when its configuration
            // cannot start programs; otherwise the objection is made without asking. The tests for
            // a missing value must come before the comparison that reads them.
            if (!own_common || !common || *common != *own_common || config_may_run_programs(*common))
                return objection_without_status(trimmed, check->git_dir);
            const StatusRun status = run_status(*check, status_limit);
            if (status.end == StatusEnd::TimedOut)
                return objection_without_status(trimmed, check->git_dir);
            if (status.end != StatusEnd::Output)
                continue;
            const std::vector<std::string> entries = counted_entries(status.out, check->untracked);
            if (!entries.empty())
                return objection_with_entries(trimmed, entries);
        }
    }
    return std::nullopt;
}

void discard_guard_install()
{
    // The current services are read, one member is changed and the set is stored again, so
    // services installed earlier are kept.
    GateServices services = GATE_SERVICES.get();
    // The gate's call carries no time limit, so the default of DISCARD_STATUS_LIMIT applies
    // through this wrapper.
    services.discard_guard = [](std::string_view command, const fs::path& working_dir,
                                bool powershell) -> Result<std::optional<std::string>> {
        return uncommitted_work_guard(command, working_dir, powershell);
    };
    GATE_SERVICES.set(std::move(services));
}

} // namespace quarnel::agent
