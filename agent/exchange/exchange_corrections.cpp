/*
 * Looks in a failed exchange for a sign that one optional control of the request was refused,
 * turns that control off in the agent state and tells the listener. exchange_controls_correct
 * tries the controls in a fixed order and stops at the first that applies, returning true;
 * CorrectionsDone limits each to one correction. What was learned also goes to the exchange's
 * observations, the learned limits or the catalog recorder, depending on the control. The recorder
 * runs on a thread of its own, so the exchange does not wait for it.
 */
#include "agent/exchange/exchange_corrections.h"

#include "accounts/capability/provider_refusal.h"
#include "agent/turn_event.h"
#include "ai/effort.h"
#include "ai/model_gates.h"
#include "agent/agent_session.h"
#include "agent/dialect_turn.h"
#include "agent/effort_words.h"
#include "agent/output_limit.h"
#include "agent/refusal_recording.h"
#include "agent/context/overflow_words.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "platform/background_writes.h"
#include "platform/thread_start.h"
#include "state/models/model_ref.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace quarnel::agent {

namespace {

// Null until a recorder is installed; until then catalog_fact_record drops its facts.
std::atomic<CatalogFactRecorder> g_recorder{nullptr};

bool correction_contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words)
{
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return correction_contains(text, w); });
}

// The model's name without the rest of its reference, used in notices and as the key of catalog
// facts. It is a view, so code that outlives the agent's model string needs a copy.
std::string_view model_shown(const AgentState& agent)
{
    return state::model_ref_split(agent.model).name;
}

void notice(TurnListener& listener, std::string text) { listener.on_event(TurnEvent::status(std::move(text))); }

// Limits what may be stored as an observed effort word: 1 to 256 characters, ASCII letters, digits
// and the listed signs. A word with a space or a quote in it fails, and exchange_observation_push
// then drops it without notice.
bool safe_word(std::string_view word)
{
    if (word.empty() || word.size() > 256)
        return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::string_view("-_.:/@+[]").find(c) != std::string_view::npos;
    });
}

// B: the effort word the request carried was refused.
bool effort_correct(const std::string& low, AgentState& agent, TurnListener& listener,
                    const std::optional<std::string>& failure, const ExchangeResult& result)
{
    ExchangeObservations& obs = agent.observations;
    // The message is the only hint here, so mentioning effort is the least it must do. The next
    // test rules out rate and overflow errors, which can mention it in passing, and requests that
    // carried no effort word.
    if (!correction_contains(low, "effort") && !correction_contains(low, "thinking.type"))
        return false;
    if (provider_error_rate_or_overflow(low) || !obs.identity || !obs.sent_effort_word)
        return false;
    const std::string word = *obs.sent_effort_word;
    // `failure` holds a value whenever this function is called, since `low` is made from it. The
    // levels are marked for a refresh only if the provider's error names an effort parameter and
    // either gives no value or gives the word that was sent.
    if (!result && result.error().kind == TurnErrorKind::ProviderText)
        if (const auto refusal = accounts::provider_refusal_parse(*failure);
            refusal && accounts::refusal_is_effort(refusal->param) && (!refusal->value || *refusal->value == word))
            catalog_fact_record(agent, CatalogFact::EffortLevelsRefresh, 0);
    const std::optional<ai::EffortLevel> level = ai::effort_parse_word(word);
    // A level that was sent although it was not listed is remembered as a limit for this agent's
    // key. In the other case only the notice about the retry is given here.
    if (obs.effort_not_listed) {
        learned_limit_record(agent.learned_limits, agent_learned_key(agent), LearnedLimitKind::RefusedEffort,
                             level ? static_cast<uint32_t>(*level) : 0);
        notice(listener, state::translate_filled(TEXT_EFFORT_OWN_LEVELS, {word, model_shown(agent)}));
    } else {
        notice(listener, state::fill_placeholders(TEXT_EFFORT_RETRYING, {word, model_shown(agent)}));
    }
    exchange_observation_push(obs, ObservedWord{word});
    if (!result)
        refusal_record_effort_spawn(agent, result.error(), word);
    if (level) {
        ai::EffortSet& set = agent.model_record.effort_set;
        // A set of 0 has not been filled yet, so the ladder is looked up first. Otherwise the next
        // step would turn it into a known set without a single level.
        if (set == 0)
            set = resolve_model_effort_ladder(agent.account_text, model_shown(agent), std::nullopt).set;
        // Takes out the one refused level and marks the set as known: level 3 refused from 0x0E
        // leaves 0x06 plus the known bit.
        set = static_cast<ai::EffortSet>((set & ~(1u << static_cast<unsigned>(*level))) | ai::EFFORT_SET_KNOWN);
        catalog_fact_record(agent, CatalogFact::RefusedEffort, static_cast<uint64_t>(*level));
    }
    return true;
}

// C: the tier or fast mode the request carried was refused or is at its limit.
bool speed_correct(const std::string* low, const ExchangeResult& result, AgentState& agent, TurnListener& listener)
{
    // 0 is a passing failure, 1 a refused speed, 2 anything else. `low` may be null, since the
    // class comes from the result itself.
    const uint8_t fast_class = fast_mode_failure_class(result);
    // The class is tested against 0 and not for 1, because a message that speaks only of the
    // "tier" is class 2 and still has to be caught here. A passing failure must not cost the agent
    // its tier.
    if (agent.observations.switches.tier_sent && low && fast_class != 0
        && (correction_contains(*low, "tier") || correction_contains(*low, "fast") || correction_contains(*low, "speed"))) {
        // Taken before the effective tier is cleared, as the notice may have to fall back on it.
        const std::string requested =
            agent.requested_service_tier.empty() ? agent.effective_service_tier : agent.requested_service_tier;
        agent.effective_service_tier.clear();
        learned_limit_record(agent.learned_limits, agent_learned_key(agent), LearnedLimitKind::RefusedServiceTier, 1);
        notice(listener, state::translate_filled(TEXT_SPEED_NOT_TAKEN, {requested, model_shown(agent)}));
        return true;
    }
    const std::string_view provider = account_provider(agent.account_text);
    // From here on it concerns the fast mode of Claude Opus models on the two Anthropic providers.
    // Once the limit has been noted, or the tier is empty, there is nothing left to correct.
    if (agent.fast_limit_reached || agent.effective_service_tier.empty()
        || (provider != "claude-code" && provider != "anthropic") || !ai::claude_opus_at_least_4_8(model_shown(agent))
        || fast_class == 2)
        return false;
    // At the limit the tier stays as it is and only the flag is raised; a refusal below clears the
    // tier and is recorded in the catalog.
    if (fast_class == 0) {
        agent.fast_limit_reached = true;
        notice(listener, state::translate_filled(TEXT_FAST_AT_LIMIT, {}));
        return true;
    }
    agent.effective_service_tier.clear();
    notice(listener, state::translate_filled(TEXT_FAST_REFUSED, {model_shown(agent)}));
    catalog_fact_record(agent, CatalogFact::RefusedFastMode, 0);
    return true;
}

} // namespace

// An exchange can fail outright or succeed with a failure reported in its stream. The stream case
// is judged by its message alone and so gives 1 or 2; an exchange without any failure gives 2.
uint8_t fast_mode_failure_class(const ExchangeResult& result)
{
    if (!result)
        return speed_refusal_class(result.error());
    if (!result->stream_failure)
        return speed_refusal_class(std::nullopt);
    return speed_refusal_class(std::optional<std::string_view>(result->stream_failure->message));
}

void exchange_observation_push(ExchangeObservations& observations, ObservationValue value)
{
    // An observation is stored together with the identity of the model it is about, so without one
    // it is dropped.
    if (!observations.identity)
        return;
    using Kind = ai::capability::CapabilityObservation::Kind;
    ai::capability::CapabilityObservation seen;
    // The last branch takes whatever is not matched before it as a refused verbosity, so a new
    // kind of observation needs its own branch above that. A limit or stream value of 0 says
    // nothing and is dropped.
    if (auto* word = std::get_if<ObservedWord>(&value)) {
        if (!safe_word(word->word))
            return;
        seen.kind = Kind::RefusedEffort;
        seen.word = std::move(word->word);
    } else if (auto* limit = std::get_if<ObservedOutputLimit>(&value)) {
        if (limit->limit == 0)
            return;
        seen.kind = Kind::OutputCeiling;
        seen.count = limit->limit;
    } else if (auto* stream = std::get_if<ObservedStreamValue>(&value)) {
        if (stream->value == 0)
            return;
        seen.kind = Kind::AcceptedInput;
        seen.count = stream->value;
    } else {
        seen.kind = Kind::RefusedVerbosity;
    }
    // The observation belongs to the bound record's revision; a record without declarations is 1.
    uint64_t revision = 1;
    // A record whose clock is 0 also counts as revision 1.
    if (observations.bound && observations.bound->set.record)
        revision = std::max<uint64_t>(1, observations.bound->set.record->clock);
    seen.revision = revision;
    seen.observed_clock = revision;
    if (observations.observations.capacity() < 4)
        observations.observations.reserve(4);
    observations.observations.push_back({*observations.identity, std::move(seen)});
}

// Clears what belongs to a single exchange. The collected observations, the identity and the
// switches stay, so a control that was turned off is not turned on again here.
void exchange_observations_open(ExchangeObservations& observations)
{
    observations.observed_output_limit.reset();
    observations.request.reset();
    observations.second_resolution.reset();
    observations.effort_not_listed = false;
}

void catalog_fact_recorder_install(CatalogFactRecorder recorder) { g_recorder.store(recorder); }

void catalog_fact_record(const AgentState& agent, CatalogFact fact, uint64_t value)
{
    const CatalogFactRecorder recorder = g_recorder.load();
    if (!recorder || !agent.catalog_dir)
        return;
    // Everything the recorder needs goes into this record, because the thread may still run after
    // the agent has changed or gone.
    CatalogFactRecord record{fact, std::string(model_shown(agent)), agent.account_text, *agent.catalog_dir, value};
    // The exchange never waits for the catalog file; without a thread the fact goes unrecorded.
    // The mark lets a process about to exit wait for the write.
    (void)platform::thread_start_detached(
        "catalog-fact", platform::THREAD_STACK_USUAL,
        [pending = platform::BackgroundWrite(), recorder, record = std::move(record)] { recorder(record); });
}

// A branch sets its done flag only when it has corrected something; one that declines leaves the
// flag alone and the same failure goes on to the next. Without a failure text only the speed and
// the empty answer can still be handled.
bool exchange_controls_correct(const ExchangeResult& result, const std::optional<std::string>& failure,
                               AgentState& agent, CorrectionsDone& done, TurnListener& listener)
{
    const std::optional<std::string> low = failure ? std::optional(text::ascii_lower(*failure)) : std::nullopt;
    ExchangeSwitches& switches = agent.observations.switches;

    if (!done.effort && low && effort_correct(*low, agent, listener, failure, result)) {
        done.effort = true;
        return true;
    }
    if (!done.speed && speed_correct(low ? &*low : nullptr, result, agent, listener)) {
        done.speed = true;
        return true;
    }
    // The wording counts only if this request really carried context management; the verbosity and
    // configuration update branches are guarded in the same way.
    if (!done.context_editing && low && switches.context_management_sent
        && (correction_contains(*low, "context-management") || correction_contains(*low, "context_management"))) {
        done.context_editing = true;
        // exchange_observations_open drops the request's capabilities, so the change to them below
        // does not outlast this exchange; the mark in the assembly state is not touched there.
        agent_turn_scratch(agent).assembly.not_anthropic_native = true;
        if (agent.observations.request)
            agent.observations.request->context_management = false;
        notice(listener, state::translate_filled(TEXT_CONTEXT_EDITING_REFUSED, {agent.account_text}));
        return true;
    }
    if (!done.verbosity && low && switches.verbosity_sent) {
        // Three ways to recognise the refusal: the full parameter name in the text, a parsed error
        // that names the parameter, or "verbosity" along with a word of refusal. "Unknown
        // parameter: 'verbosity'" passes by the third; a message that merely mentions verbosity
        // does not.
        bool refused = correction_contains(*low, "text.verbosity");
        if (!refused)
            if (const auto refusal = accounts::provider_refusal_parse(*failure))
                refused = refusal->param == "text" || refusal->param == "verbosity" || refusal->param == "text.verbosity";
        constexpr std::array<std::string_view, 4> REFUSAL = {"unsupported", "unknown", "invalid", "extra_forbidden"};
        refused = refused || (correction_contains(*low, "verbosity") && contains_any(*low, REFUSAL));
        if (refused) {
            // Set only once the refusal is certain, so an unrelated failure does not use up the
            // correction.
            done.verbosity = true;
            switches.verbosity_off = true;
            exchange_observation_push(agent.observations, ObservedVerbosityRefused{});
            catalog_fact_record(agent, CatalogFact::RefusedVerbosity, 0);
            // The capability cache keeps the refusal for the connection's later sessions.
            if (!result)
                refusal_record_spawn(agent, result.error());
            notice(listener, state::translate_filled(TEXT_VERBOSITY_REFUSED, {model_shown(agent)}));
            return true;
        }
    }
    if (!done.config_update && low && switches.config_update_sent && correction_contains(*low, "configuration_update")) {
        done.config_update = true;
        // This refusal is kept in the switches alone; unlike the verbosity it leaves no
        // observation and no catalog fact.
        switches.config_update_choice = 6;
        switches.config_update_off = true;
        notice(listener, state::translate_filled(TEXT_CONFIG_UPDATE_REFUSED, {model_shown(agent)}));
        return true;
    }
    // An Antigravity answer without text is asked for once more at once.
    if (!done.empty_answer && !result && result.error().kind == TurnErrorKind::ProviderCoded
        && result.error().text == TEXT_ANTIGRAVITY_EMPTY) {
        // No setting changes and no notice is given, so this flag is all that stops a second empty
        // answer from being handled the same way.
        done.empty_answer = true;
        return true;
    }
    // Nothing was recognised, and the agent's controls are as they were before the call.
    return false;
}

} // namespace quarnel::agent
