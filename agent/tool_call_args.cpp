/*
 * Answers questions about a tool call from its name and its raw JSON argument text, before the
 * call runs. Each reader parses the text it is given afresh and keeps nothing, so the functions
 * may be called in any order. Read windows are built in layers: parse_line_range reads one window,
 * parse_file_ranges a comma list of them, and parse_read_targets falls back from list to single
 * window to plain path for each line. The GitHub and look-up tests split a shell line into simple
 * commands first and judge each by its program word. Arguments that cannot be read lead to none or
 * false, unless the tool's name alone settles the answer.
 */
#include "agent/tool_call_args.h"
#include "agent/permissions/containment.h"
#include "agent/permissions/shell/command_prefixes.h"
#include "agent/permissions/shell/command_split.h"
#include "agent/permissions/shell/read_only_classifier.h"
#include "agent/permissions/shell/read_only_programs.h"
#include "text/number.h"
#include "text/white_space.h"

#include "ai/http/message.h"
#include "state/settings/value_forms.h"
#include "json/reader.h"

#include <atomic>
#include <limits>

namespace quarnel::agent {

namespace {



using ai::http::ascii_lower;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// An optional "+", then ASCII digits only; none on anything else or past the 64-bit range.
std::optional<uint64_t> read_number(std::string_view text)
{
    return text::parse_u64(text::trim_ascii_white_space(text), text::LeadingPlus::allowed);
}

// A blank text counts as a call without arguments and gives an empty field list, while a text that
// does not parse gives none. Callers can so tell "nothing sent" from "unreadable".
std::optional<json::ToolArgs> parse_object(std::string_view arguments)
{
    const std::string_view trimmed = text::trim_ascii_white_space(arguments);
    if (trimmed.empty())
        return json::ToolArgs{};
    auto fields = json::tool_args_parse_text(trimmed);
    if (!fields)
        return std::nullopt;
    return std::move(*fields);
}

std::optional<std::string> string_arg(std::string_view arguments, std::string_view key)
{
    return json::tool_args_get_string(arguments, key);
}

// None when the arguments hold no string `command`; the splitter's own answer otherwise.
std::optional<std::vector<std::string>> split_commands(std::string_view arguments)
{
    const std::optional<std::string> command = string_arg(arguments, "command");
    if (!command)
        return std::nullopt;
    return shell_split_command_line(*command);
}

// Engages the optional on first use, so an empty value still counts as present. The line feed is
// added only where one is missing: "a" and "a\n" followed by "b" both give "a\nb".
void append_joined(std::optional<std::string>& text, std::string_view value)
{
    if (!text)
        text.emplace();
    if (!text->empty() && text->back() != '\n')
        *text += '\n';
    *text += value;
}

} // namespace

std::optional<LineRange> parse_line_range(std::string_view text)
{
    LineRange range;
    // The split is at the first hyphen, so "3-4-5" leaves "4-5" as the end, which is no number,
    // and the text is refused.
    if (const size_t minus = text.find('-'); minus != std::string_view::npos) {
        const auto start = read_number(text.substr(0, minus));
        const auto end = read_number(text.substr(minus + 1));
        if (!start || !end)
            return std::nullopt;
        range = {*start, *end};
    } else {
        const auto start = read_number(text);
        if (!start)
            return std::nullopt;
        const uint64_t max = std::numeric_limits<uint64_t>::max();
        // A lone start covers 200 lines, both ends included. Near the top of the 64-bit range the
        // end is held at the maximum, because a wrapped sum would fall below the start and be
        // refused.
        range = {*start, *start > max - 199 ? max : *start + 199};
    }
    // Refuses "0", "0-5" and "9-5", which keeps the 1 <= start <= end rule for each range that is
    // returned.
    if (range.start < 1 || range.end < range.start)
        return std::nullopt;
    return range;
}

std::optional<std::vector<FileRangeEntry>> parse_file_ranges(std::string_view text)
{
    // Taking the last colon keeps earlier ones in the path: "a:b:1-2,5-6" gives the path "a:b".
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view path = text.substr(0, colon);
    while (!path.empty() && text::is_ascii_white_space(path.back()))
        path.remove_suffix(1);
    const std::string_view ranges = text.substr(colon + 1);
    // Without a comma there is at most one window, which parse_read_targets reads itself.
    if (path.empty() || ranges.find(',') == std::string_view::npos)
        return std::nullopt;
    std::vector<FileRangeEntry> entries;
    size_t start = 0;
    for (;;) {
        const size_t comma = ranges.find(',', start);
        // At the last range `comma` is npos, and npos - start is still at least the rest's length,
        // so substr takes all that remains.
        const auto range = parse_line_range(ranges.substr(start, comma - start));
        // One bad range refuses the whole list. "f:1-2," ends in an empty range and is therefore
        // none, not a single window.
        if (!range)
            return std::nullopt;
        entries.push_back({std::string(path), *range, true});
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (entries.size() < 2)
        return std::nullopt;
    return entries;
}

std::vector<FileRangeEntry> parse_read_targets(std::string_view path_text,
                                               const std::function<bool(std::string_view)>& names_existing)
{
    std::vector<FileRangeEntry> targets;
    size_t at = 0;
    // A text that ends in a line feed brings `at` to exactly size(); the empty line found there is
    // skipped.
    while (at <= path_text.size()) {
        const size_t feed = path_text.find('\n', at);
        const std::string_view line = text::trim_unicode_white_space(
            path_text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at));
        if (!line.empty()) {
            // Asked before any window is parsed, since an existing name must win over its window
            // reading. An empty function means no line is taken as existing.
            const bool whole_is_path = names_existing && names_existing(line);
            std::optional<std::vector<FileRangeEntry>> ranges;
            if (!whole_is_path)
                ranges = parse_file_ranges(line);
            if (ranges) {
                targets.insert(targets.end(), ranges->begin(), ranges->end());
            } else {
                const size_t colon = line.rfind(':');
                std::optional<LineRange> window;
                std::string_view path = line;
                if (!whole_is_path && colon != std::string_view::npos) {
                    const std::string_view before = text::trim_unicode_white_space(line.substr(0, colon));
                    window = parse_line_range(line.substr(colon + 1));
                    // ":12" has nothing before the colon, so the window is dropped and the whole
                    // line stays the path.
                    if (before.empty())
                        window.reset();
                    else if (window)
                        path = before;
                }
                // Without a window the range is 0 to 0, which is outside LineRange's rule, so
                // readers must look at has_range before using it. "notes:abc" ends up here with
                // its full text as the path.
                targets.push_back({std::string(path), window.value_or(LineRange{}), window.has_value()});
            }
        }
        if (feed == std::string_view::npos)
            break;
        at = feed + 1;
    }
    return targets;
}

bool tool_call_bool_arg(std::string_view arguments, std::string_view key)
{
    const std::string_view trimmed = text::trim_ascii_white_space(arguments);
    if (trimmed.empty())
        return false;
    auto fields = json::tool_args_parse_text(trimmed);
    if (!fields)
        return false;
    return json::tool_arg_bool(*fields, key).value_or(false);
}

std::optional<std::string> tool_call_string_arg(std::string_view arguments, std::string_view key)
{
    const std::string_view trimmed = text::trim_ascii_white_space(arguments);
    if (trimmed.empty())
        return std::nullopt;
    auto fields = json::tool_args_parse_text(trimmed);
    if (!fields)
        return std::nullopt;
    auto value = json::tool_arg_string(*fields, key);
    // Copied into an owned string because `fields` ends with this function.
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

bool names_json_data(std::string_view text)
{
    const std::string lower = ascii_lower(text);
    return contains(lower, ".jsonl") || contains(lower, ".ndjson") || contains(lower, ".json");
}

// For the file tools a path that names JSON settles it, and otherwise the pattern decides. For
// shell calls the JSON Lines endings suffice, but a plain ".json" needs a sign of processing
// beside it: "jq . a.json" counts and "cat a.json" does not.
bool tool_call_works_on_json(std::string_view tool, std::string_view arguments)
{
    if (tool == "read" || tool == "grep" || tool == "find") {
        if (auto path = string_arg(arguments, "path"); path && names_json_data(*path))
            return true;
        if (auto pattern = string_arg(arguments, "pattern"))
            return names_json_data(*pattern);
        return false;
    }
    if (tool == "bash" || tool == "job_start") {
        const std::optional<std::string> command = string_arg(arguments, "command");
        if (!command)
            return false;
        const std::string lower = ascii_lower(*command);
        if (contains(lower, ".jsonl") || contains(lower, ".ndjson"))
            return true;
        return contains(lower, ".json") && (contains(lower, "python") || contains(lower, "jq "));
    }
    return tool == "json_query";
}

// One simple command whose program word is gh is enough, wherever it stands in the line; a line
// that cannot be split does not count.
bool tool_call_uses_gh(std::string_view tool, std::string_view arguments)
{
    if (tool == "gh")
        return true;
    if (tool != "bash" && tool != "job_start")
        return false;
    const auto commands = split_commands(arguments);
    if (!commands)
        return false;
    for (const std::string& command : *commands) {
        auto word = command_program_word(command);
        if (word && ai::http::ascii_equal_nocase(*word, "gh"))
            return true;
    }
    return false;
}

// The five file tools are look-ups by name, with their arguments unread. A bash line must split
// and then pass command_is_lookup.
bool tool_call_is_lookup(const std::filesystem::path& working_dir, std::string_view tool, std::string_view arguments)
{
    if (tool == "outline" || tool == "symbol" || tool == "read" || tool == "grep" || tool == "find")
        return true;
    if (tool != "bash")
        return false;
    const auto commands = split_commands(arguments);
    return commands && command_is_lookup(working_dir, *commands);
}

bool command_is_lookup(const std::filesystem::path& working_dir, std::span<const std::string> commands)
{
    // Without this test the loop would pass an empty list as a look-up.
    if (commands.empty())
        return false;
    for (const std::string& command : commands) {
        auto word = command_program_word(command);
        if (word && (*word == "gh" || *word == "cargo"))
            return false;
        const ReadOnlyPredicates inside{never, input_file_ok(working_dir),
                                        readable_arg(working_dir, working_dir, std::nullopt, std::nullopt)};
        if (!permit_classify_shell_command(command, READ_ONLY_PROGRAMS, false, inside))
            return false;
    }
    return true;
}

// The string form must begin with "[" as its very first character. Any other shape, or an array
// text that does not parse, gives an empty list, so callers need no error path.
std::vector<json::ToolArgs> tool_args_edits_list(const json::ToolArgs& fields)
{
    if (const auto* list = json::tool_arg_objects(fields, "edits"))
        return *list;
    if (auto text = json::tool_arg_string(fields, "edits"); text && text->starts_with("[")) {
        json::JsonReader reader(*text);
        if (auto list = json::tool_args_parse_object_array(reader))
            return std::move(*list);
    }
    return {};
}

// Top-level values are taken one by one, but an `edits` entry counts only as a pair, so the two
// texts stay matched. With a top-level "x" and "y" and one entry "p" and "q", the result is "x\np"
// and "x" becomes no part of the second, "y\nq".
std::pair<std::optional<std::string>, std::optional<std::string>>
tool_call_field_pair(std::string_view arguments, std::string_view a, std::string_view b)
{
    std::pair<std::optional<std::string>, std::optional<std::string>> out;
    const std::optional<json::ToolArgs> fields = parse_object(arguments);
    if (!fields)
        return out;
    auto value_of = [](const json::ToolArgs& args, std::string_view key) -> std::optional<std::string_view> {
        if (key.empty())
            return std::nullopt;
        return json::tool_arg_string(args, key);
    };
    if (auto first = value_of(*fields, a))
        out.first = std::string(*first);
    if (auto second = value_of(*fields, b))
        out.second = std::string(*second);
    for (const json::ToolArgs& entry : tool_args_edits_list(*fields)) {
        const auto first = value_of(entry, a);
        const auto second = value_of(entry, b);
        if (!first || !second)
            continue;
        append_joined(out.first, *first);
        append_joined(out.second, *second);
    }
    return out;
}

} // namespace quarnel::agent
