/*
 * Holds the process-wide state of the ssh tools and works out which known-hosts files an ssh run
 * is to read. ssh_known_hosts_files() draws the rest together: it takes the settings and the
 * private scratch directory, each made once on first use, looks for key files recorded by this run
 * and its ancestors, and asks `ssh -G` for the configured ones. Those answers are kept per
 * destination under config_lock. Shutdown removes this run's key files but does not create the
 * state just to do so.
 */
#include "tools/ssh/tool_state.h"

#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/dir_handle.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/dirs.h"
#include "tools/run_id.h"
#include "tools/shell/runner.h"
#include "tools/ssh/child_command.h"

#include <algorithm>
#include <atomic>

namespace quarnel::tools {

namespace {

namespace fs = std::filesystem;

// Set once the state exists, so that shutdown and ssh_tool_state_made() can ask without creating
// it.
std::atomic<SshToolState*> g_state_made{nullptr};

// Prefers the client that Windows keeps in its system directory; where neither variable is set or
// no such file exists, the bare name is returned.
std::string ssh_program_find(std::string_view name)
{
    std::optional<std::string> root = platform::env_var("SystemRoot");
    if (!root)
        root = platform::env_var("WINDIR");
    if (root) {
        const fs::path candidate = fs::path(*root) / "System32" / "OpenSSH" / (std::string(name) + ".exe");
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return std::string(name);
}

// Creates the directory (mode 0700) with its parents; it must then be a real directory of this
// user that nobody else can enter: the known-hosts files in it decide which host keys count.
std::expected<fs::path, std::string> ssh_private_dir_make(const fs::path& path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and nothing is
    // created in its place.
    if (!fs::exists(fs::symlink_status(path, ec))) {
        if (path.has_parent_path())
            fs::create_directories(path.parent_path(), ec);
        // AlreadyExists is no failure: another process may have made the directory since the look
        // above. Whoever made it, the checks below apply.
        if (const Result<void> made = platform::create_directory(path, 0700);
            !made && made.error().kind() != ErrorKind::AlreadyExists)
            return std::unexpected(path.string() + ": " + platform::error_system_text(made.error()));
    }
    const Result<platform::HandleFacts> facts = platform::entry_facts(path);
    if (!facts)
        return std::unexpected(path.string() + ": " + platform::error_system_text(facts.error()));
    if (facts->type != platform::EntryType::Directory)
        return std::unexpected(path.string() + " is not a directory");
    if (facts->owner != platform::effective_user_id())
        return std::unexpected(path.string() + " is not a directory of this user");
    // 0755 & 077 is 055, so group and others lose their access; 0700 gives 0 and is left alone.
    // The owner is checked first, as a directory of somebody else is refused, not changed.
    if ((facts->mode_bits & 077) != 0)
        if (const Result<void> set = platform::set_permissions(path, 0700); !set)
            return std::unexpected(path.string() + ": " + platform::error_system_text(set.error()));
    return path;
}

std::optional<fs::path> ssh_private_base()
{
    // A relative value would depend on the working directory, so it is passed over for the data
    // directory.
    if (auto runtime = platform::env_var("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && fs::path(*runtime).is_absolute())
        return fs::path(*runtime);
    if (auto data = state::data_dir())
        return *data;
    return std::nullopt;
}

// An empty file counts as absent: it records no key.
bool ssh_known_hosts_exists(const fs::path& path)
{
    const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::Yes);
    return facts && facts->size != 0;
}

// The child every ssh run gets (credentials scrubbed, no password program), for a few seconds
// and the call's cancel check: a configuration whose `Match exec` hangs holds up no call.
std::expected<SshConfigAnswer, std::string> ssh_config_run_real(const std::string& program, const SshArgs& args,
                                                                const std::function<bool()>& cancelled)
{
    auto request = ssh_child_command(program, args, std::nullopt);
    if (!request)
        return std::unexpected(request.error().text);
    auto child = platform::spawn_child_piped(*request);
    if (!child)
        return std::unexpected(request->program + ": " + child.error().message() +
                               " (the OpenSSH client has to be installed)");
    RunLimits limits;
    limits.time_limit_secs = 5;
    limits.capture_cap = 262144;
    auto ran = child_run_captured(std::move(*child), limits, cancelled, std::nullopt);
    if (!ran)
        return std::unexpected(ran.error().message());
    // A run without an exit code becomes -1, which the caller treats like any other non-zero code:
    // as a failed connection.
    return SshConfigAnswer{ran->exit_code.value_or(-1), std::move(ran->stdout_text), std::move(ran->stderr_text)};
}

// Asks ssh for its resolved configuration and keeps the answer per destination, with the `unsure`
// mark. Failures are not kept, so the next call tries again.
std::expected<SshToolState::ConfigFiles, SshFailure> ssh_config_known_hosts(SshToolState& state,
                                                                           const SshDestination& destination,
                                                                           const std::function<bool()>& cancelled)
{
    {
        // The lock is not held while ssh runs, so a slow configuration does not block other
        // destinations. Two callers may both miss and both ask; the later answer replaces the
        // earlier.
        const std::lock_guard guard(state.config_lock);
        if (const auto it = state.config_known_hosts.find(destination.text); it != state.config_known_hosts.end())
            return it->second;
    }
    const SshSettings& settings = ssh_settings_get(state);
    SshArgs args = {"-G"};
    ssh_common_options(settings, args);
    ssh_destination_args(destination, args);
    auto answer = state.config_runner ? state.config_runner(args) : ssh_config_run_real(settings.ssh_program, args, cancelled);
    if (!answer)
        return std::unexpected(SshFailure::plain(SshFailure::Kind::ClientDidNotStart, answer.error()));
    // The error_code overload does not throw; a path that cannot be looked at counts as missing.
    const auto exists = state.path_exists ? state.path_exists : [](const std::string& path) {
        std::error_code ec;
        return fs::exists(path, ec);
    };
    SshToolState::ConfigFiles answer_files;
    const auto files = ssh_config_known_hosts_parse(answer->out, exists, &answer_files.unsure);
    if (!files || answer->exit_code != 0)
        return std::unexpected(
            SshFailure::connection_failed(destination.text, ssh_stderr_tail(answer->err), SshConnectionKind::Other));
    answer_files.files = *files;
    const std::lock_guard guard(state.config_lock);
    state.config_known_hosts[destination.text] = answer_files;
    return answer_files;
}

// Joins words i..k with single blanks.
std::string ssh_words_join(const std::vector<std::string_view>& words, size_t i, size_t k)
{
    std::string joined(words[i]);
    for (size_t j = i + 1; j <= k; ++j)
        joined.append(" ").append(words[j]);
    return joined;
}

} // namespace

SshToolState& ssh_tool_state()
{
    // Built on the first call, and only once even when several threads arrive together.
    static SshToolState state;
    g_state_made.store(&state);
    return state;
}

bool ssh_tool_state_made() { return g_state_made.load() != nullptr; }

void ssh_tool_state_shutdown()
{
    SshToolState* state = g_state_made.load();
    if (!state)
        return;
    (void)ssh_kept_close_matching(state->kept, std::nullopt);
    bool made = false;
    std::call_once(state->scratch_once, [&] {}); // a run that never made it makes nothing now
    made = state->scratch.has_value();
    if (!made)
        return;
    const fs::path dir = *state->scratch / ssh_settings_get(*state).run_id;
    std::vector<std::string> host_files;
    // Names are collected first and removed after, so the directory does not change under its own
    // listing. Only this run's directory is touched, not those of its ancestors.
    const auto listed = platform::list_directory(dir, 100'000, [&](const platform::DirEntry& entry) {
        if (entry.name.starts_with("known_hosts-"))
            host_files.push_back(entry.name);
        return true;
    });
    if (!listed)
        return;
    for (const std::string& name : host_files)
        (void)platform::remove_file(dir / name);
    std::error_code ec;
    fs::remove(dir, ec); // only an empty directory goes
}

const SshSettings& ssh_settings_get(SshToolState& state)
{
    // Read once, on the first call; later changes to the environment have no effect.
    std::call_once(state.settings_once, [&] {
        state.settings.ssh_program = ssh_program_find("ssh");
        state.settings.scp_program = ssh_program_find("scp");
        state.settings.run_id = run_id_init();
        state.settings.ancestor_run_ids = run_ancestor_ids(run_id_inherited());
        if (auto config = platform::env_var("QUARNEL_SSH_CONFIG"); config && !config->empty())
            state.settings.config_file = *config;
    });
    return state.settings;
}

const std::expected<fs::path, std::string>& ssh_scratch_dir_get(SshToolState& state)
{
    // A failure is kept as well: later calls return the same error without another try.
    std::call_once(state.scratch_once, [&] {
        const std::optional<fs::path> base = state.scratch_base ? state.scratch_base : ssh_private_base();
        if (!base)
            state.scratch = std::unexpected(std::string(
                "neither XDG_RUNTIME_DIR nor a data directory (XDG_DATA_HOME or HOME) is set"));
        else
            state.scratch = ssh_private_dir_make(*base / "quarnel-ssh");
    });
    return state.scratch;
}

// Takes the first `userknownhostsfile` line and ignores those after it. No such line gives
// nullopt, while a line with no words gives an empty list. `unsure` is set to true or left as it
// was, so the caller has to start it at false.
std::optional<std::vector<std::string>> ssh_config_known_hosts_parse(std::string_view out,
                                                                    const std::function<bool(const std::string&)>& exists,
                                                                    bool* unsure)
{
    while (!out.empty()) {
        const size_t end = out.find('\n');
        std::string_view line = out.substr(0, end);
        out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
        // The carriage return of a Windows line end would otherwise become part of the last path.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        constexpr std::string_view KEY = "userknownhostsfile ";
        if (line.size() <= 18 || !line.starts_with(KEY))
            continue;
        std::vector<std::string_view> words;
        std::string_view rest = line.substr(KEY.size());
        while (!rest.empty()) {
            const size_t start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                break;
            rest = rest.substr(start);
            const size_t stop = rest.find_first_of(" \t");
            words.push_back(rest.substr(0, stop));
            rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop);
        }
        // A path with blanks comes out as several words: the longest run of words that names an
        // existing path is one path. A missing path followed by a word that starts no absolute
        // path of its own cannot be told from one path with a blank in it.
        std::vector<std::string> files;
        for (size_t i = 0; i < words.size();) {
            size_t taken = i;
            // Tries the longest run first, down to two words. With "/home/a", "b/known" and "/x",
            // where "/home/a b/known" exists, the run of three fails, words 0 and 1 match, and the
            // next round starts at word 2.
            for (size_t k = words.size(); k-- > i + 1;)
                if (exists && exists(ssh_words_join(words, i, k))) {
                    taken = k;
                    break;
                }
            if (taken == i && i + 1 < words.size() && !(exists && exists(std::string(words[i]))) &&
                !words[i + 1].starts_with('/') && unsure)
                *unsure = true;
            files.push_back(ssh_words_join(words, i, taken));
            i = taken + 1;
        }
        return files;
    }
    return std::nullopt;
}

// With accept_new the list is this run's file, the configured files, then the ancestors' files.
// Without it the configured files come first, and this run's file follows with the ancestors'.
std::expected<std::vector<fs::path>, SshFailure>
ssh_known_hosts_files(SshToolState& state, const SshDestination& destination, const SshOptions& options,
                      const std::function<bool()>& cancelled)
{
    const SshSettings& settings = ssh_settings_get(state);
    const auto& scratch = ssh_scratch_dir_get(state);
    if (!scratch)
        return std::unexpected(SshFailure::plain(SshFailure::Kind::NoPrivateDir, scratch.error()));
    const fs::path own = ssh_run_known_hosts_file(*scratch, settings.run_id, destination.text);
    std::vector<fs::path> found;
    if (ssh_known_hosts_exists(own))
        found.push_back(own);
    for (const std::string& ancestor : settings.ancestor_run_ids)
        if (const fs::path file = ssh_run_known_hosts_file(*scratch, ancestor, destination.text);
            ssh_known_hosts_exists(file))
            found.push_back(file);
    // With no key recorded by a run there is nothing to add, so `ssh -G` is not asked and the list
    // is empty.
    if (!options.accept_new && found.empty())
        return std::vector<fs::path>{};
    auto configured = ssh_config_known_hosts(state, destination, cancelled);
    if (!configured)
        return std::unexpected(configured.error());
    std::vector<fs::path> files;
    if (options.accept_new) {
        // A recorded key that is not read would let a changed key in as a new one.
        if (configured->unsure)
            return std::unexpected(SshFailure::plain(
                SshFailure::Kind::Refused,
                "`accept_new` is not taken for " + destination.text +
                    ": the ssh configuration names its known-hosts files in a way that cannot be read for certain "
                    "(a path with a blank in it?), so a recorded key could be missed"));
        // Needed only for accept_new, where the run's own file may have to be created.
        if (auto run_dir = ssh_private_dir_make(*scratch / settings.run_id); !run_dir)
            return std::unexpected(SshFailure::plain(SshFailure::Kind::NoPrivateDir, run_dir.error()));
        // The own file goes first, because OpenSSH records a new key in the first of its user
        // files. It may also be in `found`, and would otherwise be listed twice.
        std::erase(found, own);
        files.push_back(own);
    }
    files.insert(files.end(), configured->files.begin(), configured->files.end());
    files.insert(files.end(), found.begin(), found.end());
    return files;
}

} // namespace quarnel::tools
