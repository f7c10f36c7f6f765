// agent/permissions/gate.h: the permission gate that judges one tool call against a session's
// permission state, and the small helpers the other permission checks share; runs on the thread
// that holds the session (one at a time).
#pragma once

#include "agent/permissions/decision.h"
#include "agent/permissions/session.h"
#include "platform/error.h"
#include "platform/installed.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::agent {

// One tool call as the model asked for it. Borrowed: the gate copies what it keeps.
struct ToolCall {
    std::string_view id;
    std::string_view name;
    std::string_view arguments; // the raw JSON text the model sent
};

// Who refused a call that a person may allow once over the refusal.
enum class Lifter : uint8_t {
    Core,    // a guard of the core or a deny rule
    Checker, // the checker model
};

// The gate's verdict for one call.
struct GateVerdict {
    enum class Kind : uint8_t {
        Decided,  // final: `decision` says run or refuse
        Ask,      // the person must be asked; `reason` is the question's why
        Check,    // the checker model judges the call (auto mode only)
        Liftable, // `decision` is a refusal that a person may lift once; `lifter` refused
        Pass,     // only between the gate's own steps: never leaves permit_gate_call
    };
    Kind kind = Kind::Pass;
    CallDecision decision; // Decided, Liftable
    std::string reason;    // Ask
    Lifter lifter = Lifter::Core;
    bool local_side_uncovered = false; // Pass of the ssh local-side step

    static GateVerdict decided(CallDecision decision) { return {Kind::Decided, std::move(decision), {}, {}, false}; }
    static GateVerdict ask(std::string reason) { return {Kind::Ask, {}, std::move(reason), {}, false}; }
    static GateVerdict check() { return {Kind::Check, {}, {}, {}, false}; }
    static GateVerdict liftable(CallDecision decision, Lifter lifter)
    {
        return {Kind::Liftable, std::move(decision), {}, lifter, false};
    }
    static GateVerdict pass(bool local_side_uncovered = false) { return {Kind::Pass, {}, {}, {}, local_side_uncovered}; }
    bool operator==(const GateVerdict&) const = default;
};

// Judges one call. Reads the session; writes only the per-batch location cache. Every call gets
// a verdict other than Pass.
GateVerdict permit_gate_call(PermitSession& session, const ToolCall& call);

// The model text of a refusal of the core's hard bans; the reason is trimmed and loses its
// trailing full stops.
std::string hard_ban_text(std::string_view reason);

// The model text of a refusal by `who` ("the core", "the checking model", "a human is needed",
// or a deny rule's display), with "The human can allow such calls in future with {hint}." when
// a hint is given.
std::string permit_refusal_text(std::string_view who, std::string_view reason,
                                std::optional<std::string_view> hint = std::nullopt);

// A refusal of the core: refused, source Hard, `display` the reason, the hard-ban model text.
CallDecision hard_refusal(std::string_view reason);

// Whether an allow rule of the person's own file names this call's `accept_new` (its
// `ssh -o StrictHostKeyChecking=accept-new ...` form): the one stand-in for asking them.
bool ssh_accept_new_allowed(const PermitSession& session, const ToolCall& call);
// An ssh tool call with `accept_new` that no such rule names: the person must be asked.
bool ssh_accept_new_asked(const PermitSession& session, const ToolCall& call);

// "ssh_run", "ssh_put" or "ssh_get".
bool is_ssh_tool(std::string_view tool_name);

// The name under which rules and suggestions treat a tool: the ssh tools, job_start and
// swarm_check are "bash", mcp_call is "mcp", lean_check (which reads its `path`) is "read", every
// other name itself.
std::string_view permit_rule_kind(std::string_view tool_name);

// Whether someone can be asked now: the session's own asker says it can, or a front end
// installed one in the shared slot that can.
bool permit_someone_can_ask(const PermitSession& session);

// The simple commands of a command, one per line, when a script wrapper was unwrapped; nothing
// otherwise (callers use the command as written).
std::optional<std::string> shell_commands_per_line(const PermitSession& session, std::string_view command,
                                                   bool check_typescript_file);

// The argument of an ssh tool call that holds a local file, and how the file is used.
struct SshLocalArg {
    std::string_view access; // "read" or "write"
    std::string_view key;    // "local" or "stdin_file"
    bool operator==(const SshLocalArg&) const = default;
};
std::optional<SshLocalArg> ssh_local_path_arg(std::string_view tool_name, std::string_view arguments);

// True when `path` lies inside the working directory (component by component), the working
// directory is not a file-system root, and the home directory does not lie inside it.
bool path_inside_working_dir(const PermitSession& session, const std::filesystem::path& path);


// What the gate needs of the layers above, installed by the tools: the git probes that tell
// whether a command would throw away uncommitted work, and the ssh copy tools' check that a
// `local` path fits the copy (both a reason, or none). Until they are installed neither gives a
// reason, and the rules and the mode still decide the call.
struct GateServices {
    std::function<Result<std::optional<std::string>>(std::string_view command, const std::filesystem::path& working_dir,
                                                     bool powershell)>
        discard_guard;
    std::function<std::optional<std::string>(std::string_view tool_name, std::string_view arguments,
                                             const std::filesystem::path& working_dir)>
        ssh_copy_local_check;
};
extern platform::Installed<GateServices> GATE_SERVICES;

} // namespace quarnel::agent
