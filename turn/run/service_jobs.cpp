/*
 * Produces two kinds of tab-separated text for service jobs: an account's usage report, run
 * directly or through the usage cache, and a model's list price. Each answer pairs its text with a
 * flag that is true on failure. Usage reports pass through one last step that may append the
 * account's identity to the usage line as an "e=" field.
 */
#include "turn/run/service_jobs.h"

#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/usage/usage_cache.h"

#include <chrono>

namespace quarnel::turn {

namespace {

uint64_t jobs_now_seconds()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

bool jobs_is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Control characters as spaces, the C1 range (U+0080 to U+009F) included.
std::string identity_clean(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+0085 is the bytes C2 85 and becomes one space; C2 A0 lies past the range and is copied
        // whole.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += ' ';
            ++i;
        } else {
            out += jobs_is_control(c) ? ' ' : static_cast<char>(c);
        }
    }
    return out;
}

bool line_has_field(std::string_view line, std::string_view prefix)
{
    size_t start = 0;
    // The bound is inclusive so that an empty field after a trailing tab is still looked at. After
    // the last field, end is the line's size and start goes one past it, which ends the loop.
    while (start <= line.size()) {
        const size_t end = std::min(line.find('\t', start), line.size());
        if (line.substr(start, end - start).starts_with(prefix))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

std::string usage_line_identity_add(std::string report, std::string_view account, const IdentityText& identity)
{
    // The usage line is the one split_usage_marker reads: right after the first marker.
    const size_t marker = report.find(accounts::USAGE_MARKER);
    if (marker == std::string::npos || !identity)
        return report;
    const size_t start = marker + accounts::USAGE_MARKER.size();
    const size_t end = std::min(report.find('\n', start), report.size());
    const std::string_view line = std::string_view(report).substr(start, end - start);
    // Only a line with a "t=" field and no "e=" yet is extended, so a second pass over the same
    // report adds nothing, and the identity is not looked up in vain.
    if (!line_has_field(line, "t=") || line_has_field(line, "e="))
        return report;
    const std::optional<std::string> text = identity(account);
    if (!text || text->empty())
        return report;
    // Cleaning turns tabs and newlines in the identity into spaces; left in, they would split the
    // field or the line. The insert may move the report's buffer, so the view in line must not be
    // used after it.
    report.insert(end, "\te=" + identity_clean(*text));
    return report;
}

JobAnswer usage_job_cached(const UsageJobRequest& request)
{
    if (!request.report)
        return {true, Error::not_available("the account usage report").message()};
    if (!request.cache_dir) {
        JobAnswer answer = request.report();
        answer.text = usage_line_identity_add(std::move(answer.text), request.account, request.identity);
        return answer;
    }
    // Set only when the refresh calls the lambda; otherwise it stays false.
    bool failed = false;
    const accounts::UsageOutcome outcome = accounts::usage_cache_refresh(
        *request.cache_dir, request.account, jobs_now_seconds(), request.max_age_s, [&]() {
            JobAnswer answer = request.report();
            failed = answer.flag;
            return accounts::UsageOutcome{answer.flag ? 1 : 0, std::move(answer.text)};
        });
    // The identity is added after the refresh, so the text handed to the cache is the bare report.
    return {failed, usage_line_identity_add(outcome.text, request.account, request.identity)};
}

JobAnswer usage_report_job(const UsageJobRequest& request)
{
    return usage_job_cached(request);
}

JobAnswer model_price_line(std::string_view account, std::string_view model, std::string_view label,
                           const std::optional<std::filesystem::path>& config_dir)
{
    const std::vector<accounts::CatalogAccount> catalog = accounts::models_catalog_read_or_empty(config_dir);
    std::optional<accounts::CatalogPrices> prices;
    // A row with input and output both 0 counts as unpriced, whatever its cached price, and the
    // lookup by model alone follows; 0 and 5 would be used as they are.
    if (const std::optional<accounts::CatalogModelRow> row = accounts::catalog_model_entry(catalog, account, model);
        row && row->input + row->output != 0)
        prices = accounts::CatalogPrices{row->input, row->output, row->cached};
    if (!prices)
        prices = accounts::catalog_find_model(catalog, model);
    if (!prices)
        return {true, std::string(label) + "\tno list price"};
    return {false, std::string(label) + "\t" + std::to_string(prices->input) + "\t" + std::to_string(prices->output) +
                       "\t" + std::to_string(prices->cached)};
}

} // namespace quarnel::turn
