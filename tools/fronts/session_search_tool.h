// tools/fronts/session_search_tool.h: the `session_search` tool: strict reading of its
// arguments, the limits, the request, the JSON answer of a search fitted into the output budget,
// and the error texts. The journals, their index and the ranking are the session bookkeeping's,
// reached through `SessionSearchService`; until it is built they answer "not available yet".
// Any tool thread.
#pragma once

#include "platform/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

struct SessionSearchHit {
    uint64_t rank = 0;
    double score = 0;
    std::string source_id, episode_key, session, branch;
    uint64_t start_id = 0, end_id = 0, time_ms = 0;
    bool incomplete_turn = false;
    uint64_t total_safe_bytes = 0;
    std::string snippet;
};

struct SessionSearchCoverage {
    bool complete = true;
    uint64_t scanned_journals = 0, indexed_episodes = 0, skipped_journals = 0, skipped_records = 0,
             truncated_tails = 0, redacted_blocks = 0;
    std::string cache_state = "memory_only_fallback";
    std::vector<std::string> reasons;
};

struct SessionSearchRanked {
    SessionSearchCoverage coverage;
    std::vector<SessionSearchHit> hits;
};

class SessionSearchService {
public:
    virtual ~SessionSearchService() = default;
    // The best `wanted` hits of the project's journals, in rank order.
    virtual Result<SessionSearchRanked> rank(std::string_view query, uint64_t wanted);
    // The read JSON of one episode, from the offset, at most `limit` bytes.
    virtual Result<std::string> read(std::string_view source_id, std::optional<uint64_t> offset, uint64_t limit,
                                     uint64_t budget);
};

struct SessionSearchAnswer {
    std::string text;
    bool is_error = false;
};
SessionSearchAnswer session_search_tool(SessionSearchService& service, std::string_view raw_arguments,
                                        uint64_t budget);

} // namespace quarnel::tools
