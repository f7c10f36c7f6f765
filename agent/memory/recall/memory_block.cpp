/*
 * Writes fact text in a form that cannot be mistaken for block markup, and reads finished blocks
 * and tool replies back into (key, scope, revision) entries. The scan of a larger text cuts out
 * one tagged stretch at a time and hands it to the single-block parser, which reads it line by
 * line. The reply parser stands apart from the block grammar but shares the number reader. Nothing
 * is kept between calls, and malformed input yields an empty list or no value instead of an error.
 */
#include "agent/memory/recall/memory_block.h"

#include "agent/memory/fact_duplicates.h"

#include "text/ascii.h"
#include "text/white_space.h"

#include <charconv>

namespace quarnel::agent {

namespace {

// The shortest text that holds both tags without overlap: 23 + 9 = 32 bytes. The size test against
// it keeps the subtraction for the inner part from wrapping.
constexpr size_t BLOCK_MIN_BYTES = MEMORY_BLOCK_OPEN.size() + MEMORY_BLOCK_CLOSE.size();

// Reads the run of ASCII digits at the start and ignores what follows, so "12]: x" gives 12. No
// digit, or a number too large for 32 bits, gives no value.
std::optional<uint32_t> leading_u32(std::string_view text)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0)
        return std::nullopt;
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
    if (error != std::errc() || end != text.data() + digits)
        return std::nullopt;
    return value;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    // The search resumes behind the inserted text, so a replacement is not matched again. `from`
    // must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

size_t find_nocase(std::string_view text, std::string_view needle, size_t from)
{
    // The bound is written as a sum, since `text.size() - needle.size()` would wrap for a text
    // shorter than the needle.
    for (size_t at = from; at + needle.size() <= text.size(); ++at)
        if (text::ascii_equal_nocase(text.substr(at, needle.size()), needle))
            return at;
    return std::string_view::npos;
}

} // namespace

// Breaks a tag by putting a space after "<" or "</", and an entry mark by putting one before "-"
// or "~". The rest of the text is kept, and the result is appended to `out`.
void memory_text_defuse(std::string_view text, std::string& out)
{
    std::string made(text);
    if (find_nocase(text, "<memory", 0) != std::string_view::npos || find_nocase(text, "</memory", 0) != std::string_view::npos) {
        made.clear();
        for (size_t pos = 0; pos < text.size();) {
            // The six letters are copied from the input, so their case survives: "</Memory>"
            // becomes "</ Memory>". The position moves by the 8 matched bytes, or 7 for an opening
            // tag.
            if (text::ascii_starts_with_nocase(text.substr(pos), "</memory")) {
                made += "</ ";
                made += text.substr(pos + 2, 6);
                pos += 8;
            } else if (text::ascii_starts_with_nocase(text.substr(pos), "<memory")) {
                made += "< ";
                made += text.substr(pos + 1, 6);
                pos += 7;
            } else {
                made.push_back(text[pos++]);
            }
        }
    }
    // Marks matter only at a line start, so a text without a line feed skips this. The very first
    // line is left as it is, because the replacement needs a line feed before the mark.
    if (made.find('\n') != std::string::npos) {
        made = replace_all(std::move(made), "\n- ", "\n - ");
        made = replace_all(std::move(made), "\n~ ", "\n ~ ");
    }
    out += made;
}

// Takes the lines shaped like "- build.cmd [project · rev 4]: ...", which gives key build.cmd,
// scope Project, revision 4. Header lines, "~ " pointers and lines with an unknown scope are
// skipped without failing the block.
std::vector<MemoryBlockEntry> memory_block_parse(std::string_view text)
{
    std::vector<MemoryBlockEntry> entries;
    if (text.size() < BLOCK_MIN_BYTES || !text.starts_with(MEMORY_BLOCK_OPEN) || !text.ends_with(MEMORY_BLOCK_CLOSE))
        return entries;
    std::string_view inner = text.substr(MEMORY_BLOCK_OPEN.size(), text.size() - BLOCK_MIN_BYTES);
    while (true) {
        const size_t feed = inner.find('\n');
        std::string_view line = inner.substr(0, feed);
        // The carriage return belongs to the line ending only if a line feed followed it; on the
        // last, unfinished line it stays.
        if (feed != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.size() >= 2 && line.starts_with("- ")) {
            const std::string_view rest = line.substr(2);
            const size_t bracket = rest.find(" [");
            if (bracket != std::string_view::npos) {
                const std::string_view key = text::trim_unicode_white_space(rest.substr(0, bracket));
                const std::string_view marks = rest.substr(bracket + 2);
                std::optional<MemoryScope> scope;
                if (marks.size() >= 7 && marks.starts_with("project"))
                    scope = MemoryScope::Project;
                else if (marks.starts_with("global"))
                    scope = MemoryScope::Global;
                if (!key.empty() && scope) {
                    // A missing or overflowing revision is stored as 0, and the entry is still
                    // kept.
                    uint32_t revision = 0;
                    if (const size_t rev = marks.find("· rev "); rev != std::string_view::npos)
                        revision = leading_u32(marks.substr(rev + std::string_view("· rev ").size())).value_or(0);
                    entries.push_back({std::string(key), *scope, revision});
                }
            }
        }
        // Tested after the line was handled, so a last line without a line feed is read too.
        if (feed == std::string_view::npos)
            break;
        inner.remove_prefix(feed + 1);
    }
    return entries;
}

std::vector<MemoryBlockEntry> memory_blocks_in_text(std::string_view text)
{
    std::vector<MemoryBlockEntry> entries;
    for (size_t at = text.find(MEMORY_BLOCK_OPEN); at != std::string_view::npos;) {
        // The search starts at the opening tag, so the cut piece begins and ends with the tags the
        // parser demands. An opening tag that is never closed ends the scan, and the entries found
        // so far are returned.
        const size_t close = text.find(MEMORY_BLOCK_CLOSE, at);
        if (close == std::string_view::npos)
            break;
        const size_t end = close + MEMORY_BLOCK_CLOSE.size();
        for (MemoryBlockEntry& entry : memory_block_parse(text.substr(at, end - at)))
            entries.push_back(std::move(entry));
        at = text.find(MEMORY_BLOCK_OPEN, end);
    }
    return entries;
}

bool memory_block_is_whole(std::string_view text)
{
    return text.size() >= MEMORY_BLOCK_OPEN.size() && text.starts_with(MEMORY_BLOCK_OPEN)
        && text.size() >= MEMORY_BLOCK_CLOSE.size() && text.ends_with(MEMORY_BLOCK_CLOSE);
}

// Only the first line counts. "remembered `build.cmd` (project, revision 3)" is cut at "` (" into
// the key and "project, revision 3)", which is then cut at the comma into the scope word and the
// number.
std::optional<MemoryBlockEntry> memory_tool_reply_parse(std::string_view reply)
{
    std::string_view line = reply.substr(0, reply.find('\n'));
    if (reply.find('\n') != std::string_view::npos && line.ends_with('\r'))
        line.remove_suffix(1);
    line = text::trim_unicode_white_space(line);
    std::string_view rest;
    if (line.size() >= 12 && line.starts_with("remembered `"))
        rest = line.substr(12);
    else if (line.size() >= 10 && line.starts_with("verified `"))
        rest = line.substr(10);
    else
        return std::nullopt;
    const size_t tick = rest.find("` (");
    // A tick at position 0 means an empty key, which names no fact.
    if (tick == std::string_view::npos || tick == 0)
        return std::nullopt;
    const std::string_view key = rest.substr(0, tick);
    const std::string_view after = rest.substr(tick + 3);
    const size_t comma = after.find(", revision ");
    if (comma == std::string_view::npos)
        return std::nullopt;
    const std::optional<MemoryScope> scope = scope_word_parse(after.substr(0, comma));
    if (!scope)
        return std::nullopt;
    const std::optional<uint32_t> revision = leading_u32(after.substr(comma + std::string_view(", revision ").size()));
    // Stricter than the block parser: a reply without a readable revision is rejected, not given
    // revision 0.
    if (!revision)
        return std::nullopt;
    return MemoryBlockEntry{std::string(key), *scope, *revision};
}

} // namespace quarnel::agent
