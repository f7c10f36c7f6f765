#include "agent/permissions/deny_ask.h"
#include "agent/permissions/denied_reads.h"
#include "agent/tool_call_args.h"

#include "agent/permissions/rule_target.h"
#include "agent/permissions/shell/command_read_only.h"
#include "agent/permissions/gate.h"
#include "agent/permissions/hard_bans.h"
#include "agent/permissions/judged_paths.h"
#include "agent/permissions/paths.h"
#include "agent/permissions/safe_calls.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/shell/command_analysis.h"
#include "agent/permissions/shell/command_prefixes.h"
#include "agent/permissions/shell/rule_command_list.h"
#include "agent/permissions/shell/ssh_call_preview.h"
#include "agent/permissions/ssh_resolve.h"
#include "agent/permissions/shell/ssh_config_commands.h"
#include "agent/permissions/work_area.h"
#include "json/tool_args.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <system_error>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// The forms of one simple command of a PowerShell line that deny and ask rules are matched
// against: with its assignments and the wrappers that keep its meaning stripped, and with every
// wrapper that still runs its argument as a program dropped and the program word reduced to its
// bare name. POSIX lines are read by the command analysis instead.
std::vector<std::string> rule_forms_of(std::string_view simple)
{
    std::vector<std::string> forms{text::join_unicode_words(strip_command_prefixes(simple, true))};
    if (auto unwrapped = command_unwrapped_for_rules(simple))
        forms.push_back(text::join_unicode_words(*unwrapped));
    return forms;
}

// Tree-walk budget of the local side of an ssh copy.
constexpr size_t LOCAL_TREE_ENTRIES_MAX = 4096;

// True when the tree below `top` holds something that keeps a read of it from being cleared: a
// hidden entry, a directory that cannot be listed, or more entries than the budget.
bool local_tree_finds_something(const fs::path& top)
{
    std::vector<fs::path> stack{top};
    size_t budget = LOCAL_TREE_ENTRIES_MAX;
    bool looked = false;
    while (!stack.empty()) {
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) {
            if (dir == top && !looked) {
                std::error_code status_ec;
                return fs::is_directory(fs::status(top, status_ec));
            }
            return true;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                return true;
            looked = true;
            if (budget <= 1)
                return true;
            if (path_lossy_text(it->path().filename()).starts_with('.'))
                return true;
            std::error_code type_ec;
            const fs::file_status status = it->symlink_status(type_ec);
            if (!type_ec && fs::is_directory(status))
                stack.push_back(it->path());
            --budget;
        }
        if (ec)
            return true;
        looked = true;
    }
    return false;
}

// Each host line of an ssh_run (`ssh HOST COMMAND`, as the host is spelled there) once more with
// each simple command of the remote line, known whole, in place of the command.
void ssh_remote_candidates_add(std::vector<std::string>& candidates, const ToolCall& call,
                               const std::vector<RuleForm>& forms)
{
    auto fields = json::tool_args_parse_text(call.arguments);
    const std::string_view command = fields ? json::tool_arg_string(*fields, "command").value_or("") : "";
    if (text::join_unicode_words(command).empty())
        return;
    const std::string tail = " " + text::join_unicode_words(command);
    std::vector<std::string> prefixes;
    for (const std::string& line : candidates)
        if (line.size() > tail.size() && line.ends_with(tail)) {
            std::string prefix = line.substr(0, line.size() - tail.size());
            if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end())
                prefixes.push_back(std::move(prefix));
        }
    for (const std::string& prefix : prefixes)
        for (const RuleForm& form : forms) {
            if (!form.wild.empty() || form.text.empty())
                continue;
            std::string line = prefix + " " + text::join_unicode_words(form.text);
            if (std::find(candidates.begin(), candidates.end(), line) == candidates.end())
                candidates.push_back(std::move(line));
        }
}

} // namespace

std::optional<std::string> ssh_remote_line(const ToolCall& call)
{
    if (call.name != "ssh_run")
        return std::nullopt;
    auto fields = json::tool_args_parse_text(call.arguments);
    if (!fields)
        return std::nullopt;
    const std::optional<std::string_view> remote = json::tool_arg_string(*fields, "command");
    if (!remote || remote->empty())
        return std::nullopt;
    const std::optional<std::string_view> input = json::tool_arg_string(*fields, "stdin");
    if (!input || input->empty())
        return std::string(*remote);
    // The whole line reads the input, as the remote shell's commands do.
    std::string end = "QUARNEL_STDIN";
    while (input->find(end) != std::string_view::npos)
        end += '_';
    std::string line = "{ ";
    line.append(*remote);
    line += "\n} <<'" + end + "'\n";
    line.append(*input);
    line += "\n" + end + "\n";
    return line;
}

std::string rule_display(const PermissionRule& rule)
{
    return "rule `" + rule.text + "` from " + std::string(rule_file_name(rule.origin));
}

std::string_view rule_file_name(RuleOrigin origin)
{
    switch (origin) {
    case RuleOrigin::Project:
        return ".quarnel/permissions.toml";
    case RuleOrigin::Personal:
        return "~/.config/quarnel/permissions.toml";
    }
    return "~/.config/quarnel/permissions.toml";
}

std::optional<PermissionRule> permit_allow_rule(const PermitSession& session, const ToolCall& call,
                                                const CallTarget& target, state::PermissionMode mode)
{
    if (!session.rules)
        return std::nullopt;
    const HarmlessTest harmless = [&session](std::string_view command, const fs::path& dir) {
        return command_read_only(session, command, dir);
    };
    const auto leading_cd = [&session](std::string_view command) { return posix_cd_prefix_dir(command, session); };
    return allow_rule_find(session, session.rules->allow, permit_rule_kind(call.name), call.arguments,
                           rule_target_of(target), mode, harmless, leading_cd);
}

RuleMatch permit_find_matching_rule(const PermitSession& session, std::span<const PermissionRule> rules,
                                    const ToolCall& call, const CallTarget& target)
{
    if (rules.empty())
        return {};
    const std::string_view kind = permit_rule_kind(call.name);
    const auto* command = std::get_if<TargetCommand>(&target);
    if (!command) {
        for (const PermissionRule& rule : rules)
            if (rule.tool == kind && rule_matches_target(session, rule.pattern, call.arguments, rule_target_of(target)))
                return {&rule, {}};
        return {};
    }
    if (std::none_of(rules.begin(), rules.end(), [&](const PermissionRule& rule) { return rule.tool == kind; }))
        return {};
    const std::string whole = text::join_unicode_words(command->text);
    std::vector<std::string> candidates;
    for (const std::string& line : ssh_rule_candidates(call.name, call.arguments))
        candidates.push_back(text::join_unicode_words(line));
    // Every spelling of the call's destinations as ssh resolves them (a port written or not, an
    // alias, another name or address of the same host, the hosts it jumps through) meets a host
    // rule as the spelling the rule names does.
    if (is_ssh_tool(call.name)) {
        std::vector<std::string> rule_hosts;
        for (const PermissionRule& rule : rules)
            if (rule.tool == kind)
                if (auto word = ssh_line_destination_word(text::join_unicode_words(rule.pattern)))
                    rule_hosts.push_back(std::move(*word));
        for (const std::string& line : ssh_resolved_rule_candidates(call.name, call.arguments, rule_hosts))
            candidates.push_back(text::join_unicode_words(line));
    }
    // What a POSIX line runs, seen through the forms bash accepts (its simple commands, the
    // strings and scripts it feeds to shells, the wrappers it runs through); a part known only at
    // run time counts as matching the rule it could match. It stands in for the splitter's list,
    // which also reads here-document bodies as commands.
    const bool analysed = !permit_session_uses_powershell(session) && kind == "bash";
    CommandAnalysis analysis;
    std::vector<std::string> forms;
    if (analysed) {
        analysis = analyse_command_for_rules(command->text, session.working_dir, session.home_dir);
        // The remote command is a command line the host's shell runs, with the call's input on
        // its standard input: its every simple command meets the rules as bash's own do, and
        // meets a rule for the host as the command alone on that host would.
        if (const std::optional<std::string> remote = ssh_remote_line(call); remote) {
            CommandAnalysis more = analyse_command_for_rules(*remote, session.working_dir, session.home_dir);
            ssh_remote_candidates_add(candidates, call, more.forms);
            for (RuleForm& form : more.forms)
                analysis.forms.push_back(std::move(form));
        }
        // What the ssh tools' configuration names to run (a local command, a proxy, a `Match
        // exec`) runs here when they connect: a command of the call.
        if (is_ssh_tool(call.name)) {
            const SshConfigCommands configured = ssh_config_commands(ssh_tools_config_file(), session.home_dir);
            for (const std::string& line : configured.commands) {
                CommandAnalysis more = analyse_command_for_rules(line, session.working_dir, session.home_dir);
                for (RuleForm& form : more.forms)
                    analysis.forms.push_back(std::move(form));
            }
            if (!configured.unknown.empty())
                analysis.forms.push_back(RuleForm{"*", {true}, configured.unknown, {}, {}});
        }
    } else if (auto list = command_list_for_rules(session, command->text, false)) {
        for (const std::string& simple : list->commands)
            for (std::string& form : rule_forms_of(simple))
                forms.push_back(std::move(form));
    }
    for (const PermissionRule& rule : rules) {
        if (rule.tool != kind)
            continue;
        if (rule_pattern_match(rule.pattern, whole))
            return {&rule, {}};
        for (const std::string& candidate : candidates)
            if (rule_pattern_match(rule.pattern, candidate))
                return {&rule, {}};
        for (const std::string& form : forms)
            if (rule_pattern_match(rule.pattern, form))
                return {&rule, {}};
        for (const RuleForm& form : analysis.forms)
            if (rule_form_match(rule.pattern, form) == FormMatch::Matches)
                return {&rule, {}};
    }
    for (const PermissionRule& rule : rules) {
        if (rule.tool != kind)
            continue;
        for (const RuleForm& form : analysis.forms) {
            if (form.wild.empty() && form.sweeps.empty())
                continue;
            std::string why;
            if (rule_form_match(rule.pattern, form, &why) == FormMatch::MayMatch)
                return {&rule, why.empty() ? form.why : why};
        }
    }
    return {};
}

std::string rule_unchecked_display(const PermissionRule& rule, std::string_view why)
{
    return rule_display(rule) + " (the command could not be checked against it: " + std::string(why) + ")";
}

namespace {

// An image call writes its `out` file: the person's write rules hold for that file as they do for
// the `write` tool, besides the rules written for `image_generate` itself.
RuleMatch rule_match_with_writes(const PermitSession& session, std::span<const PermissionRule> rules,
                                 const ToolCall& call, const CallTarget& target)
{
    RuleMatch match = permit_find_matching_rule(session, rules, call, target);
    if (match.rule || call.name != "image_generate" || !std::holds_alternative<TargetPath>(target))
        return match;
    ToolCall as_write = call;
    as_write.name = "write";
    return permit_find_matching_rule(session, rules, as_write, target);
}

} // namespace

GateVerdict rules_deny_ask_pass(PermitSession& session, const ToolCall& call, const CallTarget& target)
{
    if (!session.rules)
        return GateVerdict::pass();
    RuleMatch match = rule_match_with_writes(session, session.rules->deny, call, target);
    if (!match.rule) {
        // A path walled off from reading stays so however the call reaches it.
        DeniedReadMatch read = permit_denied_read_match(session, call);
        match = RuleMatch{read.rule, std::move(read.unchecked)};
    }
    if (match.rule) {
        const PermissionRule* rule = match.rule;
        CallDecision decision;
        decision.display = match.unchecked.empty() ? rule_display(*rule) : rule_unchecked_display(*rule, match.unchecked);
        decision.source = DecisionSource::Rule;
        // A command that could not be checked counts as matching the rule; the model is told why.
        const std::string unchecked =
            match.unchecked.empty() ? std::string()
                                    : "the command could not be checked against this rule before it runs (" + match.unchecked +
                                          "), so it counts as matching it; ";
        if (rule->origin == RuleOrigin::Personal) {
            decision.model_text = permit_refusal_text(
                rule_display(*rule),
                unchecked + "that is what the human decided; only they lift it, by taking the rule out of that file");
            return GateVerdict::decided(std::move(decision));
        }
        decision.model_text = permit_refusal_text(rule_display(*rule), unchecked + "that is what the human decided");
        if (permit_someone_can_ask(session))
            return GateVerdict::liftable(std::move(decision), Lifter::Core);
        return GateVerdict::decided(std::move(decision));
    }
    if (call.name == "web_search")
        return GateVerdict::pass();
    if (session.shared->mode->effective() == state::PermissionMode::Yolo)
        return GateVerdict::pass();
    if (const RuleMatch match = rule_match_with_writes(session, session.rules->ask, call, target); match.rule)
        return GateVerdict::ask("ask " + (match.unchecked.empty() ? rule_display(*match.rule)
                                                                   : rule_unchecked_display(*match.rule, match.unchecked)));
    return GateVerdict::pass();
}

GateVerdict ssh_local_side_verdict(PermitSession& session, const ToolCall& call)
{
    const std::optional<SshLocalArg> local = ssh_local_path_arg(call.name, call.arguments);
    if (!local)
        return GateVerdict::pass(false);
    const std::optional<TouchedLocation> location = permit_touched_location(session, call.name, call.arguments);
    const fs::path touched = location ? location->touched : fs::path();
    // The file sent is the file judged here, not whatever a link leads to by the time it is opened.
    if (location && local->access == "read" && session.judged_paths)
        session.judged_paths->add(call_path_argument(call.name, call.arguments, session.working_dir), location->resolved);
    const CallTarget target_a = TargetPath{touched};
    std::optional<CallTarget> target_b;
    if (local->access == "write")
        if (auto raw = tool_call_string_arg(call.arguments, "local"); raw && raw->ends_with('/'))
            target_b = TargetPath{touched / "permissions.toml"};

    std::optional<std::string_view> reason = hard_ban_reason(session, local->access, target_a);
    if (!reason && target_b)
        reason = hard_ban_reason(session, "write", *target_b);
    if (reason)
        return GateVerdict::decided(hard_refusal(*reason));

    if (GateVerdict verdict = rules_deny_ask_pass(session, call, target_a); verdict.kind != GateVerdict::Kind::Pass)
        return verdict;
    // The local file is read or written as the file tools read and write: their rules hold for it.
    ToolCall as_file_tool = call;
    as_file_tool.name = local->access;
    if (GateVerdict verdict = rules_deny_ask_pass(session, as_file_tool, target_a); verdict.kind != GateVerdict::Kind::Pass)
        return verdict;

    const state::PermissionMode mode = session.shared->mode->effective();
    bool cleared = false;
    if (local->access == "read")
        cleared = call_safe_by_construction(session, "read", target_a, mode) &&
                  !path_hidden_below(touched, session.working_dir) && !local_tree_finds_something(touched);
    else
        cleared = path_inside_work(session, touched);
    bool uncovered = !cleared;
    if (uncovered && permit_allow_rule(session, call, target_a, mode))
        uncovered = false;
    return GateVerdict::pass(uncovered);
}

} // namespace quarnel::agent
