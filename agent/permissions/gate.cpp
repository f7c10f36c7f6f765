#include "agent/permissions/gate.h"

#include "agent/permissions/rule_target.h"
#include "agent/permissions/call_target.h"
#include "agent/permissions/decide.h"
#include "agent/permissions/deny_ask.h"
#include "agent/permissions/hard_bans.h"
#include "agent/permissions/paths.h"
#include "agent/permissions/shell/rule_command_list.h"
#include "agent/permissions/shell/ssh_call_preview.h"
#include "agent/permissions/protected_text.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/safe_calls.h"
#include "agent/permissions/ssh_resolve.h"
#include "agent/tool_call_args.h"
#include "agent/tool_call_summary.h"
#include "agent/tool_path_args.h"
#include "json/reader.h"
#include "json/tool_args.h"
#include "json/writer.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace fs = std::filesystem;
using state::PermissionMode;

platform::Installed<GateServices> GATE_SERVICES;

namespace {

constexpr std::string_view NOT_ONE_OBJECT = "the arguments of this call are not one JSON object; nothing was run";
constexpr std::string_view UNPLACED_PATH_REFUSAL =
    "the path cannot be followed on disk (a name too long for the system, or a directory that cannot be searched): "
    "nothing was done";
constexpr std::string_view SSH_ACCEPT_NEW_REASON = "it trusts a host key not seen before (accept_new)";

// Trimmed, without its trailing full stops.
std::string_view reason_body(std::string_view reason)
{
    std::string_view body = text::trim_unicode_white_space(reason);
    while (body.ends_with('.'))
        body.remove_suffix(1);
    return body;
}

bool arguments_are_one_object(std::string_view arguments)
{
    const std::string_view trimmed = text::trim_unicode_white_space(arguments);
    if (trimmed.empty())
        return true;
    if (trimmed.front() != '{')
        return false;
    json::JsonReader reader(trimmed);
    if (!json::json_skip_value(reader))
        return false;
    for (size_t i = reader.position(); i < trimmed.size(); ++i)
        if (!json::json_is_whitespace(trimmed[i]))
            return false;
    return true;
}

std::string window_arguments(std::string_view line)
{
    json::JsonWriter writer;
    json::jsonw_begin_object(writer);
    json::jsonw_key(writer, "path");
    json::jsonw_string(writer, line);
    json::jsonw_end_object(writer);
    return std::move(writer.buffer);
}

std::optional<GateVerdict> read_windows_verdict(PermitSession& session, const ToolCall& call)
{
    // Every path the read tool would read is judged, by the tool's own reading of the targets.
    // A window is kept on its path so the one-path reading below finds the same path again.
    if (read_call_target_paths(session.working_dir, call.arguments).size() < 2)
        return std::nullopt;
    std::vector<std::string> seen;
    for (const FileRangeEntry& target : read_call_targets(session.working_dir, call.arguments)) {
        if (std::find(seen.begin(), seen.end(), target.path) != seen.end())
            continue;
        seen.push_back(target.path);
        const std::string line = target.has_range ? target.path + ":" + std::to_string(target.range.start) + "-" +
                                                        std::to_string(target.range.end)
                                                  : target.path;
        const std::string arguments = window_arguments(line);
        GateVerdict verdict = permit_gate_call(session, ToolCall{call.id, "read", arguments});
        if (verdict.kind == GateVerdict::Kind::Decided) {
            if (verdict.decision.allowed)
                continue;
            return verdict;
        }
        CallDecision refused;
        refused.display = "`" + std::string(line) + "` is not read without asking";
        refused.model_text = "call not permitted: " + refused.display +
                             ". Read it with a call of its own, and the rest of the windows without it.";
        refused.source = DecisionSource::Hard;
        return GateVerdict::decided(std::move(refused));
    }
    CallDecision allowed;
    allowed.display = "every window is read without asking";
    allowed.allowed = true;
    allowed.source = DecisionSource::Builtin;
    return GateVerdict::decided(std::move(allowed));
}

// The paths an image call reads (its inputs and its mask) as read targets, joined to the working
// directory: the images go to a third party with the request, so each is a read like any other.
std::vector<TargetPath> image_read_targets(const PermitSession& session, std::string_view arguments)
{
    std::vector<std::string> paths = image_generate_inputs(arguments);
    if (std::optional<std::string> mask = tool_call_string_arg(arguments, "mask"))
        paths.push_back(std::move(*mask));
    std::vector<TargetPath> targets;
    for (const std::string& path : paths) {
        const std::string_view given = text::trim_unicode_white_space(path);
        if (given.empty())
            continue;
        const fs::path named{std::string(given)};
        targets.push_back(TargetPath{path_clean_lexically(named.is_absolute() ? named : session.working_dir / named)});
    }
    return targets;
}

std::optional<std::string> discard_reason(const PermitSession& session, std::string_view command)
{
    const GateServices services = GATE_SERVICES.get();
    if (!services.discard_guard)
        return std::nullopt; // not available yet: the rules and the mode still decide the call
    const std::optional<std::string> per_line = shell_commands_per_line(session, command, false);
    auto reason = services.discard_guard(per_line ? std::string_view(*per_line) : command, session.working_dir,
                                         permit_session_uses_powershell(session));
    if (!reason)
        return std::nullopt;
    return *reason;
}

// The ban a command that reaches the protected set of this machine meets, by what it names.
std::string_view protected_ban_of(std::string_view command)
{
    const auto names = [&](std::string_view part) { return command.find(part) != std::string_view::npos; };
    if (names("auth.json") || names("minisign.key") || names(".key") || names("secret") || names("token") ||
        names("credentials"))
        return BAN_KEYS;
    if (names(".git/hooks"))
        return BAN_GIT_HOOKS;
    if (names(".quarnel/permissions.toml"))
        return BAN_PROJECT_PERMISSIONS;
    if (names(".quarnel/workflows"))
        return BAN_WORKFLOWS;
    if (names(".quarnel/skills"))
        return BAN_SKILLS;
    if (names(".git") && !names(".config/quarnel"))
        return BAN_GIT_INTERNALS;
    return BAN_CONFIG_DIR;
}

// A remote command sent to this machine (a loopback address, a name or alias of it, any address
// of its own) is a command of this machine run from the home directory the remote shell starts
// in: it meets the bans of the core on the person's keys, configuration, rules and git's
// internals as a file tool's call there would, and those of the same line in bash.
std::optional<std::string_view> ssh_this_machine_ban(const PermitSession& session, const ToolCall& call)
{
    const std::optional<std::string> remote = ssh_remote_line(call);
    const std::optional<std::string> remote_path =
        call.name == "ssh_run" ? std::nullopt : tool_call_string_arg(call.arguments, "remote");
    if (!remote && !remote_path)
        return std::nullopt;
    const std::vector<SshResolvedDestination> destinations = ssh_call_destinations(call.name, call.arguments);
    if (std::none_of(destinations.begin(), destinations.end(),
                     [](const SshResolvedDestination& destination) { return destination.host.this_machine; }))
        return std::nullopt;
    const fs::path home = session.home_dir.value_or(session.working_dir);
    // A copy's remote side is a read (ssh_get) or a write (ssh_put) of that file of this machine.
    if (remote_path) {
        fs::path path{*remote_path};
        if (remote_path->starts_with("~/"))
            path = home / remote_path->substr(2);
        else if (path.is_relative())
            path = home / path;
        // Judged as written and where its links lead, as a file tool's path is.
        const std::string_view access = call.name == "ssh_put" ? "write" : "read";
        uint32_t links = 0;
        const fs::path clean = path_clean_lexically(path);
        if (auto reason = hard_ban_reason(session, access, TargetPath{clean}))
            return reason;
        return hard_ban_reason(session, access, TargetPath{path_resolve_links(clean, links)});
    }
    if (auto reason = command_hard_ban_reason(session, *remote, home))
        return reason;
    if (command_touches_protected(session, "bash", TargetCommand{*remote}, &home))
        return protected_ban_of(*remote);
    return std::nullopt;
}

} // namespace

bool is_ssh_tool(std::string_view tool)
{
    return tool == "ssh_run" || tool == "ssh_put" || tool == "ssh_get";
}

std::string hard_ban_text(std::string_view reason)
{
    std::string out = "call not permitted — a hard ban of the core: ";
    out += reason_body(reason);
    out += ". Do not get round the ban with another tool or with another form of the same command. If this is truly "
           "needed, ask the human to do it themselves.";
    return out;
}

std::string permit_refusal_text(std::string_view who, std::string_view reason, std::optional<std::string_view> hint)
{
    std::string out = "call not permitted — ";
    out += who;
    out += ": ";
    out += reason_body(reason);
    out += ".\nDo not get round the ban with another tool or with another form of the same command. If the task "
           "cannot be solved without this action — explain to the human what you wanted to do and why, and stop: it "
           "is theirs to decide.";
    if (hint) {
        out += " The human can allow such calls in future with ";
        out += *hint;
        out += '.';
    }
    return out;
}

CallDecision hard_refusal(std::string_view reason)
{
    CallDecision decision;
    decision.display = std::string(reason);
    decision.model_text = hard_ban_text(reason);
    decision.source = DecisionSource::Hard;
    return decision;
}

std::string_view permit_rule_kind(std::string_view tool)
{
    if (is_ssh_tool(tool) || tool == "job_start" || tool == "swarm_check")
        return "bash";
    if (tool == "mcp_call")
        return "mcp";
    // The proof checker reads the file it is given: judged as a read of it.
    if (tool == "lean_check")
        return "read";
    return tool;
}

bool permit_someone_can_ask(const PermitSession& session)
{
    if (session.own_asker && session.own_asker->can_ask())
        return true;
    return session.shared_asker && session.shared_asker->installed() && shared_asker_can_ask(*session.shared_asker);
}

std::optional<std::string> shell_commands_per_line(const PermitSession& session, std::string_view command,
                                                   bool check_typescript_file)
{
    auto list = command_list_for_rules(session, command, check_typescript_file);
    if (!list || !list->unwrapped)
        return std::nullopt;
    std::string out;
    for (const std::string& simple : list->commands) {
        if (!out.empty())
            out += '\n';
        out += simple;
    }
    return out;
}

std::optional<SshLocalArg> ssh_local_path_arg(std::string_view tool, std::string_view arguments)
{
    if (tool == "ssh_put")
        return SshLocalArg{"read", "local"};
    if (tool == "ssh_get")
        return SshLocalArg{"write", "local"};
    if (tool == "ssh_run") {
        auto fields = json::tool_args_parse_text(arguments);
        if (!fields)
            return std::nullopt;
        auto file = json::tool_arg_string(*fields, "stdin_file");
        if (file && !file->empty())
            return SshLocalArg{"read", "stdin_file"};
    }
    return std::nullopt;
}

bool path_inside_working_dir(const PermitSession& session, const fs::path& path)
{
    const fs::path& work = session.working_dir;
    if (!work.has_relative_path())
        return false; // a file-system root
    if (!path_starts_with(path, work))
        return false;
    if (session.home_dir && path_starts_with(path_clean_lexically(*session.home_dir), work))
        return false;
    return true;
}

bool ssh_accept_new_allowed(const PermitSession& session, const ToolCall& call)
{
    if (!session.rules)
        return false;
    constexpr std::string_view ACCEPT_NEW = "StrictHostKeyChecking=accept-new";
    std::vector<std::string> lines = ssh_rule_candidates(call.name, call.arguments);
    // A copy is judged by its scp form.
    if (const SshPreview preview = ssh_call_preview(call.name, call.arguments);
        const auto* line = std::get_if<SshCommandLine>(&preview))
        lines.push_back(line->line);
    for (const PermissionRule& rule : session.rules->allow) {
        // The person's own file only: a project's file is the model's to write.
        if (rule.origin != RuleOrigin::Personal || rule.tool != "bash" ||
            rule.pattern.find(ACCEPT_NEW) == std::string::npos)
            continue;
        // Matched as every other bash rule is, so that the ssh host rule a refusal proposes
        // (its options in canonical order) names the call it was proposed for.
        for (const std::string& line : lines) {
            if (line.find(ACCEPT_NEW) == std::string::npos)
                continue;
            const std::string words = text::join_unicode_words(line);
            if (rule_pattern_match(rule.pattern, words) ||
                rule_matches_command(rule.pattern, words, words, session.working_dir))
                return true;
        }
    }
    return false;
}

bool ssh_accept_new_asked(const PermitSession& session, const ToolCall& call)
{
    if (!is_ssh_tool(call.name))
        return false;
    return tool_call_bool_arg(call.arguments, "accept_new") && !ssh_accept_new_allowed(session, call);
}

GateVerdict permit_gate_call(PermitSession& session, const ToolCall& call)
{
    const auto mode = [&] { return session.shared->mode->effective(); };

    // 1. One JSON object.
    if (!arguments_are_one_object(call.arguments)) {
        CallDecision decision = hard_refusal(NOT_ONE_OBJECT);
        return GateVerdict::decided(std::move(decision));
    }

    // 1a. A path argument with a control character: judged as one path, opened as another.
    if (auto refused = tool_path_refusal(call.name, call.arguments)) {
        CallDecision decision;
        decision.display = std::string(*refused);
        decision.model_text = std::string(*refused);
        decision.source = DecisionSource::Hard;
        return GateVerdict::decided(std::move(decision));
    }

    // 2. Credentials in web queries and addresses.
    if (auto reason = web_call_credential_guard(call.name, call.arguments)) {
        CallDecision decision = hard_refusal(*reason);
        if (mode() == PermissionMode::Yolo && permit_someone_can_ask(session))
            return GateVerdict::liftable(std::move(decision), Lifter::Core);
        return GateVerdict::decided(std::move(decision));
    }

    // 3. ssh arguments.
    if (is_ssh_tool(call.name))
        if (const SshPreview preview = ssh_call_preview(call.name, call.arguments);
            const auto* refused = std::get_if<SshRefused>(&preview))
            return GateVerdict::decided(hard_refusal(refused->message));

    // 3a. Trusting a host key never seen before is the person's decision on this very call: no
    // mode or earlier answer stands in for it, only a rule of their own that names it.
    if (ssh_accept_new_asked(session, call))
        return GateVerdict::ask(std::string(SSH_ACCEPT_NEW_REASON));

    // 4. The local path of an ssh copy must fit the copy.
    if (call.name == "ssh_put" || call.name == "ssh_get") {
        const GateServices services = GATE_SERVICES.get();
        if (services.ssh_copy_local_check)
            if (auto reason = services.ssh_copy_local_check(call.name, call.arguments, session.working_dir))
                return GateVerdict::decided(hard_refusal(*reason));
    }

    // 5. A read of several windows: each judged as a read of its own.
    if (call.name == "read")
        if (auto verdict = read_windows_verdict(session, call))
            return *verdict;

    // 6. Kind and target; a path target becomes the path the call really touches.
    const std::string_view kind = permit_rule_kind(call.name);
    CallTarget target = permit_call_target(call.name, call.arguments, session.working_dir);
    if (std::holds_alternative<TargetPath>(target))
        if (auto touched = permit_touched_location(session, call.name, call.arguments)) {
            // Judged by a look that could not see where it leads, the path may be opened elsewhere.
            if (touched->unplaced) {
                CallDecision decision;
                decision.display = std::string(UNPLACED_PATH_REFUSAL);
                decision.model_text = std::string(UNPLACED_PATH_REFUSAL);
                decision.source = DecisionSource::Hard;
                return GateVerdict::decided(std::move(decision));
            }
            target = TargetPath{touched->touched};
            // Every tool that takes a path opens the file judged here, not whatever a link leads
            // to by the time it runs; a walk goes over nothing outside the directory judged.
            if (session.judged_paths && !tool_path_keys(call.name).empty())
                session.judged_paths->add(call_path_argument(call.name, call.arguments, session.working_dir),
                                          touched->resolved);
        }

    // 7. Hard bans; an image call's inputs and mask meet those of a read.
    if (auto reason = hard_ban_reason(session, kind, target))
        return GateVerdict::decided(hard_refusal(*reason));
    const std::vector<TargetPath> image_reads =
        call.name == "image_generate" ? image_read_targets(session, call.arguments) : std::vector<TargetPath>{};
    for (const TargetPath& read : image_reads)
        if (auto reason = hard_ban_reason(session, "read", read))
            return GateVerdict::decided(hard_refusal(*reason));

    // 7a. A remote command or copy to this machine meets this machine's bans.
    if (is_ssh_tool(call.name) && mode() != PermissionMode::Yolo)
        if (auto reason = ssh_this_machine_ban(session, call))
            return GateVerdict::decided(hard_refusal(*reason));

    // 8. Deny and ask rules.
    if (GateVerdict verdict = rules_deny_ask_pass(session, call, target); verdict.kind != GateVerdict::Kind::Pass)
        return verdict;

    // 9. Commands that would throw away uncommitted work.
    if (kind == "bash" && std::holds_alternative<TargetCommand>(target) && mode() != PermissionMode::Yolo) {
        if (auto reason = discard_reason(session, std::get<TargetCommand>(target).text)) {
            if (mode() == PermissionMode::Ask)
                return GateVerdict::ask(*reason);
            CallDecision decision;
            decision.display = *reason;
            decision.model_text = permit_refusal_text("the core", *reason);
            decision.source = DecisionSource::Hard;
            if (permit_someone_can_ask(session))
                return GateVerdict::liftable(std::move(decision), Lifter::Core);
            return GateVerdict::decided(std::move(decision));
        }
    }

    // 10. The local file of the ssh tools.
    GateVerdict local = ssh_local_side_verdict(session, call);
    if (local.kind != GateVerdict::Kind::Pass)
        return local;

    // 11. Shortcuts, unless the call may touch the protected set. An image call is safe by
    // construction only while each file it reads would be, as a read.
    const bool touches_protected = command_touches_protected(session, kind, target);
    if (!touches_protected && !local.local_side_uncovered) {
        const bool reads_safe = std::all_of(image_reads.begin(), image_reads.end(), [&](const TargetPath& read) {
            return call_safe_by_construction(session, "read", read, mode());
        });
        if (reads_safe && call_safe_by_construction(session, kind, target, mode()))
            return GateVerdict::decided(decision_safe_by_construction());
        if (session.rules)
            if (auto rule = permit_allow_rule(session, call, target, mode())) {
                CallDecision decision;
                decision.display = rule_display(*rule);
                decision.allowed = true;
                decision.source = DecisionSource::Rule;
                return GateVerdict::decided(std::move(decision));
            }
        if (const auto* command = std::get_if<TargetCommand>(&target); command && kind == "bash")
            if (auto decision = session_kind_allows(session, command->text))
                return GateVerdict::decided(std::move(*decision));
    }

    // 12. Declined earlier in the session.
    if (auto declined = permit_declined_earlier(session, call))
        return GateVerdict::decided(std::move(*declined));

    // 13. Decided before.
    if (!touches_protected)
        if (auto earlier = decision_already_decided(session, call, mode()))
            return GateVerdict::decided(std::move(*earlier));

    // 14. The mode.
    return permit_mode_default(session, call.arguments.size(), mode());
}

} // namespace quarnel::agent
