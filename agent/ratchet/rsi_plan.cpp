// agent/ratchet/rsi_plan.cpp: the planning prompt, the RSI_PLAN block and the option grammars.
#include "agent/ratchet/rsi_plan.h"

#include "agent/harness_notes.h"
#include "agent/ratchet/rsi_metric.h"
#include "agent/ratchet/rsi_views.h"
#include "platform/file_read.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "text/ascii.h"
#include "text/lines.h"
#include "text/number.h"
#include "text/white_space.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace quarnel::agent {

namespace {

constexpr std::string_view PLAN_MARKER = "RSI_PLAN";
constexpr std::string_view PLAN_END = "END_RSI_PLAN";

std::string lowered_trim(std::string_view text) { return text::ascii_lower(text::trim_unicode_white_space(text)); }

std::string_view strip_backticks(std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    while (text.starts_with('`'))
        text.remove_prefix(1);
    while (text.ends_with('`'))
        text.remove_suffix(1);
    return text::trim_unicode_white_space(text);
}

// An optional "+", then digits only, within 32 bits and not zero.
std::optional<uint32_t> whole_number(std::string_view text)
{
    const std::optional<uint64_t> value = text::parse_u64(text, text::LeadingPlus::allowed);
    if (!value || *value == 0 || *value > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

// "$2.50" as cents: above zero, rounded (halves away from zero), at least 1, saturated.
std::optional<uint64_t> dollar_cents(std::string_view token)
{
    token = text::trim_unicode_white_space(token);
    if (!token.starts_with('$'))
        return std::nullopt;
    const std::optional<double> dollars = metric_word_parse(text::trim_unicode_white_space(token.substr(1)));
    if (!dollars || !(*dollars > 0))
        return std::nullopt;
    const double cents = std::round(*dollars * 100);
    if (cents >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return std::max<uint64_t>(1, static_cast<uint64_t>(cents));
}

enum class LimitToken : uint8_t { Applied, Invalid, NotDollar };

// Steps 2 to 4 of a budget token: dollars, a duration, a whole number.
LimitToken limit_token(std::string_view token, RsiOptions& options)
{
    const std::string_view trimmed = text::trim_unicode_white_space(token);
    if (trimmed.starts_with('$')) {
        const std::optional<uint64_t> cents = dollar_cents(trimmed);
        if (!cents)
            return LimitToken::Invalid;
        options.max_cents = *cents;
        return LimitToken::Applied;
    }
    if (const std::optional<uint64_t> secs = duration_parse_secs(trimmed)) {
        options.max_secs = *secs;
        return LimitToken::Applied;
    }
    if (const std::optional<uint32_t> iters = whole_number(trimmed)) {
        options.max_iters = *iters;
        return LimitToken::Applied;
    }
    return LimitToken::NotDollar;
}

bool is_iteration_word(std::string_view word)
{
    const std::string lowered = text::ascii_lower(word);
    return lowered == "iter" || lowered == "iters" || lowered == "iteration" || lowered == "iterations";
}

std::optional<bool> scope_word(std::string_view text)
{
    const std::string word = lowered_trim(text);
    for (std::string_view all : {"all", "global", "all_projects", "all-projects", "all projects"})
        if (word == all)
            return true;
    for (std::string_view local : {"local", "project", "current", "current_project", "current-project"})
        if (word == local)
            return false;
    return std::nullopt;
}

std::string budget_text(const RsiOptions& o)
{
    std::string out = std::to_string(o.max_iters) + " iters, " + std::to_string(o.max_secs / 60) + "m, plateau " +
                      std::to_string(o.plateau);
    if (o.max_cents) {
        char dollars[48];
        std::snprintf(dollars, sizeof dollars, ", $%llu.%02llu", static_cast<unsigned long long>(*o.max_cents / 100),
                      static_cast<unsigned long long>(*o.max_cents % 100));
        out += dollars;
    }
    if (o.runs > 1)
        out += ", runs " + std::to_string(o.runs);
    else if (!o.confirm_on_beat)
        out += ", no-confirm";
    if (o.min_delta > 0)
        out += ", min-delta " + format_metric_value(o.min_delta);
    return out;
}

} // namespace

std::string rsi_plan_prompt(std::string_view request, const std::filesystem::path& project)
{
    Result<platform::EntryType> budgets = platform::followed_entry_type(project / "budgets.toml");
    std::string prompt = std::string(harness_open::RSI_PLAN) + "\nThe person asked to start Recursive Self-Improvement (`/rsi`) with:\n> ";
    prompt += text::trim_unicode_white_space(request);
    prompt += "\n\n";
    if (budgets)
        prompt += "Note: `budgets.toml` exists in this repo and will automatically be frozen.\n";
    prompt += "Do NOT edit any files yet. Briefly inspect the repo if needed to identify a real, fast, deterministic "
              "metric command and guard command, then end your reply with a single `RSI_PLAN` block in this exact "
              "format:\n```\nRSI_PLAN\nmode: ratchet\ntask: <concise objective>\nmetric: <shell command outputting "
              "METRIC: <number> or a numeric stdout>\ndirection: min\nguard: <optional test/check command, or none>\n"
              "freeze: <comma-separated repo paths to freeze, or none>\nlimit: 10 iters, 30m, plateau 3\nruns: 1\n"
              "min_delta: 0\nEND_RSI_PLAN\n```\nIf the request is a general workflow/session audit with no numeric "
              "metric, set `mode: audit`, omit `metric`/`guard`, and optionally include `since: 7d` (or e.g. `12h`, "
              "`24h`, `all`) and `all_projects: true` (when the person asks to scan across all projects).\nReply "
              "concisely in the person's language.";
    return prompt;
}

bool option_is_none_word(std::string_view text)
{
    const std::string word = lowered_trim(text);
    return word.empty() || word == "-" || word == "n/a" || word == "none" || word == "null" ||
           word == "\xD0\xBD\xD0\xB5\xD1\x82";
}

std::optional<bool> option_bool_parse(std::string_view text)
{
    const std::string word = lowered_trim(text);
    if (word == "1" || word == "on" || word == "yes" || word == "true")
        return true;
    if (word == "0" || word == "no" || word == "off" || word == "none" || word == "false")
        return false;
    return std::nullopt;
}

std::vector<std::string> rsi_limits_parse(std::string_view text, RsiOptions& options)
{
    std::vector<std::string> not_understood;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t cut = text.find_first_of(",;", from);
        const std::string_view item = text::trim_unicode_white_space(
            text.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from));
        from = cut == std::string_view::npos ? text.size() + 1 : cut + 1;
        if (item.empty())
            continue;
        // Each word, or word pair, names one budget; an item with a word left over is named.
        const std::vector<std::string_view> words = text::split_unicode_words(item);
        bool applied = true;
        for (size_t i = 0; i < words.size(); ++i) {
            const std::optional<uint32_t> next_number =
                i + 1 < words.size() ? whole_number(words[i + 1]) : std::nullopt;
            if (text::ascii_lower(words[i]) == "plateau") {
                if (next_number) {
                    options.plateau = *next_number;
                    ++i;
                } else {
                    applied = false;
                }
                continue;
            }
            if (i + 1 < words.size() && is_iteration_word(words[i + 1])) {
                if (const std::optional<uint32_t> iters = whole_number(words[i])) {
                    options.max_iters = *iters;
                    ++i;
                    continue;
                }
            }
            if (limit_token(words[i], options) != LimitToken::Applied)
                applied = false;
        }
        if (!applied)
            not_understood.emplace_back(item);
    }
    return not_understood;
}

Result<void> rsi_limit_arg_parse(std::string_view text, RsiOptions& options)
{
    RsiOptions changed = options;
    if (limit_token(text, changed) == LimitToken::Applied) {
        options = std::move(changed);
        return {};
    }
    return std::unexpected(Error::invalid(state::translate_filled(
        "invalid --limit `{}`: expected N (iters), duration (e.g. 30m), or $USD (e.g. $2)", {text})));
}

std::optional<RsiAuditWindow> audit_parse_window(std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    if (text::ascii_equal_nocase(trimmed, "none") || text::ascii_equal_nocase(trimmed, "all"))
        return RsiAuditWindow{true, 0, "all"};
    if (const std::optional<uint64_t> secs = duration_parse_secs(trimmed))
        return RsiAuditWindow{false, *secs, std::string(trimmed)};
    return std::nullopt;
}

std::optional<std::string> option_list_next_item(std::span<const std::string_view> pieces, size_t& at)
{
    while (at < pieces.size()) {
        const std::string_view item = strip_backticks(pieces[at++]);
        if (!item.empty() && !option_is_none_word(item))
            return std::string(item);
    }
    return std::nullopt;
}

std::optional<RsiPlan> rsi_plan_parse(std::string_view reply, std::vector<std::string>* not_understood)
{
    const size_t marker = reply.find(PLAN_MARKER);
    if (marker == std::string_view::npos)
        return std::nullopt;
    size_t start = marker + PLAN_MARKER.size();
    while (start < reply.size() && (reply[start] == '\r' || reply[start] == '\n'))
        ++start;
    const size_t end = reply.find(PLAN_END, start);
    const std::string_view block =
        text::trim_unicode_white_space(reply.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));

    RsiOptions ratchet;
    RsiAuditPlan audit;
    bool audit_mode = false;
    for (std::string_view raw : text::split_lines_trim_cr(block)) {
        std::string_view line = text::trim_unicode_white_space(raw);
        while (line.starts_with('-'))
            line.remove_prefix(1);
        line = text::trim_unicode_white_space(line);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string key = lowered_trim(line.substr(0, colon));
        const std::string_view value = strip_backticks(line.substr(colon + 1));
        if (key == "mode") {
            audit_mode = text::ascii_lower(value) == "audit";
        } else if (key == "task" || key == "focus") {
            ratchet.task = std::string(value);
            audit.task = std::string(value);
        } else if (key == "metric") {
            ratchet.metric_cmd = std::string(value);
        } else if (key == "guard") {
            if (!option_is_none_word(value))
                ratchet.guard_cmd = std::string(value);
        } else if (key == "freeze") {
            if (!option_is_none_word(value)) {
                const std::vector<std::string_view> pieces = text::split_at(value, ',');
                ratchet.frozen.clear();
                size_t at = 0;
                while (std::optional<std::string> item = option_list_next_item(pieces, at))
                    ratchet.frozen.push_back(std::move(*item));
            }
        } else if (key == "limit" || key == "limits") {
            for (std::string& item : rsi_limits_parse(value, ratchet))
                if (not_understood)
                    not_understood->push_back(std::move(item));
        } else if (key == "runs") {
            if (const std::optional<uint32_t> runs = whole_number(value))
                ratchet.runs = *runs;
        } else if (key == "direction") {
            if (const MetricDirection direction = metric_direction_parse(value); direction != MetricDirection::Invalid)
                ratchet.direction = direction;
        } else if (key == "min_delta" || key == "min-delta") {
            if (const std::optional<double> delta = metric_word_parse(value); delta && *delta >= 0)
                ratchet.min_delta = *delta;
        } else if (key == "confirm" || key == "confirm_on_beat" || key == "confirm-on-beat") {
            if (const std::optional<bool> confirm = option_bool_parse(value))
                ratchet.confirm_on_beat = *confirm;
        } else if (key == "since" || key == "window") {
            if (std::optional<RsiAuditWindow> window = audit_parse_window(value))
                audit.window = std::move(*window);
        } else if (key == "scope") {
            if (const std::optional<bool> all = scope_word(value))
                audit.all_projects = *all;
        } else if (key == "all_projects" || key == "all-projects") {
            if (const std::optional<bool> all = option_bool_parse(value))
                audit.all_projects = *all;
        }
    }
    if (audit_mode) {
        if (!audit.task.empty())
            audit.focus = audit.task;
        return RsiPlan{std::move(audit)};
    }
    if (ratchet.metric_cmd.empty() || option_is_none_word(ratchet.metric_cmd))
        return std::nullopt;
    if (ratchet.task.empty())
        ratchet.task = "optimize metric";
    return RsiPlan{std::move(ratchet)};
}

std::vector<std::string> rsi_plan_summary_lines(const RsiPlan& plan)
{
    std::vector<std::string> lines;
    if (const RsiOptions* o = std::get_if<RsiOptions>(&plan)) {
        lines.push_back(state::translate_filled("Mode: metric ratchet ({})", {metric_direction_word(o->direction)}));
        lines.push_back(state::translate_filled("Task: {}", {o->task}));
        lines.push_back(state::translate_filled("Metric: `{}`", {o->metric_cmd}));
        if (o->guard_cmd)
            lines.push_back(state::translate_filled("Guard: `{}`", {*o->guard_cmd}));
        if (!o->frozen.empty()) {
            std::string joined;
            for (const std::string& path : o->frozen)
                joined += (joined.empty() ? "" : ", ") + path;
            lines.push_back(state::translate_filled("Freeze: {}", {joined}));
        }
        lines.push_back(state::translate_filled("Limits: {}", {budget_text(*o)}));
        return lines;
    }
    const RsiAuditPlan& audit = std::get<RsiAuditPlan>(plan);
    lines.push_back(state::ui_text("Mode: retrospective session-journal audit"));
    lines.push_back(state::translate_filled("Focus: {}", {audit.task}));
    const std::string window = audit.window ? audit.window->text : "7d";
    lines.push_back(state::translate_filled(
        "Window: {} ({})", {window, state::translate_ui_text(audit.all_projects ? "all projects" : "current project")}));
    return lines;
}

} // namespace quarnel::agent
