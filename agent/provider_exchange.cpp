// agent/provider_exchange.cpp: one exchange with its corrections and retries.
#include "agent/provider_exchange.h"

#include "accounts/capability/provider_refusal.h"

#include "agent/turn_event.h"
#include "ai/effort.h"
#include "agent/agent_session.h"
#include "agent/dialect_turn.h"
#include "agent/exchange/antigravity_recheck.h"
#include "agent/exchange/exchange_corrections.h"
#include "agent/exchange_retry.h"
#include "agent/output_limit.h"
#include "agent/refusal_recording.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "text/ascii.h"
#include "text/packed_texts.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quarnel::agent {

namespace {


// Gets one answer from the model by sending the request again as long as something can still be
// corrected or retried. Each round of the loop in provider_exchange_run makes one dialect turn
// into a fresh result, reads the text of a correctable failure from it, and then tries the output
// limit, the other controls, the antigravity recheck and the retry policy, in that order. The
// first step that takes the case starts the next round. An output limit correction reaches that
// round through the agent's state, not through arguments. The corrections run only while the round
// has shown no answer text.
bool exchange_contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Hands every event on and notes that answer text reached the listener.
class ExchangeEventRelay final : public TurnListener {
public:
    // Both references must outlive the relay. The exchange loop clears the same flag before each
    // round, so one relay serves them all.
    ExchangeEventRelay(TurnListener& listener, bool& text_shown) : m_listener(listener), m_text_shown(text_shown) {}
    void on_event(const TurnEvent& event) override
    {
        if (event.kind == TurnEventKind::Text)
            m_text_shown = true;
        m_listener.on_event(event);
    }

private:
    TurnListener& m_listener;
    bool& m_text_shown;
};

// Whether `text` holds `value` as a whole run of digits.
bool holds_digit_run(std::string_view text, uint32_t value)
{
    const std::string digits = std::to_string(value);
    // The search goes on one character after a rejected match. For 2048 in "12048, 2048" the first
    // hit is refused because a 1 stands before it, and the second one counts.
    for (size_t at = text.find(digits); at != std::string_view::npos; at = text.find(digits, at + 1)) {
        const bool before = at > 0 && text[at - 1] >= '0' && text[at - 1] <= '9';
        const size_t end = at + digits.size();
        const bool after = end < text.size() && text[end] >= '0' && text[end] <= '9';
        if (!before && !after)
            return true;
    }
    return false;
}

std::string_view exchange_model_shown(const AgentState& agent) { return state::model_ref_split(agent.model).name; }

} // namespace

std::optional<std::string> exchange_failure_text(const ExchangeResult& result)
{
    // An answer can arrive and still carry a stream failure, so success alone does not mean there
    // is nothing to correct.
    if (result)
        return result->stream_failure ? std::optional(result->stream_failure->message) : std::nullopt;
    const TurnError& error = result.error();
    if (error.kind == TurnErrorKind::ProviderCoded)
        return error.text;
    if (error.kind != TurnErrorKind::ProviderText)
        return std::nullopt;
    // Other statuses, such as 429 or 503, and texts without a status give none. The output limit
    // step then passes them by.
    const std::optional<uint16_t> status = provider_answer_status(error.text);
    if (status == 400 || status == 413 || status == 415 || status == 422)
        return error.text;
    return std::nullopt;
}

std::optional<LimitComplaint> output_limit_complaint(std::string_view text, uint32_t limit)
{
    if (limit < 1025)
        return std::nullopt;
    // The words below are lower case, so they must be sought in a lowered copy; "maxOutputTokens"
    // is found as "maxoutputtokens".
    const std::string low = text::ascii_lower(text);
    constexpr auto WORDS = text::pack_texts([] {
        return std::array<std::string_view, 5>{"max_tokens", "max_completion_tokens", "maxoutputtokens",
                                               "max_output_tokens", "output tokens"};
    });
    if (std::none_of(WORDS.begin(), WORDS.end(), [&](std::string_view w) { return exchange_contains(low, w); }))
        return std::nullopt;
    uint32_t best = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        uint64_t value = 0;
        bool fits = true;
        // The whole run of digits is consumed even when it is too large, so its tail is never read
        // as a number of its own. Holding the value at the 32-bit maximum keeps the next
        // multiplication within 64 bits.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
            if (value > std::numeric_limits<uint32_t>::max())
                fits = false, value = std::numeric_limits<uint32_t>::max();
        }
        // Only numbers from 1024 up to just below the refused limit qualify, and the largest wins.
        // With limit 32000 and "max_tokens: 32000 > 8192", the echoed 32000 drops out and 8192 is
        // taken.
        if (fits && value > 1023 && value < limit)
            best = std::max(best, static_cast<uint32_t>(value));
    }
    LimitComplaint complaint;
    // Without a usable number the limit is halved, 32000 to 16000. The result is below the refused
    // limit either way, which the subtraction in provider_exchange_run relies on.
    complaint.limit = best != 0 ? best : limit / 2;
    // Tested on the chosen number, so a half can count as named too: limit 2000 with a text naming
    // 1000 gives 1000 and true.
    complaint.from_text = holds_digit_run(text, complaint.limit);
    return complaint;
}

bool output_limit_complaint_counts(std::string_view provider, std::string_view text, bool lower_limit_known)
{
    return lower_limit_known || provider != "silkcompute" || !exchange_contains(text, "\"code\":\"invalid_request\"");
}

void agent_effort_word_set(AgentState& agent, std::optional<std::string_view> word)
{
    // No word means Off, while an unknown word gives an empty level and skips both writes below.
    const std::optional<ai::EffortLevel> level = word ? ai::effort_parse_word(*word) : ai::EffortLevel::Off;
    if (level) {
        agent.effort_slots[agent.second_effort_slot ? 1 : 0] = *level;
        agent.model_record.effort = *level;
    }
    agent.effort_text = word ? std::string(*word) : std::string();
    agent.effort_pinned = false;
}

void provider_exchange_run(ExchangeResult& result, AgentState& agent, ProviderConnection& connection, ai::WireDialect dialect,
                           TurnListener& listener)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    bool text_shown = false;
    ExchangeEventRelay relay(listener, text_shown);
    const std::string_view provider = account_provider(agent.account_text);
    exchange_observations_open(agent.observations);
    // The context values belong to this exchange's resolution alone.
    agent.observations.context.reset();

    if (dialect == ai::WireDialect::GeminiInteractions) {
        // A single turn straight into the caller's result, with no corrections or retries here;
        // text then counts as shown whatever reached the listener.
        dialect_turn_run(result, agent, connection, dialect, relay);
        scratch.text_shown_last = true;
        return;
    }
    if (provider == "agy-cli") {
        dialect_turn_run(result, agent, connection, dialect, relay);
        // The delegate keeps no text-shown flag of its own yet: only what reached the relay counts.
        scratch.text_shown_last = text_shown;
        return;
    }

    ExchangeRetryState counters;
    // A stall carried over from before counts as the first one here. The mark is cleared at once
    // so that it counts only once.
    counters.stalls = scratch.stall_carried ? 1 : 0;
    scratch.stall_carried = false;
    uint32_t limit_corrections = 0;
    bool cap_set_aside_seen = false;
    CorrectionsDone done;
    // The standard-speed mark holds for one step only.
    agent.fast_limit_reached = false;
    for (;;) {
        // Text shown in an earlier round must not block the corrections of this one.
        text_shown = false;
        ExchangeResult local;
        dialect_turn_run(local, agent, connection, dialect, relay);
        counters.text_shown = text_shown;
        // Only stalls in a row add up; any other outcome, even another failure, starts the count
        // again.
        if (!exchange_result_is_stall(local))
            counters.stalls = 0;
        const std::optional<std::string> failure = exchange_failure_text(local);
        // Once seen in this exchange, the set-aside catalog cap keeps the larger number of corrections.
        cap_set_aside_seen = cap_set_aside_seen || agent.catalog_cap_set_aside;
        const uint32_t max_corrections = cap_set_aside_seen ? 7 : 2;

        // Output limit.
        const uint32_t sent_limit = agent_turn_scratch(agent).assembly.request_output_limit;
        // The lowest ceiling already known below the sent limit, or 0 for none. With 32000 sent,
        // 16000 observed and a catalog cap of 8192, it is 8192; a cap of 64000 would be ignored.
        uint32_t known = 0;
        if (const auto observed = agent.observations.observed_output_limit;
            observed && *observed != 0 && *observed < sent_limit)
            known = static_cast<uint32_t>(*observed);
        if (agent.catalog_output_cap != 0 && agent.catalog_output_cap < sent_limit)
            known = known == 0 ? agent.catalog_output_cap : std::min(known, agent.catalog_output_cap);
        if (failure && !text_shown && limit_corrections < max_corrections
            && output_limit_complaint_counts(provider, *failure, known != 0))
            if (auto complaint = output_limit_complaint(*failure, sent_limit)) {
                // The capability cache keeps the stated ceiling for the connection's later sessions.
                // The most the provider says it takes, when its error names it; else the text's number.
                const std::optional<accounts::ProviderRefusal> refusal = accounts::provider_refusal_parse(*failure);
                const std::optional<uint64_t> stated = refusal ? accounts::refusal_output_cap(*refusal) : std::nullopt;
                // A stream failure inside an answer has no TurnError to record, so only a failed
                // result is noted.
                if (!local)
                    refusal_record_output_spawn(agent, local.error(), sent_limit, stated.value_or(complaint->limit));
                uint32_t n = complaint->limit;
                // A halved limit is a guess, so a known ceiling takes its place: 32000 sent gives
                // 16000, but a known 8192 wins.
                if (known != 0 && agent.catalog_cap_set_aside && !complaint->from_text)
                    n = known;
                if (agent.observations.identity) {
                    agent.observations.output_limit_override = n;
                } else {
                    // From the limit the refused request carried: a default that differs from it (a
                    // configured limit, the effort's own) would send the refused limit again.
                    const uint32_t base = agent.observations.output_limit_override.value_or(sent_limit);
                    // Cannot wrap, because n is below the sent limit on each path. With 32000 sent
                    // and n 8192 the drop is 23808; a base of 32000 becomes 8192, and a base of
                    // 20000 ends at the floor of 1024.
                    const uint32_t drop = sent_limit - n;
                    agent.observations.output_limit_override = std::max<uint32_t>(1024, base > drop ? base - drop : 0);
                }
                if (agent.catalog_cap_set_aside)
                    learned_limit_record(agent.learned_limits, agent_learned_key(agent), LearnedLimitKind::OutputCap, n);
                else if (agent.catalog_dir && !local && local.error().kind == TurnErrorKind::ProviderText
                         && agent.observations.identity && stated)
                    catalog_fact_record(agent, CatalogFact::ErrorBodyOutputCap, *stated);
                // Only a number found in the text is kept as an observation or catalog cap here.
                // The catalog cap, where 0 means none, is only ever lowered.
                if (complaint->from_text && agent.observations.identity) {
                    exchange_observation_push(agent.observations, ObservedOutputLimit{n});
                } else if (complaint->from_text && !agent.catalog_cap_set_aside
                           && (agent.catalog_output_cap == 0 || n < agent.catalog_output_cap)) {
                    agent.catalog_output_cap = n;
                    catalog_fact_record(agent, CatalogFact::LearnedOutputCap, n);
                }
                ++limit_corrections;
                const std::string value = std::to_string(n);
                // The counter has already been raised, so 1 means the first correction of this
                // exchange.
                if (limit_corrections == 1 && agent.catalog_cap_set_aside)
                    relay.on_event(TurnEvent::status(state::translate_filled(
                        TEXT_LIMIT_NOT_TAKEN, {std::to_string(sent_limit), exchange_model_shown(agent), value})));
                else
                    relay.on_event(TurnEvent::retry(state::translate_filled(TEXT_LIMIT_CAME_DOWN, {value}), limit_corrections,
                                                    max_corrections, 0));
                // Sends again at once, without passing through the retry policy.
                continue;
            }

        if (!text_shown && exchange_controls_correct(local, failure, agent, done, relay))
            continue;
        if (!text_shown && antigravity_model_recheck(local, agent, connection, dialect, relay))
            continue;

        // Only failures go through the retry policy; an answer without a stream failure ends here.
        if ((local || local.error().kind != TurnErrorKind::Cancelled)
            && (!local || local->stream_failure)
            && exchange_retry_decide(local, agent, connection, counters, relay))
            continue;
        scratch.text_shown_last = text_shown;

        // The wait is added only after the corrections and the retry policy have read the error,
        // so they see the text without it. The final text then ends like " (Retry-After: 30)".
        const std::optional<uint32_t> retry_after = connection_retry_after(connection);
        if (!local && local.error().kind == TurnErrorKind::ProviderText && retry_after
            && provider_answer_status(local.error().text))
            local.error().text += " (Retry-After: " + std::to_string(*retry_after) + ")";
        result = std::move(local);
        return;
    }
}

} // namespace quarnel::agent
