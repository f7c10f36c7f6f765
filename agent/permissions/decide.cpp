/*
 * Turns a batch of gate verdicts into one decision for each call, asking a person where the
 * verdict leaves room for it. Calls are taken in order, because each answer can change the
 * session: its rules, allowed kinds, declined calls, remembered decisions and mode. A later call
 * of the batch may therefore be settled by an earlier answer. Open questions and liftable refusals
 * take separate paths, but both build a question, wait for the asker and translate the answer. The
 * remaining functions propose rules for a call or look a call up in that same session state.
 */
#include "agent/permissions/decide.h"

#include "agent/permissions/rule_target.h"
#include "agent/permissions/shell/command_read_only.h"
#include "agent/permissions/call_target.h"
#include "agent/permissions/deny_ask.h"
#include "agent/permissions/paths.h"
#include "agent/permissions/protected_text.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/rules/rule_suggest.h"
#include "agent/permissions/rules/rules_file.h"
#include "agent/permissions/rules/rules_writer.h"
#include "agent/permissions/shell/rule_command_list.h"
#include "agent/permissions/shell/ssh_call_preview.h"
#include "agent/permissions/write_note.h"
#include "agent/tool_call_summary.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace fs = std::filesystem;
using state::PermissionMode;

namespace {

// Called whenever a person allows something: clearing the flag lets permit_mode_default hand calls
// to the checker again in auto mode.
void reset_refusal_counters(PermitSession& session)
{
    session.consecutive_refusals = 0;
    session.ask_from_here_on = false;
}

// The result is put in the middle of a sentence that brings its own full stop.
std::string_view trim_full_stops(std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    while (text.ends_with('.'))
        text.remove_suffix(1);
    return text;
}

// Two absent places are equal; an absent one never equals a present one.
bool same_location(const std::optional<fs::path>& a, const std::optional<fs::path>& b)
{
    if (!a || !b)
        return !a && !b;
    return path_component_texts(*a) == path_component_texts(*b);
}

bool asker_available(const PermitSession& session)
{
    return session.own_asker || (session.shared_asker && session.shared_asker->installed());
}

// Needs asker_available() to hold: without an own asker the shared slot is dereferenced unchecked.
// The `asking` hook is called with true before the wait and with false after it.
PermissionAnswer ask_person(PermitSession& session, const PermissionQuestion& question, const DecideHooks& hooks)
{
    const InterruptedTest interrupted = hooks.interrupted ? hooks.interrupted : InterruptedTest([] { return false; });
    if (hooks.asking)
        hooks.asking(true);
    PermissionAnswer answer = session.own_asker ? session.own_asker->ask(question, interrupted)
                                                : shared_asker_ask(*session.shared_asker, question, interrupted);
    if (hooks.asking)
        hooks.asking(false);
    return answer;
}

// Has the source Nobody, so it is not taken for a person's answer and permit_remember_decision
// would not keep it.
CallDecision interrupted_decision()
{
    CallDecision decision;
    decision.display = "the turn was interrupted by the human";
    decision.model_text = permit_refusal_text("the core", decision.display);
    decision.source = DecisionSource::Nobody;
    return decision;
}

// Identifies a call by its tool and raw argument text, so the same arguments written with other
// spacing make a different key.
struct CallKey {
    std::string tool;
    std::string arguments;
    bool operator==(const CallKey&) const = default;
};

// Settles a call whose verdict is a question. Without an asker the call is refused, with a hint at
// the rule that would allow it; otherwise the answer is applied to the session and remembered, so
// that a repeat can be recognised.
CallDecision decide_ask(PermitSession& session, const ToolCall& call, const std::string& reason,
                        const DecideHooks& hooks, std::vector<CallKey>& refused_in_batch)
{
    if (hooks.interrupted && hooks.interrupted())
        return interrupted_decision();
    if (!asker_available(session)) {
        CallDecision decision;
        decision.display = reason + ", and there is nobody to ask (started without a terminal)";
        const std::optional<std::string> hint = permit_allow_rule_hint(session, call);
        decision.model_text = permit_refusal_text("a human is needed", decision.display,
                                                  hint ? std::optional<std::string_view>(*hint) : std::nullopt);
        // No mode stands in for trusting a new host key, `--yolo` included: the person running
        // without a terminal learns the one way to allow it from the command line.
        if (ssh_accept_new_asked(session, call))
            if (const std::optional<std::string> rule = permit_allow_rule_offer(session, call))
                decision.display += "; to allow it, add the rule `" + *rule +
                                    "` to your own ~/.config/quarnel/permissions.toml, at its top or in this "
                                    "project's section";
        decision.source = DecisionSource::Nobody;
        return decision;
    }
    const std::optional<std::string> rule = permit_suggested_rule(session, call);
    // Auto mode is offered only to someone in ask mode, and the question is not limited to a
    // single use, unlike the one in decide_liftable.
    PermissionQuestion question = permit_question_build(call, reason, rule.value_or(""),
                                                        session.shared->mode->effective() == PermissionMode::Ask, false);
    question.note = write_place_note(session, call).value_or("");
    const PermissionAnswer answer = ask_person(session, question, hooks);
    // A question the turn's cancellation cut short (a stop signal, the client gone) is no answer
    // of the person's.
    if (hooks.interrupted && hooks.interrupted())
        return interrupted_decision();

    // A plain yes to a bash call also allows its kind for the rest of the session, through
    // session_kind_allows. Commands touching protected places are left out, so a yes to one of
    // them covers no others of its kind.
    if (answer.kind == PermissionAnswer::Kind::Allow && permit_rule_kind(call.name) == "bash") {
        const CallTarget target = permit_call_target(call.name, call.arguments, session.working_dir);
        if (!command_touches_protected(session, "bash", target))
            if (auto kind_rule = permit_bash_kind_pattern(session, call))
                if (auto parsed = rule_parse(*kind_rule, RuleOrigin::Personal))
                    if (std::find(session.allowed_kinds.begin(), session.allowed_kinds.end(), parsed->pattern) ==
                        session.allowed_kinds.end())
                        session.allowed_kinds.push_back(parsed->pattern);
    }
    CallDecision decision = permit_apply_answer(session, answer, question);
    // Keeps permit_decide_calls from settling an identical later call of the batch by a recheck;
    // that call keeps its own verdict.
    if (!decision.allowed && decision.source == DecisionSource::Human)
        refused_in_batch.push_back({std::string(call.name), std::string(call.arguments)});
    permit_remember_decision(session, call, decision);
    return decision;
}

// Offers a person the chance to overrule a refusal. A yes holds for this one call; a no is
// recorded in `declined`, so the same call, or a bash call of the same kind, gets the same answer
// again without a question.
CallDecision decide_liftable(PermitSession& session, const ToolCall& call, const CallDecision& refused, Lifter lifter,
                             const DecideHooks& hooks)
{
    if (auto declined = permit_declined_earlier(session, call))
        return *declined;
    if (hooks.interrupted && hooks.interrupted())
        return interrupted_decision();

    const std::string words = text::join_unicode_words(refused.display);
    std::string line;
    // The checker is tested first, so a refusal that names one is worded as the checker's whatever
    // its source says.
    if (refused.checker)
        line = "the checker [" + *refused.checker + "] refused: " + words;
    else if (refused.source == DecisionSource::Rule)
        line = "refused by " + words;
    else
        line = "the core refused: " + words;

    std::optional<std::string> rule;
    // With any other lifter the question carries no rule, so there is nothing to remember for
    // good.
    if (lifter == Lifter::Checker)
        rule = permit_suggested_rule(session, call);
    PermissionQuestion question = permit_question_build(call, line, rule.value_or(""), false, true);
    // Yolo is offered over a checker's or a hard refusal; a refusal by a rule does not bring the
    // offer, nor does a session already in yolo.
    question.offer_yolo = (refused.checker || refused.source == DecisionSource::Hard) &&
                          session.shared->mode->effective() != PermissionMode::Yolo;
    if (refused.checker)
        question.domain = checker_domain_from_text(words);
    question.note = write_place_note(session, call).value_or("");
    // With nobody to ask, the first refusal goes back unchanged and nothing is added to
    // `declined`.
    if (!asker_available(session))
        return refused;

    const PermissionAnswer answer = ask_person(session, question, hooks);
    // Handled here rather than in permit_apply_answer so that the display names the refusal that
    // was overruled. Neither the allowed kinds nor the remembered decisions are touched, which
    // keeps the permission to this call.
    if (answer.kind == PermissionAnswer::Kind::Allow) {
        CallDecision allowed;
        allowed.display = "the human allowed it once over the refusal: " + line;
        allowed.allowed = true;
        allowed.source = DecisionSource::Human;
        reset_refusal_counters(session);
        return allowed;
    }
    // The wider answers (always, auto, yolo) have effects on the session, which
    // permit_apply_answer carries out. A denial is worded below instead, because the call had
    // already been refused before the question.
    if (answer.kind != PermissionAnswer::Kind::Deny) {
        CallDecision applied = permit_apply_answer(session, answer, question);
        if (applied.allowed)
            return applied;
    }
    const std::string reason(trim_full_stops(line));
    const std::string kept = "call not permitted — " + reason + ". The person was asked on the screen and kept it refused";
    // Only a denial's text is quoted; any other answer that ends here gets the wording without a
    // quotation.
    const std::string said(answer.kind == PermissionAnswer::Kind::Deny ? text::trim_unicode_white_space(answer.text)
                                                                       : std::string_view());
    CallDecision decision;
    decision.source = DecisionSource::Human;
    if (!said.empty()) {
        decision.display = "the human kept it refused: " + said;
        decision.model_text = kept + ", saying: " + said +
                              "\nDo as they say. It is decided: do not ask them to allow it or to change the "
                              "permissions, and do not get round the ban with another tool.";
    } else {
        decision.display = "the human kept it refused";
        decision.model_text = kept + ". It is decided: do not ask them to allow it, to change the permissions or to "
                                     "run it by hand, and do not get round it with another tool or form. Go on without "
                                     "it, or stop if nothing is left.";
    }
    // The model's text is stored whole, since permit_declined_earlier repeats it word for word.
    // The kind pattern may be absent, and then only the identical call matches.
    session.declined.push_back({std::string(call.name), std::string(call.arguments), decision.model_text,
                                permit_bash_kind_pattern(session, call)});
    return decision;
}

} // namespace

CallDecision decision_safe_by_construction()
{
    CallDecision decision;
    decision.display = "safe by construction";
    decision.allowed = true;
    decision.source = DecisionSource::Builtin;
    return decision;
}

// Decisions come out in the order of the calls. If the two spans differ in length, the surplus
// entries get no decision, so callers should pass one verdict for each call.
DecideResult permit_decide_calls(PermitSession& session, std::span<const ToolCall> calls,
                                 std::span<const GateVerdict> verdicts, const CheckerUsage& usage,
                                 const DecideHooks& hooks)
{
    DecideResult result;
    result.usage = usage;
    // Comparing with this count shows whether an "allow always" answer has added a rule since the
    // batch began.
    const size_t allow_count_at_start = session.rules ? session.rules->allow.size() : 0;
    std::vector<CallKey> refused_in_batch;
    const size_t n = std::min(calls.size(), verdicts.size());
    for (size_t i = 0; i < n; ++i) {
        const ToolCall& call = calls[i];
        GateVerdict verdict = verdicts[i];

        // 1. Answers given earlier in the batch may already cover the call.
        const bool open = verdict.kind == GateVerdict::Kind::Ask ||
                          (verdict.kind == GateVerdict::Kind::Liftable && verdict.lifter == Lifter::Checker);
        // The verdicts were made before any question of this batch was answered, so an open one
        // may be out of date. Once the turn is interrupted the recheck is skipped, and the
        // deciding functions report the interruption.
        if (open && !(hooks.interrupted && hooks.interrupted())) {
            bool recheck = session.rules && session.rules->allow.size() > allow_count_at_start;
            // A checker's refusal is looked at again only when the rules have grown. A question is
            // also looked at again when some kind is allowed for the session, or when the same
            // call at the same place has been decided before.
            if (!recheck && verdict.kind == GateVerdict::Kind::Ask) {
                recheck = !session.allowed_kinds.empty();
                if (!recheck) {
                    const std::optional<fs::path> location = permit_touched_path(session, call.name, call.arguments);
                    for (const RememberedDecision& remembered : session.decisions)
                        if (remembered.tool_name == call.name && remembered.arguments == call.arguments &&
                            same_location(remembered.location, location))
                            recheck = true;
                }
            }
            const CallKey key{std::string(call.name), std::string(call.arguments)};
            if (recheck && std::find(refused_in_batch.begin(), refused_in_batch.end(), key) == refused_in_batch.end()) {
                // An earlier no is looked up before the gate runs again, so a newly allowed rule
                // or kind does not overturn it.
                if (auto declined = permit_declined_earlier(session, call)) {
                    verdict = GateVerdict::decided(std::move(*declined));
                } else {
                    GateVerdict fresh = permit_gate_call(session, call);
                    const CallDecision& d = fresh.decision;
                    const bool kinds = !session.allowed_kinds.empty();
                    // Only a fresh permission from a rule, or one from a person or the cache while
                    // kinds are allowed, replaces the first verdict. A new refusal, a new question
                    // or a permission that comes from the mode is dropped: after a switch to yolo
                    // in mid-batch, a call already marked Ask is still asked about.
                    if (fresh.kind == GateVerdict::Kind::Decided && d.allowed &&
                        (d.source == DecisionSource::Rule ||
                         (kinds && (d.source == DecisionSource::Human || d.source == DecisionSource::Cache))))
                        verdict = std::move(fresh);
                }
            }
        }

        switch (verdict.kind) {
        case GateVerdict::Kind::Decided:
            result.decisions.push_back(verdict.decision);
            break;
        case GateVerdict::Kind::Ask:
            result.decisions.push_back(decide_ask(session, call, verdict.reason, hooks, refused_in_batch));
            break;
        case GateVerdict::Kind::Liftable:
            result.decisions.push_back(decide_liftable(session, call, verdict.decision, verdict.lifter, hooks));
            break;
        // These verdicts are no final answer, so a call that still carries one is refused. Pushing
        // a decision here as well keeps the results aligned with the calls.
        case GateVerdict::Kind::Check:
        case GateVerdict::Kind::Pass: {
            CallDecision decision;
            decision.display = "not decided";
            decision.model_text = permit_refusal_text("the core", "the call was not decided");
            decision.source = DecisionSource::Nobody;
            result.decisions.push_back(std::move(decision));
            break;
        }
        }
    }
    // Places found for this batch are not carried over into the next one.
    session.location_cache.reset();
    return result;
}

PermissionQuestion permit_question_build(const ToolCall& call, std::string_view why, std::string_view rule,
                                         bool offer_auto, bool once)
{
    PermissionQuestion question;
    question.id = std::string(call.id);
    question.name = std::string(call.name);
    // A call that is not an ssh tool's gets the "no judgement" alternative and so falls through to
    // the general summary, as does an ssh call whose preview yields no command line.
    const SshPreview preview = is_ssh_tool(call.name) ? ssh_call_preview(call.name, call.arguments) : SshNoJudgement{};
    if (const auto* line = std::get_if<SshCommandLine>(&preview)) {
        push_first_line(line->line, question.summary);
    } else {
        question.summary = std::string(call.name) + " ";
        tool_call_summary_line(call.name, call.arguments, question.summary);
    }
    question.arguments = std::string(call.arguments);
    question.why = std::string(why);
    question.rule = std::string(rule);
    question.offer_auto = offer_auto;
    question.once = once;
    return question;
}

// Translates an answer into a decision and carries out its lasting effect: a plain yes has none
// beyond the reset counters, "always" adds a rule, auto and yolo switch the mode, and a denial
// leaves the counters as they are.
CallDecision permit_apply_answer(PermitSession& session, const PermissionAnswer& answer,
                                 const PermissionQuestion& question)
{
    CallDecision decision;
    decision.source = DecisionSource::Human;
    switch (answer.kind) {
    case PermissionAnswer::Kind::Allow:
        decision.display = "the human allowed it";
        decision.allowed = true;
        reset_refusal_counters(session);
        return decision;
    case PermissionAnswer::Kind::AllowAlways: {
        // A rule text that does not parse is passed over, and the call itself is allowed all the
        // same.
        if (auto rule = rule_parse(question.rule, RuleOrigin::Personal)) {
            Result<void> written = session.config_dir
                                       ? rule_remember_allow(*session.config_dir, session.working_dir, rule->text)
                                       : Result<void>(std::unexpected(Error::invalid(
                                             "there is no configuration directory for your own rules")));
            // The notice names the file the rule went to, wherever the configuration directory is.
            if (written)
                session.notices.push_back("rule `" + rule->text + "` written to " +
                                          path_lossy_text(*session.config_dir / RULES_FILE_NAME) +
                                          ", section [project.\"" + path_lossy_text(session.working_dir) + "\"]");
            else
                session.notices.push_back("rule `" + rule->text + "` not written: " + written.error().message());
            // Done whether or not the file could be written: after a failed write the rule still
            // holds in this session, and the notice tells the person it was not saved. Publishing
            // the summary afterwards lets holders of the shared state see the longer list.
            if (session.rules) {
                session.rules->allow.push_back(*rule);
                rules_summary_publish(*session.shared, *session.rules);
            }
        }
        decision.display = "the human allowed it and remembered it";
        decision.allowed = true;
        reset_refusal_counters(session);
        return decision;
    }
    case PermissionAnswer::Kind::AllowAuto:
        // The mode lives in the shared state, so the choice also reaches whoever else holds that
        // state, such as a context built for delegated back ends.
        session.shared->mode->choose(PermissionMode::Auto);
        reset_refusal_counters(session);
        decision.display = "the human allowed it; from here on — auto";
        decision.allowed = true;
        return decision;
    case PermissionAnswer::Kind::AllowYolo:
        session.shared->mode->choose(PermissionMode::Yolo);
        reset_refusal_counters(session);
        decision.display = "the human allowed all; from here on — yolo";
        decision.allowed = true;
        return decision;
    case PermissionAnswer::Kind::Deny: {
        const std::string said(text::trim_unicode_white_space(answer.text));
        // With words the model is told to follow them; without any it is told to stop and wait, as
        // it has nothing to go on.
        if (!said.empty()) {
            decision.display = "the human denied it: " + said;
            decision.model_text =
                "call not permitted — the human answered: " + said + "\nDo as they say; do not get round the ban with another tool.";
        } else {
            decision.display = "the human denied it";
            decision.model_text = "call not permitted — the human did not allow this call. Stop and wait for their word.";
        }
        return decision;
    }
    }
    return decision;
}

// Proposes the rule that would cover the call, or none. The target is first brought into the form
// rules are written for: a path becomes the place the call really touches, and a command is laid
// out with one command to a line where it can be split.
std::optional<std::string> permit_suggested_rule(PermitSession& session, const ToolCall& call)
{
    const auto harmless = [&session](std::string_view command) { return command_read_only_here(session, command); };
    CallTarget target = permit_call_target(call.name, call.arguments, session.working_dir);
    if (std::holds_alternative<TargetPath>(target))
        target = TargetPath{permit_touched_path(session, call.name, call.arguments).value_or(fs::path())};
    else if (const auto* command = std::get_if<TargetCommand>(&target))
        if (auto per_line = shell_commands_per_line(session, command->text, true))
            target = TargetCommand{*per_line};

    if (auto local = ssh_local_path_arg(call.name, call.arguments)) {
        const GateVerdict side = ssh_local_side_verdict(session, call);
        // When the ssh side has passed and only the local file is uncovered, the rule has to be
        // about that file: it is proposed for the local access, such as "read", and not for the
        // ssh tool.
        if (side.kind == GateVerdict::Kind::Pass && side.local_side_uncovered) {
            const fs::path touched = permit_touched_path(session, call.name, call.arguments).value_or(fs::path());
            // Reading inside the working directory gets no proposal.
            if (local->access == "read" && path_inside_working_dir(session, touched))
                return std::nullopt;
            return rule_suggest_for_call(local->access, rule_target_of(TargetPath{touched}), session.working_dir,
                                         session.home_dir, harmless);
        }
    }
    return rule_suggest_for_call(permit_rule_kind(call.name), rule_target_of(target), session.working_dir,
                                 session.home_dir, harmless);
}

// Narrows the suggestion to one worth showing: it must parse, and the person must not hold it
// already. The same rule from another origin does not count as held.
std::optional<std::string> permit_allow_rule_offer(PermitSession& session, const ToolCall& call)
{
    std::optional<std::string> rule = permit_suggested_rule(session, call);
    if (!rule)
        return std::nullopt;
    const std::optional<PermissionRule> parsed = rule_parse(*rule, RuleOrigin::Personal);
    if (!parsed)
        return std::nullopt;
    // A rule the person's file holds already is no way out: proposing it again would send them
    // round in a circle.
    if (session.rules)
        for (const PermissionRule& held : session.rules->allow)
            if (held.origin == RuleOrigin::Personal && held.tool == parsed->tool && held.pattern == parsed->pattern)
                return std::nullopt;
    return rule;
}

std::optional<std::string> permit_allow_rule_hint(PermitSession& session, const ToolCall& call)
{
    const std::optional<std::string> rule = permit_allow_rule_offer(session, call);
    if (!rule)
        return std::nullopt;
    return "the rule `" + *rule + "` in their own ~/.config/quarnel/permissions.toml, in this project's section";
}

// Gives the rule that stands for a bash call's kind, used both to allow a kind for the session and
// to recognise a declined one. Calls of other tools have no kind.
std::optional<std::string> permit_bash_kind_pattern(PermitSession& session, const ToolCall& call)
{
    if (permit_rule_kind(call.name) != "bash")
        return std::nullopt;
    std::optional<std::string> rule = permit_suggested_rule(session, call);
    if (!rule || !rule->starts_with("bash("))
        return std::nullopt;
    if (!rule->ends_with(')'))
        return rule;
    // Five characters for "bash(" and one for ")": `bash(ls *)` has ten, so the four in the
    // middle, "ls *", remain.
    const std::string_view inner = std::string_view(*rule).substr(5, rule->size() - 6);
    if (inner.find('*') != std::string_view::npos) {
        const std::string words = text::join_unicode_words(inner);
        // A wildcard pattern of a single word is too broad to be a kind: `bash(*)` and
        // `bash(git*)` are turned down, while `bash(git *)` has two words and is kept.
        if (words.find(' ') == std::string::npos)
            return std::nullopt;
    }
    return rule;
}

std::optional<CallDecision> permit_declined_earlier(PermitSession& session, const ToolCall& call)
{
    // Spares the work of deriving a rule when nothing has been declined.
    if (session.declined.empty())
        return std::nullopt;
    const std::optional<std::string> pattern = permit_bash_kind_pattern(session, call);
    for (const DeclinedCall& declined : session.declined) {
        const bool same_call = declined.tool_name == call.name && declined.arguments == call.arguments;
        // The pattern must be present: two empty optionals compare equal, and without this test
        // any two calls lacking a kind would match.
        const bool same_kind = pattern && declined.bash_kind_pattern == pattern;
        if (!same_call && !same_kind)
            continue;
        CallDecision decision;
        decision.display = "the human declined this very call earlier in the turn";
        decision.model_text = declined.model_text;
        decision.source = DecisionSource::Human;
        return decision;
    }
    return std::nullopt;
}

// Keeps only what a judge or a person decided. Decisions by rule or mode are not stored, and one
// served from the cache carries the source Cache, so a repeat does not fill the list with copies.
void permit_remember_decision(PermitSession& session, const ToolCall& call, const CallDecision& decision)
{
    if (decision.source != DecisionSource::Judge && decision.source != DecisionSource::Human)
        return;
    // The oldest record makes way, which keeps the list at its limit.
    if (session.decisions.size() >= REMEMBERED_DECISIONS_MAX)
        session.decisions.pop_front();
    session.decisions.push_back({std::string(call.name), std::string(call.arguments),
                                 permit_touched_path(session, call.name, call.arguments), decision});
}

std::optional<CallDecision> decision_already_decided(PermitSession& session, const ToolCall& call, PermissionMode mode)
{
    if (session.decisions.empty())
        return std::nullopt;
    const std::optional<fs::path> location = permit_touched_path(session, call.name, call.arguments);
    // Newest first, so that when a call was decided twice the later decision counts.
    for (auto it = session.decisions.rbegin(); it != session.decisions.rend(); ++it) {
        if (it->tool_name != call.name || it->arguments != call.arguments)
            continue;
        // The same call somewhere else is another call: a record with a place matches only a call
        // with the same place, one without a place only a call without one.
        if (!same_location(it->location, location))
            continue;
        const CallDecision& earlier = it->decision;
        // In ask mode a judge's verdict does not stand in for the person. The search goes on, as
        // an older record may hold the person's own answer.
        if (mode == PermissionMode::Ask && earlier.source != DecisionSource::Human)
            continue;
        // Yolo passes over a judge's refusal, but a person's denial still holds in that mode.
        if (mode == PermissionMode::Yolo && earlier.source == DecisionSource::Judge && !earlier.allowed)
            continue;
        CallDecision decision = earlier;
        // Marks the copy as a repeat; the stored record keeps its first source, which the mode
        // tests above depend on.
        decision.source = DecisionSource::Cache;
        const std::string_view display = text::trim_unicode_white_space(earlier.display);
        decision.display = display.empty() ? "already decided" : "already decided: " + std::string(display);
        return decision;
    }
    return std::nullopt;
}

// Gives the verdict for a call that nothing more specific has settled. In auto mode the refusal
// flag is tested before the size, so its reason is the one shown when both apply; arguments of
// exactly the limit still go to the checker.
GateVerdict permit_mode_default(const PermitSession& session, size_t arguments_bytes, PermissionMode mode)
{
    switch (mode) {
    case PermissionMode::Yolo: {
        CallDecision decision;
        decision.display = "yolo mode";
        decision.allowed = true;
        decision.source = DecisionSource::Mode;
        return GateVerdict::decided(std::move(decision));
    }
    case PermissionMode::Ask:
        return GateVerdict::ask("ask mode");
    case PermissionMode::Auto:
        if (session.ask_from_here_on)
            return GateVerdict::ask("the checker refused " + std::to_string(REFUSAL_ROW_LIMIT) + " times in a row or " +
                                    std::to_string(REFUSAL_TOTAL_LIMIT) + " over the session");
        if (arguments_bytes > CHECKER_ARGUMENTS_MAX)
            return GateVerdict::ask("the arguments are longer than the " + std::to_string(CHECKER_ARGUMENTS_MAX) +
                                    " bytes the checker reads");
        return GateVerdict::check();
    }
    return GateVerdict::ask("ask mode");
}

// Allows a compound command only if each of its simple commands matches some allowed kind. With
// `make && rm x` and a kind that covers only `make`, the second command finds no pattern and the
// result is empty, which leaves the question open rather than refusing.
std::optional<CallDecision> session_kind_allows(const PermitSession& session, std::string_view command)
{
    if (session.allowed_kinds.empty())
        return std::nullopt;
    auto list = command_list_for_rules(session, command, false);
    // An empty list must stop here: the loop below would find nothing uncovered and allow the
    // command.
    if (!list || list->commands.empty())
        return std::nullopt;
    for (const std::string& simple : list->commands) {
        bool covered = false;
        for (const std::string& pattern : session.allowed_kinds)
            if (rule_matches_command(pattern, simple, command, session.working_dir)) {
                covered = true;
                break;
            }
        if (!covered)
            return std::nullopt;
    }
    CallDecision decision;
    decision.display = "the human allowed this kind for the session";
    decision.allowed = true;
    decision.source = DecisionSource::Human;
    return decision;
}

} // namespace quarnel::agent
