// accounts/usage/usage_cache.cpp: the usage marker and the shared usage reports.
#include "accounts/usage/usage_cache.h"

#include "accounts/usage/usage_share.h"
#include "text/white_space.h"

namespace quarnel::accounts {

UsageSplit split_usage_marker(std::string_view report) {
    const size_t at = report.find(USAGE_MARKER);
    if (at == std::string_view::npos)
        return {report, std::nullopt};
    std::string_view line = report.substr(at + USAGE_MARKER.size());
    if (const size_t newline = line.find('\n'); newline != std::string_view::npos)
        line = line.substr(0, newline);
    return {text::trim_unicode_white_space_end(report.substr(0, at)), line};
}

Result<void> usage_line_store(const std::filesystem::path& usage_dir, std::string_view account, std::string_view line,
                              uint64_t time) {
    return usage_share_write(usage_dir, account, line, time);
}

UsageOutcome usage_cache_refresh(const std::filesystem::path& usage_dir, std::string_view account, uint64_t now_s,
                                 uint64_t max_age_s, const UsageReport& report) {
    UsageShareWait waited = usage_share_wait(usage_dir, account, now_s, max_age_s);
    if (UsageShared* shared = std::get_if<UsageShared>(&waited))
        return {0, std::move(shared->text)};
    UsageRefreshHere& here = std::get<UsageRefreshHere>(waited);
    UsageOutcome outcome = report();
    if (auto line = split_usage_marker(outcome.text).usage_line)
        (void)usage_line_store(usage_dir, account, *line, here.time); // a line not shared only costs a later report
    here.lock.release();
    return outcome;
}

} // namespace quarnel::accounts
