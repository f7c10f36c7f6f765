// tools/fronts/git_tool.h: the host tools that work on the project: read-only `git` queries (one
// command, or a three-part summary), `gh` digests, `inject` (the project context) and `outline`.
// Git runs with the repository's own program hooks switched off (hooks, fsmonitor, external diff,
// textconv, filters, signature checks, transports, submodule work trees), so a cloned repository
// cannot start programs through it.
// Any tool thread; git blocks the calling thread while it runs.
#pragma once

#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "json/tool_args.h"
#include "platform/error.h"
#include "tools/shell/program_run.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

enum class GitOp : uint8_t { Status = 0, Diff = 1, Log = 2, Show = 3, Branch = 4, Summary = 5, Unknown = 6 };

struct GitRequest {
    GitOp op = GitOp::Unknown;
    std::optional<std::string> path;
    std::optional<std::string> rev;
    bool stat = false;
    bool staged = false;
    std::optional<uint64_t> limit;
};


inline constexpr uint64_t GIT_TIME_LIMIT_MS = 30'000;

GitOp git_op_parse(std::optional<std::string_view> op);
// The trimmed rev (empty: none), or the refusal of one that looks like an option.
Result<std::optional<std::string>> git_rev_check(std::optional<std::string_view> rev);
// The arguments after `git`, the safety options first.
Result<std::vector<std::string>> git_command_args(const GitRequest& request);
// Runs git in `dir` with the arguments; output and error output joined and cut at `byte_cap`
// (0: no cap). Also switches off the filters and transports the repository configures; fails
// when their listing cannot be read whole.
Result<ProgramOutput> git_run(const std::filesystem::path& dir, const std::vector<std::string>& args, uint64_t byte_cap,
                              uint64_t time_limit_ms, const CancelFlag& cancel);

// `arguments` is the call's text, `args` its fields.
ToolOutcome git_tool_run(ToolContext& context, const json::ToolArgs& args, std::string_view arguments);
ToolOutcome gh_tool_run(ToolContext& context, const json::ToolArgs& args);
ToolOutcome inject_tool_run(ToolContext& context, const json::ToolArgs& args);
ToolOutcome outline_tool_run(ToolContext& context, const json::ToolArgs& args);

// The project context and the outline of the code index; installed by their subsystems, "not
// available yet" until then.
// A `gh` digest request (run by tools/gh/gh_digest.h).
struct GhRequest {
    uint8_t op = 3; // 0 ci_status, 1 ci_failed, 2 pr_summary, 3 unknown
    std::optional<std::string> repo, branch, run_id, pr;
    std::optional<uint64_t> limit;
};
struct InjectAnswer {
    std::string label;
    std::string text;
};
// How a new project context compares with the one the conversation holds.
struct InjectUpdate {
    enum class Kind : uint8_t { Same, Update, Whole };
    Kind kind = Kind::Whole;
    std::string block; // the update block, for Update
};
class HostToolServices {
public:
    virtual ~HostToolServices() = default;
    virtual Result<InjectUpdate> inject_update(std::string_view snapshot, std::string_view text);
    // `window`: the current model's context window when known; the snapshot keeps within 2/5 of it.
    virtual Result<InjectAnswer> inject_build(const std::filesystem::path& dir, std::optional<std::string_view> path,
                                              uint64_t token_budget, std::optional<uint64_t> window);
    // The outline of a file or directory; empty when it has no definitions.
    virtual Result<std::string> outline(const std::filesystem::path& path, uint64_t budget);
};
void host_tool_services_install(std::shared_ptr<HostToolServices> services);
std::shared_ptr<HostToolServices> host_tool_services();

} // namespace quarnel::tools
