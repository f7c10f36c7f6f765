/*
 * Adds up the token use of one journal. Chunks of the file are joined into lines, a line is parsed
 * into a TallyLine, and its kind decides whether it changes the file's state (model, project,
 * previous request) or counts as a request. A counted request goes into the shared day summary and
 * into the file's own session row, which joins the summary at the end. Lines must be taken in file
 * order, because low hits, prefix drops and prompt changes are judged against the request before.
 */
#include "agent/sessions/spend/token_tally.h"

#include "agent/journal/record_reads.h"
#include "ai/usage.h"
#include "platform/file.h"
#include "platform/file_open.h"
#include "text/utf8.h"
#include "json/text.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// Multiplies, but stays at the largest uint64_t where the product would wrap, so a huge count from
// a journal cannot turn a comparison in count_request around.
uint64_t times(uint64_t a, uint64_t b)
{
    return b != 0 && a > std::numeric_limits<uint64_t>::max() / b ? std::numeric_limits<uint64_t>::max() : a * b;
}

void add(uint64_t& total, uint64_t value) { total = ai::saturating_add(total, value); }

// What one journal line says, as far as the summary cares.
struct TallyLine {
    std::string kind;
    uint64_t time = 0;
    bool has_usage = false;
    uint64_t in = 0, out = 0, cache_read = 0, cache_write = 0, cache_write_1h = 0;
    std::optional<std::string> why, model, account, cwd;
    uint64_t wait_ms = 0;
    ToolUseCount tools;
};

// A negative count is taken as 0; the cast to unsigned alone would turn -1 into 2^64 - 1.
json::JsonResult<uint64_t> read_count(json::JsonReader& reader)
{
    const int64_t n = QUARNEL_TRY(json::json_read_i64(reader));
    return n < 0 ? 0 : uint64_t(n);
}

json::JsonResult<std::string> read_text(json::JsonReader& reader)
{
    return json::json_read_owned_string(reader);
}

json::JsonResult<void> read_usage(json::JsonReader& reader, TallyLine& line)
{
    // Set before the members are read, so an empty usage object still marks a request, with zero
    // counts.
    line.has_usage = true;
    return json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const std::string_view k = key.bytes;
        uint64_t* into = k == "in"                           ? &line.in
                         : k == "out"                        ? &line.out
                         : k == "cr" || k == "cache_read"    ? &line.cache_read
                         : k == "cw" || k == "cache_write"   ? &line.cache_write
                         : k == "cw1h" || k == "cache_write_1h" ? &line.cache_write_1h
                                                             : nullptr;
        if (!into)
            return json::json_skip_value(reader);
        *into = QUARNEL_TRY(read_count(reader));
        return {};
    });
}

json::JsonResult<void> read_blocks_holder(json::JsonReader& reader, TallyLine& line)
{
    // A "message" object of another shape is skipped, not an error.
    if (reader.peek() != '{')
        return json::json_skip_value(reader);
    return json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (key.bytes == "blocks") {
            line.tools = blocks_tool_use_tally(reader);
            return {};
        }
        return json::json_skip_value(reader);
    });
}

// Fills `line` in whatever order the members come, which is why nothing is acted on here: `usage`
// may stand before `kind`. On an error the fields read so far stay set, and tally_line drops the
// line.
json::JsonResult<void> read_line(std::string_view text, TallyLine& line)
{
    json::JsonReader reader(text);
    return json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const std::string_view k = key.bytes;
        if (k == "kind") {
            line.kind = QUARNEL_TRY(read_text(reader));
        } else if (k == "t" || k == "time") {
            line.time = QUARNEL_TRY(read_count(reader));
        } else if (k == "usage") {
            return read_usage(reader, line);
        } else if (k == "why") {
            line.why = QUARNEL_TRY(read_text(reader));
        } else if (k == "wait_ms") {
            line.wait_ms = QUARNEL_TRY(read_count(reader));
        } else if (k == "model") {
            line.model = QUARNEL_TRY(read_text(reader));
        } else if (k == "account") {
            line.account = QUARNEL_TRY(read_text(reader));
        } else if (k == "cwd") {
            line.cwd = QUARNEL_TRY(read_text(reader));
        } else if (k == "blocks") {
            line.tools = blocks_tool_use_tally(reader);
        } else if (k == "message") {
            return read_blocks_holder(reader, line);
        } else {
            return json::json_skip_value(reader);
        }
        return {};
    });
}

// The last path component of a working directory, either separator.
std::string project_of_cwd(const std::string& cwd)
{
    // Trailing separators go first, so "/work/app/" gives "app". For "/" nothing is left, and the
    // whole cwd is returned instead of an empty name.
    std::string_view rest = cwd;
    while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\'))
        rest.remove_suffix(1);
    const size_t cut = rest.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    return last.empty() ? cwd : std::string(last);
}

std::string session_id_of(const fs::path& journal)
{
    const std::string name = journal.filename().string();
    if (name.empty() || !text::utf8_is_valid(name))
        return "?";
    // Cuts at the last dot: "a.b.jsonl" gives "a.b". A leading dot is no cut, as the id would be
    // empty.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// One file's reading state: the previous request decides low hits and prompt changes.
struct FileTally {
    TokenSessionRow row;
    // The model in force for the requests that follow, set by model, header and meta lines and not
    // by the request's own line.
    std::string model = "unknown";
    bool has_previous = false;
    uint64_t previous_input = 0, previous_cache_read = 0;
    std::optional<uint64_t> previous_sys_hash;
};

void remember_previous(FileTally& file, const TallyLine& line, const LineCacheFields& facts)
{
    // A request without input says nothing about the cache, so the one before it stays the
    // reference, its prompt hash included.
    if (line.in == 0)
        return;
    file.has_previous = true;
    file.previous_input = line.in;
    file.previous_cache_read = line.cache_read;
    if (facts.sys_hash)
        file.previous_sys_hash = facts.sys_hash;
}

void count_request(const TallyLine& line, const LineCacheFields& facts, FileTally& file, TokenDaySummary& s)
{
    // Must run before remember_previous replaces the old hash at the end. If either hash is
    // missing, no change is counted.
    if (facts.sys_hash && file.previous_sys_hash && *file.previous_sys_hash != *facts.sys_hash)
        ++s.sys_prompt_changes;
    if (facts.prefix_ok && !*facts.prefix_ok)
        ++s.prefix_breaks;
    const uint64_t in = line.in, cr = line.cache_read;
    // More cache read than input would wrap the unsigned difference, so it counts as 0 uncached.
    const uint64_t uncached = cr > in ? 0 : in - cr;
    const std::string why = line.why.value_or("normal");
    bool drop = false, low = false;
    if (why == "normal" && file.has_previous && in > 0) {
        // A drop is a cache read below half of the previous one, which must be at least 10000.
        // After 40000, reading 19999 is a drop (39998 < 40000) and 20000 is not.
        drop = file.previous_cache_read >= 10000 && times(cr, 2) < file.previous_cache_read;
        // Without a drop, a low hit needs an input of at least 5000 and a cache read below 80% of
        // the previous input and below half of this one. With 5000 before and 6000 now, reading
        // 2500 is low (12500 < 20000 and 5000 < 6000); reading 3000 is not, as 6000 < 6000 fails.
        low = drop || (in >= 5000 && times(cr, 5) < times(file.previous_input, 4) && times(cr, 2) < in);
    }
    ++s.requests;
    add(s.input, in);
    add(s.uncached, uncached);
    add(s.cache_read, cr);
    add(s.cache_write, line.cache_write);
    add(s.cache_write_1h, line.cache_write_1h);
    add(s.output, line.out);
    add(s.wait_ms, line.wait_ms);
    if (low) {
        ++s.normal_low_hit_reqs;
        add(s.normal_low_hit_uncached, uncached);
    }
    if (drop)
        ++s.prefix_drops;

    // The index creates a zeroed row on first use. The name is stored in the row too, because the
    // report takes the rows without their map keys.
    WhyTally& w = s.by_why[why];
    w.why = why;
    ++w.requests;
    add(w.input, in);
    add(w.uncached, uncached);
    add(w.cache_read, cr);
    add(w.wait_ms, line.wait_ms);

    ModelTally& m = s.by_model[file.model];
    m.model = file.model;
    ++m.requests;
    add(m.input, in);
    add(m.uncached, uncached);
    add(m.cache_read, cr);
    add(m.output, line.out);
    add(m.wait_ms, line.wait_ms);
    if (why == "clear") {
        ++m.clear_reqs;
        add(m.clear_uncached, uncached);
    }
    if (low)
        ++m.normal_low_hit_reqs;

    // Requests without a named tool call land in neither counter, so the two add up to the tool
    // steps, not to all requests.
    if (line.tools.count == 1) {
        ++s.solo_tool_reqs;
        ToolTally& t = s.solo_tools[line.tools.first_name];
        t.tool = line.tools.first_name;
        ++t.requests;
        add(t.input, in);
        add(t.uncached, uncached);
        add(t.wait_ms, line.wait_ms);
    } else if (line.tools.count > 1) {
        ++s.multi_tool_reqs;
    }

    TokenSessionRow& r = file.row;
    ++r.requests;
    add(r.input, in);
    add(r.uncached, uncached);
    add(r.cache_read, cr);
    add(r.wait_ms, line.wait_ms);
    if (why == "clear")
        ++r.clear_reqs;
    if (why == "cold")
        ++r.cold_reqs;
    if (low)
        ++r.normal_low_hit_reqs;
    remember_previous(file, line, facts);
}

// Acts on one line; false when it ends the file's reading.
bool tally_line(std::string_view text, uint64_t window_start_ms, FileTally& file, TokenDaySummary& s)
{
    if (!text::utf8_is_valid(text))
        return false;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n' ||
                             text.back() == '\v' || text.back() == '\f'))
        text.remove_suffix(1);
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text[start] != '{')
        return true;
    text.remove_prefix(start);
    const LineCacheFields facts = journal_line_cache_fields(text);
    TallyLine line;
    // A refused line is dropped before `file` or `s` is touched, so the part already parsed leaves
    // no trace.
    if (!read_line(text, line))
        return true;
    if (line.kind == "model") {
        // One model under two accounts gives two rows, "m@a" and "m@b"; an empty account adds no
        // suffix.
        if (line.model)
            file.model = line.account && !line.account->empty() ? *line.model + "@" + *line.account : *line.model;
    } else if (line.kind == "header" || line.kind == "meta") {
        if (line.cwd)
            file.row.project = project_of_cwd(*line.cwd);
        if (line.model)
            file.model = *line.model;
    } else if (line.kind == "head" && !line.has_usage) {
        // The next request is not compared with the one before this line, so a smaller cache read
        // there is neither a drop nor a low hit.
        file.has_previous = false;
        file.previous_sys_hash.reset();
    } else if (line.kind == "message" && line.has_usage) {
        // A request before the window is not counted but remembered, so the first one inside it
        // has something to be compared with. A line without a time has time 0 and falls before any
        // window start above 0.
        if (line.time < window_start_ms)
            remember_previous(file, line, facts);
        else
            count_request(line, facts, file, s);
    }
    return true;
}

} // namespace

std::string json_string_text(std::string_view raw_body)
{
    std::string decoded;
    if (raw_body.find('\\') == std::string_view::npos)
        return text::utf8_lossy(raw_body);
    if (json::json_unescape_into(raw_body, decoded))
        return text::utf8_lossy(decoded);
    return text::utf8_lossy(raw_body);
}

ToolUseCount blocks_tool_use_tally(json::JsonReader& reader)
{
    ToolUseCount result;
    if (reader.peek() != '[') {
        (void)json::json_skip_value(reader);
        return result;
    }
    (void)json::json_each_element(reader, [&]() -> json::JsonResult<void> {
        if (reader.peek() != '{')
            return json::json_skip_value(reader);
        // Type and name may come in either order, so the block is judged after its last member. A
        // `t` that is not a string clears the mark of an earlier one.
        bool marked = false;
        std::optional<std::string> name;
        QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            if (key.bytes == "t") {
                if (reader.peek() != '"') {
                    marked = false;
                    return json::json_skip_value(reader);
                }
                const json::JsonRawStr value = QUARNEL_TRY(json::json_read_string(reader));
                marked = value.bytes == "tool_use";
            } else if (key.bytes == "name" && reader.peek() == '"') {
                const json::JsonRawStr value = QUARNEL_TRY(json::json_read_string(reader));
                name = json_string_text(value.bytes);
            } else {
                return json::json_skip_value(reader);
            }
            return {};
        }));
        if (marked && name) {
            if (result.count == 0)
                result.first_name = std::move(*name);
            ++result.count;
        }
        return {};
    });
    return result;
}

void journal_token_tally(const fs::path& journal, uint64_t window_start_ms, std::string& line, TokenDaySummary& summary)
{
    const Result<platform::Fd> owned = platform::open_file(journal, {});
    if (!owned)
        return;
    const int fd = owned->get();
    FileTally file;
    file.row.id = session_id_of(journal);
    const fs::path parent = journal.parent_path();
    // The directory name stands for the project until a header or meta line brings a cwd.
    file.row.project = parent.filename().empty() ? "?" : parent.filename().string();
    line.clear();
    char chunk[8192];
    bool reading = true;
    while (reading) {
        // A failed read ends the loop as the end of the file does: what was counted stays, and the
        // text gathered so far is still tried as a last line.
        const Result<size_t> got = platform::read_some(fd, std::span<char>(chunk, sizeof chunk));
        if (!got || *got == 0)
            break;
        std::string_view bytes(chunk, *got);
        while (reading && !bytes.empty()) {
            const size_t feed = bytes.find('\n');
            // The rest of the chunk waits in `line` and the next chunk goes on from there, so a
            // line may be longer than the chunk.
            if (feed == std::string_view::npos) {
                line.append(bytes);
                break;
            }
            line.append(bytes.substr(0, feed));
            bytes.remove_prefix(feed + 1);
            reading = tally_line(line, window_start_ms, file, summary);
            line.clear();
        }
    }
    // The last line needs no line feed.
    if (reading && !line.empty())
        tally_line(line, window_start_ms, file, summary);
    line.clear();
    // A journal whose requests all lie before the window is not counted as a session.
    if (file.row.requests == 0)
        return;
    ++summary.sessions;
    summary.session_rows.push_back(std::move(file.row));
}

namespace summary_row_order {

namespace {
// Equal counts go by name, so rows with distinct names get a fixed order although the sort that
// uses this is not stable.
bool before(uint64_t a_count, uint64_t b_count, const std::string& a_name, const std::string& b_name)
{
    return a_count != b_count ? a_count > b_count : a_name < b_name;
}
} // namespace

bool why_before(const WhyTally& a, const WhyTally& b) { return before(a.uncached, b.uncached, a.why, b.why); }
bool model_before(const ModelTally& a, const ModelTally& b)
{
    return before(a.uncached, b.uncached, a.model, b.model);
}
bool tool_before(const ToolTally& a, const ToolTally& b) { return before(a.requests, b.requests, a.tool, b.tool); }
bool session_before(const TokenSessionRow& a, const TokenSessionRow& b)
{
    return before(a.uncached, b.uncached, a.id, b.id);
}

} // namespace summary_row_order

} // namespace quarnel::agent
