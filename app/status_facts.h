// app/status_facts.h: what the status line and the cost row show that no other record of the
// state holds: the status texts of the side runs, the peer mailbox's counts, the follow-ups'
// request, the last exchange's figures (context, rate, cache, spend, quota) and the request the
// last turn actually sent; with the status line's cache. Set by the owners of those runs and
// events; UI thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/rate_limit.h"

namespace quarnel::app {

// The finished status line and the key of every input it was built from.
struct StatusLineCache {
    std::string text;
    bool valid = false;
    uint64_t key = 0;
};

// How the last turn's tokens per second were measured.
enum class RateKind : uint8_t { None = 0, Exact = 1, Estimated = 2 };

// The compaction threshold in one word: top bit set, the other 63 bits are an absolute count;
// else the low 8 bits are a percentage of the window (0 none) and the bits above an absolute
// count (0 none).
inline constexpr uint64_t COMPACTION_ABSOLUTE_BIT = uint64_t(1) << 63;
inline constexpr uint64_t COMPACTION_THRESHOLD_BUILT_IN = (uint64_t(250'000) << 8) | 80;

// One usage window of the current account's quota; both figures must be known to count.
struct QuotaWindow {
    std::optional<uint64_t> left;
    std::optional<uint64_t> total;
};

// The effort of the last request sent, as its settings ended.
enum class SentEffort : uint8_t { Level = 0, Off = 1, Default = 2 };

// The effort control the resolution of a request found: nothing known, none (the model takes no
// effort), fixed by the provider, or the provider's own levels.
enum class SentControlKind : uint8_t { Unknown = 0, None = 1, Fixed = 2, Levels = 3 };
struct SentControl {
    SentControlKind kind = SentControlKind::Unknown;
    std::vector<std::string> levels;  // Levels: the provider's words; Fixed: its one word
    std::vector<std::string> refused; // words the provider refused in this session
    std::string default_word;         // Unknown: the provider's default when known
};

// The request settings the last request actually sent.
struct SentRequest {
    std::string model;
    std::string account;
    SentEffort effort = SentEffort::Default;
    std::string effort_text; // with SentEffort::Level
    std::optional<uint64_t> explicit_budget;
    std::optional<SentControl> control; // none when the request was not resolved
    bool faster = false;                // it carried a faster speed (a service tier or fast mode)
};

struct StatusFacts {
    StatusLineCache cache;

    // The side runs' own status texts (empty: nothing to show) and the extra texts the worker's
    // results leave.
    std::string rsi_text;
    std::string pair_text;
    std::string update_text; // a running site update's stage and download
    std::string schedule_text;
    std::string swarm_text;
    std::vector<std::string> extra_texts;

    // The letter turns taken in a row without the person (the letters themselves wait in the
    // app state).
    uint32_t peer_turns_used = 0;

    // Follow-ups made after a turn or asked for with /follow-ups, and when they were asked for.
    bool followups_after_turn = false;
    bool followups_by_command = false;
    std::optional<uint8_t> followups_asked; // the count `/follow-ups N` asked for
    std::optional<std::chrono::steady_clock::time_point> followups_requested_at;

    // The compaction threshold word (the last exchange's token counts are the app state's
    // `history_tokens` and `pending_tokens`).
    uint64_t compaction_threshold = COMPACTION_THRESHOLD_BUILT_IN;

    // Spend beyond the state's session cost: usage without a price, web use of unknown cost.
    bool unpriced = false;
    uint64_t unpriced_tokens = 0;      // the session's counters added
    uint64_t unpriced_row_tokens = 0;  // every per-model row's counters added
    bool web_cost_unknown = false;

    // Tokens per second of the last turn (the running one's is its meter's).
    RateKind last_rate_kind = RateKind::None;
    float last_rate = 0;

    // Prompt-cache share of the last turn (percent), with the count and sum of the samples.
    std::optional<uint8_t> cache_last;
    uint32_t cache_samples = 0;
    uint64_t cache_sum = 0;

    // The account the quota figures belong to, its two usage windows (requests, then tokens)
    // and when they start afresh.
    std::string quota_account;
    std::array<QuotaWindow, 2> quota{};
    ai::RateLimitReset quota_reset;

    std::optional<SentRequest> sent;

    // The model label of the status line and its display width (app_model_label).
    std::string model_label;
    uint64_t model_label_width = 0;
};

// The smaller remaining share (percent, rounded down, the remaining count capped at the limit)
// of the account's known usage windows; none when the figures belong to another account or no
// window is known.
std::optional<uint64_t> quota_left_percent(const StatusFacts& status, std::string_view account);

} // namespace quarnel::app
