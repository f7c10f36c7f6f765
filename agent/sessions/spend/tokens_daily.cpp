#include "agent/sessions/spend/tokens_daily.h"

#include "agent/journal/record_reads.h"
#include "agent/journal/signature.h"
#include "agent/journal/tree_index.h"
#include "agent/sessions/spend/audit_scan.h"
#include "agent/sessions/spend/spend_replay.h"
#include "agent/sessions/spend/tokens_report.h"
#include "ai/usage.h"
#include "json/writer.h"
#include "state/lang/lang.h"
#include "state/sort.h"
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

std::string daily_pct(uint64_t part, uint64_t whole, const char* format = "%.1f")
{
    char out[32];
    std::snprintf(out, sizeof out, format, whole == 0 ? 0.0 : double(part) * 100.0 / double(whole));
    return out;
}

std::string daily_pad(std::string_view value, size_t width, bool left)
{
    const size_t chars = text::utf8_char_count(value);
    if (chars >= width)
        return std::string(value);
    const std::string spaces(width - chars, ' ');
    return left ? std::string(value) + spaces : spaces + std::string(value);
}

std::string_view daily_twin(bool russian, std::string_view english, std::string_view ru) { return russian ? ru : english; }

void daily_scan_journal(const fs::path& journal, uint64_t since_ms, TokensReport& report,
                        std::map<std::string, TokensWhyRow>& whys, std::map<std::string, TokensModelRow>& models,
                        std::map<std::string, TokensToolRow>& tools)
{
    Result<TreeIndex> index = session_tree_index_open(journal);
    if (!index || index->entries.empty())
        return;
    const uint32_t newest = std::ranges::max_element(index->entries, {}, &TreeIndexEntry::id)->id;
    Result<std::vector<BranchUsageRow>> rows = session_branch_usage_records(*index, newest);
    if (!rows)
        return;
    const SessionSpend spend = spend_replay_session(*rows, SpendPricing{});
    TokensSessionRow session;
    session.id = journal.stem().string();
    session.project = journal.parent_path().filename().string();
    std::vector<bool> low(spend.requests.size(), false);
    std::vector<bool> drop(spend.requests.size(), false);
    for (const UnexplainedMiss& miss : spend_unexplained_misses(spend.requests)) {
        low[miss.request - 1] = true;
        drop[miss.request - 1] = miss.prefix_drop;
    }
    for (size_t i = 0; i < spend.requests.size(); ++i) {
        const SpendRequest& r = spend.requests[i];
        if (!r.counted || r.time_ms < since_ms)
            continue;
        const uint64_t in = r.usage.input;
        const uint64_t uncached = in - std::min(in, r.usage.cache_read);
        report.requests = ai::saturating_add(report.requests, 1);
        report.input = ai::saturating_add(report.input, in);
        report.uncached = ai::saturating_add(report.uncached, uncached);
        report.cache_read = ai::saturating_add(report.cache_read, r.usage.cache_read);
        report.cache_write = ai::saturating_add(report.cache_write, r.usage.cache_write);
        report.cache_write_1h = ai::saturating_add(report.cache_write_1h, r.usage.cache_write_1h);
        report.output = ai::saturating_add(report.output, r.usage.output);
        const std::string why(cache_cause_label(r.cause, false));
        TokensWhyRow& w = whys[why];
        w.why = why;
        ++w.requests;
        w.input = ai::saturating_add(w.input, in);
        w.uncached = ai::saturating_add(w.uncached, uncached);
        w.cache_read = ai::saturating_add(w.cache_read, r.usage.cache_read);
        const std::string model = r.model_index < spend.models.size() && !spend.models[r.model_index].empty()
                                      ? spend.models[r.model_index]
                                      : "?";
        TokensModelRow& m = models[model];
        m.model = model;
        ++m.requests;
        m.input = ai::saturating_add(m.input, in);
        m.uncached = ai::saturating_add(m.uncached, uncached);
        m.cache_read = ai::saturating_add(m.cache_read, r.usage.cache_read);
        m.output = ai::saturating_add(m.output, r.usage.output);
        ++session.requests;
        session.input = ai::saturating_add(session.input, in);
        session.uncached = ai::saturating_add(session.uncached, uncached);
        session.cache_read = ai::saturating_add(session.cache_read, r.usage.cache_read);
        if (r.cause == CacheCause::Clear) {
            ++m.clear_reqs;
            m.clear_uncached = ai::saturating_add(m.clear_uncached, uncached);
            ++session.clear_reqs;
        }
        if (r.cause == CacheCause::Cold)
            ++session.cold_reqs;
        if (low[i]) {
            ++report.normal_low_hit_reqs;
            report.normal_low_hit_uncached = ai::saturating_add(report.normal_low_hit_uncached, uncached);
            ++m.normal_low_hit_reqs;
            ++session.normal_low_hit_reqs;
            if (drop[i])
                ++report.prefix_drops;
        }
    }
    // Tool steps: an answer with its calls, counted with the request that answered.
    for (const BranchUsageRow& row : *rows) {
        const auto* message = std::get_if<ai::ChatMessage>(&row.record.body);
        if (!message || message->role != ai::Role::Assistant || row.record.time < since_ms)
            continue;
        std::vector<std::string_view> calls;
        for (const ai::ContentBlock& block : message->blocks)
            if (const auto* use = std::get_if<ai::ToolUseBlock>(&block))
                calls.push_back(use->name);
        if (calls.size() > 1)
            ++report.multi_tool_reqs;
        if (calls.size() != 1)
            continue;
        ++report.solo_tool_reqs;
        TokensToolRow& t = tools[std::string(calls[0])];
        t.tool = std::string(calls[0]);
        ++t.requests;
        if (row.usage) {
            t.input = ai::saturating_add(t.input, row.usage->input);
            t.uncached = ai::saturating_add(t.uncached, row.usage->input - std::min(row.usage->input, row.usage->cache_read));
        }
    }
    // The time spent waiting for the model, from the turns' journaled statistics.
    for (const BranchUsageRow& row : *rows) {
        const auto* value = std::get_if<StateRecord>(&row.record.body);
        if (row.record.kind != SessionRecordKind::Signed || !value || row.record.time < since_ms)
            continue;
        json::JsonReader reader(value->value);
        if (const JournalLineResult<TurnSignature> signature = turn_signature_read_json(reader)) {
            report.wait_ms = ai::saturating_add(report.wait_ms, signature->wait_ms);
            session.wait_ms = ai::saturating_add(session.wait_ms, signature->wait_ms);
        }
    }
    if (session.requests == 0)
        return;
    ++report.sessions;
    report.top_sessions.push_back(std::move(session));
}

} // namespace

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

TokensReport tokens_window_scan(const fs::path& dir, uint64_t since_ms, uint64_t top, uint32_t days, bool all_projects)
{
    TokensReport report;
    report.since_ms = since_ms;
    report.top = std::max<uint64_t>(top, 1);
    report.days = days;
    report.all_projects = all_projects;
    std::vector<fs::path> journals;
    if (all_projects) {
        std::error_code failed;
        for (fs::directory_iterator it(dir, failed), end; !failed && it != end; it.increment(failed)) {
            std::error_code stat_failed;
            if (fs::is_directory(fs::symlink_status(it->path(), stat_failed)) && !stat_failed)
                for (fs::path& journal : state::read_dir_sorted(it->path()))
                    journals.push_back(std::move(journal));
        }
    } else {
        journals = state::read_dir_sorted(dir);
    }
    std::map<std::string, TokensWhyRow> whys;
    std::map<std::string, TokensModelRow> models;
    std::map<std::string, TokensToolRow> tools;
    for (const fs::path& journal : journals)
        if (audit_mtime_ms(journal) >= since_ms)
            daily_scan_journal(journal, since_ms, report, whys, models, tools);
    for (auto& [why, row] : whys)
        report.by_why.push_back(std::move(row));
    for (auto& [model, row] : models)
        report.by_model.push_back(std::move(row));
    for (auto& [tool, row] : tools)
        report.solo_tools.push_back(std::move(row));
    std::ranges::stable_sort(report.by_why, [](const auto& a, const auto& b) { return a.uncached > b.uncached; });
    std::ranges::stable_sort(report.by_model, [](const auto& a, const auto& b) { return a.uncached > b.uncached; });
    std::ranges::stable_sort(report.solo_tools, [](const auto& a, const auto& b) { return a.requests > b.requests; });
    // The journals are read newest name first: equal sessions are put in id order here.
    std::ranges::stable_sort(report.top_sessions, [](const auto& a, const auto& b) {
        return a.uncached != b.uncached ? a.uncached > b.uncached : a.id < b.id;
    });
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
    const auto str = [&w](std::string_view key, std::string_view value) {
        json::jsonw_key(w, key);
        w.buffer += '"';
        json::jsonw_escape_str(w.buffer, value);
        w.buffer += '"';
        w.comma_pending = true;
    };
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
    rows("by_why", r.by_why.size(), [&](size_t i) {
        const TokensWhyRow& x = r.by_why[i];
        str("why", x.why);
        num("requests", x.requests);
        num("input", x.input);
        num("uncached", x.uncached);
        num("cache_read", x.cache_read);
        num("wait_ms", x.wait_ms);
    });
    rows("by_model", std::min<size_t>(r.by_model.size(), r.top), [&](size_t i) {
        const TokensModelRow& x = r.by_model[i];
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
        const TokensToolRow& x = r.solo_tools[i];
        str("tool", x.tool);
        num("requests", x.requests);
        num("input", x.input);
        num("uncached", x.uncached);
        num("wait_ms", x.wait_ms);
    });
    rows("top_sessions", std::min<size_t>(r.top_sessions.size(), r.top), [&](size_t i) {
        const TokensSessionRow& x = r.top_sessions[i];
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
    return text::utf8_lossy(w.buffer);
}

std::string tokens_report_render_text(const TokensReport& report)
{
    return tokens_report_render_text_in(report, state::lang_translates_now());
}

std::string tokens_report_render_text_in(const TokensReport& r, bool ru)
{
    const std::string window = r.days != 0 ? state::fill_placeholders(daily_twin(ru, "last {}d", "последние {} дн."),
                                                                      {std::to_string(r.days)})
                                           : std::string(daily_twin(ru, "today (UTC)", "сегодня (UTC)"));
    const std::string scope(r.all_projects ? daily_twin(ru, "all projects", "все проекты")
                                           : daily_twin(ru, "this project", "этот проект"));
    std::string out = state::fill_placeholders(daily_twin(ru, "tokens · {} · {} · {} session(s) · {} reqs",
                                                          "токены · {} · {} · сессий: {} · запросов: {}"),
                                               {window, scope, std::to_string(r.sessions), std::to_string(r.requests)}) +
                      "\n";
    if (r.requests == 0)
        return out + std::string(daily_twin(ru, "no counted requests in this window", "нет учтённых запросов за этот период")) + "\n";
    out += state::fill_placeholders(daily_twin(ru, "  input {} · uncached {} ({}%) · cache hit {}% · output {} · LLM wait {}",
                                               "  вход {} · без кэша {} ({}%) · кэш {}% · выход {} · ожидание LLM {}"),
                                    {format_count_short(r.input), format_count_short(r.uncached),
                                     daily_pct(r.uncached, r.input), daily_pct(r.cache_read, r.input),
                                     format_count_short(r.output), format_wait_ms(r.wait_ms)}) +
           "\n";
    if (r.cache_write_1h != 0) {
        const uint64_t h = std::min(r.cache_write_1h, r.cache_write);
        out += "  " + std::string(state::translate_message(ru, "cache write")) + " " + format_count_short(r.cache_write) +
               " (5m " + format_count_short(r.cache_write - h) + ", 1h " + format_count_short(h) + ")\n";
    }
    out += "\n" + std::string(daily_twin(ru, "by cache reason (why):", "по причинам кэша (why):")) + "\n";
    for (const TokensWhyRow& row : r.by_why)
        out += "  " + daily_pad(row.why, 10, true) + " " + daily_pad(std::to_string(row.requests), 6, false) +
               " reqs · in " + daily_pad(format_count_short(row.input), 8, false) + " · uncached " +
               daily_pad(format_count_short(row.uncached), 8, false) + " (" +
               daily_pad(daily_pct(row.uncached, r.uncached), 5, false) + "%) · hit " +
               daily_pad(daily_pct(row.cache_read, row.input), 5, false) + "% · wait " + format_wait_ms(row.wait_ms) + "\n";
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
        for (size_t i = 0; i < r.by_model.size() && i < r.top; ++i) {
            const TokensModelRow& row = r.by_model[i];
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
        const uint64_t steps = r.solo_tool_reqs + r.multi_tool_reqs;
        out += "\n" +
               state::fill_placeholders(daily_twin(ru, "solo-tool round-trips ({} of {} tool steps = {}%):",
                                                   "одиночные вызовы инструментов ({} из {} шагов = {}%):"),
                                        {std::to_string(r.solo_tool_reqs), std::to_string(steps),
                                         daily_pct(r.solo_tool_reqs, steps)}) +
               "\n";
        for (size_t i = 0; i < r.solo_tools.size() && i < std::min<uint64_t>(r.top, 10); ++i) {
            const TokensToolRow& row = r.solo_tools[i];
            out += "  " + daily_pad(row.tool, 18, true) + " " + daily_pad(std::to_string(row.requests), 5, false) +
                   " reqs · in " + daily_pad(format_count_short(row.input), 8, false) + " · uncached " +
                   daily_pad(format_count_short(row.uncached), 8, false) + " · wait " + format_wait_ms(row.wait_ms) + "\n";
        }
    }
    if (!r.top_sessions.empty()) {
        out += "\n" + std::string(daily_twin(ru, "top sessions (by uncached):", "топ сессий (по некэшированному входу):")) + "\n";
        for (size_t i = 0; i < r.top_sessions.size() && i < r.top; ++i) {
            const TokensSessionRow& row = r.top_sessions[i];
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
