// agent/sessions/spend/tokens_daily.h: the daily summary of the `tokens` command: the requests
// of a window of days over this project's (or every project's) sessions, by cache reason, by
// model, single-tool round trips and the heaviest sessions, as JSON or as text. Reads journals;
// the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarnel::agent {

struct TokensWhyRow {
    std::string why;
    uint64_t requests = 0, input = 0, uncached = 0, cache_read = 0, wait_ms = 0;
};
struct TokensModelRow {
    std::string model;
    uint64_t requests = 0, input = 0, uncached = 0, cache_read = 0, output = 0, wait_ms = 0, clear_reqs = 0,
             clear_uncached = 0, normal_low_hit_reqs = 0;
};
struct TokensToolRow {
    std::string tool;
    uint64_t requests = 0, input = 0, uncached = 0, wait_ms = 0;
};
struct TokensSessionRow {
    std::string id, project;
    uint64_t requests = 0, input = 0, uncached = 0, cache_read = 0, wait_ms = 0, clear_reqs = 0, cold_reqs = 0,
             normal_low_hit_reqs = 0;
};

struct TokensReport {
    std::vector<TokensWhyRow> by_why;
    std::vector<TokensModelRow> by_model;
    std::vector<TokensToolRow> solo_tools;
    std::vector<TokensSessionRow> top_sessions;
    uint64_t since_ms = 0;
    uint64_t top = 15;
    uint64_t sessions = 0, requests = 0, input = 0, uncached = 0, cache_read = 0, cache_write = 0, cache_write_1h = 0,
             output = 0, wait_ms = 0, normal_low_hit_reqs = 0, normal_low_hit_uncached = 0, prefix_drops = 0,
             solo_tool_reqs = 0, multi_tool_reqs = 0;
    uint32_t days = 0;
    bool all_projects = false;
};

// The window's requests of the journals under `dir` (its project folders with `all_projects`).
TokensReport tokens_window_scan(const std::filesystem::path& dir, uint64_t since_ms, uint64_t top, uint32_t days,
                                bool all_projects);

// "999", "1.0k", "1000.0k", "1.00M".
std::string format_count_short(uint64_t n);
// "59.9s", "1.0m", "1.0h".
std::string format_wait_ms(uint64_t ms);

std::string tokens_report_write_json(const TokensReport& report);
std::string tokens_report_render_text(const TokensReport& report);
std::string tokens_report_render_text_in(const TokensReport& report, bool russian);

} // namespace quarnel::agent
