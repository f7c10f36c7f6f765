#include "agent/permissions/decide.h"

namespace quarnel::agent {

CallDecision decision_safe_by_construction()
{
    CallDecision decision;
    decision.display = "safe by construction";
    decision.allowed = true;
    decision.source = DecisionSource::Builtin;
    return decision;
}

DecideResult permit_decide_calls(PermitSession& session, std::span<const ToolCall> calls,
                                 std::span<const GateVerdict> verdicts, const CheckerUsage& usage, const DecideHooks&)
{
    DecideResult result;
    result.usage = usage;
    const size_t n = std::min(calls.size(), verdicts.size());
    for (size_t i = 0; i < n; ++i) {
        CallDecision decision;
        if (verdicts[i].kind == GateVerdict::Kind::Decided) {
            decision = verdicts[i].decision;
        } else {
            decision.display = "not decided";
            decision.model_text = permit_refusal_text("the core", "the call was not decided");
        }
        result.decisions.push_back(std::move(decision));
    }
    session.location_cache.reset();
    return result;
}

PermissionQuestion permit_question_build(const ToolCall& call, std::string_view why, std::string_view rule,
                                         bool offer_auto, bool once)
{
    PermissionQuestion question;
    question.id = std::string(call.id);
    question.name = std::string(call.name);
    question.arguments = std::string(call.arguments);
    question.why = std::string(why);
    question.rule = std::string(rule);
    question.offer_auto = offer_auto;
    question.once = once;
    return question;
}

CallDecision permit_apply_answer(PermitSession&, const PermissionAnswer&, const PermissionQuestion&)
{
    return {};
}

std::optional<std::string> permit_suggested_rule(PermitSession&, const ToolCall&)
{
    return std::nullopt;
}

std::optional<std::string> permit_allow_rule_hint(PermitSession&, const ToolCall&)
{
    return std::nullopt;
}

std::optional<std::string> permit_bash_kind_pattern(PermitSession&, const ToolCall&)
{
    return std::nullopt;
}

std::optional<CallDecision> permit_declined_earlier(PermitSession&, const ToolCall&)
{
    return std::nullopt;
}

void permit_remember_decision(PermitSession&, const ToolCall&, const CallDecision&) {}

std::optional<CallDecision> decision_already_decided(PermitSession&, const ToolCall&, state::PermissionMode)
{
    return std::nullopt;
}

GateVerdict permit_mode_default(const PermitSession&, size_t, state::PermissionMode)
{
    return GateVerdict::ask("ask mode");
}

std::optional<CallDecision> session_kind_allows(const PermitSession&, std::string_view)
{
    return std::nullopt;
}

} // namespace quarnel::agent
