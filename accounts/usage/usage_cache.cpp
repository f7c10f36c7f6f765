// accounts/usage/usage_cache.cpp: the usage marker and the usage cache, whose files are not built yet.
#include "accounts/usage/usage_cache.h"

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

Result<std::optional<std::string>> usage_cache_read(const std::filesystem::path&, std::string_view, uint64_t, uint64_t) {
    return std::unexpected(Error::not_available("the usage cache"));
}

Result<void> usage_line_store(const std::filesystem::path&, std::string_view, std::string_view) {
    return std::unexpected(Error::not_available("the usage cache"));
}

UsageOutcome usage_cache_refresh(const std::filesystem::path& usage_dir, std::string_view account, uint64_t now_s,
                                 uint64_t max_age_s, const UsageReport& report) {
    if (max_age_s > 0) {
        // A cache that cannot be read serves nothing; the report below answers instead.
        auto cached = usage_cache_read(usage_dir, account, now_s, max_age_s);
        if (cached && *cached)
            return {0, std::move(**cached)};
    }
    UsageOutcome outcome = report();
    if (auto line = split_usage_marker(outcome.text).usage_line)
        (void)usage_line_store(usage_dir, account, *line); // a line not kept only costs a later report
    return outcome;
}

} // namespace quarnel::accounts
