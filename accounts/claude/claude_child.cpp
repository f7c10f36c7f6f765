/*
 * Starts claude as a child process for one session, explains its exit and ends it.
 * claude_session_spawn builds arguments and environment, opens a stderr file and the pipes, and
 * enters the child in a process-wide registry that holds weak references. The session owns the
 * pipes and shares the process record, whose lock guards reaping and the one signal to the process
 * group. Ending a child, by closing its session or through claude_children_end_all, first waits
 * for a token refresh in its home, then gives a short grace before the kill.
 */
#include "accounts/claude/claude_child.h"

#include "accounts/claude/claude_models.h"

#include <utility>

#include "accounts/credentials/scrub_env.h"
#include "platform/child_spawn.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "platform/file_stat.h"
#include "platform/path_search.h"
#include "state/fs/text_file.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace quarnel::accounts {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server name "c" is tied to "mcp__c" in the arguments below and to the "mcp__c__" prefix that
// claude_answer.cpp removes; all three must change together. The timeout is the largest signed
// 32-bit number.
constexpr std::string_view MCP_CONFIG = R"({"mcpServers":{"c":{"type":"sdk","name":"c","timeout":2147483647}}})";

// Set to "1" for a bridge session. The array size must match the list: a missing name would leave
// an empty entry, which env_set would add as "=1".
constexpr auto QUIET_VARIABLES = text::pack_texts([] {
    return std::array<std::string_view, 20>{
        "DISABLE_TELEMETRY",
        "DISABLE_AUTOUPDATER",
        "DISABLE_ERROR_REPORTING",
        "DISABLE_AUTO_COMPACT",
        "DISABLE_COMPACT",
        "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC",
        "CLAUDE_CODE_DISABLE_CLAUDE_MDS",
        "CLAUDE_CODE_DISABLE_AUTO_MEMORY",
        "CLAUDE_CODE_DISABLE_BUNDLED_SKILLS",
        "CLAUDE_CODE_DISABLE_POLICY_SKILLS",
        "CLAUDE_CODE_DISABLE_CLAUDE_API_SKILL",
        "CLAUDE_CODE_DISABLE_CLAUDE_CODE_SKILL",
        "CLAUDE_CODE_DISABLE_GIT_INSTRUCTIONS",
        "CLAUDE_CODE_DISABLE_FILE_CHECKPOINTING",
        "CLAUDE_CODE_DISABLE_BACKGROUND_TASKS",
        "CLAUDE_CODE_DISABLE_ATTACHMENTS",
        "CLAUDE_CODE_DISABLE_CRON",
        "CLAUDE_CODE_DISABLE_WORKFLOWS",
        "CLAUDE_CODE_DISABLE_ADVISOR_TOOL",
        "CLAUDE_CODE_DISABLE_FEEDBACK_SURVEY",
    };
});

// The sign-in claude itself keeps using; every other provider key is taken away.
constexpr std::array<std::string_view, 4> KEPT_TOKENS = {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN",
                                                         "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_OAUTH_REFRESH_TOKEN"};

// The number of bytes at the end of stderr that are read for an exit report.
constexpr size_t STDERR_TAIL = 2048;

// Keeps fallback file names apart within one process; the process id keeps them apart between
// processes.
std::atomic<uint64_t> CAPTURE_COUNTER{0};

// Every running child, without keeping one alive; dead entries are dropped at the next spawn.
struct ChildEntry {
    // Weak, so the registry does not prolong a process record once its session has dropped it.
    std::weak_ptr<ClaudeProcess> process;
    std::optional<fs::path> home;
};
// Guards the registry alone; the state of a child has its own lock in ClaudeProcess.
std::mutex REGISTRY_LOCK;
std::vector<ChildEntry> CHILD_REGISTRY;

void child_register(const std::shared_ptr<ClaudeProcess>& process, const std::optional<fs::path>& home)
{
    std::lock_guard guard(REGISTRY_LOCK);
    std::erase_if(CHILD_REGISTRY, [](const ChildEntry& entry) { return entry.process.expired(); });
    if (CHILD_REGISTRY.capacity() < 4)
        CHILD_REGISTRY.reserve(4);
    CHILD_REGISTRY.push_back({process, home});
}

// The "=" is part of the compared head, so setting PATH does not touch PATHEXT. An existing entry
// keeps its place, and a new one goes to the end.
void env_set(std::vector<std::string>& env, std::string_view name, std::string_view value)
{
    const std::string head = std::string(name) + "=";
    for (std::string& entry : env)
        if (entry.starts_with(head)) {
            entry = head + std::string(value);
            return;
        }
    env.push_back(head + std::string(value));
}

// Removes duplicates of the name as well, where env_set changes the first match only.
void env_remove(std::vector<std::string>& env, std::string_view name)
{
    const std::string head = std::string(name) + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(head); });
}

// The child's stderr: an unnamed file in the state directory (none when it cannot be made).
platform::Fd stderr_capture_open(const std::optional<fs::path>& dir)
{
    if (!dir || !platform::create_directories(*dir, 0700))
        return {};
    if (auto file = platform::open_anonymous_file(*dir))
        return std::move(*file);
    // A file system without unnamed files: a named one, its entry removed at once.
    const fs::path path =
        *dir / (".stderr-" + std::to_string(platform::process_id()) + "-" + std::to_string(CAPTURE_COUNTER++));
    auto file = platform::create_new_read_write(path);
    if (!file)
        return {};
    (void)platform::remove_file(path);
    return std::move(*file);
}

struct ClaudeProcessWait {
    ClaudeProcess& process;
    // Reaps the child when it has ended; true when it has. The process lock is held.
    bool ended_locked()
    {
        // The exit is remembered because a child can be reaped only once; its number may belong to
        // another process afterwards. A pid of 0 means there is no child to wait for.
        if (process.exit || process.pid == 0)
            return true;
        auto state = platform::child_try_wait(process.pid);
        if (!state) {
            // A failed wait counts as ended, with neither code nor signal, so that callers do not
            // keep waiting for an answer that cannot come.
            process.exit = platform::ChildExit{};
            return true;
        }
        if (*state)
            process.exit = **state;
        return process.exit.has_value();
    }
};

std::string stderr_tail(const platform::Fd& capture)
{
    if (!capture.valid())
        return {};
    auto size = platform::open_file_size(capture);
    if (!size)
        return {};
    // A file of 5000 bytes is read from 2952 on, a file of 100 bytes from 0. The cut may fall
    // inside a character, which the lossy UTF-8 reading of the excerpt absorbs.
    const uint64_t start = *size > STDERR_TAIL ? *size - STDERR_TAIL : 0;
    std::string tail(size_t(*size - start), '\0');
    auto got = platform::read_at(capture, start, std::span<char>(tail.data(), tail.size()));
    if (!got)
        return {};
    // The read may return less than was asked for; without the cut the rest would stay as zero
    // bytes.
    tail.resize(*got);
    return tail;
}

} // namespace

std::optional<fs::path> claude_home_of(const ClaudeConnectionSettings& settings)
{
    return claude_config_dir_from_env(settings.launch, settings.credentials);
}

// The launch's own arguments come first and, without a bridge, are the whole list.
std::vector<std::string> claude_child_args(const ClaudeConnectionSettings& settings)
{
    std::vector<std::string> args = settings.launch.args;
    if (settings.bridge) {
        // The empty texts are values of the flags before them; dropped, the next flag would be
        // read as the value. "--model" must stay last, since the model is appended right after it.
        const std::string_view tail[] = {
            "-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
            "--include-partial-messages", "--tools", "", "--strict-mcp-config", "--mcp-config", MCP_CONFIG,
            "--setting-sources", "", "--disable-slash-commands", "--no-session-persistence", "--allowedTools",
            "mcp__c", "--permission-mode", "default", "--model"};
        for (std::string_view arg : tail)
            args.emplace_back(arg);
        args.push_back(settings.model);
    }
    return args;
}

// The order of the steps decides which value wins: inherited credentials are scrubbed, the
// launch's variables are set over the rest, then the bridge's settings and removals override both.
std::vector<std::string> claude_child_env(const ClaudeConnectionSettings& settings, bool probe,
                                          std::vector<std::string> env)
{
    command_scrub_credential_env(env, KEPT_TOKENS);
    for (const auto& [name, value] : settings.launch.env)
        env_set(env, name, value);
    if (settings.bridge) {
        // A probe does without the variable that turns off non-essential traffic; the others are
        // set for it too.
        for (std::string_view name : QUIET_VARIABLES)
            if (!probe || name != "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC")
                env_set(env, name, "1");
        // claude bills the person's subscription, never a key of the program's environment.
        env_remove(env, "ANTHROPIC_API_KEY");
        env_remove(env, "ANTHROPIC_AUTH_TOKEN");
    }
    // This runs last, so the empty tokens also replace ones set through launch.env. They are set
    // empty, not removed, and a missing entry is added.
    for (const auto& pair : settings.launch.env)
        if (pair.first == "CLAUDE_CONFIG_DIR") {
            // A token inherited from the program's environment would override the home's sign-in.
            env_set(env, "CLAUDE_CODE_OAUTH_TOKEN", "");
            env_set(env, "CLAUDE_CODE_OAUTH_REFRESH_TOKEN", "");
            break;
        }
    return env;
}

// Every failure after the child has started must end it; before that point, returning is enough,
// as the handles close themselves.
ClaudeResult<ClaudeSession> claude_session_spawn(const ClaudeConnectionSettings& settings, bool probe)
{
    const std::optional<fs::path> home = claude_home_of(settings);
    // A refresh under way in this home is given up to three seconds, so that the new claude does
    // not start in the middle of it.
    if (home && claude_refresh_lock_held(*home))
        claude_refresh_lock_wait(home, 3s);

    // The name is kept as given when the search in PATH finds nothing; the spawn then reports the
    // failure.
    std::string program = settings.launch.program;
    const std::optional<std::string> path = platform::env_var("PATH");
    if (path)
        if (std::optional<std::string> found = platform::find_program_on_path(program, *path))
            program = std::move(*found);

    platform::SpawnRequest request;
    request.program = program;
    request.args = claude_child_args(settings);
    request.env = claude_child_env(settings, probe, platform::process_environment());
    request.stdin_mode = platform::ChildStdin::Pipe;

    platform::Fd capture = stderr_capture_open(settings.state_dir);
    platform::Fd child_err;
    // Two handles lead to one file: the child writes through the copy, and the session keeps the
    // original to read the tail later. If the copy fails the capture is given up too, since
    // nothing would be written to it.
    if (capture.valid()) {
        if (auto copy = platform::duplicate_fd(capture.get()))
            child_err = std::move(*copy);
        else
            capture = platform::Fd();
    }
    // Without a capture, stderr goes to the null device, and an exit report has no lines to quote.
    if (!child_err.valid())
        if (auto null = platform::open_existing_read_write("/dev/null"))
            child_err = std::move(*null);
    // The request holds just the number, so `child_err` has to stay open until the spawn is done.
    request.stderr_fd = child_err.get();

    // Checked before the spawn, so that a lost working directory gets its own failure class and
    // not the advice to install claude.
    if (!platform::current_dir_usable())
        return std::unexpected(ClaudeError{std::string(CLAUDE_WORKDIR_GONE), ClaudeFailureClass::WorkdirGone});

    auto child = platform::spawn_child_piped(request);
    if (!child)
        return std::unexpected(ClaudeError{"`" + settings.launch.program + "` did not start (" +
                                               platform::error_system_text(child.error()) +
                                               "): Claude Code is to be installed and signed in \xE2\x80\x94 run "
                                               "`claude` and `/login` there",
                                           ClaudeFailureClass::Unavailable});
    // The record is made before the pipes are checked, because ending the child needs it.
    auto process = std::make_shared<ClaudeProcess>();
    process->pid = child->pid;
    if (!child->stdin_pipe.valid() || !child->stdout_pipe.valid()) {
        // No home is passed, so this end neither waits for a refresh nor sweeps locks.
        claude_child_end_after_refresh(*process, std::nullopt);
        return std::unexpected(ClaudeError{"claude: no pipes", ClaudeFailureClass::Unavailable});
    }

    // Registered before the session is filled in, so that claude_children_end_all can reach the
    // child from here on.
    child_register(process, home);
    ClaudeSession session;
    session.stdin_pipe = std::move(child->stdin_pipe);
    session.stdout_pipe = std::move(child->stdout_pipe);
    session.process = std::move(process);
    session.line.reserve(4096);
    session.stderr_capture = std::move(capture);
    // The directory is kept only with a capture; claude_exit_report writes its stderr file only
    // when it is set.
    if (session.stderr_capture.valid())
        session.state_dir = settings.state_dir;
    session.launch = settings.launch;
    session.home = home;
    session.model = settings.model;
    session.current_model = settings.model;
    session.account = settings.account;
    session.stamps = file_stamps_of(settings.credentials);
    session.expected_account = settings.expected_account;
    session.capability_scope = settings.capability_scope;
    return session;
}

// A null watch detaches the session from its watch; the process is handed over only when both
// exist.
void claude_watch_attach(ClaudeSession& session, ClaudeWatch* watch)
{
    session.watch = watch;
    if (watch && session.process)
        watch->attach(session.process);
}

std::string claude_exit_status_text(const platform::ChildExit& exit)
{
    if (exit.signal)
        return "signal " + std::to_string(*exit.signal);
    // An exit without a code reads as 0. Codes with the top bit set are shown in hexadecimal:
    // -1073741819 becomes 0xc0000005, the way Windows status codes are written.
    const auto code = static_cast<uint32_t>(exit.code.value_or(0));
    if (code & 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", code);
        return std::string("exit code: ") + hex;
    }
    return "exit code: " + std::to_string(code);
}

std::string claude_stderr_excerpt(std::string_view tail)
{
    // `lines` holds views into this text, so it must live as long as they are used.
    const std::string text = text::utf8_lossy(tail);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = text::trim_ascii_white_space(rest.substr(0, end));
        if (!line.empty())
            lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    std::string joined;
    // Starts at the third line from the end: of the non-empty lines a, b, c and d, the last three
    // are joined as "b · c · d".
    for (size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
        if (!joined.empty())
            joined += " \xC2\xB7 ";
        joined += lines[i];
    }
    return joined;
}

// No value means that the child is still running after all looks; the caller then has no exit to
// report. A session without a process gets a general failure.
std::optional<ClaudeError> claude_exit_report(ClaudeSession& session)
{
    if (!session.process)
        return ClaudeError{"claude ended: is it signed in? run `claude`", ClaudeFailureClass::Failed};
    std::optional<platform::ChildExit> exit;
    // The output can close shortly before the child can be reaped, so there are 20 looks with 19
    // pauses of 10 ms, about 190 ms in all. The lock is free during the pauses.
    for (int look = 0; look < 20 && !exit; ++look) {
        {
            std::lock_guard guard(session.process->lock);
            if (ClaudeProcessWait{*session.process}.ended_locked())
                exit = session.process->exit.value_or(platform::ChildExit{});
        }
        if (!exit && look + 1 < 20)
            std::this_thread::sleep_for(10ms);
    }
    if (!exit)
        return std::nullopt;
    const std::string status = claude_exit_status_text(*exit);
    const std::string lines = claude_stderr_excerpt(stderr_tail(session.stderr_capture));
    if (lines.empty())
        return ClaudeError{"claude ended (" + status + "): is it signed in? run `claude`", ClaudeFailureClass::Failed};
    // The file keeps the excerpt of the latest exit only, as it is emptied before each write.
    // Failures here are ignored and do not change the report.
    if (session.state_dir)
        if (auto file = platform::open_read_write_create(*session.state_dir / "stderr")) {
            (void)platform::truncate_open_file(*file, 0);
            (void)platform::write_all(file->get(), lines + "\n");
        }
    // The class comes from the message text, stderr lines included.
    return claude_error_classified("claude ended (" + status + "): " + lines);
}

void claude_child_end_after_refresh(ClaudeProcess& process, const std::optional<fs::path>& home)
{
    // Killing claude in the middle of a refresh could lose the new token, so a held lock is given
    // up to 15 seconds, and that before the process lock is taken.
    if (home && claude_refresh_lock_held(*home))
        claude_refresh_lock_wait(home, 15s);
    {
        // Held through the pauses below as well: another thread that asks for the exit of this
        // child may wait a little over two seconds.
        std::lock_guard guard(process.lock);
        ClaudeProcessWait wait{process};
        if (!wait.ended_locked()) {
            // Gives claude 250 ms to end by itself, for example after its input was closed, before
            // the group is killed.
            const auto grace = std::chrono::steady_clock::now() + 250ms;
            while (std::chrono::steady_clock::now() < grace && !wait.ended_locked())
                std::this_thread::sleep_for(10ms);
        }
        // The whole group, claude's own children with it, also when claude itself has ended: a
        // child it left behind may still hold its output open. Once only, as the number is free
        // again after the last of them.
        if (!std::exchange(process.group_signalled, true)) {
            platform::child_group_signal(process.pid, true);
            // Waits for the kill to take effect so that the child is reaped here; after two
            // seconds the function goes on without an exit.
            const auto limit = std::chrono::steady_clock::now() + 2s;
            while (std::chrono::steady_clock::now() < limit && !wait.ended_locked())
                std::this_thread::sleep_for(1ms);
        }
    }
    // The sweep comes after the child was ended and the process lock released.
    if (home)
        claude_refresh_locks_sweep(*home);
}

// Ends the children one after another, so the waits add up.
void claude_children_end_all()
{
    std::vector<ChildEntry> entries;
    {
        std::lock_guard guard(REGISTRY_LOCK);
        // The list is taken out under the lock and worked through without it, so that a slow end
        // does not block a spawn that wants to register. A child registered after the swap is not
        // ended by this call.
        entries.swap(CHILD_REGISTRY);
    }
    for (const ChildEntry& entry : entries)
        if (std::shared_ptr<ClaudeProcess> process = entry.process.lock())
            claude_child_end_after_refresh(*process, entry.home);
}

void claude_session_close(ClaudeSession& session)
{
    // Input is closed before anything else: claude sees the end of its input and can leave within
    // the grace period instead of being killed.
    platform::Fd input = std::move(session.stdin_pipe);
    input = platform::Fd();
    if (session.process)
        claude_child_end_after_refresh(*session.process, session.home);
    // Dropped only after the child was ended; from then on its registry entry can expire.
    session.process.reset();
    session.stdout_pipe = platform::Fd();
    session.stderr_capture = platform::Fd();
    session.watch = nullptr;
    session.pending.clear();
    // Unread output is forgotten together with the pipe it came from.
    session.read_pos = session.read_len = 0;
    // The number is swapped for 0, so a second close does not remove the same entry again.
    claude_session_registry_remove(std::exchange(session.registry_sequence, 0));
}

} // namespace quarnel::accounts
