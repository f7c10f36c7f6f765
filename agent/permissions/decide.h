// agent/permissions/decide.h: turns the gate's verdicts of one batch into final decisions: asks
// the person where a verdict says so, applies the answers and remembers them; runs on the thread
// of the turn that owns the batch, one question at a time.
#pragma once

#include "agent/permissions/gate.h"
#include "ai/usage.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The checker's refusals with nobody to ask before the person is asked instead (in a row, over
// the session), and how much of a call's arguments the checker reads.
inline constexpr unsigned REFUSAL_ROW_LIMIT = 3;
inline constexpr unsigned REFUSAL_TOTAL_LIMIT = 20;
inline constexpr size_t CHECKER_ARGUMENTS_MAX = 4096;

// The checker requests' usage of one batch: the requests' counters summed with saturation and
// their flags combined.
using CheckerUsage = ai::Usage;

// What the executor hands the decision step: whether the turn is interrupted, and a hook told
// true just before the person is asked and false just after the answer.
struct DecideHooks {
    InterruptedTest interrupted;                 // empty: never interrupted
    std::function<void(bool asking)> asking;     // empty: nothing to tell
};

struct DecideResult {
    CheckerUsage usage; // passed through from the checker pass
    std::vector<CallDecision> decisions; // one per call, in call order
};

// One decision per (call, verdict) pair, as many as the shorter list holds. Drops the per-batch
// location cache at its end.
DecideResult permit_decide_calls(PermitSession& session, std::span<const ToolCall> calls,
                                 std::span<const GateVerdict> verdicts, const CheckerUsage& usage,
                                 const DecideHooks& hooks);

// A question with offer_yolo false, no note and no domain; the caller sets those.
PermissionQuestion permit_question_build(const ToolCall& call, std::string_view why, std::string_view rule,
                                         bool offer_auto, bool once);

// The decision an answer gives, with its side effects (a rule written, the mode switched, the
// counters reset).
CallDecision permit_apply_answer(PermitSession& session, const PermissionAnswer& answer,
                                 const PermissionQuestion& question);

// The rule "allow and remember" would write for the call, or nothing.
std::optional<std::string> permit_suggested_rule(PermitSession& session, const ToolCall& call);
// The suggested rule when it parses and the person's own file does not hold it already.
std::optional<std::string> permit_allow_rule_offer(PermitSession& session, const ToolCall& call);
// "the rule `{rule}` in their own ~/.config/quarnel/permissions.toml, in this project's section".
std::optional<std::string> permit_allow_rule_hint(PermitSession& session, const ToolCall& call);
// The suggested bash rule when it may stand for a kind of command.
std::optional<std::string> permit_bash_kind_pattern(PermitSession& session, const ToolCall& call);
// The refusal of an earlier declined call that this call repeats.
std::optional<CallDecision> permit_declined_earlier(PermitSession& session, const ToolCall& call);
// Remembers a Judge or Human decision (at most REMEMBERED_DECISIONS_MAX, the oldest leaves).
void permit_remember_decision(PermitSession& session, const ToolCall& call, const CallDecision& decision);

// An earlier decision about the same call that the effective mode lets the gate reuse.
std::optional<CallDecision> decision_already_decided(PermitSession& session, const ToolCall& call,
                                                     state::PermissionMode mode);
// The mode's default verdict for a call whose arguments are `arguments_bytes` long.
GateVerdict permit_mode_default(const PermitSession& session, size_t arguments_bytes, state::PermissionMode mode);
// The decision for a command every simple command of which the person allowed as a kind.
std::optional<CallDecision> session_kind_allows(const PermitSession& session, std::string_view command);

CallDecision decision_safe_by_construction();

} // namespace quarnel::agent
