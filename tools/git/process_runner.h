// tools/git/process_runner.h: the child-process runner of every git and gh command: no shell, each
// argument handed over as one, a fixed non-interactive environment. Stateless; shared by reference
// by the git errand, the GitHub worker, the ship run and the worktree functions; any thread. An
// interface so that tests can count or refuse runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools::git {

// What one run gives back: standard output as bytes, standard error decoded leniently and
// trimmed, and whether the child started and exited with status 0.
struct RunResult {
    std::string out;
    std::string err;
    bool ok = false;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // A read: GIT_OPTIONAL_LOCKS=0 besides the fixed non-interactive environment.
    virtual RunResult run(const std::filesystem::path& dir, std::string_view program,
                          std::span<const std::string> args) const = 0;
    // The same with `input` written to the child's standard input while its output is read.
    virtual RunResult run_with_input(const std::filesystem::path& dir, std::string_view program,
                                     std::span<const std::string> args, std::string_view input) const = 0;
    // A step that changes something: no optional-locks switch, and editor, pager and prompts set
    // so that nothing ever waits for the person.
    virtual RunResult run_for_change(const std::filesystem::path& dir, std::string_view program,
                                     std::span<const std::string> args) const = 0;
    // True when the program would start by that name: the same PATH search the child's start
    // makes (an executable file, absolute PATH entries only), so that a program found here runs.
    virtual bool program_on_path(std::string_view program) const = 0;
    // `git fetch --quiet --no-tags origin` within the limit; true only when it ended in time and well.
    virtual bool fetch(const std::filesystem::path& dir, std::chrono::milliseconds limit) const = 0;
};

// The runner over real child processes.
class SystemProcessRunner final : public ProcessRunner {
public:
    RunResult run(const std::filesystem::path& dir, std::string_view program,
                  std::span<const std::string> args) const override;
    RunResult run_with_input(const std::filesystem::path& dir, std::string_view program,
                             std::span<const std::string> args, std::string_view input) const override;
    RunResult run_for_change(const std::filesystem::path& dir, std::string_view program,
                             std::span<const std::string> args) const override;
    bool program_on_path(std::string_view program) const override;
    bool fetch(const std::filesystem::path& dir, std::chrono::milliseconds limit) const override;
};

// The shared system runner.
const ProcessRunner& system_process_runner();

// Convenience for literal argument lists.
inline RunResult run_args(const ProcessRunner& runner, const std::filesystem::path& dir, std::string_view program,
                          std::initializer_list<std::string> args)
{
    const std::vector<std::string> list(args);
    return runner.run(dir, program, list);
}

} // namespace quarnel::tools::git
