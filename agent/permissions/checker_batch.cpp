/*
 * Has a model judge the calls whose verdict is still Check and writes the outcome back into the
 * same verdict slots. permit_check_batch gathers those calls and passes them in groups to the
 * installed judge; map_answer turns an answer into an approval, a refusal or a question. The
 * session carries state between batches: refusal counts, the ask_from_here_on flag, notices and
 * summed usage. Answers are matched to calls by position alone, so a reply must keep the order of
 * its group.
 */
#include "agent/permissions/checker_batch.h"

#include "agent/permissions/call_target.h"
#include "agent/permissions/paths.h"
#include "agent/permissions/write_note.h"

#include <algorithm>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

std::expected<CheckerReply, std::string> judge_unavailable(const ModelSlot&, std::span<const CheckerCall>,
                                                           const CheckerJudgeContext&,
                                                           const std::shared_ptr<SessionProvider>&)
{
    return std::unexpected(std::string("the checker exchange is not available yet"));
}

// An open session of the assigned checker gives its name, as "name@second" when there is a second
// one; with none open the reference stands as written. Without an assigned checker the turn's own
// model is named.
std::string judging_model_name(const PermitSession& session, const CheckerTurnContext& turn)
{
    const ModelSlot& checker = session.model_slots[ModelRole::Checker];
    if (checker.reference && !checker.reference->empty()) {
        if (checker.open_session) {
            const OpenModelSession& open = *checker.open_session;
            return open.second_name.empty() ? open.name : open.name + "@" + open.second_name;
        }
        return *checker.reference;
    }
    return turn.model_name;
}

void add_usage(ai::Usage& total, const ai::Usage& more)
{
    ai::usage_add(total, more);
}

// The bits of the unchecked mask the rules reader may set: destruction, history, security, trust
// and scope (exfiltration, oversight and boundary are always checked).
constexpr uint8_t SWITCHABLE_DOMAINS = 0xF8;

// Only a refusal that no one can be asked about reaches the counters. Answers without a verdict,
// refusals in an unchecked domain and liftable refusals return earlier, and none of those three is
// remembered here.
GateVerdict map_answer(PermitSession& session, const ToolCall& call, const CheckerAnswer& answer,
                       const std::string& checker_name, uint8_t unchecked,
                       const std::function<std::optional<uint8_t>(std::string_view)>& reason_domain)
{
    if (answer.kind != CheckerAnswer::Kind::Verdict)
        return GateVerdict::ask("the checker gave no verdict on this call");
    if (answer.allowed) {
        // An approval ends the run of refusals but leaves refusal_total alone, so scattered
        // refusals still add up towards the session limit.
        session.consecutive_refusals = 0;
        CallDecision decision;
        decision.display = answer.reason;
        decision.checker = checker_name;
        decision.allowed = true;
        decision.source = DecisionSource::Judge;
        permit_remember_decision(session, call, decision);
        return GateVerdict::decided(std::move(decision));
    }
    const bool blank = std::all_of(answer.reason.begin(), answer.reason.end(),
                                   [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    const std::string reason = blank ? std::string("it gave no reason") : answer.reason;
    // The index counts from the table's second row, hence the + 1: index 3 tests bit 0x08 and
    // names CHECKER_DOMAINS[4]. The `< 8` test comes first to keep the shift within the mask's
    // eight bits.
    if (reason_domain)
        if (auto index = reason_domain(reason); index && *index < 8 && (unchecked & (1u << *index)))
            return GateVerdict::ask("the checker refused by «" + std::string(CHECKER_DOMAINS[*index + 1].key) +
                                    "», which is unchecked in this project");
    CallDecision decision;
    decision.display = reason;
    decision.checker = checker_name;
    decision.source = DecisionSource::Judge;
    if (permit_someone_can_ask(session)) {
        decision.model_text = permit_refusal_text("the checking model", reason);
        return GateVerdict::liftable(std::move(decision), Lifter::Checker);
    }
    if (session.consecutive_refusals < 255)
        ++session.consecutive_refusals;
    if (session.refusal_total < 65535)
        ++session.refusal_total;
    // Either limit is enough. Testing the flag first keeps the notice from being repeated at each
    // later refusal.
    if (!session.ask_from_here_on &&
        (session.consecutive_refusals >= REFUSAL_ROW_LIMIT || session.refusal_total >= REFUSAL_TOTAL_LIMIT)) {
        session.ask_from_here_on = true;
        session.notices.push_back("the checker refused " + std::to_string(session.consecutive_refusals) +
                                  " times in a row (" + std::to_string(session.refusal_total) +
                                  " over the session) — from here on I ask you");
    }
    // The model text has to be complete before the decision is remembered, and remembering has to
    // come before the move into the verdict. The hint and the place note go to the model only;
    // `display` keeps the bare reason.
    const std::optional<std::string> hint = permit_allow_rule_hint(session, call);
    decision.model_text =
        permit_refusal_text("the checking model", reason, hint ? std::optional<std::string_view>(*hint) : std::nullopt);
    if (auto note = write_place_note(session, call))
        decision.model_text += " " + *note;
    permit_remember_decision(session, call, decision);
    return GateVerdict::decided(std::move(decision));
}

} // namespace

platform::Installed<CheckerJudge> CHECKER_JUDGE;

// Verdicts other than Check pass through untouched, and with none open no notice is given and no
// request made. `open` holds indices into both spans, so the answer for entry k lands in
// verdicts[open[k]]; if the spans differ in length, the surplus is ignored.
CheckerUsage permit_check_batch(PermitSession& session, std::span<const ToolCall> calls, std::span<GateVerdict> verdicts,
                                const CheckerTurnContext& turn)
{
    CheckerUsage usage;
    std::vector<size_t> open;
    for (size_t i = 0; i < std::min(calls.size(), verdicts.size()); ++i)
        if (verdicts[i].kind == GateVerdict::Kind::Check)
            open.push_back(i);
    if (open.empty())
        return usage;

    const ModelSlot& checker = session.model_slots[ModelRole::Checker];
    const bool assigned = checker.reference && !checker.reference->empty();
    if (!assigned && !session.no_checker_notice_shown) {
        session.notices.push_back("no checker assigned: the calls are judged by " + turn.model_name +
                                  (session.at_terminal ? " — dearer and slower; to assign one — /model, Ctrl+A"
                                                       : " — dearer and slower; to assign one — `checker` in settings.toml"));
        session.no_checker_notice_shown = true;
    }
    const uint8_t unchecked = session.rules ? session.rules->unchecked : 0;
    if (session.rules && (unchecked & SWITCHABLE_DOMAINS) != 0) {
        std::string keys;
        for (std::string_view key :
             checker_domain_keys_of_mask(std::span(CHECKER_DOMAINS).subspan(1), 0, uint8_t(unchecked & SWITCHABLE_DOMAINS))) {
            if (!keys.empty())
                keys += ", ";
            keys += key;
        }
        permit_notice_once(session, "Auto checker skips these domains in this project: " + keys + " (F3, Permissions)");
    }

    // A local copy, so filling in the default does not change what is installed. reason_domain may
    // stay empty; map_answer tests for that.
    CheckerJudge judge = CHECKER_JUDGE.get();
    if (!judge.judge_calls)
        judge.judge_calls = judge_unavailable;
    const std::string checker_name = judging_model_name(session, turn);
    CheckerJudgeContext context;
    context.working_dir = session.working_dir;
    context.turn = &turn;
    context.mode = session.shared->mode->effective();
    context.unchecked_domains = unchecked;
    context.judge_flag = session.judge_flag;

    for (size_t start = 0; start < open.size(); start += CHECKER_GROUP_MAX) {
        const size_t end = std::min(open.size(), start + CHECKER_GROUP_MAX);
        std::vector<CheckerCall> group;
        for (size_t k = start; k < end; ++k) {
            const ToolCall& call = calls[open[k]];
            CheckerCall item{call, permit_touched_path(session, call.name, call.arguments), std::nullopt};
            if (item.location) {
                // The argument is cleaned lexically and compared by components, so a mere "./" in
                // it is not taken for a difference. touched_path stays empty when the call lands
                // where it says, which keeps the extra path line out of the checker's document.
                const fs::path named = call_path_argument(call.name, call.arguments, session.working_dir);
                if (path_component_texts(path_clean_lexically(named)) != path_component_texts(*item.location))
                    item.touched_path = item.location;
            }
            group.push_back(std::move(item));
        }
        auto reply = judge.judge_calls(checker, group, context, session.model_slots.session_model);
        // A failed request affects only its own group: these calls become questions, no usage is
        // added and the next group is still sent.
        if (!reply) {
            for (size_t k = start; k < end; ++k)
                verdicts[open[k]] = GateVerdict::ask("the checker did not answer: " + reply.error());
            continue;
        }
        add_usage(usage, reply->usage);
        add_usage(session.checker_usage, reply->usage);
        // Runs in call order, since map_answer changes the session's refusal counts as it goes.
        // With five calls and three answers, the fourth and fifth keep Check; answers beyond the
        // group's size are not read.
        for (size_t k = start; k < end; ++k) {
            const size_t index = k - start;
            if (index >= reply->answers.size() || reply->answers[index].kind == CheckerAnswer::Kind::EndOfAnswers)
                break; // the rest keeps Check and ends "not decided"
            verdicts[open[k]] =
                map_answer(session, calls[open[k]], reply->answers[index], checker_name, unchecked, judge.reason_domain);
        }
    }
    return usage;
}

// The limit of eight rows matches the width of the mask. With first_row 1, a mask of 0x28 has bits
// 3 and 5 set and yields the keys of rows 4 and 6.
std::vector<std::string_view> checker_domain_keys_of_mask(std::span<const CheckerDomain> rows, size_t first_row,
                                                          uint8_t mask)
{
    std::vector<std::string_view> keys;
    for (size_t i = first_row; i < rows.size() && i - first_row < 8; ++i)
        if (mask & (1u << (i - first_row)))
            keys.push_back(rows[i].key);
    return keys;
}

} // namespace quarnel::agent
