/*
 * Reads back what earlier dream passes left on disk and reduces the project's recent sessions to
 * one hash. The session hash depends on the state file: the time of the last good pass decides how
 * far back journals are collected, and those opened by a memory pass are dropped before hashing.
 * Parsing is lenient for the state file, where a bad field is simply absent, and strict for a
 * change-journal line, where one malformed known member rejects the whole line. Slots run from 1
 * upwards, so 0 is free to mean that no report exists.
 */
#include "agent/memory/dream_state.h"

#include "agent/journal/journal_line.h"
#include "agent/memory/harvest.h"
#include "agent/memory/harvest_digest.h"
#include "agent/memory/journal_lines.h"
#include "json/reader.h"
#include "state/hash/fnv.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <tuple>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t DREAM_WINDOW_SECONDS = 604800;
// Bounds how far a journal is searched for its first user message; unparsable lines count towards
// it too.
constexpr size_t SIGNATURE_LINES = 32;

bool dream_state_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Digits of `base` with an optional "+"; none when empty, signed otherwise, or overflowing.
std::optional<uint64_t> dream_state_number(std::string_view value, unsigned base)
{
    if (value.starts_with('+'))
        value.remove_prefix(1);
    // Sixteen hex digits fill 64 bits exactly, so a longer value is refused even when its extra
    // digits are leading zeros.
    if (value.empty() || (base == 16 && value.size() > 16))
        return std::nullopt;
    uint64_t out = 0;
    for (const char c : value) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return std::nullopt;
        // Tested before multiplying, since unsigned arithmetic would wrap silently. In base 10,
        // after 1844674407370955161 a digit 5 still fits and gives the 64-bit maximum, while a 6
        // lowers the quotient by one and is refused.
        if (out > (std::numeric_limits<uint64_t>::max() - digit) / base)
            return std::nullopt;
        out = out * base + digit;
    }
    return out;
}

// Appends eight bytes, lowest first, whatever the host's byte order, so equal numbers give equal
// hash input on every machine. The value 258 becomes 2, 1 and six zero bytes.
void signature_append_le(std::string& out, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(char((value >> (8 * i)) & 0xff));
}

// Whether the journal's first user message, within its first lines, opens a memory pass.
bool dream_pass_journal(const fs::path& path)
{
    bool pass = false;
    size_t lines = 0;
    journal_lines_each(path, 8192, JOURNAL_LINE_MAX, [&](std::string_view line) {
        if (++lines > SIGNATURE_LINES)
            return false;
        // A line that does not parse, or holds something other than a user message, is passed over
        // and the walk goes on.
        JournalLineResult<SessionRecord> record = session_parse_journal_line(line);
        if (!record)
            return true;
        const auto* message = std::get_if<ai::ChatMessage>(&record->body);
        if (!message || message->role != ai::Role::User)
            return true;
        for (const ai::ContentBlock& block : message->blocks)
            if (const auto* text = std::get_if<ai::TextBlock>(&block))
                if (memory_pass_title(text::trim_unicode_white_space_start(text->text)))
                    pass = true;
        // The first user message settles the answer, whether or not a title was found, so a later
        // message that quotes such a title does not hide an ordinary session.
        return false;
    });
    return pass;
}

} // namespace

// Splits the text at blanks into name=value tokens and ignores unknown names and tokens without
// "=". A repeated name overwrites the earlier one, even with a bad value: "ok=5 ok=x" leaves `ok`
// absent.
DreamState dream_state_parse(std::string_view text)
{
    DreamState state;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && dream_state_blank(text[at]))
            ++at;
        size_t end = at;
        while (end < text.size() && !dream_state_blank(text[end]))
            ++end;
        // Trailing blanks produce an empty token here; it has no "=", so it is skipped and the
        // loop ends.
        const std::string_view token = text.substr(at, end - at);
        at = end;
        const size_t equals = token.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = token.substr(0, equals);
        const std::string_view value = token.substr(equals + 1);
        if (key == "ok")
            state.ok = dream_state_number(value, 10);
        else if (key == "try")
            state.tried = dream_state_number(value, 10);
        else if (key == "sig")
            state.sig = dream_state_number(value, 16);
        else if (key == "ssig")
            state.ssig = dream_state_number(value, 16);
        else if (key == "last") {
            const std::optional<uint64_t> slot = dream_state_number(value, 10);
            // The range is checked before narrowing to 8 bits; otherwise 257 would turn into slot
            // 1. Anything outside 1 to 14 becomes 0, no report.
            state.last = slot && *slot >= 1 && *slot <= DREAM_SLOTS ? uint8_t(*slot) : 0;
        }
    }
    return state;
}

DreamState dream_state_read(const fs::path& dir)
{
    std::ifstream in(dir / "state", std::ios::binary);
    if (!in)
        return {};
    // The file is one short line; a bound keeps a damaged one from being read whole.
    std::string text(4096, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    // Cut to the bytes really read, so the zero padding of a short file never reaches the parser.
    text.resize(size_t(in.gcount()));
    if (!text::utf8_is_valid(text))
        return {};
    return dream_state_parse(text);
}

// Collects the journals' names, times and sizes, sorts them and hashes the packed bytes. File
// contents do not enter the hash; they are read only to recognise a memory pass's own session,
// which would otherwise make each pass look like new work for the next.
std::pair<uint64_t, uint64_t> session_signature(SessionMemory& memory, uint64_t now)
{
    const std::optional<fs::path> file = memory_store_path_locked(memory.stores, MemoryScope::Project);
    if (!file)
        return {0, 0};
    const fs::path dream = (file->has_parent_path() ? file->parent_path() : fs::path(".")) / "dream";
    const DreamState state = dream_state_read(dream);
    // A missing or zero time falls back to the window before `now`, held at 0 when the clock reads
    // less than the window, since the unsigned subtraction would wrap.
    const uint64_t since = state.ok && *state.ok != 0 ? *state.ok
                                                      : (now > DREAM_WINDOW_SECONDS ? now - DREAM_WINDOW_SECONDS : 0);
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> entries;
    for (const fs::path& dir : project_journal_dirs(memory))
        for (const JournalCandidate& candidate : recent_journals(dir, since)) {
            if (dream_pass_journal(candidate.path))
                continue;
            std::string name = candidate.path.filename().string();
            // A name that is not UTF-8 is blanked but its entry stays, so that journal still
            // counts through its time and size.
            if (!text::utf8_is_valid(name))
                name.clear();
            entries.emplace_back(std::move(name), candidate.time, candidate.size);
        }
    if (entries.empty())
        return {0, 0};
    // Sorting makes the hash independent of the order in which folders and files are listed, and
    // brings equal entries together for the removal that follows. Entries equal in name, time and
    // size count once, even from different folders.
    std::ranges::sort(entries);
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    std::string bytes;
    for (const auto& [name, time, size] : entries) {
        bytes += name;
        // The zero byte ends the name, which has no fixed length, so its last characters cannot
        // run into the numbers after it.
        bytes.push_back('\0');
        signature_append_le(bytes, time);
        signature_append_le(bytes, size);
    }
    return {state::fnv1a_64(bytes), entries.size()};
}

std::pair<fs::path, fs::path> dream_pass_files(const fs::path& dir, uint8_t slot)
{
    return {dir / (std::to_string(slot) + ".jsonl"), dir / (std::to_string(slot) + ".md")};
}

// Steps through the slots in a ring: 0 gives 1, 13 gives 14, and 14 gives 1 again. An out-of-range
// value also restarts at 1.
uint8_t dream_next_slot(uint8_t last) { return last >= 1 && last < DREAM_SLOTS ? uint8_t(last + 1) : 1; }

// Requires `key` and `after_rev`; a missing `before` means the pass created the fact, and a
// missing `deleted` means false. Members with other names are ignored.
std::optional<DreamChange> dream_change_parse(std::string_view line)
{
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t' || line[start] == '\n' || line[start] == '\r'))
        ++start;
    if (start >= line.size() || line[start] != '{')
        return std::nullopt;
    json::JsonReader reader(line.substr(start));
    DreamChange change;
    bool have_key = false;
    bool have_rev = false;
    // Set when a known member has an unusable value. The value is still consumed so that the walk
    // can reach the next member, and the line is refused at the end.
    bool bad = false;
    const json::JsonResult<void> walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "key")) {
            if (reader.peek() != '"') {
                bad = true;
                return json::json_skip_value(reader);
            }
            json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
            if (!raw)
                return std::unexpected(raw.error());
            std::string decoded;
            if (!json::json_unescape_strict_into(raw->bytes, decoded) || !text::utf8_is_valid(decoded))
                bad = true;
            change.key = std::move(decoded);
            have_key = true;
            return {};
        }
        if (json::json_key_equals(key, "before")) {
            if (reader.peek() == 'n') {
                change.before.reset();
                return json::json_read_null(reader);
            }
            if (reader.peek() != '{') {
                bad = true;
                return json::json_skip_value(reader);
            }
            json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
            if (!raw)
                return std::unexpected(raw.error());
            // The earlier fact is stored as a complete memory line, so it goes through the same
            // parser and must satisfy the same rules, such as a non-empty key.
            change.before = memory_line_parse(*raw);
            if (!change.before)
                bad = true;
            return {};
        }
        if (json::json_key_equals(key, "deleted")) {
            json::JsonResult<bool> flag = json::json_read_bool(reader);
            if (!flag) {
                bad = true;
                return json::json_skip_value(reader);
            }
            change.deleted = *flag;
            return {};
        }
        if (json::json_key_equals(key, "after_rev")) {
            json::JsonResult<int64_t> rev = json::json_read_i64(reader);
            // Read as a signed 64-bit number first, so negative values and those above 4294967295
            // are refused instead of wrapping in the cast.
            if (!rev || *rev < 0 || *rev > int64_t(std::numeric_limits<uint32_t>::max())) {
                bad = true;
                return rev ? json::JsonResult<void>{} : json::json_skip_value(reader);
            }
            change.after_rev = uint32_t(*rev);
            have_rev = true;
            return {};
        }
        return json::json_skip_value(reader);
    });
    if (!walked || bad || !have_key || change.key.empty() || !have_rev)
        return std::nullopt;
    return change;
}

namespace {

// The file readers name the path in their errors already; the notice names it once.
std::string reason_without_path(const fs::path& path, const Error& error)
{
    std::string reason = error.message();
    // Only an exact "path: " at the start is removed: for the path "d/3.md", "d/3.md: not found"
    // becomes "not found", and other messages pass through unchanged.
    const std::string prefix = path.string() + ": ";
    if (reason.starts_with(prefix))
        reason.erase(0, prefix.size());
    return reason;
}

} // namespace

std::string dream_report_missing_text(const fs::path& path, const Error& error)
{
    return state::translate_filled("no report {}: {}", {path.string(), reason_without_path(path, error)});
}

std::string dream_journal_missing_text(const fs::path& path, const Error& error)
{
    return state::translate_filled("no auto-dream journal {}: {}", {path.string(), reason_without_path(path, error)});
}

} // namespace quarnel::agent
