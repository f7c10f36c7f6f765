// session/run/checkout/background_checks.cpp: worktree idleness and the goal report audit.
#include "session/run/checkout/background_checks.h"

#include "agent/repo_probe.h"
#include "session/oneshot/task_events.h"
#include "platform/file.h"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace quarnel::session {
namespace fs = std::filesystem;

namespace {

// A tree deeper than this, or a folder with more entries, counts as touched: the answer then
// keeps the worktree, which is the safe side.
constexpr size_t TOUCH_DEPTH_MAX = 256;
constexpr size_t TOUCH_ENTRIES_MAX = 1'000'000;

constexpr std::string_view AUDIT_SHAPE = R"([{"req": "<a claim the report makes>", "evidence": "<what in the turn shows it, or none>"}])";

int64_t cutoff_ns(fs::file_time_type cutoff)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(cutoff).time_since_epoch())
        .count();
}

bool dir_touched_since(const fs::path& dir, int64_t cutoff, size_t depth)
{
    if (depth >= TOUCH_DEPTH_MAX)
        return true;
    bool touched = false;
    std::vector<fs::path> subdirs;
    size_t seen = 0;
    const Result<void> listed = platform::list_directory(dir, TOUCH_ENTRIES_MAX, [&](const platform::DirEntry& entry) {
        ++seen;
        if (entry.modified_ns > cutoff) {
            touched = true;
            return false;
        }
        if (entry.type == platform::EntryType::Directory)
            subdirs.push_back(dir / entry.name);
        return true;
    });
    if (!listed || touched || seen >= TOUCH_ENTRIES_MAX)
        return true;
    return std::any_of(subdirs.begin(), subdirs.end(),
                       [&](const fs::path& sub) { return dir_touched_since(sub, cutoff, depth + 1); });
}

// The last write of the path itself, a symbolic link not followed.
std::optional<int64_t> own_modified_ns(const fs::path& path, platform::EntryType& type)
{
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string name = path.filename().string();
    std::optional<int64_t> found;
    (void)platform::list_directory(parent, TOUCH_ENTRIES_MAX, [&](const platform::DirEntry& entry) {
        if (entry.name != name)
            return true;
        found = entry.modified_ns;
        type = entry.type;
        return false;
    });
    return found;
}

std::mutex& audit_lock()
{
    static std::mutex lock;
    return lock;
}

AuditTaskRun& audit_slot()
{
    static AuditTaskRun run;
    return run;
}

} // namespace

bool path_touched_since(const fs::path& path, fs::file_time_type cutoff)
{
    const int64_t limit = cutoff_ns(cutoff);
    platform::EntryType type = platform::EntryType::Other;
    const fs::path own = path.filename().empty() ? path.parent_path() : path;
    const std::optional<int64_t> modified = own_modified_ns(own, type);
    if (!modified)
        return false;
    if (*modified > limit)
        return true;
    return type == platform::EntryType::Directory && dir_touched_since(path, limit, 0);
}

bool worktree_idle_since(fs::file_time_type cutoff, const fs::path& worktree)
{
    const std::optional<std::string> git_dir = agent::git_output(worktree, std::vector<std::string>{"rev-parse", "--absolute-git-dir"});
    if (!git_dir || git_dir->empty())
        return false;
    if (path_touched_since(worktree, cutoff))
        return false;
    for (std::string_view part : {"HEAD", "index", "logs"})
        if (path_touched_since(fs::path(*git_dir) / part, cutoff))
            return false;
    return true;
}

void audit_task_run_install(AuditTaskRun run)
{
    const std::lock_guard guard(audit_lock());
    audit_slot() = std::move(run);
}

std::string goal_audit_prompt(std::string_view report)
{
    std::string prompt =
        "Audit this final report of an agent's turn. Check file and code claims against the working tree (read files, "
        "search; change nothing); accept runtime command outcomes shown in <verified_tool_evidence> and clauses waived in "
        "<person_waivers>. Answer with only a JSON array, one item per claim, in exactly this shape:\n";
    prompt += AUDIT_SHAPE;
    prompt += "\nPut \"none\" as the evidence of a claim unsupported by the tree, <verified_tool_evidence>, or <person_waivers>.\n"
              "\nThe report:\n";
    prompt += report;
    return prompt;
}

Result<agent::TaskOutcome> goal_report_audit(const GoalAuditContext& context, std::string_view report)
{
    const auto type = std::find_if(context.types.begin(), context.types.end(),
                                   [](const AuditAgentType& candidate) { return candidate.name == "explore"; });
    if (type == context.types.end())
        return std::unexpected(Error::invalid("no `explore` type to audit with"));
    if (!tools_all_read_only(type->tools))
        return std::unexpected(Error::invalid("the `explore` type can write: it does not audit"));
    AuditTaskRun run = context.run;
    if (!run) {
        const std::lock_guard guard(audit_lock());
        run = audit_slot();
    }
    if (!run)
        return std::unexpected(Error::not_available("subagent tasks"));
    const AuditTaskRequest request{type->name, goal_audit_prompt(report), context.account, type->model,
                                   std::chrono::steady_clock::now() + context.time_limit};
    return run(request);
}

} // namespace quarnel::session
