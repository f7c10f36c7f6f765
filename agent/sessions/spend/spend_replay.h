// agent/sessions/spend/spend_replay.h: a session branch replayed into what its requests cost:
// one row per request, one row per block that entered the context with the requests that carried
// it, the fixed prefix estimated from the provider's counts, and running token and price series
// from which any block's tokens and dollars are read in constant time. Plain values, any thread.
#pragma once

#include "agent/journal/record_reads.h"
#include "ai/usage.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// Prices of one model: dollars per million input (and output) tokens, cache factors of the input
// price; `keep_thinking`: thinking blocks stay in the context.
struct SpendPricing {
    bool has_price = false;
    double input_per_million = 0;
    double output_per_million = 0;
    double write_5m_factor = 0;
    double write_1h_factor = 0;
    double read_factor = 0;
    bool keep_thinking = false;
};

enum class BlockClass : uint8_t {
    Summary = 0,
    YourMessages = 1,
    Answers = 2,
    Thinking = 3,
    ToolCalls = 4,
    ToolResults = 5,
    Attachments = 6,
};

inline constexpr uint64_t SPEND_STILL_LIVE = std::numeric_limits<uint64_t>::max();

struct SpendRequest {
    ai::Usage usage;
    LineCacheFields cache;
    uint64_t context_bytes = 0;
    uint64_t user_turns = 0;
    uint64_t time_ms = 0;
    uint16_t model_index = 0;
    bool counted = false;
    bool after_fold = false;
    CacheCause cause = CacheCause::Normal;
};

struct ContextBlock {
    std::string name;
    std::string target;
    std::string key;
    uint64_t size = 0;
    uint64_t entered_at = 0;
    uint64_t left_at = SPEND_STILL_LIVE;
    uint64_t turn = 0;
    BlockClass block_class = BlockClass::YourMessages;
};

struct SessionSpend {
    SpendPricing pricing;
    std::string model;
    std::vector<std::string> models;
    std::vector<SpendRequest> requests;
    std::vector<ContextBlock> blocks;
    std::vector<SessionRecord> fold_signatures;
    std::vector<std::optional<SpendPricing>> model_prices;
    std::vector<double> token_share;
    std::vector<double> token_price;
    std::vector<double> token_share_sums;
    std::vector<double> token_cost_sums;
    uint64_t fixed_prefix = 0;
    uint64_t folds = 0;
    uint64_t clearings = 0;
    uint64_t user_turns = 0;
    uint64_t memory_recalls = 0;
    uint64_t memory_dupes = 0;
    uint64_t memory_revised = 0;
    uint64_t oversized_results = 0;
    uint64_t oversized_bytes = 0;
};

// A tool result longer than this is oversized.
inline constexpr uint64_t OVERSIZED_RESULT_BYTES = 32768;

// The facts of an injected memory block (a person's text of at least 23 bytes that begins with
// `<memory from="quarnel">` and ends with "</memory>"), counted against the facts the session
// recalled before: each is a recall; one recalled before is a revision when it carries a new
// non-zero revision, else a duplicate. Each fact's revision is kept in `seen`. Any other text
// counts nothing.
struct MemoryRecallCounts {
    uint64_t recalls = 0;
    uint64_t dupes = 0;
    uint64_t revised = 0;
};
MemoryRecallCounts memory_recalls_count(std::string_view text, std::map<std::string, uint32_t>& seen);

// The rows of one branch, root first (session_branch_usage_records), replayed. Never fails.
SessionSpend spend_replay_session(const std::vector<BranchUsageRow>& rows, const SpendPricing& pricing);

// (Re)computes the four series from the requests, the fixed prefix and the prices.
void spend_price_requests(SessionSpend& spend);

// The first line whose trimmed text is not empty, trimmed, cut after 60 characters with "…".
std::string text_preview_line(std::string_view text);

} // namespace quarnel::agent
