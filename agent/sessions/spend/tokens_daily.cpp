/*
 * Builds the token report of a time window and renders it. Journals last written before the window
 * are left out by file time; the others go one after another through journal_token_tally into one
 * shared summary, whose rows token_summary_build moves into sorted lists. The JSON and text
 * writers read the finished report without changing it. They rely on the lists being sorted
 * already and cut those of models, tools and sessions themselves.
 */
#include "agent/sessions/spend/tokens_daily.h"

#include "json/writer.h"
#include "state/lang/lang.h"
#include "text/utf8.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <system_error>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// A percentage with one decimal: 1 of 8 gives "12.5". A whole of 0 gives "0.0" instead of a
// division by zero, so a row without input still prints.
std::string daily_pct(uint64_t part, uint64_t whole, const char* format = "%.1f")
{
    char out[32];
    std::snprintf(out, sizeof out, format, whole == 0 ? 0.0 : double(part) * 100.0 / double(whole));
    return out;
}

// Pads by characters, not bytes: a Cyrillic name of 3 letters and 6 bytes gets 15 spaces in a
// column of 18. A value too long for the column is returned whole, which shifts the row but cuts
// nothing; the early return also keeps the unsigned width - chars from wrapping.
std::string daily_pad(std::string_view value, size_t width, bool left)
{
    const size_t chars = text::utf8_char_count(value);
    if (chars >= width)
        return std::string(value);
    const std::string spaces(width - chars, ' ');
    return left ? std::string(value) + spaces : spaces + std::string(value);
}

// Returns one of the two views without a copy, so both texts must outlive the result; the callers
// pass literals.
std::string_view daily_twin(bool russian, std::string_view english, std::string_view ru) { return russian ? ru : english; }

} // namespace

// The unit is chosen from the exact count, before rounding: 999 stays "999", 1000 is "1.0k",
// 1234567 is "1.23M", and 999999 comes out as "1000.0k".
std::string format_count_short(uint64_t n)
{
    char out[48];
    if (n >= 1'000'000)
        std::snprintf(out, sizeof out, "%.2fM", double(n) / 1e6);
    else if (n < 1000)
        std::snprintf(out, sizeof out, "%llu", static_cast<unsigned long long>(n));
    else
        std::snprintf(out, sizeof out, "%.1fk", double(n) / 1000);
    return out;
}

// The unit is chosen before rounding here too: 90000 ms give "1.5m", 5400000 give "1.5h", and
// 59999 give "60.0s".
std::string format_wait_ms(uint64_t ms)
{
    const double s = double(ms) / 1000;
    char out[48];
    if (s >= 3600)
        std::snprintf(out, sizeof out, "%.1fh", s / 3600);
    else if (s >= 60)
        std::snprintf(out, sizeof out, "%.1fm", s / 60);
    else
        std::snprintf(out, sizeof out, "%.1fs", s);
    return out;
}

// Appends to `out` without clearing it, as the scan of all projects calls it once per directory. A
// directory that cannot be opened adds nothing, and an error midway ends the listing but keeps the
// paths found so far.
void token_journal_files(const fs::path& dir, uint64_t since_ms, std::vector<fs::path>& out)
{
    std::error_code failed;
    for (fs::directory_iterator it(dir, failed), end; !failed && it != end; it.increment(failed)) {
        const std::string name = it->path().filename().string();
        const size_t dot = name.rfind('.');
        // The extension must be exactly "jsonl" in lower case; a file named just ".jsonl" is
        // refused, since its dot comes first.
        if (name == ".." || dot == std::string::npos || dot == 0 || std::string_view(name).substr(dot + 1) != "jsonl")
            continue;
        // Has its own error code, so that an unreadable file time does not end the loop. Such a
        // file is kept, as the times of its requests are checked later anyway.
        std::error_code time_failed;
        const fs::file_time_type written = it->last_write_time(time_failed);
        if (!time_failed) {
            // The file clock may count from another epoch than the system clock, so the time is
            // converted before it is compared.
            const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::file_clock::to_sys(written).time_since_epoch());
            // A time at or before 1970 is not trusted to exclude anything.
            if (since_epoch.count() > 0 && uint64_t(since_epoch.count()) < since_ms)
                continue;
        }
        out.push_back(it->path());
    }
}

TokensReport token_summary_build(const fs::path& dir, const TokenSummaryOptions& options)
{
    std::vector<fs::path> journals;
    // With all_projects the scan goes exactly one level down: journals lying directly in `dir` are
    // not taken.
    if (options.all_projects) {
        std::error_code failed;
        for (fs::directory_iterator it(dir, failed), end; !failed && it != end; it.increment(failed)) {
            std::error_code stat_failed, link_failed;
            // `status` follows a link and `symlink_status` does not, so both are needed to tell a
            // real directory from a link to one. Links are passed over, which keeps a directory
            // linked under a second name beside it from being counted twice.
            const fs::file_status followed = fs::status(it->path(), stat_failed);
            const fs::file_status own = fs::symlink_status(it->path(), link_failed);
            if (!stat_failed && !link_failed && fs::is_directory(followed) && !fs::is_symlink(own))
                token_journal_files(it->path(), options.since_ms, journals);
        }
    } else {
        token_journal_files(dir, options.since_ms, journals);
    }
    TokenDaySummary summary;
    std::string line;
    for (const fs::path& journal : journals)
        journal_token_tally(journal, options.since_ms, line, summary);

    TokensReport report;
    report.since_ms = options.since_ms;
    // A `top` of 0 is raised to 1, so a list that has rows shows at least one.
    report.top = std::max<uint64_t>(options.top, 1);
    report.days = options.days;
    report.all_projects = options.all_projects;
    // The rows carry their own names, so the map keys can stay behind. After these moves the
    // summary is good for its plain counters alone.
    for (auto& [why, row] : summary.by_why)
        report.by_why.push_back(std::move(row));
    for (auto& [model, row] : summary.by_model)
        report.by_model.push_back(std::move(row));
    for (auto& [tool, row] : summary.solo_tools)
        report.solo_tools.push_back(std::move(row));
    report.top_sessions = std::move(summary.session_rows);
    // Sorted here in full and not cut, because the writers stop at `top` and need the leading rows
    // first. Tools are ranked by requests, the other lists by uncached tokens.
    std::ranges::sort(report.by_why, summary_row_order::why_before);
    std::ranges::sort(report.by_model, summary_row_order::model_before);
    std::ranges::sort(report.solo_tools, summary_row_order::tool_before);
    std::ranges::sort(report.top_sessions, summary_row_order::session_before);
    report.sessions = summary.sessions;
    report.requests = summary.requests;
    report.input = summary.input;
    report.uncached = summary.uncached;
    report.cache_read = summary.cache_read;
    report.cache_write = summary.cache_write;
    report.cache_write_1h = summary.cache_write_1h;
    report.output = summary.output;
    report.wait_ms = summary.wait_ms;
    report.normal_low_hit_reqs = summary.normal_low_hit_reqs;
    report.normal_low_hit_uncached = summary.normal_low_hit_uncached;
    report.prefix_drops = summary.prefix_drops;
    report.solo_tool_reqs = summary.solo_tool_reqs;
    report.multi_tool_reqs = summary.multi_tool_reqs;
    report.sys_prompt_changes = summary.sys_prompt_changes;
    report.prefix_breaks = summary.prefix_breaks;
    return report;
}

std::string tokens_report_write_json(const TokensReport& r)
{
    json::JsonWriter w;
    w.buffer.reserve(8192);
    const auto num = [&w](std::string_view key, uint64_t value) {
        json::jsonw_key(w, key);
        json::jsonw_u64(w, value);
    };
    // The quoted value goes straight into the buffer, past the writer, so the pending comma is
    // noted by hand for the key that follows. The `all_projects` value below needs the same.
    const auto str = [&w](std::string_view key, std::string_view value) {
        json::jsonw_key(w, key);
        w.buffer += '"';
        json::jsonw_escape_str(w.buffer, value);
        w.buffer += '"';
        w.comma_pending = true;
    };
    // Writes an array of objects, with `each` filling in the members of object i. Commas between
    // objects are written here; comma_pending is cleared so that the first key inside a brace gets
    // none, and set again after the closing bracket for the next key.
    const auto rows = [&w](std::string_view key, size_t count, const auto& each) {
        json::jsonw_key(w, key);
        w.buffer += '[';
        for (size_t i = 0; i < count; ++i) {
            if (i != 0)
                w.buffer += ',';
            w.comma_pending = false;
            w.buffer += '{';
            each(i);
            w.buffer += '}';
        }
        w.buffer += ']';
        w.comma_pending = true;
    };
    w.buffer += '{';
    num("since_ms", r.since_ms);
    num("days", r.days);
    json::jsonw_key(w, "all_projects");
    w.buffer += r.all_projects ? "true" : "false";
    w.comma_pending = true;
    num("sessions", r.sessions);
    num("requests", r.requests);
    num("input", r.input);
    num("uncached", r.uncached);
    num("cache_read", r.cache_read);
    num("cache_write", r.cache_write);
    num("cache_write_1h", r.cache_write_1h);
    num("output", r.output);
    num("wait_ms", r.wait_ms);
    num("normal_low_hit_reqs", r.normal_low_hit_reqs);
    num("normal_low_hit_uncached", r.normal_low_hit_uncached);
    num("prefix_drops", r.prefix_drops);
    num("solo_tool_reqs", r.solo_tool_reqs);
    num("multi_tool_reqs", r.multi_tool_reqs);
    // The reasons are written in full, while the three lists after them stop at `top`.
    rows("by_why", r.by_why.size(), [&](size_t i) {
        const WhyTally& x = r.by_why[i];
        str("why", x.why);
        num("requests", x.requests);
        num("input", x.input);
        num("uncached", x.uncached);
        num("cache_read", x.cache_read);
        num("wait_ms", x.wait_ms);
    });
    rows("by_model", std::min<size_t>(r.by_model.size(), r.top), [&](size_t i) {
        const ModelTally& x = r.by_model[i];
        str("model", x.model);
        num("requests", x.requests);
        num("input", x.input);
        num("uncached", x.uncached);
        num("cache_read", x.cache_read);
        num("output", x.output);
        num("wait_ms", x.wait_ms);
        num("clear_reqs", x.clear_reqs);
        num("clear_uncached", x.clear_uncached);
        num("normal_low_hit_reqs", x.normal_low_hit_reqs);
    });
    rows("solo_tools", std::min<size_t>(r.solo_tools.size(), r.top), [&](size_t i) {
        const ToolTally& x = r.solo_tools[i];
        str("tool", x.tool);
        num("requests", x.requests);
        num("input", x.input);
        num("uncached", x.uncached);
        num("wait_ms", x.wait_ms);
    });
    rows("top_sessions", std::min<size_t>(r.top_sessions.size(), r.top), [&](size_t i) {
        const TokenSessionRow& x = r.top_sessions[i];
        str("id", x.id);
        str("project", x.project);
        num("requests", x.requests);
        num("input", x.input);
        num("uncached", x.uncached);
        num("cache_read", x.cache_read);
        num("wait_ms", x.wait_ms);
        num("clear_reqs", x.clear_reqs);
        num("cold_reqs", x.cold_reqs);
        num("normal_low_hit_reqs", x.normal_low_hit_reqs);
    });
    w.buffer += '}';
    // A project name may come from a directory name, which is not checked for UTF-8 when the
    // journal is read, so the finished text goes through the replacement as a whole.
    return text::utf8_lossy(w.buffer);
}

std::string tokens_report_render_text(const TokensReport& report)
{
    return tokens_report_render_text_in(report, state::lang_translates_now());
}

std::string tokens_report_render_text_in(const TokensReport& r, bool ru)
{
    // The label follows from `days` alone, but the requests were chosen by since_ms, so the caller
    // has to set the two to match.
    const std::string window = r.days != 0 ? state::fill_placeholders(daily_twin(ru, "last {}d", "последние {} дн."),
                                                                      {std::to_string(r.days)})
                                           : std::string(daily_twin(ru, "today (UTC)", "сегодня (UTC)"));
    const std::string scope(r.all_projects ? daily_twin(ru, "all projects", "все проекты")
                                           : daily_twin(ru, "this project", "этот проект"));
    // The values are matched to the {} by position, so both languages must keep the same number
    // and order of placeholders, here and in the calls below.
    std::string out = state::fill_placeholders(daily_twin(ru, "tokens · {} · {} · {} session(s) · {} reqs",
                                                          "токены · {} · {} · сессий: {} · запросов: {}"),
                                               {window, scope, std::to_string(r.sessions), std::to_string(r.requests)}) +
                      "\n";
    if (r.requests == 0)
        return out + std::string(daily_twin(ru, "no counted requests in this window", "нет учтённых запросов за этот период")) + "\n";
    // Uncached and cache hit are both shares of the input: 200000 in with 150000 read from the
    // cache print as uncached "50.0k (25.0%)" and hit "75.0%".
    out += state::fill_placeholders(daily_twin(ru, "  input {} · uncached {} ({}%) · cache hit {}% · output {} · LLM wait {}",
                                               "  вход {} · без кэша {} ({}%) · кэш {}% · выход {} · ожидание LLM {}"),
                                    {format_count_short(r.input), format_count_short(r.uncached),
                                     daily_pct(r.uncached, r.input), daily_pct(r.cache_read, r.input),
                                     format_count_short(r.output), format_wait_ms(r.wait_ms)}) +
           "\n";
    if (r.cache_write_1h != 0) {
        // The 1h writes are shown as a part of the total, and the min keeps the 5m rest from
        // wrapping if more 1h writes than writes were reported. 50000 written, 20000 of them for
        // 1h, print as "50.0k (5m 30.0k, 1h 20.0k)".
        const uint64_t h = std::min(r.cache_write_1h, r.cache_write);
        out += "  " + std::string(state::translate_message(ru, "cache write")) + " " + format_count_short(r.cache_write) +
               " (5m " + format_count_short(r.cache_write - h) + ", 1h " + format_count_short(h) + ")\n";
    }
    out += "\n" + std::string(daily_twin(ru, "by cache reason (why):", "по причинам кэша (why):")) + "\n";
    // The two percentages have different bases: the first is the row's share of the window's
    // uncached tokens, the second the cache hit within the row's own input. A reason with 30000 of
    // 120000 uncached tokens shows 25.0%.
    for (const WhyTally& row : r.by_why)
        out += "  " + daily_pad(row.why, 10, true) + " " + daily_pad(std::to_string(row.requests), 6, false) +
               " reqs · in " + daily_pad(format_count_short(row.input), 8, false) + " · uncached " +
               daily_pad(format_count_short(row.uncached), 8, false) + " (" +
               daily_pad(daily_pct(row.uncached, r.uncached), 5, false) + "%) · hit " +
               daily_pad(daily_pct(row.cache_read, row.input), 5, false) + "% · wait " + format_wait_ms(row.wait_ms) + "\n";
    // Prefix drops are already among the low-hit requests, because count_request treats a drop as
    // low; the two numbers must not be added.
    if (r.normal_low_hit_reqs != 0)
        out += "  " +
               state::fill_placeholders(
                   daily_twin(ru, "unexplained normal <50% hit (>=5k in or prefix drop): {} reqs ({} prefix drops) · uncached {} ({}%)",
                              "необъяснённые normal <50% кэша (>=5k вход или слом префикса): {} запр. (сломов префикса: {}) · без кэша {} ({}%)"),
                   {std::to_string(r.normal_low_hit_reqs), std::to_string(r.prefix_drops),
                    format_count_short(r.normal_low_hit_uncached), daily_pct(r.normal_low_hit_uncached, r.uncached)}) +
               "\n";
    if (!r.by_model.empty()) {
        out += "\n" + std::string(daily_twin(ru, "by model:", "по моделям:")) + "\n";
        // The list is sorted by uncached tokens, so the cut at `top` leaves out the models with
        // the fewest.
        for (size_t i = 0; i < r.by_model.size() && i < r.top; ++i) {
            const ModelTally& row = r.by_model[i];
            out += "  " + daily_pad(row.model, 36, true) + " " + daily_pad(std::to_string(row.requests), 5, false) +
                   " reqs · in " + daily_pad(format_count_short(row.input), 8, false) + " · uncached " +
                   daily_pad(format_count_short(row.uncached), 8, false) + " · hit " +
                   daily_pad(daily_pct(row.cache_read, row.input), 5, false) + "% · clear " +
                   daily_pad(std::to_string(row.clear_reqs), 3, false) + " · low " +
                   daily_pad(std::to_string(row.normal_low_hit_reqs), 3, false) + " · wait " + format_wait_ms(row.wait_ms) +
                   "\n";
        }
    }
    if (!r.solo_tools.empty()) {
        // The base is the requests with at least one named tool call: 30 solo and 10 multi give 40
        // steps and 75.0%.
        const uint64_t steps = r.solo_tool_reqs + r.multi_tool_reqs;
        out += "\n" +
               state::fill_placeholders(daily_twin(ru, "solo-tool round-trips ({} of {} tool steps = {}%):",
                                                   "одиночные вызовы инструментов ({} из {} шагов = {}%):"),
                                        {std::to_string(r.solo_tool_reqs), std::to_string(steps),
                                         daily_pct(r.solo_tool_reqs, steps)}) +
               "\n";
        // The text stops at 10 tools even with a larger `top`: with 25, the JSON can list 25 and
        // the text 10.
        for (size_t i = 0; i < r.solo_tools.size() && i < std::min<uint64_t>(r.top, 10); ++i) {
            const ToolTally& row = r.solo_tools[i];
            out += "  " + daily_pad(row.tool, 18, true) + " " + daily_pad(std::to_string(row.requests), 5, false) +
                   " reqs · in " + daily_pad(format_count_short(row.input), 8, false) + " · uncached " +
                   daily_pad(format_count_short(row.uncached), 8, false) + " · wait " + format_wait_ms(row.wait_ms) + "\n";
        }
    }
    if (!r.top_sessions.empty()) {
        out += "\n" + std::string(daily_twin(ru, "top sessions (by uncached):", "топ сессий (по некэшированному входу):")) + "\n";
        // Sessions past `top` are not listed, but the totals at the head of the report include
        // them.
        for (size_t i = 0; i < r.top_sessions.size() && i < r.top; ++i) {
            const TokenSessionRow& row = r.top_sessions[i];
            out += "  " + daily_pad(row.project, 18, true) + " " + daily_pad(row.id, 16, true) + " " +
                   daily_pad(std::to_string(row.requests), 5, false) + " reqs · in " +
                   daily_pad(format_count_short(row.input), 8, false) + " · uncached " +
                   daily_pad(format_count_short(row.uncached), 8, false) + " · hit " +
                   daily_pad(daily_pct(row.cache_read, row.input), 5, false) + "% · clear " +
                   daily_pad(std::to_string(row.clear_reqs), 3, false) + " · cold " +
                   daily_pad(std::to_string(row.cold_reqs), 3, false) + " · wait " + format_wait_ms(row.wait_ms) + "\n";
        }
    }
    return out;
}

} // namespace quarnel::agent
