// agent/turn_event.h: one event a running turn reports to its front end (its kind and payload);
// made on the turn's thread (stream events on the thread that reads the stream), lent to the
// listener for the call.
#pragma once

#include "agent/journal/records/lean_record.h"
#include "agent/prompt_cache_profile.h"
#include "agent/turn_records.h"
#include "ai/content_block.h"
#include "ai/rate_limit.h"
#include "ai/usage.h"
#include "accounts/agy/step.h"
#include "accounts/usage/claude_plan_windows.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarnel::agent {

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
    RateWindow = 9, // a window of the plan: a RateWindowPayload, or an accounts::ClaudePlanWindow from claude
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
// compactor's model, whether the history went to it as plain text, and whether it answered.
struct CompactUsagePayload {
    ai::Usage usage;
    std::optional<uint64_t> cost;
    std::string model;
    bool converted = false;
    bool answered = false;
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

using TurnEventPayloadVariant = std::variant<std::monostate, StepEndPayload, TextPayload, ai::RateLimitSnapshot,
                                      RateWindowPayload, RetryPayload, StatusPayload, HistoryPayload,
                                      LeanVerdictPayload, accounts::AgyStep, CompactAttemptPayload, CompactUsagePayload,
                                      SummaryReportPayload,
                                      ToolProgressPayload, CachePayload, ClearedItemsPayload,
                                      PendingCacheReportPayload, PeerLetterPayload, accounts::ClaudePlanWindow>;
// The variant under a name of its own, its copy, move and destruction defined in turn_records.cpp:
// inline, every optimised object that copies an event compiled the 19 alternatives' operations
// again. std::visit, std::get, std::get_if and std::holds_alternative take it as the variant.
struct TurnEventPayload : TurnEventPayloadVariant {
    using TurnEventPayloadVariant::TurnEventPayloadVariant;
    using TurnEventPayloadVariant::operator=;
    TurnEventPayload() = default;
    TurnEventPayload(const TurnEventPayload& other);
    TurnEventPayload(TurnEventPayload&& other) noexcept;
    TurnEventPayload& operator=(const TurnEventPayload& other);
    TurnEventPayload& operator=(TurnEventPayload&& other) noexcept;
    ~TurnEventPayload();
};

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

} // namespace quarnel::agent
