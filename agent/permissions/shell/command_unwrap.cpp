/*
 * Works out which programs a simple command would start, peeling off one layer of wrapping at a
 * time and recording what it finds in m_result. unwrap is the hub: it drops leading assignments,
 * emits the words as a form, picks a handler by the program's base name, and usually gets the
 * inner command back with a scope one level deeper. Handlers pass shell text to text() or
 * joined_text(), and call unknown() with a reason when a decisive word is fixed only at run time.
 * The git handlers share the m_git_ members: git() collects settings and a directory,
 * read_git_configuration uses them to learn aliases, and git_subcommand then looks its alias up.
 */
#include "agent/permissions/shell/command_analyser.h"
#include "agent/permissions/git_programs.h"
#include "platform/path_search.h"
#include "platform/child_process.h"
#include "platform/captured_run_in.h"

#include "agent/permissions/shell/command_split.h"

#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

#include <cctype>
#include <fstream>
#include <system_error>

namespace quarnel::agent::analysis_detail {

namespace {

// A row holds a program that runs the command after its own options, then the options whose value
// is a separate word, then how many plain words stand before that command. For `timeout -s KILL 5
// make` the row skips `-s KILL` as an option with its value and `5` as the one positional word,
// which leaves `make`. An option that takes a value but is missing from its row would make the
// value look like the program.
const std::vector<RunWrapper>& run_wrappers()
{
    // Built on the first call and kept for the life of the process, so the pointers
    // find_run_wrapper hands out stay valid.
    static const std::vector<RunWrapper> table = {
        {"sudo", {"-u", "--user", "-g", "--group", "-C", "--close-from", "-h", "--host", "-p", "--prompt", "-D", "-R", "-r", "-t", "-U", "-T"}},
        {"doas", {"-u", "-C"}},
        {"exec", {"-a"}},
        {"builtin", {}},
        {"nohup", {}},
        {"setsid", {}},
        {"nice", {"-n", "--adjustment"}},
        {"ionice", {"-c", "--class", "-n", "--classdata", "-t"}},
        {"stdbuf", {"-i", "--input", "-o", "--output", "-e", "--error"}},
        {"time", {"-f", "--format", "-o", "--output"}},
        {"timeout", {"-s", "--signal", "-k", "--kill-after"}, 1},
        {"chroot", {"--userspec", "--groups"}, 1},
        {"unshare", {"-S", "-G", "-R", "-w", "--setuid", "--setgid", "--root", "--wd", "--map-user", "--map-group"}},
        {"nsenter", {"-t", "--target", "-S", "--setuid", "-G", "--setgid", "-N", "--net-socket"}},
        {"prlimit", {}},
        {"strace", {"-o", "-e", "-p", "-s", "-u", "-a", "-b", "-E", "-I", "-O", "-S", "-X", "-P"}},
        {"ltrace", {"-o", "-e", "-p", "-s", "-u", "-a", "-n", "-l", "-L", "-x", "-w", "-F", "-D", "-A"}},
        {"fakeroot", {"-l", "--lib", "-s", "-i", "-b", "--faked"}},
        {"pkexec", {"--user"}},
        {"catchsegv", {}},
        {"unbuffer", {}},
        {"torsocks", {"-u", "-p", "-a", "-P"}},
        {"proxychains", {"-f"}},
        {"proxychains4", {"-f"}},
        {"firejail", {}},
        {"systemd-run", {"-p", "--property", "-u", "--unit", "-E", "--setenv", "--uid", "--gid", "-M", "--machine",
                         "--description", "--slice", "-H", "--host", "--working-directory", "--nice"}},
        {"dbus-run-session", {}},
        {"xvfb-run", {"-n", "--server-num", "-s", "--server-args", "-f", "--auth-file", "-e", "--error-file", "-p", "-w"}},
        {"busybox", {}},
        {"flatpak-spawn", {}},
        {"doas", {"-u", "-C"}},
        {"run-one", {}},
        {"chronic", {}},
        {"ifne", {}},
        {"ssh-agent", {"-a", "-E", "-t", "-P"}},
        {"valgrind", {}},
        {"dbus-launch", {}},
        {"faketime", {"-f", "-m"}, 1},
        {"numactl", {"-C", "-N", "-m", "-i", "-p", "--physcpubind", "--cpunodebind", "--membind", "--interleave", "--preferred"}},
        {"setpriv", {"--reuid", "--regid", "--ruid", "--euid", "--rgid", "--egid", "--groups", "--inh-caps", "--ambient-caps",
                     "--bounding-set", "--securebits", "--pdeathsig", "--selinux-label", "--apparmor-profile", "--landlock-access",
                     "--landlock-rule", "--seccomp-filter"}},
        {"capsh", {}},
        {"env-update", {}},
        {"eatmydata", {}},
        {"nocache", {}},
        {"pv", {}},
        {"sem", {}},
        {"tsp", {}},
        {"cgexec", {"-g"}},
        {"schroot", {"-c", "--chroot", "-u", "--user", "-d", "--directory"}},
        {"bwrap", {"--bind", "--ro-bind", "--dev-bind", "--chdir", "--setenv", "--unsetenv", "--proc", "--dev", "--tmpfs",
                   "--dir", "--symlink", "--uid", "--gid", "--hostname", "--file", "--bind-data", "--ro-bind-data"}},
    };
    return table;
}

} // namespace

// Compares the whole name, so the caller passes a base name and not a path. The result points into
// the static table and is null when the program is not a wrapper; the caller does not own it.
const RunWrapper* find_run_wrapper(std::string_view name)
{
    for (const RunWrapper& w : run_wrappers())
        if (w.name == name)
            return &w;
    return nullptr;
}

// Takes the words between an action such as -exec and its terminator as a command of their own and
// hands them to unwrap. `find . -exec rm {} ;` yields the words `rm` and `{}`, with both bytes of
// `{}` marked wild. A find with several actions has them handled in turn.
void RuleAnalyser::find_exec(std::span<const ExpandedWord> rest, const Scope& scope)
{
    for (size_t k = 0; k < rest.size(); ++k) {
        const std::string& t = rest[k].text;
        if (rest[k].has_wild() || !(t == "-exec" || t == "-execdir" || t == "-ok" || t == "-okdir"))
            continue;
        Words inner;
        size_t j = k + 1;
        // The terminator must be a literal `;` or `+`. Without one the loop runs to the last word,
        // so an action that is not closed still has its command judged.
        for (; j < rest.size() && !(!rest[j].has_wild() && (rest[j].text == ";" || rest[j].text == "+")); ++j) {
            ExpandedWord w = rest[j];
            if (!w.has_wild() && w.text.find("{}") != std::string::npos) {
                // wild holds one flag per byte of text, so it is sized before any flag is set. The
                // word `a{}b` ends with the flags false, true, true, false, and the search goes on
                // two bytes later to catch a second `{}`.
                w.wild.assign(w.text.size(), false);
                for (size_t at = w.text.find("{}"); at != std::string::npos; at = w.text.find("{}", at + 2))
                    w.wild[at] = w.wild[at + 1] = true;
                w.why = "find puts in the names it finds only when the command runs";
            }
            inner.push_back(std::move(w));
        }
        // The redirections of the outer command belong to find itself, so the inner scope starts
        // with none.
        if (!inner.empty())
            unwrap(inner, Scope{scope.lex, scope.command, {}, scope.depth + 1});
        // Leaves k on the terminator; the loop's own step then moves past it to look for the next
        // action.
        k = j;
    }
}

namespace {

// Configuration keys whose value git runs as a shell command.
bool git_key_runs_shell(std::string_view key)
{
    // Compared with the end of the key because the middle part is a name the user picks, as in
    // `filter.lfs.clean` or `diff.word.textconv`. The endings are in lower case, so callers must
    // lower the key first.
    static constexpr auto ENDINGS = text::pack_texts([] {
        return std::to_array<std::string_view>({".pager", ".editor", ".sshcommand", ".textconv", ".command", ".driver",
                                                ".clean", ".smudge", ".process", ".program", ".helper", ".fsmonitor",
                                                ".external", ".difffilter", ".askpass", ".receivepack", ".uploadpack"});
    });
    // Here the last part is a git subcommand, as in `pager.log`, so no fixed ending could match
    // it.
    if (key.starts_with("pager."))
        return true;
    return std::any_of(std::begin(ENDINGS), std::end(ENDINGS), [key](std::string_view end) { return key.ends_with(end); });
}

} // namespace

// Reads git's global options up to the subcommand, then goes on with the options removed. `git -C
// /srv -c core.pager=less log` leaves /srv as the directory, one setting, the text `less` read as
// shell text, and the form `git log`.
void RuleAnalyser::git(std::span<const ExpandedWord> rest, const Scope& scope)
{
    static constexpr auto WITH_VALUE = text::pack_texts([] {
        return std::to_array<std::string_view>(
            {"-C", "-c", "--git-dir", "--work-tree", "--namespace", "--super-prefix", "--config-env", "--exec-path"});
    });
    size_t k = 0;
    bool stripped = false;
    // The settings and the directory belong to a single git run, so they start afresh here. The
    // aliases are not cleared: one defined by an earlier git command on the line still counts for
    // this one.
    m_git_settings.clear();
    m_git_run_dir.reset();
    while (k < rest.size() && starts_dash(rest[k])) {
        const std::string& t = rest[k].text;
        stripped = true;
        // The settings and directories the listing of git's configuration is read with.
        if (t == "-c" && k + 1 < rest.size() && !rest[k + 1].has_wild())
            m_git_settings.push_back(rest[k + 1].text);
        if (t == "-C" && k + 1 < rest.size()) {
            if (rest[k + 1].has_wild()) {
                unknown("git runs in a directory known only when the command runs");
            } else {
                const fs::path next{rest[k + 1].text};
                // A relative -C builds on the one before it: `-C /a -C b` gives /a/b, while `-C /a
                // -C /b` gives /b. A first relative path stays relative and is placed under the
                // current directory later, in read_git_configuration.
                m_git_run_dir = m_git_run_dir && next.is_relative() ? *m_git_run_dir / next : next;
            }
        }
        if ((t == "--git-dir" && k + 1 < rest.size()) || t.starts_with("--git-dir=")) {
            // The prefix `--git-dir=` is ten characters long, so substr(10) is the value. The test
            // above makes sure that a next word exists when the value is separate.
            const ExpandedWord& value = t == "--git-dir" ? rest[k + 1] : ExpandedWord{t.substr(10), {}, {}};
            if (value.has_wild())
                unknown("git reads a configuration named only when the command runs");
            else
                m_git_env["GIT_DIR"] = value.text;
        }
        // --exec-path takes its value only after an '=', so when it stands bare the next word is
        // not skipped. The other options in the table take the next word as their value.
        const bool separate = std::find(std::begin(WITH_VALUE), std::end(WITH_VALUE), t) != std::end(WITH_VALUE) && t != "--exec-path";
        // A setting given on the command line that git runs through a shell: an alias starting
        // with '!', a pager, an editor, an ssh command, a filter or driver.
        if (t == "-c" && k + 1 < rest.size()) {
            const std::string& value = rest[k + 1].text;
            const size_t eq = value.find('=');
            std::string key = value.substr(0, eq);
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            // This view points into the word held by rest, which outlives the call below. A
            // setting without '=' carries no text to run and is not noted.
            std::string_view run = eq == std::string::npos ? std::string_view() : std::string_view(value).substr(eq + 1);
            if (rest[k + 1].has_wild())
                unknown(WHY_SHELL_TEXT);
            else if (eq != std::string::npos)
                note_git_config(value.substr(0, eq), run, scope);
        }
        if (t.starts_with("--exec-path="))
            unknown(WHY_PROGRAM); // git runs its subcommand from a directory the line chooses
        // When the value of the last option is missing, k ends one past the size; the test after
        // the loop therefore uses >= and not equality.
        k += separate ? 2 : 1;
    }
    if (k >= rest.size())
        return;
    // Puts the subcommand directly after `git`, so `git -C /srv status` is also judged as `git
    // status`. With no option removed this equals the words unwrap has already emitted, and it is
    // not emitted again.
    Words form{ExpandedWord{"git", {}, {}}};
    form.insert(form.end(), rest.begin() + long(k), rest.end());
    if (stripped)
        emit(form, scope);
    git_subcommand(std::span<const ExpandedWord>(form).subspan(1), scope);
}

// Used for `-c` settings as well as for `git config` writes. `alias.co` with the value `checkout`
// is stored under `co`; `alias.x` with the value `!make` has `make` read at once as shell text.
void RuleAnalyser::note_git_config(std::string_view key_text, std::string_view value, const Scope& scope)
{
    // A setting that git runs through a shell: an alias starting with '!', a pager, an editor, an
    // ssh command, a filter or driver. Any other alias names the subcommand it stands for.
    std::string key(key_text);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (key.starts_with("alias.")) {
        // The text of such an alias is judged where it is defined, whether or not the line goes on
        // to use it, and it is not stored.
        if (value.starts_with('!'))
            return text(value.substr(1), scope.depth + 1);
        // The limit bounds the map however many aliases are defined. Assigning through the index
        // lets a later definition replace an earlier one, and substr(6) drops the `alias.` prefix.
        if (m_git_aliases.size() < 256)
            m_git_aliases[key.substr(6)] = std::string(value);
        return;
    }
    if (git_key_runs_shell(key) && !value.empty())
        text(value, scope.depth + 1);
}

namespace {

// The hooks git itself starts; a line that makes one may have git run it.
constexpr auto GIT_HOOK_NAMES = text::pack_texts([] {
    return std::to_array<std::string_view>(
        {"applypatch-msg", "pre-applypatch", "post-applypatch", "pre-commit", "pre-merge-commit", "prepare-commit-msg",
         "commit-msg", "post-commit", "pre-rebase", "post-checkout", "post-merge", "pre-push", "pre-receive", "update",
         "proc-receive", "post-receive", "post-update", "reference-transaction", "push-to-checkout", "pre-auto-gc",
         "post-rewrite", "sendemail-validate", "fsmonitor-watchman", "p4-changelist", "p4-prepare-changelist",
         "p4-post-changelist", "p4-pre-submit", "post-index-change"});
});
// 1,048,576 bytes. A listing that reaches this size counts as unread, since its end may have been
// cut off.
constexpr size_t GIT_LISTING_MAX_BYTES = 1 << 20;
constexpr uint32_t GIT_LISTING_TIMEOUT_MS = 10'000;
// Bounds how many possible current directories are asked. A directory can cost two runs of git,
// one for the settings and one for the hooks, each with its own time limit.
constexpr size_t GIT_LISTING_DIRS_MAX = 4;

} // namespace

// Asks git itself for its settings in the directories the command may run in, then reads what
// those settings and the hooks would start. It must run before an alias is looked up, because it
// fills m_git_aliases. The checks at the top come first: if the line may change the files git
// reads, a listing taken now says nothing about the later run.
void RuleAnalyser::read_git_configuration(const Scope& scope)
{
    // The values are mostly paths, so their last component is compared with the names the line may
    // make. The two excluded variables hold a count and a switch, not a path.
    for (const auto& [name, value] : m_git_env)
        if (name != "GIT_CONFIG_COUNT" && name != "GIT_CONFIG_NOSYSTEM" && m_made.contains(base_name_of(value)))
            return unknown("git reads a configuration file that the command itself may make or change");
    // These are the usual file names of the person's and the repository's configuration, which git
    // reads without any variable naming them.
    if (m_made.contains(".gitconfig") || m_made.contains("config"))
        return unknown("git reads a configuration file that the command itself may make or change");
    for (std::string_view hook : GIT_HOOK_NAMES)
        if (m_made.contains(std::string(hook)))
            return unknown("git runs a hook that the command itself may make or change");
    if (m_place.home_assigned)
        return unknown("git reads the person's configuration from a home directory known only when the command runs");
    const std::optional<std::string> git = git_program_path();
    if (!git)
        return; // no git to run anything
    std::vector<fs::path> dirs;
    // A relative directory is taken from the first known current directory, so m_place.dirs must
    // not be empty here. With -C given, the other possible current directories are not asked.
    if (m_git_run_dir)
        dirs.push_back(m_git_run_dir->is_absolute() ? *m_git_run_dir : m_place.dirs.front() / *m_git_run_dir);
    else
        for (const fs::path& dir : m_place.dirs)
            if (dirs.size() < GIT_LISTING_DIRS_MAX)
                dirs.push_back(dir);
    // The environment git sees: this process's, with what the line sets on top.
    std::vector<std::string> env;
    // An inherited variable that the line also sets is left out, so its name does not appear twice
    // with two values. When the line sets GIT_CONFIG_COUNT, the inherited GIT_CONFIG_ variables go
    // too; otherwise old numbered keys could pair with the new count.
    for (const std::string& entry : platform::process_environment()) {
        const std::string name = entry.substr(0, entry.find('='));
        if (!m_git_env.contains(name) && !(m_git_env.contains("GIT_CONFIG_COUNT") && name.starts_with("GIT_CONFIG_")) &&
            !(name == "HOME" && m_place.home))
            env.push_back(entry);
    }
    // The person's own settings are those of the home the commands run with.
    if (m_place.home)
        env.push_back("HOME=" + m_place.home->string());
    for (const auto& [name, value] : m_git_env)
        env.push_back(name + "=" + value);
    // Git takes settings from numbered pairs of variables. The index is kept as text, so index 0
    // becomes GIT_CONFIG_KEY_0 here and GIT_CONFIG_VALUE_0 in the next loop.
    for (const auto& [index, key] : m_git_env_keys)
        env.push_back("GIT_CONFIG_KEY_" + index + "=" + key);
    for (const auto& [index, value] : m_git_env_values)
        env.push_back("GIT_CONFIG_VALUE_" + index + "=" + value);
    for (const fs::path& dir : dirs) {
        // The key joins what the listing depends on: the directory, the -c settings and the GIT_
        // variables. With `git -C /a status; git -C /a log` the second command finds the key
        // already present and starts no further process; the aliases from the first listing are
        // still there.
        std::string key = dir.string();
        for (const std::string& setting : m_git_settings)
            key += '\n' + setting;
        for (const std::string& entry : env)
            if (entry.starts_with("GIT_"))
                key += '\n' + entry;
        if (!m_git_listed.insert(key).second)
            continue;
        std::error_code ec;
        // A directory that does not exist has no repository to read. The error_code form keeps a
        // failed lookup from throwing.
        if (!fs::is_directory(dir, ec))
            continue;
        platform::CapturedRequest request;
        request.program = *git;
        // --no-pager keeps the listing itself from starting a configured pager, and -C with the
        // settings makes git see what the judged command would see.
        request.args = {"--no-pager", "-C", dir.string()};
        for (const std::string& setting : m_git_settings)
            request.args.insert(request.args.end(), {"-c", setting});
        // --includes follows files named by include settings. With -z an entry ends in a NUL, so a
        // value that holds newlines stays in one piece.
        request.args.insert(request.args.end(), {"config", "--list", "--includes", "-z"});
        request.env = env;
        request.working_dir = dir.string();
        request.max_bytes = GIT_LISTING_MAX_BYTES;
        request.timeout_ms = GIT_LISTING_TIMEOUT_MS;
        auto listed = platform::run_child_captured_in(request);
        // A failed, timed out or possibly cut listing makes the result unknown for this directory,
        // but the remaining directories are still read.
        if (!listed || listed->timed_out || listed->run.exit.code != 0 || listed->run.out.size() >= GIT_LISTING_MAX_BYTES) {
            unknown("git's configuration could not be read");
            continue;
        }
        // Entries: "key" LF "value" NUL.
        std::string_view out = listed->run.out;
        while (!out.empty()) {
            const size_t end = out.find('\0');
            const std::string_view entry = out.substr(0, end);
            // When the last entry has no closing NUL, the rest becomes empty and the loop ends.
            // `alias.co`, a newline and `checkout` up to the NUL make one entry.
            out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
            const size_t newline = entry.find('\n');
            // Git keeps the case of the middle part of a key, and both the alias map and the
            // endings are in lower case. An entry without a newline is a key without a value and
            // gets an empty one.
            const std::string name = text::ascii_lower(entry.substr(0, newline));
            const std::string value(newline == std::string_view::npos ? std::string_view() : entry.substr(newline + 1));
            if (name.starts_with("alias.")) {
                // An alias already known is kept, so one given by the line's own -c wins over the
                // one in a configuration file.
                if (m_git_aliases.size() < 256 && !m_git_aliases.contains(name.substr(6)))
                    m_git_aliases[name.substr(6)] = value;
            } else if (git_key_runs_shell(name) && !text::trim_ascii_white_space(value).empty() &&
                       m_git_ran.insert(name + "=" + value).second) {
                // Read whatever the subcommand is, without asking whether it would use the
                // setting. m_git_ran holds the name with its value, so the same setting found from
                // a second directory is not read twice.
                text(value, scope.depth + 1);
            }
        }
        // The hooks git may start, from the directory it takes them from (core.hooksPath too).
        request.args = {"--no-pager", "-C", dir.string()};
        for (const std::string& setting : m_git_settings)
            request.args.insert(request.args.end(), {"-c", setting});
        // Git answers with a single path, which is why the size limit drops to 4096. The
        // environment, working directory and time limit are those of the first request.
        request.args.insert(request.args.end(), {"rev-parse", "--git-path", "hooks"});
        request.max_bytes = 4096;
        auto where = platform::run_child_captured_in(request);
        if (!where || where->timed_out || where->run.exit.code != 0)
            continue; // not inside a repository: no hooks
        fs::path hooks{std::string(text::trim_ascii_white_space(where->run.out))};
        // Git may answer relative to the directory it ran in: `.git/hooks` asked from /srv becomes
        // /srv/.git/hooks.
        if (hooks.is_relative())
            hooks = dir / hooks;
        for (std::string_view hook : GIT_HOOK_NAMES) {
            const fs::path file = hooks / hook;
            // Git ignores a hook that is not executable. The path is recorded before the hook is
            // read, so a hook that runs git again does not lead back to itself without end.
            if (!platform::is_executable_file(file.string()) || !m_git_ran.insert(file.string()).second)
                continue;
            const ExpandedWord program{file.string(), {}, {}};
            // The hook's own path becomes a form as well, apart from the commands its text holds.
            emit(std::span<const ExpandedWord>(&program, 1), scope);
            source_file(program, scope, true);
        }
    }
}

// rest starts at the subcommand. An alias is replaced by its words and the call repeats, so with
// `ci` set to `commit -v`, `git ci -a` is emitted and judged as `git commit -v -a`. After that
// come the subcommands that run a command or text of their own.
void RuleAnalyser::git_subcommand(std::span<const ExpandedWord> rest, const Scope& scope, int aliases)
{
    if (rest.empty() || rest[0].has_wild())
        return;
    const std::string& sub = rest[0].text;
    const std::span<const ExpandedWord> args = rest.subspan(1);
    const Scope inner{scope.lex, scope.command, {}, scope.depth + 1};
    // Repeated calls, as after an alias, find the listing key already recorded and start no new
    // process.
    read_git_configuration(scope);
    // The count of 8 ends a chain of aliases that leads back to itself, such as `a` standing for
    // `b` and `b` for `a`. Names are stored in lower case, so the subcommand is lowered for the
    // lookup.
    if (auto alias = m_git_aliases.find(text::ascii_lower(sub)); alias != m_git_aliases.end() && aliases < 8) {
        // An alias with '!' in the map comes from git's configuration, since note_git_config reads
        // such texts without storing them.
        if (alias->second.starts_with('!'))
            return text(alias->second.substr(1), scope.depth + 1);
        Words form{ExpandedWord{"git", {}, {}}};
        for (const std::string& word : shell_tokenize_words(alias->second))
            form.push_back(ExpandedWord{word, {}, {}});
        form.insert(form.end(), args.begin(), args.end());
        emit(form, scope);
        return git_subcommand(std::span<const ExpandedWord>(form).subspan(1), scope, aliases + 1);
    }
    const auto shell_value = [&](const ExpandedWord& w, std::string_view value) {
        if (w.has_wild())
            return unknown(WHY_SHELL_TEXT);
        text(value, scope.depth + 1);
    };
    // Options of subcommands whose value git runs through a shell.
    static constexpr auto SHELL_OPTIONS = text::pack_texts([] {
        return std::to_array<std::string_view>({"-x", "--exec", "--extcmd", "--upload-pack", "--receive-pack", "-u",
                                                "--open-files-in-pager", "-O", "--tree-filter", "--index-filter",
                                                "--env-filter", "--msg-filter", "--commit-filter", "--tag-name-filter",
                                                "--parent-filter", "--subdirectory-filter", "--tool"});
    });
    // The same letters mean other things elsewhere: in `git clean -x` nothing is run. The options
    // are therefore looked at just for these subcommands.
    const bool options_run = sub == "rebase" || sub == "difftool" || sub == "clone" || sub == "fetch" || sub == "pull" ||
                             sub == "push" || sub == "ls-remote" || sub == "archive" || sub == "grep" || sub == "filter-branch" ||
                             sub == "send-pack" || sub == "fetch-pack";
    if (options_run)
        for (size_t k = 0; k < args.size(); ++k) {
            const std::string& t = args[k].text;
            const size_t eq = t.find('=');
            // Cuts an attached value off: `--exec=make` has the name `--exec` and the value
            // `make`. Without '=' the name is the whole word.
            const std::string name = t.substr(0, eq);
            if (std::find(std::begin(SHELL_OPTIONS), std::end(SHELL_OPTIONS), name) == std::end(SHELL_OPTIONS))
                continue;
            // The short letters also differ among the subcommands in the list. In `git push -u
            // origin main` the -u sets the upstream, and without this test `origin` would be read
            // as shell text. --tool names a tool and is passed over.
            if ((name == "-u" && sub != "clone") || (name == "-O" && sub != "grep") || (name == "-x" && sub != "rebase" && sub != "difftool") ||
                (name == "--tool"))
                continue;
            // In `git rebase -x "make test" main` the value is the next word; `make test` is read
            // and k steps over it, so it is not looked at as an option.
            if (eq != std::string::npos)
                shell_value(args[k], t.substr(eq + 1));
            else if (name.size() > 2 && name[1] != '-')
                continue;
            else if (k + 1 < args.size())
                shell_value(args[k + 1], args[k + 1].text), ++k;
        }
    // `git bisect run make test` starts its words directly, so `make test` goes to unwrap and not
    // through a shell text.
    if (sub == "bisect" && args.size() >= 2 && args[0].text == "run")
        return unwrap(args.subspan(1), inner);
    if (sub == "submodule") {
        for (size_t k = 0; k < args.size(); ++k)
            if (args[k].text == "foreach")
                return joined_text(args.subspan(k + 1), scope);
    }
    if (sub == "config") {
        // Settings the line writes take effect for the git commands after it.
        Words values;
        for (size_t k = 0; k < args.size(); ++k) {
            const std::string& t = args[k].text;
            // These options take the next word, which must be skipped: in `git config -f cfg
            // core.editor vim` the word `cfg` would otherwise be taken for the key.
            if (t == "-f" || t == "--file" || t == "--blob" || t == "--type" || t == "--default" || t == "--comment") {
                ++k;
                continue;
            }
            if (!starts_dash(args[k]))
                values.push_back(args[k]);
        }
        // A key alone is a read and changes nothing. With two plain words the first is the key and
        // the second its value; either being wild hides what git would later run.
        if (values.size() >= 2) {
            if (values[0].has_wild() || values[1].has_wild())
                return unknown(WHY_SHELL_TEXT);
            note_git_config(values[0].text, values[1].text, scope);
        }
    }
}

namespace {

// The words env -S makes of its string: white space, quotes, the escapes \_ (a space, or between
// words a separator), \t, \n, \c (the end), ${NAME} (known only at run time) and # comments.
Words env_split_string(std::string_view s)
{
    // For `A=1 "b c" ${X}d` the result is three words: `A=1`, `b c` and `*d`, where the `*` is
    // wild and the `d` is not.
    Words out;
    ExpandedWord current;
    bool started = false;
    // The flags stay empty while the word is fully known. The first wild character pads them for
    // the text already held, and from then on each character adds a flag, so flags and bytes keep
    // the same count.
    const auto push_char = [&](char c, bool wild = false) {
        if (wild || current.has_wild()) {
            if (!current.has_wild())
                current.wild.assign(current.text.size(), false);
            current.wild.push_back(wild);
        }
        current.text += c;
        started = true;
    };
    // started tells an empty quoted word, which counts, from a run of blanks, which makes no word.
    // The current word is reset because it may have been moved from.
    const auto finish = [&] {
        if (started)
            out.push_back(std::move(current));
        current = ExpandedWord{};
        started = false;
    };
    char quote = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                push_char(c);
            continue;
        }
        // A backslash at the very end has nothing to escape and falls through as an ordinary
        // character.
        if (c == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            switch (n) {
            case '_':
                if (quote)
                    push_char(' ');
                else
                    finish();
                break;
            case 'c':
                finish();
                return out;
            case 't': push_char('\t'); break;
            case 'n': push_char('\n'); break;
            case 'r': push_char('\r'); break;
            case 'f': push_char('\f'); break;
            case 'v': push_char('\v'); break;
            default: push_char(n); break;
            }
            continue;
        }
        // This stands before the double quote branch because the expansion also happens inside
        // double quotes; the single quote branch above has already taken its own text. Without a
        // closing brace the rest of the string is swallowed.
        if (c == '$' && i + 1 < s.size() && s[i + 1] == '{') {
            const size_t close = s.find('}', i);
            push_char('*', true);
            current.why = std::string(WHY_EXPANSION);
            i = close == std::string_view::npos ? s.size() : close;
            continue;
        }
        if (quote == '"') {
            if (c == '"')
                quote = 0;
            else
                push_char(c);
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            // Set at the opening quote, so `""` becomes an empty word although no character is
            // pushed.
            started = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            finish();
            continue;
        }
        // A '#' opens a comment at the start of a word; in `a#b` it is part of the word.
        if (c == '#' && !started)
            break;
        push_char(c);
    }
    finish();
    return out;
}

} // namespace

namespace {

// A program started with an emptied environment that may be quarnel itself: quarnel by name, a
// name known only at run time, or a shell or interpreter that may start it with no HOME or
// configuration directory. Any other program (`env -i PATH=/usr/bin ls`) is ordinary work.
bool env_emptied_may_start_quarnel(const ExpandedWord& program)
{
    if (program.has_wild())
        return true;
    // Without a slash rfind gives npos, and adding one wraps to 0, so a bare name is kept whole;
    // `/usr/bin/bash` becomes `bash`.
    const std::string_view name = std::string_view(program.text).substr(program.text.rfind('/') + 1);
    static constexpr auto STARTERS = text::pack_texts([] {
        return std::to_array<std::string_view>({"quarnel", "cli", "bash", "sh", "dash", "zsh", "ksh", "fish", "env",
                                                "python", "python3", "perl", "node", "ruby", "xargs"});
    });
    for (std::string_view starter : STARTERS)
        if (name == starter)
            return true;
    return false;
}

} // namespace

// Walks over options and assignments until it meets the program, then passes it on with its
// arguments. `env -u HOME A=1 make all` skips two words, handles the assignment and unwraps `make
// all`.
void RuleAnalyser::env(std::span<const ExpandedWord> rest, const Scope& scope)
{
    // env's options may be clustered (-iv, -vS'...'); -S's words are read in its place; every word
    // holding '=' before the program is an assignment, whatever its name.
    Words args(rest.begin(), rest.end());
    // The program runs in env's place with env's streams, so the redirections go along with it.
    const Scope inner{scope.lex, scope.command, scope.redirects, scope.depth + 1};
    size_t k = 0, splits = 0;
    // Set by `-`, by the long option, or by an `i` that stands before the first letter taking a
    // value. `-iv` counts; in `-uid` the `id` is the value of -u and does not.
    bool emptied = false;
    while (k < args.size()) {
        // A copy, not a reference: args may be replaced further down while this word is still in
        // use.
        const ExpandedWord w = args[k];
        const std::string& t = w.text;
        if (t == "--") {
            ++k;
            break;
        }
        // A word known only at run time may split into assignments of any names, a quarnel one
        // among them.
        if (w.has_wild())
            m_result.weakens_permissions = true;
        if (t.find('=') != std::string::npos && !(t.starts_with('-') && !w.has_wild())) {
            if (assignment(w, true) || t.starts_with("BASH_"))
                assignment_runs(w, scope);
            ++k;
            continue;
        }
        if (w.has_wild())
            break;
        if (!starts_dash(w))
            break;
        // An emptied environment drops the configuration's directory with HOME: a weakened run when
        // what it starts may be quarnel (judged below, once the program is known).
        if (t == "-" || t == "--ignore-environment" ||
            (t.size() > 1 && t[1] != '-' && t.substr(1, t.find_first_of("uCaS") - 1).find('i') != std::string::npos))
            emptied = true;
        std::optional<std::string> split;
        bool wild_split = false;
        // The number of words this option uses up: one, or two when its value is the next word.
        size_t consumed = 1;
        if (t.starts_with("--")) {
            const size_t eq = t.find('=');
            const std::string name = t.substr(0, eq);
            if (name == "--split-string") {
                if (eq != std::string::npos)
                    split = t.substr(eq + 1);
                else if (k + 1 < args.size())
                    split = args[k + 1].text, wild_split = args[k + 1].has_wild(), consumed = 2;
            } else if (eq == std::string::npos && (name == "--unset" || name == "--chdir" || name == "--argv0")) {
                consumed = 2;
            }
        } else {
            // Reads a cluster letter by letter until one takes a value, as what follows that
            // letter is the value. `-vSls` splits the text `ls`, `-uHOME` uses one word, and `-iu
            // HOME` uses two.
            for (size_t j = 1; j < t.size(); ++j) {
                const char c = t[j];
                if (c == 'S') {
                    if (j + 1 < t.size())
                        split = t.substr(j + 1);
                    else if (k + 1 < args.size())
                        split = args[k + 1].text, wild_split = args[k + 1].has_wild(), consumed = 2;
                    break;
                }
                if (c == 'u' || c == 'C' || c == 'a') {
                    if (j + 1 == t.size())
                        consumed = 2;
                    break;
                }
            }
        }
        if (wild_split)
            return unknown(WHY_SHELL_TEXT);
        if (split) {
            // A split string may hold another -S, so the number of splits is bounded; the
            // seventeenth gives up.
            if (++splits > 16)
                return unknown(WHY_DEEP);
            // The new words take the place of the option, and k stays where it is so that they are
            // read as env's own arguments. `env -S "A=1 ls" -l` becomes `A=1 ls -l`. The min keeps
            // the copy in range when the option is last.
            Words spliced(args.begin(), args.begin() + long(k));
            for (ExpandedWord& word : env_split_string(*split))
                spliced.push_back(std::move(word));
            spliced.insert(spliced.end(), args.begin() + long(std::min(k + consumed, args.size())), args.end());
            args = std::move(spliced);
            continue;
        }
        k += consumed;
    }
    if (emptied && k < args.size() && env_emptied_may_start_quarnel(args[k]))
        m_result.weakens_permissions = true;
    if (k < args.size())
        unwrap(std::span<const ExpandedWord>(args).subspan(k), inner);
}

// Judges the command these words start, with the program as first word after any assignments.
// `sudo -u bob /usr/bin/timeout 5 make` is emitted as it stands, then without `sudo -u bob`, then
// as `timeout 5 make`, then as `make`. The branches below go by base, which may change on the way,
// so they have to follow the steps that settle it.
void RuleAnalyser::unwrap(std::span<const ExpandedWord> words, const Scope& scope)
{
    // Each layer adds one to the depth, so a long chain such as `env env env` ends here with a
    // reason before it can use up the stack.
    if (scope.depth > ANALYSIS_DEPTH_MAX * 4)
        return unknown(WHY_DEEP);
    size_t i = 0;
    // Just the leading run counts: in `A=1 make B=2` the second assignment is an argument of make.
    while (i < words.size() && (assignment(words[i], false) || words[i].text.starts_with("BASH_ALIASES[") ||
                                words[i].text.starts_with("BASH_CMDS[") || words[i].text.starts_with("PROMPT_COMMAND["))) {
        assignment_runs(words[i], scope);
        ++i;
    }
    // Assignments on their own start no program, so there is no form to emit.
    if (i >= words.size())
        return;
    words = words.subspan(i);
    // Looks at each word and not just the program, because the option may belong to a command
    // further inside. `--permission=ask` is the one value that does not count as weakening.
    for (const ExpandedWord& w : words)
        if (!w.has_wild() && (w.text.find(PERMISSION_VARIABLE) != std::string::npos || w.text == "--yolo" ||
                              (w.text.starts_with("--permission=") && w.text != "--permission=ask")))
            m_result.weakens_permissions = true;
    // The same option with its value as the next word. A value known only at run time counts,
    // since it might be something other than `ask`.
    for (size_t k = 0; k + 1 < words.size(); ++k)
        if (!words[k].has_wild() && words[k].text == "--permission" && (words[k + 1].has_wild() || words[k + 1].text != "ask"))
            m_result.weakens_permissions = true;
    // Remembers where a form from emit would land, so that the program's file can be attached to
    // it below.
    const size_t forms_before = m_result.forms.size();
    emit(words, scope);
    const ExpandedWord& program = words[0];
    if (program.has_wild())
        return;
    const std::vector<fs::path> program_files = program_paths(program);
    const std::optional<fs::path> program_file =
        program_files.empty() ? std::nullopt : std::optional<fs::path>(program_files.front());
    // emit may add nothing; SIZE_MAX then stands for no main form, and the index is not used.
    m_main_form = m_result.forms.size() > forms_before ? forms_before : SIZE_MAX;
    if (program_file && m_main_form != SIZE_MAX) {
        m_result.forms[forms_before].program_file = program_file->string();
        // When the name may lead to several files, the first goes on the form itself and each
        // further one gets a copy of the form.
        for (size_t k = 1; k < program_files.size(); ++k) {
            RuleForm other = m_result.forms[forms_before];
            other.program_file = program_files[k].string();
            add_form(std::move(other));
        }
    }
    // `/usr/bin/rm -rf x` is judged as `rm -rf x` too, so a path does not hide the program's name.
    std::string base = base_name_of(program.text);
    if (base != program.text) {
        Words form{ExpandedWord{base, {}, {}}};
        form.insert(form.end(), words.begin() + 1, words.end());
        emit(form, scope);
    }
    // An argument or program that is a link is also matched by the path it leads to.
    {
        // Links are replaced together in one extra form. The program becomes the base name of its
        // target and an argument becomes the full path, in line with how each is written in the
        // other forms.
        Words linked(words.begin(), words.end());
        bool changed = false;
        for (size_t k = 0; k < linked.size(); ++k)
            if (!linked[k].has_wild())
                if (auto target = word_link_target(linked[k].text, m_place)) {
                    linked[k].text = k == 0 ? base_name_of(*target) : *target;
                    changed = true;
                }
        if (changed)
            emit(linked, scope);
    }
    // A program that is a link is judged as the program it leads to (`./mysh -c ...`); after the
    // line sets PATH, a bare name is also looked for in its directories.
    ExpandedWord found_program = program;
    if (program.text.find('/') == std::string::npos)
        for (const fs::path& dir : m_search_dirs) {
            // symlink_status looks at the link itself, so a link whose target is missing still
            // counts as found. The first directory that holds the name wins, as in a PATH search.
            std::error_code ec;
            if (fs::exists(fs::symlink_status(dir / program.text, ec))) {
                found_program.text = (dir / program.text).string();
                break;
            }
        }
    if (found_program.text.find('/') != std::string::npos)
        if (auto target = word_link_target(found_program.text, m_place)) {
            // From here the choice of handler follows the target's name. A bare name found in the
            // directories needs its own form; a program written as a path already had one from the
            // link step above.
            base = base_name_of(*target);
            if (found_program.text != program.text) {
                Words form{ExpandedWord{base, {}, {}}};
                form.insert(form.end(), words.begin() + 1, words.end());
                emit(form, scope);
            }
        }
    note_sweeps(base_name_of(program.text), words, scope);
    // git's own programs: git-config is `git config`.
    if (const std::string own = base_name_of(program.text); own.starts_with("git-") && own.size() > 4 && own != "git-shell") {
        Words form{ExpandedWord{"git", {}, {}}, ExpandedWord{own.substr(4), {}, {}}};
        form.insert(form.end(), words.begin() + 1, words.end());
        emit(form, scope);
        return git_subcommand(std::span<const ExpandedWord>(form).subspan(1), scope);
    }
    // A copy or hard link of a well-known program is that program.
    if (program_file && !is_shell(base))
        if (const std::string known = program_identity(*program_file); !known.empty() && known != base) {
            // Changing base makes a copy of a program take that program's branch below, whatever
            // name the copy has.
            base = known;
            Words form{ExpandedWord{base, {}, {}}};
            form.insert(form.end(), words.begin() + 1, words.end());
            emit(form, scope);
        }
    const std::span<const ExpandedWord> rest = words.subspan(1);
    const Scope inner{scope.lex, scope.command, scope.redirects, scope.depth + 1};

    if (base == "cd" || base == "pushd")
        return note_directory(rest);
    // Comes before the branches that read scripts or arguments: a file the line writes first may
    // hold something else by the time it runs.
    if (m_made.contains(base))
        return unknown("it runs `" + program.text + "`, which the command itself may make or change");
    if (is_shell(base))
        return shell(rest, scope, base);
    if (base == "source" || base == ".") {
        if (!rest.empty())
            source_file(rest[0], scope, false);
        return;
    }
    // A variable whose name is known only at run time may be one that weakens a child quarnel.
    if (base == "printf" || base == "read" || base == "mapfile" || base == "readarray") {
        // printf stores into a variable just when the word follows -v; for the other builtins a
        // wild word in any place may be a variable's name.
        for (size_t k = 0; k < rest.size(); ++k)
            if (rest[k].has_wild() && (base != "printf" || (k > 0 && rest[k - 1].text == "-v")))
                m_result.weakens_permissions = true;
    }
    if (base == "eval")
        return joined_text(!rest.empty() && rest[0].text == "--" ? rest.subspan(1) : rest, scope);
    // History is text fc runs again, as eval runs its words: what `history -s` stores counts as
    // run, and what fc itself runs is known only when it runs (a listing runs nothing).
    if (base == "history") {
        if (!rest.empty() && rest[0].text == "-s")
            joined_text(rest.subspan(1), scope);
        return;
    }
    if (base == "fc") {
        // The word after -e is skipped so that an `l` in an editor's name is not taken for the
        // listing option. `fc -ln` lists and returns, while `fc -s` reaches the reason below.
        for (size_t k = 0; k < rest.size() && starts_dash(rest[k]) && rest[k].text != "--"; ++k) {
            if (rest[k].text == "-e") {
                ++k; // its editor
                continue;
            }
            if (rest[k].text.find('l') != std::string::npos)
                return;
        }
        return unknown("it runs commands from the shell's history, known only when it runs");
    }
    if (base == "git")
        return git(rest, scope);
    if (base == "find")
        return find_exec(rest, scope);
    if (base == "command") {
        size_t k = 0;
        // `command -v ls` starts nothing, while `command -p ls` goes on with `ls`.
        for (; k < rest.size() && starts_dash(rest[k]); ++k)
            if (rest[k].text.find_first_of("vV") != std::string::npos)
                return; // it only names what would run
        if (k < rest.size())
            unwrap(rest.subspan(k), inner);
        return;
    }
    if (base == "export" || base == "declare" || base == "typeset" || base == "local" || base == "readonly") {
        // The words before the '=' form the variable; options such as -x are passed over.
        for (const ExpandedWord& w : rest)
            if (!starts_dash(w)) {
                if (assignment(w, true) || w.text.starts_with("BASH_ALIASES") || w.text.starts_with("BASH_CMDS"))
                    assignment_runs(w, scope);
            }
        return;
    }
    if (base == "env")
        return env(rest, scope);
    if (base == "xargs" || base == "parallel") {
        static constexpr auto VALUES = text::pack_texts([] {
            return std::to_array<std::string_view>(
                {"-a",         "--arg-file",  "-d",      "--delimiter",        "-E",        "-I",
                 "-L",         "--max-lines", "-n",      "--max-args",         "-P",        "--max-procs",
                 "-s",         "--max-chars", "-j",      "--process-slot-var", "--jobs",    "-S",
                 "--sshlogin", "--colsep",    "-C",      "--joblog",           "--results", "--tmpdir",
                 "--workdir",  "--wd",        "--delay", "--timeout",          "--retries", "--memfree",
                 "--load",     "--tag-string"});
        });
        // The text each input line replaces in the command (`-I {}`; parallel's `{}` always).
        std::string replaced = base == "parallel" ? "{}" : "";
        size_t k = 0;
        // Finds the command's start and the placeholder. `-I F` and `-IF` both give `F`,
        // `--replace=R` gives `R`, and a bare `-i` or `--replace` gives `{}`.
        while (k < rest.size() && starts_dash(rest[k])) {
            const std::string& t = rest[k].text;
            if (t == "-I" && k + 1 < rest.size())
                replaced = rest[k + 1].text;
            else if (t.starts_with("-I") || t.starts_with("-i") || t.starts_with("--replace"))
                replaced = t.size() > 2 && t[1] != '-' ? t.substr(2) : t.find('=') != std::string::npos ? t.substr(t.find('=') + 1) : "{}";
            k += std::find(std::begin(VALUES), std::end(VALUES), t) != std::end(VALUES) ? 2 : 1;
        }
        // The min covers a last option whose value is missing, where k has gone past the end.
        Words run(rest.begin() + long(std::min(k, rest.size())), rest.end());
        // `parallel gzip ::: a b` leaves just `gzip` as the command.
        if (base == "parallel") // its inputs follow `:::` or `::::`
            for (size_t j = 0; j < run.size(); ++j)
                if (run[j].text.starts_with(":::")) {
                    run.resize(j);
                    break;
                }
        // xargs without a command runs echo.
        if (run.empty())
            run.push_back(ExpandedWord{"echo", {}, {}});
        for (ExpandedWord& w : run)
            if (!replaced.empty() && w.text.find(replaced) != std::string::npos) {
                if (w.wild.empty())
                    w.wild.assign(w.text.size(), false);
                // Marks each occurrence: with the placeholder `XX` the word `a-XX` gets the flags
                // false, false, true, true. An empty placeholder is excluded above, since
                // searching for it would not move forward.
                for (size_t at = w.text.find(replaced); at != std::string::npos; at = w.text.find(replaced, at + replaced.size()))
                    std::fill(w.wild.begin() + long(at), w.wild.begin() + long(at + replaced.size()), true);
                w.why = "it takes arguments from its input, known only when the command runs";
            }
        // Input the line tells: each item in turn.
        const std::vector<Words> items = base == "xargs" ? input_lines(scope) : std::vector<Words>{};
        // With known input the command is judged once per item with the real text. `xargs -I F rm
        // F` with the item `a` gives `rm a`; an empty list falls through to the unknown argument
        // below.
        if (!items.empty()) {
            for (const Words& item : items) {
                Words with;
                for (const ExpandedWord& w : run) {
                    if (replaced.empty() || w.text.find(replaced) == std::string::npos || item.empty()) {
                        with.push_back(w);
                        continue;
                    }
                    ExpandedWord put{w.text, {}, {}};
                    // The search goes on behind the inserted text, so an item that itself contains
                    // the placeholder is not replaced again and the loop ends.
                    for (size_t at = put.text.find(replaced); at != std::string::npos;
                         at = put.text.find(replaced, at + item[0].text.size()))
                        put.text.replace(at, replaced.size(), item[0].text);
                    with.push_back(std::move(put));
                }
                for (ExpandedWord& w : with)
                    if (w.has_wild() && w.why.starts_with("it takes arguments"))
                        w = ExpandedWord{w.text, {}, {}};
                // Without a placeholder the item's words are appended, as xargs does: `xargs rm`
                // with the item `a b` gives `rm a b` when the item holds two words.
                if (replaced.empty())
                    with.insert(with.end(), item.begin(), item.end());
                unwrap(with, inner);
            }
            return;
        }
        // One wholly wild word stands for whatever the input brings, with a single flag for its
        // single byte.
        run.push_back(ExpandedWord{"*", {true}, "it takes arguments from its input, known only when the command runs"});
        return unwrap(run, inner);
    }
    if (base == "su" || base == "runuser" || base == "script" || base == "sg") {
        // Short options may be clustered, -c's command attached (`-qc'make'`); runuser -u USER runs
        // the words after it, `--` or not.
        const std::string_view values = base == "script" ? "EIOTBtm" : base == "sg" ? "" : "sgGwu";
        bool user_mode = false;
        // Looks for the option that carries a command and stops at the first. In `su -c make bob`
        // the text `make` is read and the user's name is not reached.
        for (size_t k = 0; k < rest.size(); ++k) {
            const ExpandedWord& w = rest[k];
            // Such a word might turn out to be -c or its text, so nothing after it can be trusted
            // to mean what it seems.
            if (w.has_wild())
                return unknown(WHY_SHELL_TEXT);
            const std::string& t = w.text;
            // `runuser -u bob -- make` and `runuser -u bob make` both end here with `make`; the
            // words are started directly, with no shell between.
            if (user_mode && (t == "--" || !starts_dash(w))) {
                const size_t from = t == "--" ? k + 1 : k;
                if (from < rest.size())
                    return unwrap(rest.subspan(from), inner);
                return;
            }
            if (t == "--command" || t == "--session-command" || t == "-C") {
                if (k + 1 >= rest.size())
                    return;
                if (rest[k + 1].has_wild())
                    return unknown(WHY_SHELL_TEXT);
                return text(rest[k + 1].text, scope.depth + 1);
            }
            if (t.starts_with("--command=") || t.starts_with("--session-command="))
                return text(t.substr(t.find('=') + 1), scope.depth + 1);
            if (base == "runuser" && (t == "-u" || t == "--user" || t.starts_with("--user="))) {
                user_mode = true;
                // Steps over the user's name when it is a separate word; in `--user=bob` it is
                // attached.
                k += t == "-u" || t == "--user" ? 1 : 0;
                continue;
            }
            if (t.size() > 1 && t[0] == '-' && t[1] != '-') {
                for (size_t j = 1; j < t.size(); ++j) {
                    if (t[j] == 'c') {
                        if (j + 1 < t.size())
                            return text(t.substr(j + 1), scope.depth + 1);
                        if (k + 1 >= rest.size())
                            return;
                        if (rest[k + 1].has_wild())
                            return unknown(WHY_SHELL_TEXT);
                        return text(rest[k + 1].text, scope.depth + 1);
                    }
                    if (base == "runuser" && t[j] == 'u') {
                        user_mode = true;
                        if (j + 1 == t.size())
                            ++k;
                        break;
                    }
                    // A letter that takes a value ends the scan, because the rest of the word is
                    // that value. In `-gcdrom` the `c` is part of a group name and not the command
                    // option.
                    if (values.find(t[j]) != std::string_view::npos) {
                        if (j + 1 == t.size())
                            ++k;
                        break;
                    }
                }
            }
        }
        if (base == "su" || base == "runuser" || (base == "script" && !rest.empty())) {
            // No command: a shell reading its input.
            if (scope.command && (scope.command->stdin_kind != StdinKind::Inherited || scope.command->piped_from)) {
                // stdin_text either gives the input's text or fills in why it cannot be known, and
                // that reason is passed on.
                std::string why;
                if (auto input = stdin_text(scope, why))
                    return text(*input, scope.depth + 1);
                return unknown(why);
            }
        }
        // `sg docker make all` names the group first, so the text starts at the second word, or at
        // the third after a leading `-`.
        if (base == "sg" && rest.size() >= 2) {
            size_t k = rest[0].text == "-" ? 2 : 1;
            if (k < rest.size() && rest[k].text == "-c")
                ++k;
            if (k < rest.size())
                joined_text(rest.subspan(k), scope);
        }
        return;
    }
    if (base == "watch") {
        static constexpr auto VALUES = text::pack_texts([] {
            return std::to_array<std::string_view>({"-n", "--interval", "-q", "--equexit"});
        });
        size_t k = 0;
        bool exec = false;
        // `watch -n 5 ls -l` skips two words. What is left is joined into a shell text, unless -x
        // or --exec says that the words are started as they are.
        while (k < rest.size() && starts_dash(rest[k])) {
            const std::string& t = rest[k].text;
            exec = exec || t == "-x" || t == "--exec";
            k += std::find(std::begin(VALUES), std::end(VALUES), t) != std::end(VALUES) ? 2 : 1;
        }
        if (k >= rest.size())
            return;
        return exec ? unwrap(rest.subspan(k), inner) : joined_text(rest.subspan(k), scope);
    }
    if (base == "trap") {
        size_t k = 0;
        if (k < rest.size() && rest[k].text == "--")
            ++k;
        // A command needs a signal after it; a single word is a signal being reset. The text is
        // read now although it runs later.
        if (k + 1 < rest.size() && !starts_dash(rest[k])) {
            if (rest[k].has_wild())
                return unknown(WHY_SHELL_TEXT);
            text(rest[k].text, scope.depth + 1);
        }
        return;
    }
    if (base == "alias") {
        for (const ExpandedWord& w : rest) {
            const size_t eq = w.text.find('=');
            // `alias ll` without '=' prints a definition. With one, the text is judged here,
            // before any use of the alias.
            if (eq == std::string::npos)
                continue;
            if (w.has_wild())
                return unknown(WHY_SHELL_TEXT);
            text(w.text.substr(eq + 1), scope.depth + 1);
        }
        return;
    }
    if (base == "hash") {
        for (size_t k = 0; k < rest.size(); ++k) {
            const std::string& t = rest[k].text;
            if (!t.starts_with("-") || t.starts_with("--") || t.find('p') == std::string::npos)
                continue;
            // -p PATH, -pPATH, -rp PATH: the path follows the p.
            const size_t p = t.find('p');
            const ExpandedWord* path = nullptr;
            // Declared outside the branches because path may point at it until the end of this
            // turn.
            ExpandedWord attached{t.substr(p + 1), {}, {}};
            if (p + 1 < t.size())
                path = &attached;
            else if (k + 1 < rest.size())
                path = &rest[++k];
            if (!path)
                continue;
            if (path->has_wild() || rest[std::min(k, rest.size() - 1)].has_wild())
                return unknown(WHY_PROGRAM);
            emit(Words{ExpandedWord{base_name_of(path->text), {}, {}}}, scope);
        }
        return;
    }
    if (base == "flock") {
        static constexpr auto VALUES = text::pack_texts([] {
            return std::to_array<std::string_view>({"-w", "--wait", "--timeout", "-E", "--conflict-exit-code"});
        });
        size_t k = 0;
        // In `flock -w 5 lock -c make` the options take two words and the lock one, which leaves
        // `-c` and the text `make`; `flock lock make` starts `make` directly.
        while (k < rest.size() && starts_dash(rest[k])) {
            const std::string& t = rest[k].text;
            k += std::find(std::begin(VALUES), std::end(VALUES), t) != std::end(VALUES) ? 2 : 1;
        }
        ++k; // the lock's file, directory or descriptor
        if (k >= rest.size())
            return;
        if (!rest[k].has_wild() && (rest[k].text == "-c" || rest[k].text == "--command")) {
            if (k + 1 >= rest.size())
                return;
            if (rest[k + 1].has_wild())
                return unknown(WHY_SHELL_TEXT);
            return text(rest[k + 1].text, scope.depth + 1);
        }
        return unwrap(rest.subspan(k), inner);
    }
    if (base == "taskset" || base == "chrt") {
        static constexpr auto CHRT_VALUES = text::pack_texts([] {
            return std::to_array<std::string_view>(
                {"-T", "--sched-runtime", "-P", "--sched-period", "-D", "--sched-deadline"});
        });
        size_t k = 0;
        // `chrt -f 10 make` skips the option and then the priority. The -c of taskset takes no
        // word of its own here: in `taskset -c 0 make` the `0` is the mask skipped after the loop.
        while (k < rest.size() && starts_dash(rest[k])) {
            const std::string& t = rest[k].text;
            if (t == "-p" || t == "--pid" || t == "-m" || t == "--max" || (t[1] != '-' && t.find('p') != std::string::npos))
                return; // judged on a running process: nothing is started
            k += base == "chrt" && std::find(std::begin(CHRT_VALUES), std::end(CHRT_VALUES), t) != std::end(CHRT_VALUES) ? 2 : 1;
        }
        ++k; // the mask or the priority
        if (k < rest.size())
            unwrap(rest.subspan(k), inner);
        return;
    }
    if (base == "npx" || (base == "npm" && !rest.empty() && !rest[0].has_wild() && (rest[0].text == "exec" || rest[0].text == "x"))) {
        // npx runs a package's program, or any program on the search path by that name, with the
        // words after it; `-c` gives it a shell text instead.
        static constexpr auto VALUES = text::pack_texts([] {
            return std::to_array<std::string_view>({"-p", "--package", "-w", "--workspace", "--prefix", "--cache",
                                                    "--registry", "--userconfig", "--loglevel"});
        });
        // For npm the first word is `exec` or `x` and is not part of what gets run. `npx -p
        // typescript tsc` skips the package with its option and goes on with `tsc`.
        size_t k = base == "npm" ? 1 : 0;
        while (k < rest.size() && starts_dash(rest[k])) {
            const std::string& t = rest[k].text;
            if (t == "--") {
                ++k;
                break;
            }
            if (t == "-c" || t == "--call") {
                if (k + 1 >= rest.size())
                    return;
                if (rest[k + 1].has_wild())
                    return unknown(WHY_SHELL_TEXT);
                return text(rest[k + 1].text, scope.depth + 1);
            }
            if (t.starts_with("--call="))
                return text(t.substr(t.find('=') + 1), scope.depth + 1);
            k += t.find('=') == std::string::npos && std::find(std::begin(VALUES), std::end(VALUES), t) != std::end(VALUES) ? 2 : 1;
        }
        if (k < rest.size())
            unwrap(rest.subspan(k), inner);
        return;
    }
    if (base == "busybox") {
        // The first word names the applet, so `busybox sh -c ls` is judged as `sh -c ls`. An
        // option such as `--list` starts none.
        if (!rest.empty() && !starts_dash(rest[0]))
            unwrap(rest, inner);
        return;
    }
    if (interpreter(base, rest, scope))
        return;
    // The general case, after the branches for programs with rules of their own. `nice -n 5 make`
    // skips two words and unwraps `make`.
    if (const RunWrapper* wrapper = find_run_wrapper(base)) {
        size_t k = 0;
        bool shell_mode = false;
        while (k < rest.size() && starts_dash(rest[k])) {
            const std::string& t = rest[k].text;
            if (t == "--") {
                ++k;
                break;
            }
            if (base == "sudo" && (t == "-s" || t == "-i" || t == "--shell" || t == "--login"))
                shell_mode = true;
            const std::string_view name = std::string_view(t).substr(0, t.find('='));
            // An attached value, as in `--signal=KILL`, is part of the same word, so the next word
            // is not skipped.
            const bool value = t.find('=') == std::string::npos &&
                               std::find(wrapper->with_value.begin(), wrapper->with_value.end(), name) != wrapper->with_value.end();
            k += value ? 2 : 1;
        }
        // Steps over the fixed words before the command, such as the duration of timeout. k may
        // now lie beyond the end, which the next test catches.
        k += wrapper->positional;
        if (k >= rest.size())
            return;
        // With -s or -i sudo gives the words to a shell, so they are joined and read as shell text
        // and not as a program with arguments.
        if (shell_mode)
            return joined_text(rest.subspan(k), scope);
        return unwrap(rest.subspan(k), inner);
    }
    // A program named by its path may be a shell script.
    if (found_program.text.find('/') != std::string::npos)
        source_file(found_program, scope, true);
}

} // namespace quarnel::agent::analysis_detail
