// agent/sessions/spend/token_tally.h: one journal's requests added to the daily token summary,
// read line by line with the pull reader (no record tree, no replay), so a day of journals is
// read at disk speed. Every line of the file counts, rewound branches too: they were paid for.
#pragma once

#include "json/reader.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct WhyTally {
    std::string why;
    uint64_t requests = 0, input = 0, uncached = 0, cache_read = 0, wait_ms = 0;
};
struct ModelTally {
    std::string model;
    uint64_t requests = 0, input = 0, uncached = 0, cache_read = 0, output = 0, wait_ms = 0, clear_reqs = 0,
             clear_uncached = 0, normal_low_hit_reqs = 0;
};
struct ToolTally {
    std::string tool;
    uint64_t requests = 0, input = 0, uncached = 0, wait_ms = 0;
};
struct TokenSessionRow {
    std::string id, project;
    uint64_t requests = 0, input = 0, uncached = 0, cache_read = 0, wait_ms = 0, clear_reqs = 0, cold_reqs = 0,
             normal_low_hit_reqs = 0;
};

struct TokenDaySummary {
    std::vector<TokenSessionRow> session_rows;
    uint64_t sessions = 0;
    uint64_t requests = 0, input = 0, uncached = 0, cache_read = 0, cache_write = 0, cache_write_1h = 0, output = 0,
             wait_ms = 0;
    uint64_t normal_low_hit_reqs = 0, normal_low_hit_uncached = 0, prefix_drops = 0, sys_prompt_changes = 0,
             prefix_breaks = 0, solo_tool_reqs = 0, multi_tool_reqs = 0;
    std::map<std::string, WhyTally> by_why;
    std::map<std::string, ModelTally> by_model;
    std::map<std::string, ToolTally> solo_tools;
};

// Adds the journal's requests at or after `window_start_ms` to `summary`; `line` is reused
// between files. A file that cannot be opened adds nothing; a line the JSON reader refuses is
// dropped whole; a line that is not UTF-8 ends the file.
void journal_token_tally(const std::filesystem::path& journal, uint64_t window_start_ms, std::string& line,
                         TokenDaySummary& summary);

// A JSON string's raw body decoded, invalid UTF-8 replaced; a bad escape keeps the raw body.
std::string json_string_text(std::string_view raw_body);

struct ToolUseCount {
    uint64_t count = 0;
    std::string first_name;
};
// The named tool calls of an answer's content blocks at the reader (not an array: none). The
// reader ends after the value; a syntax error ends the count early.
ToolUseCount blocks_tool_use_tally(json::JsonReader& reader);

// The orderings of the summary's lists: the count descending, then the name in byte order.
namespace summary_row_order {
bool why_before(const WhyTally& a, const WhyTally& b);
bool model_before(const ModelTally& a, const ModelTally& b);
bool tool_before(const ToolTally& a, const ToolTally& b);
bool session_before(const TokenSessionRow& a, const TokenSessionRow& b);
} // namespace summary_row_order

} // namespace quarnel::agent
