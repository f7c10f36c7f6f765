// agent/sessions/spend/tokens_daily.h: the daily summary of the `tokens` command: the requests
// of a window of days over this project's (or every project's) sessions, by cache reason, by
// model, single-tool round trips and the heaviest sessions, as JSON or as text. Reads journals;
// the caller's thread.
#pragma once

#include "agent/sessions/spend/token_tally.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarnel::agent {

struct TokensReport {
    std::vector<WhyTally> by_why;
    std::vector<ModelTally> by_model;
    std::vector<ToolTally> solo_tools;
    std::vector<TokenSessionRow> top_sessions;
    uint64_t since_ms = 0;
    uint64_t top = 15;
    uint64_t sessions = 0, requests = 0, input = 0, uncached = 0, cache_read = 0, cache_write = 0, cache_write_1h = 0,
             output = 0, wait_ms = 0, normal_low_hit_reqs = 0, normal_low_hit_uncached = 0, prefix_drops = 0,
             solo_tool_reqs = 0, multi_tool_reqs = 0, sys_prompt_changes = 0, prefix_breaks = 0;
    uint32_t days = 0;
    bool all_projects = false;
};

struct TokenSummaryOptions {
    uint64_t since_ms = 0;
    uint64_t top = 15;
    uint32_t days = 0;
    bool all_projects = false;
};

// The window's requests of the journals under `dir` (its project folders with `all_projects`),
// each list ordered for the printers. Never fails: what cannot be listed or read adds nothing.
TokensReport token_summary_build(const std::filesystem::path& dir, const TokenSummaryOptions& options);

// Appends the journals of one sessions directory that may hold requests of the window: a
// "jsonl" extension and a modification time not before the window's start.
void token_journal_files(const std::filesystem::path& dir, uint64_t since_ms, std::vector<std::filesystem::path>& out);

// "999", "1.0k", "1000.0k", "1.00M".
std::string format_count_short(uint64_t n);
// "59.9s", "1.0m", "1.0h".
std::string format_wait_ms(uint64_t ms);

std::string tokens_report_write_json(const TokensReport& report);
std::string tokens_report_render_text(const TokensReport& report);
std::string tokens_report_render_text_in(const TokensReport& report, bool russian);

} // namespace quarnel::agent
