// screen/git_facts.cpp: the checkout's facts the input rule shows (the branch, else the commit),
// read from the checkout's files where they tell git's answer, else with git, and their reading started early, so that git runs while the rest of the
// start-up does rather than before the first frame.
#include "screen/input_rule.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "agent/repo_probe.h"
#include "screen/git_facts_files.h"
#include "platform/child_process.h"

namespace quarnel::screen {

namespace {

// Git finds a repository through GIT_DIR or a `.git` entry in the directory or one above it on
// its real path; with neither, it could only answer "not a repository", so none is started.
bool git_may_find_repository(const std::filesystem::path& dir)
{
    for (const std::string& entry : platform::process_environment())
        if (entry.starts_with("GIT_DIR="))
            return true;
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(dir, error);
    return error || agent::git_dir_probe(real).has_value();
}

app::GitFacts git_facts_ask(const std::filesystem::path& dir)
{
    if (!git_may_find_repository(dir))
        return {};
    // A plain checkout's files give git's answer without the three git processes the first
    // frame would otherwise wait for.
    if (std::optional<app::GitFacts> read = git_facts_from_files(dir))
        return std::move(*read);
    const std::array<std::string, 2> inside_args = {"rev-parse", "--is-inside-work-tree"};
    const std::array<std::string, 4> branch_args = {"symbolic-ref", "--short", "-q", "HEAD"};
    const std::array<std::string, 4> head_args = {"rev-parse", "--verify", "-q", "HEAD"};
    // The three questions do not depend on one another: asked at once, the first frame waits
    // for the slowest git rather than for three one after another. The answers about the
    // branch and the commit count only inside a work tree.
    std::optional<std::string> inside;
    std::optional<std::string> branch;
    std::optional<std::string> commit;
    {
        const std::jthread branch_ask([&] { branch = agent::git_output(dir, branch_args); });
        const std::jthread head_ask([&] { commit = agent::git_output(dir, head_args); });
        inside = agent::git_output(dir, inside_args);
    }
    app::GitFacts facts;
    if (inside != std::optional<std::string>("true"))
        return facts;
    facts.repository = true;
    facts.branch = branch.value_or("");
    facts.commit = commit.value_or("");
    return facts;
}

// The one early reading of the process: its folder, and the thread that reads; the facts are
// the thread's until it is joined.
struct EarlyFacts {
    std::mutex lock;
    bool started = false;
    std::filesystem::path dir;
    app::GitFacts facts;
    std::thread asker;
};

// Never destroyed: a process that ends before its first frame does not wait for git at its exit.
EarlyFacts& early_facts()
{
    static EarlyFacts* const early = new EarlyFacts;
    return *early;
}

// The early facts of `dir`, waited for; none when none were asked for that folder, or they were
// taken already. An early reading of another folder is left to end on its own.
std::optional<app::GitFacts> early_facts_take(const std::filesystem::path& dir)
{
    EarlyFacts& early = early_facts();
    const std::lock_guard<std::mutex> held(early.lock);
    if (!early.asker.joinable())
        return std::nullopt;
    if (early.dir != dir) {
        early.asker.detach();
        return std::nullopt;
    }
    early.asker.join();
    return std::move(early.facts);
}

} // namespace

void git_facts_read_early(const std::filesystem::path& dir)
{
    EarlyFacts& early = early_facts();
    const std::lock_guard<std::mutex> held(early.lock);
    if (early.started)
        return;
    early.started = true;
    early.dir = dir;
    early.asker = std::thread([&early, dir] { early.facts = git_facts_ask(dir); });
}

app::GitFacts git_facts_read(const std::filesystem::path& dir)
{
    if (std::optional<app::GitFacts> early = early_facts_take(dir))
        return std::move(*early);
    return git_facts_ask(dir);
}

} // namespace quarnel::screen
