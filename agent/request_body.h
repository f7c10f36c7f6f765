// agent/request_body.h: the body of one provider request: the build-time fold of the history
// weighed against how warm the provider's prompt cache still is, the body written in the
// connection's dialect, the detection of a cacheable part that changed since the previous request,
// the server's clearing report, and the cache bookkeeping after each exchange. Used on the thread
// that owns the agent state.
#pragma once

#include "ai/content_block.h"
#include "ai/stream/wire_dialect.h"
#include "agent/context/history_fold.h"
#include "agent/conversation_history.h"
#include "agent/prompt_cache_profile.h"
#include "agent/request_parts.h"
#include "agent/turn_records.h"
#include "json/writer.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct DevinSessionRecord; // agent/request_prepare.h

struct AgentState;

inline constexpr std::string_view TEXT_RESULTS_CLEARED =
    "{} old tool results (≈{}k tokens) were cleared from the context past {}k tokens of input: the model sees a note "
    "of the calls in their place and runs a tool again should it need it — `/context clear off` stops it";
inline constexpr std::string_view TEXT_SERVER_CLEARED =
    "the server cleared {} old tool results (≈{}k tokens) out of the request: the model sees a placeholder in their "
    "place and reads a file again should it need it — `/context` shows the rest, `/context clear off` stops it";

// The minimum-saving basis of the fold planner and the cache write price it weighs.
struct FoldBasis {
    uint64_t basis = 0;
    uint16_t write_percent = 125;
    bool operator==(const FoldBasis&) const = default;
};
// A warm cache (age within `ttl`, or below `ttl_long` for claude-code) asks a third of the
// threshold; a cooling one a sixth; a cold one (no age, a changed tool list or an invalidated
// cache, or older than the larger of `ttl_long` and an hour) nothing, at 125%.
FoldBasis fold_minimum_basis(std::optional<std::chrono::nanoseconds> cache_age, const PromptCacheProfile& profile,
                             std::string_view provider, uint64_t threshold, bool cache_cold_anyway);

// The room a body is given for `bytes` of system prompt, tools and messages as estimated: the
// head's few kilobytes and an eighth more, so its buffer is sized once.
size_t body_size_estimate_of(size_t bytes);

// What a build-time fold reads besides the assembly state.
struct BuildFoldInputs {
    std::string_view provider;
    ai::WireDialect dialect = ai::WireDialect::ChatCompletions;
    bool anthropic_native = false;
    std::string_view model;
    bool retention_24h = false;
    bool window_known = false;
    uint64_t window = 0;
    std::chrono::system_clock::time_point now;
};

// Folds the history at build time when the dialect and the connection call for it, keeps the fold
// bookkeeping, thins stored thinking and pushes the first clearing's notice. Answers what the fold
// did ({0, 0, 0, keep index} when nothing).
HistoryFoldOutcome request_build_time_fold(RequestAssemblyState& state, std::vector<ai::ChatMessage>& history,
                                           const BuildFoldInputs& in, std::vector<std::string>& notices);
// The same on the conversation, changed only when a fold is due: a request that folds nothing
// leaves its messages as the previous request wrote them.
HistoryFoldOutcome request_build_time_fold(RequestAssemblyState& state, ConversationHistory& history,
                                           const BuildFoldInputs& in, std::vector<std::string>& notices);

// The body of the parts in the dialect, with the positions its writer marked; none for a dialect
// that writes no body here (option picker, Cursor). A Gemini Interactions body here is a one-off
// request that continues no stored interaction.
struct WrittenBody {
    std::string body;
    BodyMarks marks;
};
// A Devin body takes the context identifiers of `devin` (made there on first use); without one,
// two fresh identifiers.
std::optional<WrittenBody> request_body_write(const RequestParts& parts, ai::WireDialect dialect,
                                              DevinSessionRecord* devin = nullptr);
// The same body written into a kept writer: the writer is emptied first (shrunk when an earlier
// body grew it past 1 MiB) and holds the body and its marks afterwards. False, with the writer
// left empty, for a dialect that writes no body here. A long body is written into `spare` when
// given and its room suffices (it takes the writer's place; `spare` is left empty).
bool request_body_write_into(json::JsonWriter& writer, const RequestParts& parts, ai::WireDialect dialect,
                             DevinSessionRecord* devin = nullptr, std::string* spare = nullptr);

// One request's body built from the agent's state: tools, fold, output limit and controls, system
// prompt, body and cache-break tracking. A preview neither folds nor tracks. The body stands in
// the agent's body writer and holds until the next build.
struct BuiltRequest {
    std::string_view body;
    ai::RequestControls controls;
};
// What the preparation reads of the agent for a request in `dialect` at `now`.
RequestPrepareInputs request_prepare_inputs(AgentState& agent, ai::WireDialect dialect,
                                            std::chrono::system_clock::time_point now);
std::optional<BuiltRequest> request_body_build(AgentState& agent, ai::WireDialect dialect, bool preview,
                                               bool tracking_off);

// The server's totals of cleared tool uses for the request just answered (Anthropic-native).
void server_clearing_report(RequestAssemblyState& state, uint64_t cleared_results, uint64_t cleared_tokens,
                            std::vector<std::string>& notices);

// Why the prompt cache was cold for an exchange.
enum class CacheReason : uint8_t { First = 0, Cold = 1, Clear = 2, Fold = 3, Switch = 4 };
inline constexpr uint16_t CACHE_MARK_FOLDED = 1 << 0;
inline constexpr uint16_t CACHE_MARK_CLEARED = 1 << 1;
inline constexpr uint16_t CACHE_MARK_SERVER_CLEARED = 1 << 2;
inline constexpr uint16_t CACHE_MARK_FIRST = 1 << 3;
inline constexpr uint16_t CACHE_MARK_OUTLIVED = 1 << 4;
inline constexpr uint16_t CACHE_MARK_INVALIDATED = 1 << 5;
inline constexpr uint16_t CACHE_MARK_PREFIX = 1 << 6;
inline constexpr uint16_t CACHE_MARK_ENV_CHANGED = 1 << 7; // the environment block, of the switch group

struct CacheReport {
    std::optional<CacheReason> reason;
    uint16_t marks = 0;
    std::optional<uint64_t> elapsed_ms; // since the previous exchange
    std::vector<std::string> cleared_items;                   // told when the history was cleared
    std::optional<std::array<uint64_t, 2>> pending;           // a held report, told once
    ExchangeCounters counters;                                // this exchange counted
    uint8_t cache_state = 0;
    bool operator==(const CacheReport&) const = default;
};
// The bookkeeping at the end of an exchange: the reason the cache was cold, then the reset of the
// per-exchange marks; the exchange's time becomes the cache clock's last request.
CacheReport exchange_cache_report(RequestAssemblyState& state, const PromptCacheProfile& profile,
                                  uint64_t server_cleared_a, uint64_t server_cleared_b,
                                  std::chrono::system_clock::time_point now);
// Tells the listener the report: the reason event (kind 10) when the cache was cold for a reason,
// the cleared items (kind 26) and a held report (kind 11) when there are any, then the statistics
// event (kind 27).
void exchange_cache_events(const CacheReport& report, TurnListener& listener);

} // namespace quarnel::agent
