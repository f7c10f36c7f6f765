// agent/turn_records.h: the listener a running turn reports its events to (the events are in
// agent/turn_event.h), the result of one run of the agent loop and of one provider exchange, the
// session's extension hooks, the model record and the limits learned from refusals; plain values,
// made on the turn's thread and movable to any thread.
#pragma once

#include "ai/content_block.h"
#include "ai/effort.h"
#include "ai/usage.h"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {

// The record of a finished request (agent/journal/signature.h); a summary request lends its own
// with kind 32.
struct TurnSignature;
using TurnReport = TurnSignature;
struct TurnEvent; // agent/turn_event.h

// The front end's receiver of a running turn's events. Called synchronously on the thread that
// produces the event; it must not block for long.
class TurnListener {
public:
    virtual ~TurnListener() = default;
    virtual void on_event(const TurnEvent& event) = 0;
};

// A listener calling a function; the function must outlive nothing but the listener.
class TurnListenerFn final : public TurnListener {
public:
    explicit TurnListenerFn(std::function<void(const TurnEvent&)> receive) : m_receive(std::move(receive)) {}
    void on_event(const TurnEvent& event) override { m_receive(event); }

private:
    std::function<void(const TurnEvent&)> m_receive;
};

// An error reported inside an otherwise finished stream.
struct StreamFailure {
    std::string code;
    std::string message;
    bool operator==(const StreamFailure&) const = default;
};

// What a finished exchange answered.
struct TurnAnswer {
    ai::Usage usage;
    uint64_t first_byte_ms = 0; // from the send to the first byte of the answer
    uint64_t total_ms = 0;      // from the send to the end of the stream
    uint64_t prompt_size = 0;
    std::vector<ai::ContentBlock> content;
    std::optional<std::vector<std::string>> follow_ups;
    uint8_t stop_reason = ai::STOP_REASON_NONE;
    std::optional<StreamFailure> stream_failure;
    bool operator==(const TurnAnswer&) const = default;
};

enum class TurnErrorKind : uint8_t {
    ProviderText = 0,  // text: a transport or HTTP failure
    ProviderCoded = 1, // code and text
    Refusal = 2,       // text; never retried
    Resolution = 3,    // code and text, from model resolution
    Cancelled = 4,
};

struct TurnError {
    TurnErrorKind kind = TurnErrorKind::ProviderText;
    std::string code;
    std::string text;

    static TurnError provider_text(std::string text) { return {TurnErrorKind::ProviderText, {}, std::move(text)}; }
    static TurnError provider_coded(std::string code, std::string text)
    {
        return {TurnErrorKind::ProviderCoded, std::move(code), std::move(text)};
    }
    static TurnError refusal(std::string text) { return {TurnErrorKind::Refusal, {}, std::move(text)}; }
    static TurnError resolution(std::string code, std::string text)
    {
        return {TurnErrorKind::Resolution, std::move(code), std::move(text)};
    }
    static TurnError cancelled() { return {TurnErrorKind::Cancelled, {}, "cancelled"}; }
    bool operator==(const TurnError&) const = default;
};

using ExchangeResult = std::expected<TurnAnswer, TurnError>;

// What a successful run of the agent loop hands back.
struct TurnOutcome {
    ai::Usage usage; // saturating sum of the exchanges' usage
    std::string answer;
    std::optional<std::vector<std::string>> follow_ups; // kept only for EndTurn
    uint32_t steps = 0;
    bool came_back_empty = false;
    uint8_t stop_reason = ai::STOP_REASON_NONE;
    bool operator==(const TurnOutcome&) const = default;
};

struct TurnFailure {
    // Message: a plain message for the person (in `error.text`), such as a refused run.
    enum class Kind : uint8_t { Exchange, StepLimit, Message };
    Kind kind = Kind::Exchange;
    TurnError error;          // Exchange, Message
    uint32_t step_limit = 0;  // StepLimit
    bool operator==(const TurnFailure&) const = default;
};

using TurnResult = std::expected<TurnOutcome, TurnFailure>;

// Adds one exchange's answer into a run's outcome: usage summed without wrapping, the stop
// reason taken over.
void turn_outcome_add_exchange(TurnOutcome& outcome, const TurnAnswer& answer);

// The session's optional extension hooks.
class ExtensionHooks {
public:
    struct PromptCheck {
        enum class Kind : uint8_t { Unchanged, Rewritten, Blocked };
        Kind kind = Kind::Unchanged;
        std::string text; // the rewritten prompt, or the block's message
    };

    virtual ~ExtensionHooks() = default;
    virtual PromptCheck check_prompt(std::string_view prompt) = 0;
    // A refusal text ends the turn with a Refusal carrying it.
    virtual std::optional<std::string> check_request(std::string_view model, size_t history_messages) = 0;
    virtual void report_answer(std::string_view answer, uint64_t tokens) = 0;
    virtual std::vector<std::string> context_texts() = 0;
    virtual bool agy_needs_own_permissions() = 0;
    // An extension's own slash command: its answer, or none when no extension has the command.
    virtual std::optional<std::string> run_command(std::string_view, std::string_view) { return std::nullopt; }
};

struct PromptSection {
    std::string name; // "follow-ups", "skills"
    uint64_t bytes = 0;
    bool operator==(const PromptSection&) const = default;
};

// The model record of a session.
struct TurnModel {
    std::string name; // may carry "@account" and "provider/" parts
    std::string system_prompt;
    std::vector<PromptSection> prompt_sections;
    uint32_t default_output_limit = 0;
    uint32_t output_limit = 0; // 0: not configured
    std::optional<ai::EffortLevel> effort;
    ai::EffortSet effort_set = 0; // bit 7 clear: not known
    uint32_t steps = 0;
    uint32_t max_retries = 0;
    std::optional<std::string> fold_threshold;
    std::optional<double> temperature;
    std::optional<double> top_p;
    bool operator==(const TurnModel&) const = default;
};

enum class LearnedLimitKind : uint32_t {
    RefusedEffort = 0,
    RefusedServiceTier = 1,
    OutputCap = 2,
};

// A per-model fact learned from a provider's refusal.
struct LearnedLimit {
    std::string key; // learned_limit_key
    LearnedLimitKind kind = LearnedLimitKind::RefusedEffort;
    uint32_t value = 0;
    bool operator==(const LearnedLimit&) const = default;
};

// The one key form under which limits are stored and looked up: "model@account" when the
// session has an account, else the model name. A model name that already carries an account
// is cut at its last '@' first, so both spellings reach the same entry.
std::string learned_limit_key(std::string_view model, std::string_view account);

// The first entry of this key and kind.
const LearnedLimit* learned_limit_find(const std::vector<LearnedLimit>& limits, std::string_view key,
                                       LearnedLimitKind kind);

// Stores a fact: an entry of the same key and kind takes the new value, else one is appended.
void learned_limit_record(std::vector<LearnedLimit>& limits, std::string_view key, LearnedLimitKind kind,
                          uint32_t value);

} // namespace quarnel::agent
