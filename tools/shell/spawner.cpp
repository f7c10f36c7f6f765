/*
 * Turns a command line into a running shell process and, through shell_run_command, into a
 * supervised result. A spawn checks the command and the directory, picks the shell, builds its
 * arguments and environment, starts it and records its process tree. The environment is assembled
 * anew for each spawn in layers, where a later layer replaces an earlier one. Two process-wide
 * records feed it, the environment overlay and the session id, each behind its own lock; a change
 * to them reaches commands started afterwards, not those already running.
 */
#include "tools/shell/spawner.h"

#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/process_tree.h"
#include "text/ascii.h"
#include "text/base64.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/run_id.h"
#include "tools/shell/discovery.h"
#include "accounts/credentials/scrub_env.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

// Run ahead of the command: UTF-8 without a byte order mark in both directions, no progress
// display, plain rendering where $PSStyle exists. The closing line feed lets the command start on
// its own line.
constexpr std::string_view PS_PROLOGUE =
    "[Console]::InputEncoding = [Console]::OutputEncoding = $OutputEncoding = "
    "[System.Text.UTF8Encoding]::new($false); $ProgressPreference = 'SilentlyContinue'; if ($PSStyle) { "
    "$PSStyle.OutputRendering = 'PlainText' }; $ErrorActionPreference = 'Continue'\n";
// Makes a failed last statement the exit code of the shell: a native program that ended with 3
// gives 3, a failed cmdlet with no such code gives 1. The leading line feed keeps a comment at the
// end of the command from swallowing it.
constexpr std::string_view PS_EPILOGUE =
    "\nif (-not $?) { if ($LASTEXITCODE -is [int] -and $LASTEXITCODE -ne 0) { exit $LASTEXITCODE } else { exit 1 } "
    "}\n";
// Both sizes are part of the limit below: at most 8,081 bytes of prologue and command plus 111 of
// epilogue make 8,192. A changed text needs a new limit too.
static_assert(PS_PROLOGUE.size() == 250);
static_assert(PS_EPILOGUE.size() == 111);
// Prologue plus command below this travel encoded on the command line (8,192 bytes at most).
constexpr size_t PS_ENCODED_LIMIT = 8082;

// The lock guards the other three fields. active is true exactly while at least one of the lists
// was set non-empty.
struct ShellEnvOverlay {
    std::shared_mutex lock;
    bool active = false;
    std::vector<std::string> path_dirs;
    std::vector<EnvPair> env_pairs;
};

ShellEnvOverlay& overlay()
{
    static ShellEnvOverlay instance;
    return instance;
}

// An empty id means that no session has been recorded.
struct SessionIdRecord {
    std::mutex lock;
    std::string id;
};

SessionIdRecord& session_record()
{
    static SessionIdRecord record;
    return record;
}

void env_remove(std::vector<std::string>& env, std::string_view name)
{
    // The equals sign belongs to the prefix, so removing PATH leaves PATHEXT alone. The match is
    // case-sensitive and takes out duplicates too.
    const std::string prefix = std::string(name) + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
}

std::optional<std::string> home_dir()
{
    // A variable that is set but empty counts as missing, and the next one is tried.
    for (const char* name : {"USERPROFILE", "HOME"})
        if (auto value = platform::env_var(name); value && !value->empty())
            return value;
    return std::nullopt;
}

// The overlay's directories in front of the base PATH, without duplicates; none when an entry
// cannot be written into a PATH value (it holds ':').
std::optional<std::string> compose_path(const std::vector<std::string>& dirs, std::string_view base)
{
    const auto home = home_dir();
    std::vector<fs::path> list;
    // The first occurrence stays, so an overlay directory that is also in the base PATH keeps its
    // place in front.
    auto add = [&](const fs::path& entry) {
        if (std::find(list.begin(), list.end(), entry) == list.end())
            list.push_back(entry);
    };
    // With the home /home/u, "~/bin" becomes /home/u/bin. "~name" is kept as written, and so is a
    // tilde when no home is known.
    for (const std::string& dir : dirs) {
        if (home && dir == "~")
            add(fs::path(*home));
        else if (home && (dir.starts_with("~/") || dir.starts_with("~\\")))
            add(fs::path(*home) / dir.substr(2));
        else
            add(fs::path(dir));
    }
    size_t start = 0;
    while (start <= base.size()) {
        // The last entry has no colon after it, so its end is the end of the text, and start then
        // passes the size and ends the loop. "/a::/b" gives /a and /b; the empty entry between
        // them is dropped.
        const size_t colon = std::min(base.find(':', start), base.size());
        const std::string_view entry = base.substr(start, colon - start);
        if (!entry.empty())
            add(fs::path(entry));
        start = colon + 1;
    }
    std::string joined;
    for (const fs::path& entry : list) {
        // The base was split at colons, so what trips this test comes from an overlay directory or
        // the home put into it. Joined, it would read as two entries.
        if (entry.native().find(':') != std::string::npos)
            return std::nullopt;
        if (!joined.empty())
            joined.push_back(':');
        joined += entry.native();
    }
    return joined;
}

// The script as UTF-16 little-endian code units, Base64-encoded: the form -EncodedCommand takes.
std::string encode_powershell_script(std::string_view script)
{
    std::string utf16;
    for (size_t pos = 0; pos < script.size();) {
        const text::Utf8Step step = text::utf8_decode_at(script, pos);
        pos += step.length;
        auto unit = [&](uint32_t u) {
            utf16.push_back(static_cast<char>(u & 0xFF));
            utf16.push_back(static_cast<char>((u >> 8) & 0xFF));
        };
        const char32_t cp = step.code_point;
        // Code points above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
        // give D83D and lower ten bits DE00.
        if (cp >= 0x10000) {
            const uint32_t v = cp - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(cp);
        }
    }
    std::string encoded;
    text::base64_encode(encoded, utf16);
    return encoded;
}

// Takes the pipe by value, so the write end goes away when the write is over and the shell sees
// the end of its input.
void stdin_script_write(platform::Fd pipe, std::string script)
{
    (void)platform::write_all(pipe.get(), script); // a child that exited early is no error here
}

Result<platform::ChildProcess> shell_command_start(const Shell& shell, const std::string& command,
                                                   const std::string& dir, const std::vector<EnvPair>& extra,
                                                   const std::optional<std::string>& scoped_run_name)
{
    ShellInvocation invocation = shell_invocation(shell.is_powershell, command);
    platform::SpawnRequest request;
    request.program = shell.path;
    request.args = std::move(invocation.args);
    if (invocation.stdin_script)
        request.stdin_mode = platform::ChildStdin::Pipe;
    request.working_dir = dir;
    request.env = shell_child_environment(shell.is_powershell, extra, scoped_run_name);
    auto child = QUARNEL_TRY(platform::spawn_child_piped(request));
    // Written from a thread of its own: a script larger than the pipe's buffer would block the
    // caller before anyone reads the shell's output. The thread owns the pipe and the script, so
    // it can be detached.
    if (invocation.stdin_script)
        std::thread(stdin_script_write, std::move(child.stdin_pipe), std::move(*invocation.stdin_script)).detach();
    return child;
}

} // namespace

void env_set(std::vector<std::string>& env, std::string_view name, std::string_view value)
{
    // Old entries are removed before the new one is appended, so the name occurs once and its
    // latest value counts.
    const std::string prefix = std::string(name) + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
    env.push_back(prefix + std::string(value));
}

ShellInvocation shell_invocation(bool is_powershell, const std::string& command)
{
    ShellInvocation invocation;
    if (!is_powershell) {
        // The whole command is one argument, so it needs no quoting on its way to the shell.
        invocation.args = {"-c", command};
        return invocation;
    }
    invocation.args = {"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-OutputFormat", "Text"};
    std::string script = std::string(PS_PROLOGUE) + command + std::string(PS_EPILOGUE);
    // A command of 7,831 bytes still goes encoded (250 + 7,831 = 8,081); one byte more and the
    // script goes through standard input, which "-Command -" reads.
    if (PS_PROLOGUE.size() + command.size() < PS_ENCODED_LIMIT) {
        invocation.args.push_back("-EncodedCommand");
        invocation.args.push_back(encode_powershell_script(script));
    } else {
        invocation.args.push_back("-Command");
        invocation.args.push_back("-");
        invocation.stdin_script = std::move(script);
    }
    return invocation;
}

std::vector<std::string> shell_child_environment(bool is_powershell, const std::vector<EnvPair>& extra_env,
                                                 const std::optional<std::string>& scoped_run_name)
{
    std::vector<std::string> env = platform::process_environment();
    // Editors exit at once, pagers print plainly, nothing prompts: nobody sits at this terminal.
    env_set(env, "GIT_EDITOR", "true");
    if (!is_powershell) {
        env_set(env, "EDITOR", "true");
        env_set(env, "VISUAL", "true");
    }
    env_set(env, "PAGER", is_powershell ? "" : "cat");
    env_set(env, "GIT_PAGER", is_powershell ? "" : "cat");
    env_set(env, "GIT_TERMINAL_PROMPT", "0");
    env_set(env, "DEBIAN_FRONTEND", "noninteractive");

    std::vector<std::string> path_dirs;
    std::vector<EnvPair> pairs;
    bool active = false;
    {
        // Copies under the shared lock and works on the copies, so that a writer does not wait for
        // the path to be composed.
        std::shared_lock guard(overlay().lock);
        active = overlay().active;
        if (active) {
            path_dirs = overlay().path_dirs;
            pairs = overlay().env_pairs;
        }
    }
    if (active) {
        std::optional<std::string> path_pair;
        for (const auto& [name, value] : pairs) {
            // PATH is held back because it is the base the overlay's directories go in front of.
            // Should the pairs name it more than once, the last one counts.
            if (text::ascii_equal_nocase(name, "PATH")) {
                path_pair = value;
                continue;
            }
            // The overlay may not set these names in whatever case; session and run are filled in
            // further down from the program's own records.
            if (text::ascii_equal_nocase(name, "QUARNEL_RUN") || text::ascii_equal_nocase(name, "QUARNEL_SESSION") ||
                text::ascii_equal_nocase(name, "QUARNEL_PERMISSION"))
                continue;
            env_set(env, name, value);
        }
        const std::string base = path_pair ? *path_pair : platform::env_var("PATH").value_or("");
        std::optional<std::string> composed;
        if (!path_dirs.empty())
            composed = compose_path(path_dirs, base);
        // When the directories cannot be joined, the overlay's own PATH is used as it is, and
        // without one the inherited PATH stays.
        if (composed)
            env_set(env, "PATH", *composed);
        else if (path_pair)
            env_set(env, "PATH", *path_pair);
    }
    // Also drops a value inherited from this process, which the skip above does not cover.
    env_remove(env, "QUARNEL_PERMISSION");
    // A quarnel started by the command reads this session's configuration, whatever the command
    // makes of HOME; changing this variable or emptying the environment is a weakened run the
    // permission gate refuses.
    if (const std::optional<fs::path> config = state::config_dir_from_env(state::ProcessEnv()))
        env_set(env, "QUARNEL_CONFIG_DIR", config->string());

    // core.fsmonitor off for every git run inside, after the settings an outer caller passed.
    uint64_t count = 0;
    // An outer count of 2 means that indexes 0 and 1 are taken: this setting becomes number 2 and
    // the count 3. A missing or unreadable count starts at 0. Git lets the later entry win, hence
    // the place at the end.
    if (const auto value = platform::env_var("GIT_CONFIG_COUNT"))
        count = text::parse_u64(text::trim_ascii_white_space(*value)).value_or(0);
    env_set(env, "GIT_CONFIG_KEY_" + std::to_string(count), "core.fsmonitor");
    env_set(env, "GIT_CONFIG_VALUE_" + std::to_string(count), "false");
    env_set(env, "GIT_CONFIG_COUNT", std::to_string(count + 1));

    accounts::command_scrub_credential_env(env, {});
    // Without a recorded id, a QUARNEL_SESSION inherited from this process stays in the
    // environment.
    if (const auto session = session_id_for_children())
        env_set(env, "QUARNEL_SESSION", *session);
    // The caller's pairs come after the credential scrub and the session id and replace what is
    // there; the run name alone is set after them.
    for (const auto& [name, value] : extra_env)
        env_set(env, name, value);
    if (scoped_run_name)
        env_set(env, "QUARNEL_RUN", *scoped_run_name);
    return env;
}

Result<ShellSpawn> shell_spawn_command(const std::string& command, const std::string& working_dir,
                                       const std::vector<EnvPair>& extra_env,
                                       const std::optional<std::string>& run_name)
{
    // The command reaches the shell as a C string: a NUL would end it there, and only the part
    // before it would run while the whole line was asked for and judged.
    if (command.find('\0') != std::string::npos)
        return std::unexpected(Error::invalid("the command holds a NUL byte: the command was not run"));
    std::optional<std::string> scoped;
    if (run_name)
        scoped = run_scoped_name(*run_name);
    const Shell shell = QUARNEL_TRY(choose_shell());
    // An empty directory skips this test.
    if (!working_dir.empty()) {
        std::error_code error;
        // Running in an ancestor instead would let a command meant for a removed checkout
        // touch whatever lies above it.
        if (!fs::exists(working_dir, error))
            return std::unexpected(Error(ErrorKind::NotFound,
                                         "the working directory " + working_dir + " is gone: the command was not run"));
    }
    // Not unwrapped with the macro, so that the error can name the shell and the directory; its
    // kind is kept for the caller.
    auto child = shell_command_start(shell, command, working_dir, extra_env, scoped);
    if (!child)
        return std::unexpected(Error(child.error().kind(),
                                     shell.path + " in the directory " + working_dir + ": " + child.error().message()));
    // Recorded straight away, so the tree can be killed even if the caller does not go on to
    // child_run_captured, which records it again.
    platform::assign_process_to_kill_job(child->pid);
    return ShellSpawn{.child = std::move(*child)};
}

Result<CommandOutcome> shell_run_command(const std::string& command, const std::string& working_dir,
                                         const RunLimits& limits, const std::function<bool()>& cancelled,
                                         std::optional<HandoffConfig> handoff,
                                         const std::optional<std::string>& run_name)
{
    ShellSpawn spawn = QUARNEL_TRY(shell_spawn_command(command, working_dir, {}, run_name));
    // The job record gets the command text here, replacing whatever the caller put there.
    if (handoff && handoff->mode != HandoffMode::Never)
        handoff->command = command;
    // The empty pause callback means that the time limit runs on without a break. The job gets the
    // run name as given, while the child's environment holds the scoped one.
    return child_run_captured(std::move(spawn.child), limits, cancelled, std::move(handoff), {}, run_name);
}

void shell_env_overlay_set(std::vector<std::string> path_dirs, std::vector<EnvPair> env_pairs)
{
    std::unique_lock guard(overlay().lock);
    // Each call replaces the whole overlay instead of adding to it; two empty lists switch it off.
    if (path_dirs.empty() && env_pairs.empty()) {
        if (!overlay().active)
            return;
        overlay().path_dirs.clear();
        overlay().env_pairs.clear();
        overlay().active = false;
        return;
    }
    overlay().path_dirs = std::move(path_dirs);
    overlay().env_pairs = std::move(env_pairs);
    overlay().active = true;
}

void session_export_env(const std::string& session_id)
{
    if (platform::env_var("QUARNEL_SESSION"))
        return; // children inherit the program's own
    // A later call replaces the id, and an empty one makes session_id_for_children return none
    // again.
    std::lock_guard guard(session_record().lock);
    session_record().id = session_id;
}

std::optional<std::string> session_id_for_children()
{
    std::lock_guard guard(session_record().lock);
    if (session_record().id.empty())
        return std::nullopt;
    // Returned as a copy made under the lock, so the caller can use it while another thread
    // records a new id.
    return session_record().id;
}

} // namespace quarnel::tools
