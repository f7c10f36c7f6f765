/*
 * Turns a tool call into one short line by picking the argument that tells most about it.
 * tool_call_summary_line parses the arguments once, lets the web tools' refusal replace the value,
 * then branches on the tool name and appends to the caller's string. When the expected field is
 * absent, most branches fall back to the first line of the raw arguments. Argument text passes
 * through the terminal sanitiser on its way out. The shared state is one pointer to installed
 * services, which is loaded at each use and may still be null.
 */
#include "agent/tool_call_summary.h"

#include "agent/question_args.h"
#include "agent/tool_call_args.h"
#include "json/tool_args.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

namespace quarnel::agent {

namespace {

// Holds the address of the installer's object, not a copy. The release store and acquire loads
// make the object's fields visible to a thread that sees the pointer.
std::atomic<const ToolSummaryServices*> g_services{nullptr};

using json::ToolArgs;

std::optional<std::string_view> tool_args_find_str(const ToolArgs& args, std::string_view key)
{
    return json::tool_arg_string(args, key);
}

// White space alone counts as empty, so a field sent as " " is passed over like a missing one.
bool non_empty(const std::optional<std::string_view>& text)
{
    return text && !text::trim_unicode_white_space(*text).empty();
}

// The fallback stands in for a missing value only. A value that is present but blank appends
// nothing.
void push_first_line_or(const std::optional<std::string_view>& value, std::string_view fallback, std::string& out)
{
    push_first_line(value ? *value : fallback, out);
}

// Whole numbers as sent; decimal texts cut toward zero, saturating at the signed 64-bit bounds.
std::optional<int64_t> arg_number(const ToolArgs& args, std::string_view key)
{
    const json::ToolArgField* field = json::tool_arg_find(args, key);
    if (!field)
        return std::nullopt;
    // A JSON integer is taken as it is, since a trip through double would lose digits above 2^53.
    if (const auto* n = std::get_if<int64_t>(&field->value))
        return *n;
    const auto* text = std::get_if<std::string>(&field->value);
    if (!text)
        return std::nullopt;
    std::string_view trimmed = text::trim_unicode_white_space(*text);
    double value = 0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // The whole text must be consumed, so "12abc" is none, while "12.9" becomes 12 and "1e3"
    // becomes 1000. from_chars also accepts "inf" and "nan", which the finite test turns away.
    if (ec != std::errc() || end != trimmed.data() + trimmed.size() || !std::isfinite(value))
        return std::nullopt;
    value = std::trunc(value);
    // This literal rounds to 2^63 as a double, the first value that does not fit. Values from
    // there on must be caught before the cast, which would be undefined for them.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// None means "show the value": no service is installed, the field is missing or not a string, or
// the service has no objection.
std::optional<std::string> web_call_refusal_summary(std::string_view tool, const ToolArgs& args)
{
    const ToolSummaryServices* services = g_services.load(std::memory_order_acquire);
    if (!services || !services->web_refusal)
        return std::nullopt;
    auto value = tool_args_find_str(args, tool == "web_fetch" ? "url" : "query");
    if (!value)
        return std::nullopt;
    return services->web_refusal(*value);
}

// The number of read requests a path field holds: one per non-empty line, a line with several
// comma-separated ranges counting each.
size_t read_request_count(std::string_view path)
{
    size_t count = 0;
    while (!path.empty()) {
        size_t end = path.find('\n');
        // On the last line `end` is npos, and substr then takes the whole rest.
        std::string_view line = text::trim_unicode_white_space(path.substr(0, end));
        if (!line.empty()) {
            auto ranges = parse_file_ranges(line);
            count += ranges ? ranges->size() : 1;
        }
        if (end == std::string_view::npos)
            break;
        path.remove_prefix(end + 1);
    }
    return count;
}

// Several lines never show a single range, and the colon must have something before it, so ":12"
// is not a path with a window.
bool path_shows_range(std::string_view path)
{
    if (path.find('\n') != std::string_view::npos)
        return false;
    std::string_view trimmed = text::trim_unicode_white_space(path);
    size_t colon = trimmed.rfind(':');
    return colon != std::string_view::npos && colon > 0 && parse_line_range(trimmed.substr(colon + 1)).has_value();
}

// Adds what the path alone does not say, and the first case that applies wins: more than one
// request, a window already in the path, a symbol, then offset and limit. The path must already be
// in `out`, because the additions are suffixes to it.
void read_extras(const ToolArgs& args, std::string& out)
{
    auto path = tool_args_find_str(args, "path");
    if (path) {
        size_t requests = read_request_count(*path);
        if (requests >= 2) {
            out += " +";
            // The first request is shown as the path itself, so three requests read " +2".
            out += std::to_string(requests - 1);
            return;
        }
        if (path_shows_range(*path))
            return;
    }
    auto symbol = tool_args_find_str(args, "symbol");
    if (non_empty(symbol)) {
        out += " · ";
        push_first_line(text::trim_unicode_white_space(*symbol), out);
        return;
    }
    auto offset = arg_number(args, "offset");
    auto limit = arg_number(args, "limit");
    // Zero and negative numbers are treated as not sent.
    bool has_offset = offset && *offset > 0;
    bool has_limit = limit && *limit > 0;
    if (!has_offset && !has_limit)
        return;
    int64_t start = has_offset ? *offset : 1;
    out.push_back(':');
    out += std::to_string(start);
    if (has_limit) {
        // The last line is inclusive: offset 10 with limit 5 shows ":10-14". The limit is at least
        // 1 here, so the subtraction cannot overflow, and an end past the signed range is held at
        // the maximum.
        int64_t end = start > std::numeric_limits<int64_t>::max() - (*limit - 1) ? std::numeric_limits<int64_t>::max()
                                                                                 : start + (*limit - 1);
        out.push_back('-');
        out += std::to_string(end);
    }
}

// Shows done/total and the step in progress, such as "2/5 · write tests". It returns false before
// touching `out`, so the caller can still append the raw arguments.
bool todo_call_summary(std::string_view arguments, std::string& out)
{
    const ToolSummaryServices* services = g_services.load(std::memory_order_acquire);
    if (!services || !services->todo_list)
        return false;
    auto steps = services->todo_list(arguments);
    if (!steps)
        return false;
    if (steps->empty()) {
        out += "clear";
        return true;
    }
    size_t done = 0;
    const TodoStep* doing = nullptr;
    for (const TodoStep& step : *steps) {
        done += step.state == TodoState::Done;
        // The first step in progress is the one shown, even if the list holds several.
        if (!doing && step.state == TodoState::Doing)
            doing = &step;
    }
    out += std::to_string(done);
    out.push_back('/');
    out += std::to_string(steps->size());
    if (doing) {
        if (!doing->text.empty()) {
            out += " · ";
            // A step without text is shown by its id; id 0 stands for none and adds nothing.
            text::push_sanitized_text(doing->text, out);
        } else if (doing->id != 0) {
            out += " · #";
            out += std::to_string(doing->id);
        }
    }
    return true;
}

bool question_call_summary(std::string_view arguments, std::string& out)
{
    auto request = question_args_parse("", arguments);
    if (!request)
        return false;
    for (size_t i = 0; i < request->questions.size(); ++i) {
        if (i > 0)
            out += " · ";
        text::push_sanitized_text(request->questions[i].header, out);
    }
    return true;
}

// A wait_ms decides by itself: 0 does not wait and any other number does. Without it, the call
// waits only if `until` is exactly "end".
std::optional<JobOutputWait> job_output_wait(const ToolArgs& args, std::string_view arguments)
{
    auto id = arg_number(args, "id");
    // Keeps the id inside the unsigned 32-bit range that the cast below needs.
    if (!id || *id < 0 || *id > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
        return std::nullopt;
    // Without the service, or when it declines the arguments, there is no answer at all, which
    // differs from an answer that says the call does not wait.
    const ToolSummaryServices* services = g_services.load(std::memory_order_acquire);
    if (!services || !services->job_wait_accepted || !services->job_wait_accepted(arguments))
        return std::nullopt;
    auto wait_ms = arg_number(args, "wait_ms");
    auto until = tool_args_find_str(args, "until");
    bool waits = true;
    if (wait_ms && *wait_ms == 0)
        waits = false;
    else if ((!until || *until != "end") && !wait_ms)
        waits = false;
    return JobOutputWait{static_cast<uint32_t>(*id), waits};
}

} // namespace

void tool_summary_services_install(const ToolSummaryServices& services)
{
    g_services.store(&services, std::memory_order_release);
}

void push_first_line(std::string_view text, std::string& out)
{
    std::string_view trimmed = text::trim_unicode_white_space(text);
    if (trimmed.empty())
        return;
    size_t end = trimmed.find('\n');
    // The second trim removes what stood before the line feed, such as the carriage return in
    // "a\r\nb", which gives "a …". A line feed at the very end is gone after the first trim and
    // brings no ellipsis.
    text::push_sanitized_text(text::trim_unicode_white_space(trimmed.substr(0, end)), out);
    if (end != std::string_view::npos)
        out += " …";
}

std::optional<std::string> web_call_credential_guard(std::string_view tool, std::string_view arguments)
{
    if (tool != "web_fetch" && tool != "web_search")
        return std::nullopt;
    std::expected<ToolArgs, std::string> parsed = json::tool_args_parse_text(arguments);
    if (!parsed)
        return parsed.error();
    return web_call_refusal_summary(tool, *parsed);
}

std::optional<JobOutputWait> tool_call_summary_line(std::string_view tool, std::string_view arguments,
                                                    std::string& out)
{
    // A blank text is read as an empty object, not as a parse error, so branches with fixed text
    // still work, such as "repo" for inject.
    const bool blank = text::trim_unicode_white_space(arguments).empty();
    std::expected<ToolArgs, std::string> parsed = blank ? ToolArgs{} : json::tool_args_parse_text(arguments);

    // Has to come before the raw fallbacks below. They would print the arguments, and with them
    // the very value the web tools refuse to send.
    if (tool == "web_fetch" || tool == "web_search") {
        if (!parsed) {
            push_first_line(parsed.error(), out);
            return std::nullopt;
        }
        if (auto refusal = web_call_refusal_summary(tool, *parsed)) {
            push_first_line(*refusal, out);
            return std::nullopt;
        }
    }
    if (!parsed) {
        push_first_line(arguments, out);
        return std::nullopt;
    }
    const ToolArgs& args = *parsed;
    auto str = [&](std::string_view key) { return tool_args_find_str(args, key); };
    // The usual case: the named field, or the raw arguments when it is missing.
    auto first_or_raw = [&](std::string_view key) { push_first_line_or(str(key), arguments, out); };

    if (tool == "bash" || tool == "job_start" || tool == "swarm_check") {
        first_or_raw("command");
    } else if (tool == "read" || tool == "edit" || tool == "write" || tool == "outline") {
        first_or_raw("path");
        if (tool == "read")
            read_extras(args, out);
    } else if (tool == "grep" || tool == "find") {
        auto pattern = str("pattern");
        if (!pattern) {
            push_first_line(arguments, out);
        } else {
            push_first_line(*pattern, out);
            out += " in ";
            if (auto path = str("path"))
                push_first_line(*path, out);
            else
                out.push_back('.');
            if (auto glob = str("glob")) {
                out += " (";
                push_first_line(*glob, out);
                out.push_back(')');
            }
        }
    } else if (tool == "task") {
        auto text = str("description");
        // A description that is present wins over the prompt, even when it is empty.
        push_first_line_or(text ? text : str("prompt"), arguments, out);
    } else if (tool == "todo") {
        if (!todo_call_summary(arguments, out))
            push_first_line(arguments, out);
    } else if (tool == "question") {
        if (!question_call_summary(arguments, out))
            push_first_line(arguments, out);
    } else if (tool == "job_stop" || tool == "job_output") {
        // The id is printed whatever its size; job_output_wait applies the 32-bit limit separately
        // and may then give none.
        if (auto id = arg_number(args, "id")) {
            out += "job ";
            out += std::to_string(*id);
        } else {
            push_first_line(arguments, out);
        }
        if (tool == "job_output")
            return job_output_wait(args, arguments);
    } else if (tool == "web_fetch") {
        first_or_raw("url");
    } else if (tool == "web_search") {
        first_or_raw("query");
    } else if (tool == "gh") {
        auto op = str("op");
        if (!op) {
            push_first_line(arguments, out);
        } else {
            push_first_line(*op, out);
            // The keys stand in order of preference and the loop stops at the first one with text,
            // so a run_id hides a pr.
            for (std::string_view key : {"run_id", "pr", "branch", "repo"}) {
                if (auto value = str(key); non_empty(value)) {
                    out.push_back(' ');
                    push_first_line(*value, out);
                    break;
                }
            }
        }
    } else if (tool == "git" || tool == "json_query") {
        auto op = str("op");
        if (!op) {
            push_first_line(arguments, out);
        } else {
            push_first_line(*op, out);
            static constexpr std::string_view GIT_KEYS[] = {"rev", "path"};
            static constexpr std::string_view QUERY_KEYS[] = {"path", "field"};
            // Unlike gh, each key that has text is shown. The two tables must keep equal lengths,
            // because the conditional picks between arrays of one type.
            for (std::string_view key : tool == "git" ? GIT_KEYS : QUERY_KEYS) {
                if (auto value = str(key); non_empty(value)) {
                    out.push_back(' ');
                    push_first_line(*value, out);
                }
            }
        }
    } else if (tool == "symbol") {
        first_or_raw("name");
    } else if (tool == "inject") {
        if (auto path = str("path"))
            text::push_sanitized_text(*path, out);
        else
            out += "repo";
    } else if (tool == "remind" || tool == "cron_create") {
        first_or_raw("when");
        out += " · ";
        if (auto prompt = str("prompt"))
            push_first_line(*prompt, out);
    } else if (tool == "cron_delete") {
        first_or_raw("id");
    } else if (tool == "cron_list") {
    } else if (tool == "send_message") {
        if (auto to = str("to")) {
            out += "→ ";
            push_first_line(*to, out);
            if (auto message = str("message")) {
                out += " · ";
                push_first_line(*message, out);
            }
        } else {
            push_first_line(arguments, out);
        }
    } else if (tool == "memory_write") {
        // A missing or non-boolean `deleted` does not equal an engaged true, so no prefix is
        // written.
        if (json::tool_arg_bool(args, "deleted") == std::optional<bool>(true))
            out += "delete ";
        first_or_raw("key");
    } else if (tool == "memory_search") {
        auto key = str("key");
        push_first_line_or(key ? key : str("query"), arguments, out);
    } else if (tool == "image_generate") {
        first_or_raw("prompt");
    } else if (tool == "ask_partner") {
        first_or_raw("question");
    } else if (tool == "ssh_run") {
        auto host = str("host");
        auto command = str("command");
        if (host && command) {
            push_first_line(*host, out);
            out += ": ";
            push_first_line(*command, out);
        } else {
            push_first_line(arguments, out);
        }
    } else if (tool == "ssh_put" || tool == "ssh_get") {
        auto host = str("host");
        auto local = str("local");
        auto remote = str("remote");
        // All three parts are needed for the arrow form, such as "a.txt → box:/tmp/a.txt"; with
        // one missing the raw arguments are clearer than half a line.
        if (!host || !local || !remote) {
            push_first_line(arguments, out);
        } else if (tool == "ssh_put") {
            push_first_line(*local, out);
            out += " → ";
            push_first_line(*host, out);
            out.push_back(':');
            push_first_line(*remote, out);
        } else {
            push_first_line(*host, out);
            out.push_back(':');
            push_first_line(*remote, out);
            out += " → ";
            push_first_line(*local, out);
        }
    } else if (tool == "ssh_close") {
        if (auto host = str("host"))
            push_first_line(*host, out);
    } else {
        // A tool without a branch of its own shows its raw arguments.
        push_first_line(arguments, out);
    }
    return std::nullopt;
}

} // namespace quarnel::agent
