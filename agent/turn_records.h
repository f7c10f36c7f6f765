// agent/turn_records.h: what a running turn reports to its front end (listener and events),
// the result of one run of the agent loop and of one provider exchange, the session's extension
// hooks, the model record and the limits learned from refusals; plain values, made on the turn's
// thread (stream events on the thread that reads the stream) and movable to any thread.
#pragma once

#include "agent/journal/records/lean_record.h"
#include "agent/prompt_cache_profile.h"
#include "ai/content_block.h"
#include "ai/effort.h"
#include "ai/rate_limit.h"
#include "ai/usage.h"
#include "accounts/agy/step.h"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarnel::agent {

// The record of a finished request (agent/journal/signature.h); a summary request lends its own
// with kind 32.
struct TurnSignature;
using TurnReport = TurnSignature;
struct ProgressEvent; // agent/progress.h

enum class TurnEventKind : uint32_t {
    StepEnd = 0,        // usage without a cost
    StepEndCosted = 1,  // usage with a cost
    MessageStarted = 2,
    Text = 3,
    Thinking = 4,
    ToolProgress = 5, // a tool call started, finished or was decided: a ProgressEvent
    PersonMessage = 15, // a message the person wrote during the turn, now in the history: a StatusPayload
    RateLimits = 8,
    RateWindow = 9,
    CacheReason = 10, // why the prompt cache was cold for the exchange: a CachePayload
    PendingCacheReport = 11, // a cache report held for the exchange: a PendingCacheReportPayload
    ClearedItems = 26,       // what was cleared from the history before the exchange: a ClearedItemsPayload
    CacheStats = 27,  // the exchange's cache statistics: a CachePayload
    Retry = 16,
    PeerLetter = 19, // a letter of another session taken into the conversation: a PeerLetterPayload
    Status = 20,
    History = 21,
    LeanVerdict = 24,
    AgyPayload = 28,
    CompactAttempt = 29,
    CompactUsage = 31, // what the summary request used and cost: a CompactUsagePayload
    SummaryReport = 32,
};

struct StepEndPayload {
    ai::Usage usage;
    uint8_t stop_reason = ai::STOP_REASON_NONE;
};
// The text of kinds 3 and 4, lent for the call (a slice of the block text).
struct TextPayload {
    std::string_view text;
};
struct RateWindowPayload {
    uint32_t count = 0;
    uint64_t value = 0;
    ai::RateLimitReset reset;
};
// Said where a retried answer had shown words already: the answer that follows replaces them.
inline constexpr std::string_view TEXT_ANSWER_BROKE_OFF =
    "the answer broke off ({}) and is asked for again: the lines above are not part of it";

struct RetryPayload {
    std::string message;
    uint32_t attempt = 0;
    uint32_t max_attempts = 0;
    uint32_t wait_ms = 0;
    // The failed send had shown words already: the answer that follows replaces them.
    bool words_dropped = false;
};
struct StatusPayload {
    std::string text;
};
// The history as it stands, lent for the call.
struct HistoryPayload {
    const std::vector<ai::ChatMessage>* history = nullptr;
};
struct LeanVerdictPayload {
    std::string summary;
    // The check as the session journal keeps it; none when the checker gave no counts.
    std::optional<LeanCheckRecord> record;
};
struct CompactAttemptPayload {
    bool attempt = false;
};
// The usage of a summary request with its computed cost (none without a price row), the
// compactor's model, and whether the history went to it as plain text.
struct CompactUsagePayload {
    ai::Usage usage;
    std::optional<uint64_t> cost;
    std::string model;
    bool converted = false;
};
struct SummaryReportPayload {
    const TurnReport* report = nullptr;
};
// The cache bookkeeping of one exchange: the reason code (0 first, 1 cold, 2 clear, 3 fold, 4
// switch), the time since the previous exchange when known, and the marks behind the reason.
struct CachePayload {
    std::optional<uint8_t> reason;
    std::optional<uint64_t> elapsed_ms;
    uint16_t marks = 0;
    ExchangeCounters counters;
    uint8_t cache_state = 0;
};
// The items the history lost to clearing since the previous exchange.
struct ClearedItemsPayload {
    std::vector<std::string> items;
};
// A cache report the agent held for the exchange (two words).
struct PendingCacheReportPayload {
    std::array<uint64_t, 2> words{};
};
// A letter of another session, as it arrived.
struct PeerLetterPayload {
    std::string sender;
    std::string text;
};
// The progress of one tool call, lent for the call.
struct ToolProgressPayload {
    const ProgressEvent* event = nullptr;
};

using TurnEventPayload = std::variant<std::monostate, StepEndPayload, TextPayload, ai::RateLimitSnapshot,
                                      RateWindowPayload, RetryPayload, StatusPayload, HistoryPayload,
                                      LeanVerdictPayload, accounts::AgyStep, CompactAttemptPayload, CompactUsagePayload,
                                      SummaryReportPayload,
                                      ToolProgressPayload, CachePayload, ClearedItemsPayload,
                                      PendingCacheReportPayload, PeerLetterPayload>;

struct TurnEvent {
    TurnEventKind kind = TurnEventKind::MessageStarted;
    TurnEventPayload payload;

    // Kind 0 or 1 by whether the usage carries a cost.
    static TurnEvent step_end(const ai::Usage& usage, uint8_t stop_reason);
    static TurnEvent message_started() { return {TurnEventKind::MessageStarted, std::monostate{}}; }
    static TurnEvent text(std::string_view piece) { return {TurnEventKind::Text, TextPayload{piece}}; }
    static TurnEvent thinking(std::string_view piece) { return {TurnEventKind::Thinking, TextPayload{piece}}; }
    static TurnEvent status(std::string text) { return {TurnEventKind::Status, StatusPayload{std::move(text)}}; }
    static TurnEvent person_message(std::string text)
    {
        return {TurnEventKind::PersonMessage, StatusPayload{std::move(text)}};
    }
    static TurnEvent retry(std::string message, uint32_t attempt, uint32_t max_attempts, uint32_t wait_ms)
    {
        return {TurnEventKind::Retry, RetryPayload{std::move(message), attempt, max_attempts, wait_ms}};
    }
    static TurnEvent history(const std::vector<ai::ChatMessage>& messages)
    {
        return {TurnEventKind::History, HistoryPayload{&messages}};
    }
    static TurnEvent peer_letter(std::string sender, std::string text)
    {
        return {TurnEventKind::PeerLetter, PeerLetterPayload{std::move(sender), std::move(text)}};
    }
    static TurnEvent agy_payload(accounts::AgyStep step) { return {TurnEventKind::AgyPayload, std::move(step)}; }

    // The lent text of kinds 3 and 4, the owned text of kind 20; empty otherwise.
    std::string_view text_view() const;
};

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
