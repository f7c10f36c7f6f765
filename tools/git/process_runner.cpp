/*
 * Runs a program as a child process in a given directory and turns what came back into a
 * RunResult. The run methods and fetch differ in the RunKind, input and time limit they hand to
 * run_child. That function has runner_env build the environment for the kind, then folds a missing
 * directory, a failed start, a time-out and a non-zero exit status into ok being false.
 */
#include "tools/git/process_runner.h"

#include "accounts/credentials/scrub_env.h"
#include "platform/captured_run_in.h"
#include "platform/env.h"
#include "platform/path_search.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::tools::git {

namespace fs = std::filesystem;

namespace {

// Selects the environment in runner_env: Read turns git's optional locks off, Change makes the
// editors no-ops, and Fetch gets both.
enum class RunKind { Read, Change, Fetch };

// The fixed environment: the caller's own values of these names are replaced, never merged.
std::vector<std::string> runner_env(RunKind kind)
{
    std::vector<std::pair<std::string_view, std::string_view>> set = {
        {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_PAGER", "cat"},          {"PAGER", "cat"},
        {"GH_PROMPT_DISABLED", "1"},  {"GH_NO_UPDATE_NOTIFIER", "1"}, {"NO_COLOR", "1"},
    };
    // A fetch reads nothing the person is editing and must never wait for an editor or a prompt.
    if (kind == RunKind::Read || kind == RunKind::Fetch)
        set.emplace_back("GIT_OPTIONAL_LOCKS", "0");
    if (kind == RunKind::Change || kind == RunKind::Fetch) {
        set.insert(set.end(), {{"GIT_EDITOR", "true"}, {"EDITOR", "true"}, {"VISUAL", "true"},
                               {"DEBIAN_FRONTEND", "noninteractive"}});
    }
    std::vector<std::string> env = platform::process_environment();
    // git hooks and gh extensions run whatever a repository brings: no provider key reaches them.
    accounts::command_scrub_credential_env(env, {});
    const bool optional_locks = kind == RunKind::Read || kind == RunKind::Fetch;
    // Inherited entries go before the fixed ones are appended, so no name from the set appears
    // twice. An entry without '=' is compared whole. For a Change an inherited GIT_OPTIONAL_LOCKS
    // is dropped as well, which leaves git at its own default.
    std::erase_if(env, [&](const std::string& entry) {
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        return std::ranges::any_of(set, [&](const auto& pair) { return pair.first == name; }) ||
               (!optional_locks && name == "GIT_OPTIONAL_LOCKS");
    });
    for (const auto& [name, value] : set)
        env.push_back(std::string(name) + "=" + std::string(value));
    return env;
}

RunResult run_child(const fs::path& dir, std::string_view program, std::span<const std::string> args, RunKind kind,
                    std::optional<std::string_view> input, std::optional<uint32_t> timeout_ms)
{
    RunResult result;
    std::error_code error;
    // The error_code overload does not throw, so a directory that cannot be examined ends here
    // just like one that is absent.
    if (!fs::is_directory(dir, error)) {
        result.err = "the working directory " + text::utf8_lossy(dir.native()) + " is gone";
        return result;
    }
    platform::CapturedRequest request;
    request.program = std::string(program);
    request.args.assign(args.begin(), args.end());
    request.env = runner_env(kind);
    request.working_dir = dir.string();
    if (input)
        request.input = std::string(*input);
    request.timeout_ms = timeout_ms;
    Result<platform::CapturedRunIn> ran = platform::run_child_captured_in(request);
    if (!ran) {
        result.err = std::string(program) + " did not start: " + ran.error().message();
        return result;
    }
    // Output stays undecoded because status_read splits it at NUL bytes; callers decode what they
    // want to show.
    result.out = std::move(ran->run.out);
    result.err = std::string(text::trim_unicode_white_space(text::utf8_lossy(ran->run.err)));
    // A run that hit the limit is not ok whatever its exit code says, but the output captured
    // until then is still handed back.
    result.ok = !ran->timed_out && ran->run.exit.code == 0;
    return result;
}

} // namespace

RunResult SystemProcessRunner::run(const fs::path& dir, std::string_view program, std::span<const std::string> args) const
{
    return run_child(dir, program, args, RunKind::Read, std::nullopt, std::nullopt);
}

RunResult SystemProcessRunner::run_with_input(const fs::path& dir, std::string_view program,
                                              std::span<const std::string> args, std::string_view input) const
{
    return run_child(dir, program, args, RunKind::Read, input, std::nullopt);
}

RunResult SystemProcessRunner::run_for_change(const fs::path& dir, std::string_view program,
                                              std::span<const std::string> args) const
{
    return run_child(dir, program, args, RunKind::Change, std::nullopt, std::nullopt);
}

bool SystemProcessRunner::program_on_path(std::string_view program) const
{
    const std::optional<std::string> path = platform::env_var("PATH");
    return path && platform::find_program_on_path(program, *path);
}

bool SystemProcessRunner::fetch(const fs::path& dir, std::chrono::milliseconds limit) const
{
    static const std::vector<std::string> args = {"fetch", "--quiet", "--no-tags", "origin"};
    // A zero or negative limit is raised to 1 ms, so the child is always given a positive limit.
    return run_child(dir, "git", args, RunKind::Fetch, std::nullopt, uint32_t(std::max<int64_t>(limit.count(), 1))).ok;
}

const ProcessRunner& system_process_runner()
{
    // Built on the first call, which C++ makes safe across threads, and it lives until the program
    // ends, so callers may keep the reference.
    static const SystemProcessRunner runner;
    return runner;
}

} // namespace quarnel::tools::git
