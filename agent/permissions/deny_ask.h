// agent/permissions/deny_ask.h: the person's deny and ask rules applied to a call, the rule
// lookup behind them, and the judgement of the ssh tools' local file; runs on the thread that
// holds the session.
#pragma once

#include "agent/permissions/call_target.h"
#include "agent/permissions/gate.h"
#include "agent/permissions/rule_set.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::agent {

// ".quarnel/permissions.toml" or "~/.config/quarnel/permissions.toml".
std::string_view rule_file_name(RuleOrigin origin);

// How a rule is named in a decision: "rule `TEXT` from FILE".
std::string rule_display(const PermissionRule& rule);

// The rule a call meets, and, when the command could not be checked against it before the run
// (a part known only at run time could make it match), why.
struct RuleMatch {
    const PermissionRule* rule = nullptr;
    std::string unchecked;
};

// The first rule of `rules` that covers the call: for a command line one matching simple command
// is enough, also after wrappers are stripped and the program word is reduced to its base name
// (so `bash(rm *)` covers `/bin/rm x`, `\rm x`, `"rm" x`, `sudo rm x`); or the first that a command
// line may meet through a part known only when it runs (deny and ask rules read such a command as
// matching, and `unchecked` says why).
RuleMatch permit_find_matching_rule(const PermitSession& session, std::span<const PermissionRule> rules,
                                    const ToolCall& call, const CallTarget& target);

// "rule `TEXT` from FILE (the command could not be checked against it: WHY)".
std::string rule_unchecked_display(const PermissionRule& rule, std::string_view why);

// The first allow rule of the session that covers the call, judged with the session's read-only
// test; none while the rules are not loaded.
std::optional<PermissionRule> permit_allow_rule(const PermitSession& session, const ToolCall& call,
                                                const CallTarget& target, state::PermissionMode mode);

// A deny rule refuses (liftable for a project rule when someone can be asked), an ask rule
// asks (not in Yolo mode, never for web_search); Pass otherwise.
GateVerdict rules_deny_ask_pass(PermitSession& session, const ToolCall& call, const CallTarget& target);

// The remote command of an ssh_run call as a line of its own, its `stdin` text given to it as
// a here-document (quoted: taken as it stands); none for other calls.
std::optional<std::string> ssh_remote_line(const ToolCall& call);

// The local file of ssh_put, ssh_get and ssh_run with a stdin_file: hard bans, deny and ask
// rules, then Pass with `local_side_uncovered` when it is not cleared.
GateVerdict ssh_local_side_verdict(PermitSession& session, const ToolCall& call);

} // namespace quarnel::agent
