/*
 * Answers queries about a JSON file: its fields and their types, sample records, counts per value,
 * or matching records. json_query_run checks the file, reads it whole into a jq_Source and picks
 * the function for the operation. That function hands a callback to jq_walk_records, which
 * recognises the layout, notes it in source.kind and passes records on one by one as views into
 * the content. Values are found by scanning the raw text with a JsonReader, without building a
 * tree. The report's first line is written after the walk, because the layout is known only then,
 * and jq_clip bounds the finished text.
 */
#include "tools/json_query/json_query.h"

#include "json/reader.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/edit/fs_error_text.h"
#include "tools/fsutil/open_checked.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <vector>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

// 67,108,864 bytes, checked against the file size and again while the blocks are read.
constexpr uint64_t JQ_FILE_LIMIT = 64ull << 20;
// The array and JSON Lines walks end quietly at this many records, so totals in a report cover no
// more than that.
constexpr uint64_t JQ_RECORDS_MOST = 200'000;
constexpr size_t JQ_VALUE_CHARS = 160;
constexpr size_t JQ_PREVIEW_CHARS = 320;
constexpr size_t JQ_SCHEMA_PATHS_SHOWN = 120;
// Its length in bytes is 20: two newlines, three bytes for the ellipsis and 15 for the rest.
// jq_clip reserves that room.
constexpr std::string_view JQ_CLIPPED_NOTE = "\n… output clipped\n";
static_assert(JQ_CLIPPED_NOTE.size() == 20);

// `fallback` applies when the caller gives no limit, `most` is the ceiling for one that is given.
// The unit depends on the operation: records read for schema, lines shown for the others.
struct jq_OpLimits {
    uint64_t fallback;
    uint64_t most;
};

jq_OpLimits jq_op_limits(JsonQueryOp op)
{
    switch (op) {
    case JsonQueryOp::Schema:
        return {500, 5000};
    case JsonQueryOp::Sample:
        return {5, 50};
    case JsonQueryOp::CountBy:
        return {25, 200};
    case JsonQueryOp::Filter:
        return {20, 100};
    case JsonQueryOp::Invalid:
        break;
    }
    // Reached for Invalid, which json_query_run turns away before it asks for limits.
    return {1, 1};
}

Error jq_query_error(std::string text) { return Error::invalid("json_query: " + text); }

bool jq_is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The result is a view into the same storage as `text` and lives no longer than that.
std::string_view jq_trim_ascii(std::string_view text)
{
    while (!text.empty() && jq_is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && jq_is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Cuts after `chars` characters, appending "…" when the text was longer.
std::string jq_cut_chars(std::string text, size_t chars)
{
    size_t at = 0;
    size_t count = 0;
    while (at < text.size()) {
        // Tested before the next character is taken, so a text of exactly `chars` characters stays
        // whole: with 3, \"abc\" is unchanged and \"abcd\" becomes \"abc…\".
        if (count == chars) {
            text.resize(at);
            text += "…";
            return text;
        }
        // Advancing by at least one byte keeps the loop from standing still if the decoder reports
        // a length of zero.
        at += std::max<size_t>(1, text::utf8_decode_at(text, at).length);
        ++count;
    }
    return text;
}

// The display form of a value: strings decoded, anything else as written, at most 160 characters.
std::string jq_value_text(std::string_view raw)
{
    const std::string_view trimmed = jq_trim_ascii(raw);
    if (trimmed.starts_with('"')) {
        size_t at = 1;
        // Looks for the closing quote, stepping over a backslash together with the byte after it.
        // In \"a\\\"b\" the scan goes from index 1 to 2, jumps to 4 past the escaped quote, and
        // stops at the real one at 5.
        while (at < trimmed.size() && trimmed[at] != '"')
            at += trimmed[at] == '\\' ? 2 : 1;
        // Without a closing quote `at` ends at or just past the size, and the text is shown as
        // written; the same happens when an escape cannot be decoded.
        if (at < trimmed.size()) {
            std::string decoded;
            if (json::json_unescape_into(trimmed.substr(1, at - 1), decoded))
                return jq_cut_chars(text::utf8_lossy(decoded), JQ_VALUE_CHARS);
        }
    }
    return jq_cut_chars(text::utf8_lossy(trimmed), JQ_VALUE_CHARS);
}

// \"user.name\" gives two segments, and an empty field gives one empty segment, so the result is
// never empty. A dot is always a separator, so a key that contains one cannot be named.
std::vector<std::string> jq_split_path(std::string_view field)
{
    std::vector<std::string> segments;
    size_t start = 0;
    for (;;) {
        const size_t dot = field.find('.', start);
        // After the last dot, `dot` is npos and the length is huge; substr cuts it to what is
        // left.
        segments.emplace_back(field.substr(start, dot - start));
        if (dot == std::string_view::npos)
            return segments;
        start = dot + 1;
    }
}

// \"id, user.name\" gives the paths {id} and {user, name}. Blank items are dropped, so \",\" gives
// no paths and the previews then show whole records.
std::vector<std::vector<std::string>> jq_parse_fields(const std::optional<std::string>& fields)
{
    std::vector<std::vector<std::string>> paths;
    if (!fields)
        return paths;
    size_t start = 0;
    for (;;) {
        const size_t comma = fields->find(',', start);
        const std::string_view item = text::trim_unicode_white_space(std::string_view(*fields).substr(start, comma - start));
        if (!item.empty())
            paths.push_back(jq_split_path(item));
        if (comma == std::string::npos)
            return paths;
        start = comma + 1;
    }
}

// The value text at a field path of a record; objects only, never arrays.
std::optional<std::string> jq_json_path_text(std::string_view record, const std::vector<std::string>& path)
{
    // One reader moves forward through the record. Once a key matches, it stands before that key's
    // value, where the next segment starts its own search, so nothing is read twice.
    json::JsonReader reader(record);
    for (size_t depth = 0; depth < path.size(); ++depth) {
        reader.skip_whitespace();
        if (reader.peek() != '{' || !json::json_begin_object(reader))
            return std::nullopt;
        bool found = false;
        for (;;) {
            json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
            // A read error and the end of the object without the key both come out as no value.
            // With duplicate keys the first one wins.
            if (!key || !*key)
                return std::nullopt;
            if (json::json_key_equals(**key, path[depth])) {
                found = true;
                break;
            }
            if (!json::json_skip_value(reader))
                return std::nullopt;
        }
        if (!found)
            return std::nullopt;
    }
    json::JsonResult<std::string_view> value = json::json_read_raw_value(reader);
    if (!value)
        return std::nullopt;
    // Callers compare and group this display form: the number 5 and the string \"5\" are both 5,
    // and a long value is compared after its cut to 160 characters.
    return jq_value_text(*value);
}

std::string jq_join_path(const std::vector<std::string>& path)
{
    std::string joined;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0)
            joined += '.';
        joined += path[i];
    }
    return joined;
}

std::string jq_record_preview(std::string_view record, const std::vector<std::vector<std::string>>& fields)
{
    // With fields chosen, a record reads like \"id=7  user.name=<missing>\". Each value is cut on
    // its own; the line as a whole is not.
    if (!fields.empty()) {
        std::string preview;
        for (const std::vector<std::string>& path : fields) {
            if (!preview.empty())
                preview += "  ";
            preview += jq_join_path(path) + "=" + jq_json_path_text(record, path).value_or("<missing>");
        }
        return preview;
    }
    const std::string_view trimmed = jq_trim_ascii(record);
    if (trimmed.starts_with('"'))
        return jq_value_text(trimmed);
    const std::string text = text::utf8_lossy(trimmed);
    std::string squeezed;
    // Whitespace is remembered, not written, until a visible character follows. Runs therefore
    // shrink to one space, and those at the start or end vanish. Runs inside string values shrink
    // too.
    bool in_space = false;
    size_t at = 0;
    while (at < text.size()) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        const size_t length = std::max<size_t>(1, step.length);
        if (text::is_unicode_white_space(step.code_point)) {
            in_space = true;
        } else {
            if (in_space && !squeezed.empty())
                squeezed += ' ';
            in_space = false;
            squeezed.append(text, at, length);
        }
        at += length;
    }
    return jq_cut_chars(std::move(squeezed), JQ_PREVIEW_CHARS);
}

// The first character is enough to tell the types of valid JSON values apart. The rest of the
// value is not checked, so a word starting with 't' is called bool.
std::string_view jq_type_name(char first)
{
    switch (first) {
    case '"':
        return "string";
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        return "number";
    case '[':
        return "array";
    case 't':
    case 'f':
        return "bool";
    case 'n':
        return "null";
    case '{':
        return "object";
    default:
        return "unknown";
    }
}

// Calls `visit(index, record)` until it answers false or the records end.
using jq_RecordVisit = std::function<bool(uint64_t, std::string_view)>;

// Records handed to visitors are views into `content`, so it must not change during a walk. `kind`
// stays empty until jq_walk_records sets it.
struct jq_Source {
    std::string kind;
    std::string content;
};

// A line with invalid UTF-8 is not blank, so it is not passed over as if it were empty.
bool jq_blank(std::string_view line) { return text::trim_unicode_white_space(line).empty() && text::utf8_is_valid(line); }

// The returned view points into `buffer`. \"a.JSONL\" gives \"jsonl\"; a name without a dot, or
// with its only dot in front such as \".jsonl\", gives an empty extension.
std::string_view jq_extension_lower_buffer(const fs::path& path, std::string& buffer)
{
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    buffer = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
    for (char& c : buffer)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return buffer;
}

// True when the first line with content starts with a complete JSON value and another line with
// content follows. Indented JSON opens with a lone '{' or '[', which is not a complete value, so
// it is not mistaken for JSON Lines; a file with a single such line answers false too.
bool jq_looks_like_jsonl(const std::vector<std::string_view>& lines)
{
    size_t at = 0;
    while (at < lines.size() && jq_blank(lines[at]))
        ++at;
    if (at == lines.size())
        return false;
    json::JsonReader reader(text::trim_unicode_white_space(lines[at]));
    if (!json::json_skip_value(reader))
        return false;
    for (size_t next = at + 1; next < lines.size(); ++next)
        if (!jq_blank(lines[next]))
            return true;
    return false;
}

// Tells three layouts apart, in this order: one array, JSON Lines, and a single value. The order
// matters, because each test relies on the earlier ones having failed. A visitor that answers
// false ends the walk with success; an error means the text could not be read as records.
Result<void> jq_walk_records(const fs::path& path, jq_Source& source, const jq_RecordVisit& visit)
{
    const std::string_view content = source.content;
    const std::vector<std::string_view> lines = text::split_lines(content);
    // Stays empty for a file with nothing but whitespace, which then matches no array and goes on
    // to the tests below.
    std::optional<char> first;
    for (const std::string_view line : lines) {
        if (!text::utf8_is_valid(line))
            return std::unexpected(jq_query_error("stream did not contain valid UTF-8"));
        const auto it = std::find_if(line.begin(), line.end(), [](char c) { return !jq_is_ascii_space(c); });
        if (it != line.end()) {
            first = *it;
            break;
        }
    }
    // JSON Lines whose first record is an array (a header row, a file of tuples) open with '[' too:
    // taken as one array, every line after the first would be lost.
    if (first == '[' && !jq_looks_like_jsonl(lines)) {
        source.kind = "json-array";
        size_t at = 0;
        const auto skip_ws = [&]() {
            while (at < content.size() && json::json_is_whitespace(content[at]))
                ++at;
        };
        skip_ws();
        // The search for `first` also passes form feeds, which the JSON standard does not count as
        // whitespace, so the bracket is checked again from here.
        if (at >= content.size() || content[at] != '[')
            return std::unexpected(jq_query_error("invalid JSON array at byte " + std::to_string(at)));
        ++at;
        uint64_t index = 0;
        for (;;) {
            skip_ws();
            // The text ended before the closing bracket. Records visited so far are lost to the
            // caller, since the jq_run functions return the error instead of a report.
            if (at >= content.size())
                return std::unexpected(jq_query_error("parse error at " + std::to_string(content.size())));
            if (content[at] == ']')
                return {};
            // Commas are passed over without being counted, so \"[1,,2,]\" is accepted and yields
            // two records, with indexes 0 and 1.
            if (content[at] == ',') {
                ++at;
                skip_ws();
                if (at < content.size() && content[at] == ']')
                    return {};
                continue;
            }
            // A fresh reader starts at the current element, so its positions count from `at` and
            // are added back. In \"[10,20]\" the second element starts at 4, its reader ends at 2,
            // and `at` becomes 6.
            json::JsonReader element(content.substr(at));
            json::JsonResult<void> skipped = json::json_skip_value(element);
            if (!skipped)
                return std::unexpected(jq_query_error("value error at " + std::to_string(at + skipped.error().offset)));
            const std::string_view record = content.substr(at, element.position());
            at += element.position();
            // The rest of the array is not parsed after a stop, so a fault further on goes
            // unreported.
            if (!visit(index, record))
                return {};
            if (++index >= JQ_RECORDS_MOST)
                return {};
        }
    }
    std::string extension;
    jq_extension_lower_buffer(path, extension);
    // The extension decides on its own, which covers a JSON Lines file of one line; other names
    // need the look of the content.
    if (extension == "jsonl" || extension == "ndjson" || jq_looks_like_jsonl(lines)) {
        source.kind = "jsonl";
        uint64_t index = 0;
        for (const std::string_view line : lines) {
            if (!text::utf8_is_valid(line))
                return std::unexpected(jq_query_error("stream did not contain valid UTF-8"));
            // Lines are passed on without being parsed, so a malformed one is still a record.
            // Blank lines get no index, which makes the index a record number and not a line
            // number.
            const std::string_view trimmed = text::trim_unicode_white_space(line);
            if (trimmed.empty())
                continue;
            if (!visit(index, trimmed))
                return {};
            if (++index >= JQ_RECORDS_MOST)
                return {};
        }
        return {};
    }
    source.kind = "json-object";
    // The whole text becomes record 0, whatever value it holds; a blank file has no records.
    const std::string_view whole = jq_trim_ascii(content);
    if (!whole.empty())
        (void)visit(0, whole);
    return {};
}

// `count` includes nulls. `types` is a set, so a field seen as both string and number is listed
// once for each, in alphabetical order.
struct jq_FieldStats {
    uint64_t count = 0;
    std::set<std::string> types;
    std::optional<std::string> example;
};

void jq_schema_add(std::map<std::string, jq_FieldStats>& stats, const std::string& path, std::string_view type,
                std::optional<std::string> example)
{
    jq_FieldStats& field = stats[path];
    ++field.count;
    field.types.insert(std::string(type));
    // The first example that is not null is kept, so a field that starts with nulls still gets a
    // useful one.
    if (!field.example && example && *example != "null")
        field.example = std::move(example);
}

// False when the object could not be read to its end: the reader then stands somewhere inside it,
// so the objects around it must stop too rather than take its inner keys for their own.
bool jq_schema_walk(json::JsonReader& reader, const std::string& prefix, int depth,
                 std::map<std::string, jq_FieldStats>& stats)
{
    reader.skip_whitespace();
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return false;
    for (;;) {
        json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        // An error and the end of the object are different answers here: the first makes the
        // callers stop, the second lets them go on after this object.
        if (!key)
            return false;
        if (!*key)
            return true;
        std::string name;
        if (!json::json_unescape_into((*key)->bytes, name))
            return false;
        const std::string path = prefix.empty() ? text::utf8_lossy(name) : prefix + "." + text::utf8_lossy(name);
        reader.skip_whitespace();
        // The peek is negative at the end of the input; it is turned into a NUL character, which
        // jq_type_name calls unknown.
        const int next = reader.peek();
        const std::string_view type = jq_type_name(next < 0 ? '\0' : static_cast<char>(next));
        // Objects are opened at depths 0 and 1, so paths have at most three segments. For
        // {\"a\":{\"b\":{\"c\":{\"d\":1}}}} the walk notes a, a.b and a.b.c; the last is listed as
        // an object and d is not seen.
        if (next == '{' && depth <= 1) {
            jq_schema_add(stats, path, "object", std::nullopt);
            if (!jq_schema_walk(reader, path, depth + 1, stats))
                return false;
            continue;
        }
        json::JsonResult<std::string_view> value = json::json_read_raw_value(reader);
        if (!value)
            return false;
        std::optional<std::string> example;
        // Arrays and objects that are not opened are counted by type but get no example.
        if (next != '{' && next != '[')
            example = jq_record_preview(*value, {});
        jq_schema_add(stats, path, type, std::move(example));
    }
}

Result<std::string> jq_run_schema(const fs::path& path, jq_Source& source, uint64_t limit)
{
    std::map<std::string, jq_FieldStats> stats;
    uint64_t walked = 0;
    Result<void> walked_all = jq_walk_records(path, source, [&](uint64_t, std::string_view record) {
        json::JsonReader reader(record);
        (void)jq_schema_walk(reader, "", 0, stats);
        // Counting before comparing makes the walk take exactly `limit` records when there are
        // enough. A record that fails partway still counts and keeps the fields found before the
        // failure.
        return ++walked < limit;
    });
    if (!walked_all)
        return std::unexpected(walked_all.error());
    std::string report = "format: " + source.kind + "  records_scanned: " + std::to_string(walked) + "\n";
    // Happens when no record yields a key, for example with an array of numbers.
    if (stats.empty())
        return report + "(no fields found)\n";
    size_t shown = 0;
    for (const auto& [field, stat] : stats) {
        // Prints 120 fields in the map's byte order of paths, then stops; with 130 fields the last
        // line reports 10 omitted.
        if (shown++ == JQ_SCHEMA_PATHS_SHOWN)
            break;
        std::string types;
        for (const std::string& type : stat.types)
            types += (types.empty() ? "" : "|") + type;
        // A line such as \"id: number|string (8/10)\" means the field was met 8 times in 10
        // records.
        report += "  " + field + ": " + types + " (" + std::to_string(stat.count) + "/" + std::to_string(walked) + ")";
        if (stat.example)
            report += "  e.g. " + *stat.example;
        report += "\n";
    }
    if (stats.size() > JQ_SCHEMA_PATHS_SHOWN)
        report += "… (" + std::to_string(stats.size() - JQ_SCHEMA_PATHS_SHOWN) + " more fields omitted)\n";
    return report;
}

Result<std::string> jq_run_sample(const fs::path& path, jq_Source& source, const JsonQueryArgs& args, uint64_t limit)
{
    const std::vector<std::vector<std::string>> fields = jq_parse_fields(args.fields);
    std::string lines;
    uint64_t shown = 0;
    uint64_t scanned = 0;
    Result<void> walked = jq_walk_records(path, source, [&](uint64_t index, std::string_view record) {
        // Counts the skipped records too. With offset 10 and limit 5 the records 10 to 14 are
        // shown and 15 are reported as scanned.
        scanned = index + 1;
        if (index < args.offset)
            return true;
        lines += "[" + std::to_string(index) + "] " + jq_record_preview(record, fields) + "\n";
        return ++shown < limit;
    });
    if (!walked)
        return std::unexpected(walked.error());
    return "format: " + source.kind + "  shown: " + std::to_string(shown) + " (offset " + std::to_string(args.offset) +
           ", scanned " + std::to_string(scanned) + ")\n" + lines;
}

Result<std::string> jq_run_count_by(const fs::path& path, jq_Source& source, const JsonQueryArgs& args, uint64_t limit)
{
    if (!args.field)
        return std::unexpected(jq_query_error("count_by requires `field`"));
    const std::vector<std::string> field = jq_split_path(*args.field);
    std::map<std::string, uint64_t> counts;
    uint64_t records = 0;
    Result<void> walked = jq_walk_records(path, source, [&](uint64_t, std::string_view record) {
        ++records;
        // Records without the field, or that cannot be read as far as it, share one entry, so the
        // counts add up to `records`.
        ++counts[jq_json_path_text(record, field).value_or("<missing>")];
        // The walk goes on past `limit`, which here bounds the lines shown and not the records
        // counted.
        return true;
    });
    if (!walked)
        return std::unexpected(walked.error());
    std::vector<std::pair<std::string, uint64_t>> ordered(counts.begin(), counts.end());
    // The pairs come from the map in order of value, and the stable sort keeps that order among
    // equal counts: a=2, b=5, c=2 gives b, a, c.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string report = "format: " + source.kind + "  records: " + std::to_string(records) + "  unique `" +
                         *args.field + "`: " + std::to_string(ordered.size()) + "\n";
    for (size_t i = 0; i < ordered.size() && i < limit; ++i) {
        std::string count = std::to_string(ordered[i].second);
        // Right-aligns the numbers in seven columns, so 42 gets five spaces. The record cap has
        // six digits, so counts do not outgrow the column.
        if (count.size() < 7)
            count.insert(0, 7 - count.size(), ' ');
        report += "  " + count + "  " + ordered[i].first + "\n";
    }
    if (ordered.size() > limit)
        report += "… (" + std::to_string(ordered.size() - limit) + " more distinct values)\n";
    return report;
}

Result<std::string> jq_run_filter(const fs::path& path, jq_Source& source, const JsonQueryArgs& args, uint64_t limit)
{
    if (!args.field)
        return std::unexpected(jq_query_error("filter requires `field`"));
    // One condition is enough; when both are given, a value must meet both.
    if (!args.equals && !args.contains)
        return std::unexpected(jq_query_error("filter requires `equals` or `contains`"));
    const std::vector<std::string> field = jq_split_path(*args.field);
    const std::vector<std::vector<std::string>> fields = jq_parse_fields(args.fields);
    uint64_t matched = 0;
    uint64_t records = 0;
    uint64_t shown = 0;
    std::string lines;
    Result<void> walked = jq_walk_records(path, source, [&](uint64_t index, std::string_view record) {
        ++records;
        const std::optional<std::string> value = jq_json_path_text(record, field);
        // A record without the field does not match, even when `contains` is empty.
        if (!value)
            return true;
        if (args.equals && *value != *args.equals)
            return true;
        if (args.contains && value->find(*args.contains) == std::string::npos)
            return true;
        ++matched;
        // `offset` counts matches here, not records as in jq_run_sample. With offset 2 and limit 1
        // the third match is shown, and the walk still goes on so that the totals are complete.
        if (matched > args.offset && shown < limit) {
            lines += "[" + std::to_string(index) + "] " + jq_record_preview(record, fields) + "\n";
            ++shown;
        }
        return true;
    });
    if (!walked)
        return std::unexpected(walked.error());
    return "format: " + source.kind + "  matched: " + std::to_string(matched) + "/" + std::to_string(records) +
           "  shown: " + std::to_string(shown) + "\n" + lines;
}

// `cap` is in bytes, and 0 means no limit. A report of 150 bytes with a cap of 100 is cut to at
// most 80, moved back to a character boundary, and the 20-byte note follows. A cap below 20 leaves
// no room for the note and gives an empty text.
std::string jq_clip(std::string report, uint64_t cap)
{
    if (cap == 0 || report.size() <= cap)
        return report;
    report.resize(text::utf8_floor_boundary(report, cap > JQ_CLIPPED_NOTE.size() ? cap - JQ_CLIPPED_NOTE.size() : 0));
    if (cap >= JQ_CLIPPED_NOTE.size())
        report += JQ_CLIPPED_NOTE;
    return report;
}

} // namespace

// Whitespace around the name is ignored but case is not: \" schema \" is accepted and \"Schema\"
// is Invalid.
JsonQueryOp json_query_op(std::string_view op)
{
    const std::string_view trimmed = text::trim_unicode_white_space(op);
    if (trimmed == "schema")
        return JsonQueryOp::Schema;
    if (trimmed == "sample")
        return JsonQueryOp::Sample;
    if (trimmed == "count_by")
        return JsonQueryOp::CountBy;
    if (trimmed == "filter")
        return JsonQueryOp::Filter;
    return JsonQueryOp::Invalid;
}

Result<std::string> json_query_run(const fs::path& path, const JsonQueryArgs& args, uint64_t cap)
{
    if (args.op == JsonQueryOp::Invalid)
        return std::unexpected(jq_query_error("op must be one of schema, sample, count_by, filter"));
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status))
        return std::unexpected(jq_query_error(path.string() + ": " +
                                           (error ? error.message() : std::string("No such file or directory"))));
    if (fs::is_directory(status))
        return std::unexpected(jq_query_error(path.string() + " is a directory"));
    const uint64_t size = fs::file_size(path, error);
    if (error)
        return std::unexpected(jq_query_error(path.string() + ": " + error.message()));
    // Refuses a large file before reading it. The size can change afterwards, so the read below
    // keeps its own count.
    if (size > JQ_FILE_LIMIT)
        return std::unexpected(jq_query_error(path.string() + " is " + std::to_string(size >> 20) + " MB (limit 64 MB)"));
    // Opened as the file tools open theirs: the file the call was judged on, or nothing.
    jq_Source source;
    const FsResult<void> read = file_read_blocks(path, [&](std::string_view block) -> FsResult<void> {
        source.content.append(block);
        if (source.content.size() > JQ_FILE_LIMIT)
            return std::unexpected(FsError::io("the file is too large"));
        return {};
    });
    if (!read)
        return std::unexpected(jq_query_error(fs_error_text(read.error(), path.string())));
    const jq_OpLimits bounds = jq_op_limits(args.op);
    // A limit of 0 becomes 1. For sample, a limit of 500 becomes 50, and none at all means 5.
    const uint64_t limit = args.limit ? std::clamp<uint64_t>(*args.limit, 1, bounds.most) : bounds.fallback;
    Result<std::string> report;
    switch (args.op) {
    case JsonQueryOp::Schema:
        report = jq_run_schema(path, source, limit);
        break;
    case JsonQueryOp::Sample:
        report = jq_run_sample(path, source, args, limit);
        break;
    case JsonQueryOp::CountBy:
        if (!args.field)
            return std::unexpected(jq_query_error("count_by requires `field`"));
        report = jq_run_count_by(path, source, args, limit);
        break;
    case JsonQueryOp::Filter:
        report = jq_run_filter(path, source, args, limit);
        break;
    case JsonQueryOp::Invalid:
        break;
    }
    // Errors go back as they are; the cap applies to reports.
    if (!report)
        return report;
    return jq_clip(std::move(*report), cap);
}

} // namespace quarnel::tools
