/*
 * Keeps prompts in a line-based file that grows by appending and is cut back when it gets large.
 * Reading loads the tail of the file, decodes each line and filters the result; appending writes
 * one encoded line and, past the size limit, makes the reader's result the new file. A line that
 * does not decode is passed over and the next ones are still read.
 */
#include "agent/journal/prompt_history.h"

#include "json/reader.h"
#include "json/writer.h"
#include "platform/file.h"
#include "platform/file_open.h"
#include "platform/file_read.h"
#include "platform/file_stat.h"
#include "state/fs/atomic_write.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <span>


namespace quarnel::agent {

namespace {

constexpr uint64_t PROMPT_HISTORY_TAIL = 262144;
constexpr uint64_t PROMPT_HISTORY_REWRITE_ABOVE = 1048576;

// The closing quote is found by stepping over a backslash together with the byte after it, so `\"`
// does not end the string; a backslash as the last byte steps past the end and gives none.
// Anything after the closing quote is ignored.
std::optional<std::string> prompt_line_text(std::string_view line)
{
    size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r' || line[at] == '\n'))
        ++at;
    if (at >= line.size() || line[at] != '"')
        return std::nullopt;
    const size_t body = at + 1;
    size_t end = body;
    while (end < line.size() && line[end] != '"')
        end += line[end] == '\\' ? 2 : 1;
    if (end >= line.size())
        return std::nullopt;
    std::string text;
    if (!json::json_unescape_into(line.substr(body, end - body), text) || !text::utf8_is_valid(text))
        return std::nullopt;
    return text;
}

} // namespace

std::vector<std::string> prompt_history_read(const std::filesystem::path& session_dir)
{
    const std::filesystem::path path = session_dir / "prompts";
    Result<platform::Fd> file = platform::open_file(path, {});
    if (!file)
        return {};
    const Result<uint64_t> file_size = platform::open_file_size(*file);
    if (!file_size)
        return {};
    const uint64_t size = *file_size;
    uint64_t at = size >= PROMPT_HISTORY_TAIL ? size - PROMPT_HISTORY_TAIL : 0;
    std::string bytes;
    char chunk[65536];
    for (;;) {
        auto n = platform::read_at(*file, at, chunk);
        if (!n)
            return {};
        bytes.append(chunk, *n);
        at += *n;
        // A short read is taken as the end of the file.
        if (*n < sizeof chunk)
            break;
    }
    std::string_view rest = bytes;
    // The tail may start inside a line, so everything up to the first newline is dropped: with
    // size 262145, reading starts at byte 1. A file of exactly 262144 bytes is read from 0 and
    // keeps its first line.
    if (size > PROMPT_HISTORY_TAIL) {
        const size_t first = rest.find('\n');
        rest = first == std::string_view::npos ? std::string_view() : rest.substr(first + 1);
    }
    std::vector<std::string> kept;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::optional<std::string> text = prompt_line_text(line);
        // The comparison is with the last prompt kept, so a blank or broken line between two equal
        // prompts does not keep them apart.
        if (!text || text::trim_unicode_white_space(*text).empty() || (!kept.empty() && kept.back() == *text))
            continue;
        kept.push_back(std::move(*text));
    }
    if (kept.size() > PROMPT_HISTORY_KEEP)
        kept.erase(kept.begin(), kept.end() - PROMPT_HISTORY_KEEP);
    return kept;
}

Result<void> prompt_history_append(const std::filesystem::path& session_dir, std::string_view prompt)
{
    QUARNEL_TRY(platform::create_directories(session_dir, 0700));
    const std::filesystem::path path = session_dir / "prompts";
    json::JsonWriter line;
    json::jsonw_string_bytes(line, prompt);
    line.buffer.push_back('\n');
    const platform::Fd file = QUARNEL_TRY(platform::open_file(
        path, {.access = platform::FileAccess::ReadWrite, .append = true, .create = true, .follow_link = false}));
    // A last line cut short (a write that stopped midway) is ended first: appended to it, this
    // prompt would be read as part of that line and lost.
    if (const Result<uint64_t> before = platform::open_file_size(file); before && *before > 0) {
        char last = '\n';
        if (platform::read_exact_at(file, *before - 1, std::span(&last, 1)) && last != '\n')
            line.buffer.insert(line.buffer.begin(), '\n');
    }
    QUARNEL_TRY(platform::write_all(file.get(), line.buffer));
    const Result<uint64_t> size = platform::open_file_size(file);
    // The prompt is written by now, so a size that cannot be read only puts off the rewrite.
    if (!size || *size <= PROMPT_HISTORY_REWRITE_ABOVE)
        return {};
    std::string kept;
    for (const std::string& text : prompt_history_read(session_dir)) {
        json::JsonWriter w;
        json::jsonw_string_bytes(w, text);
        kept += w.buffer;
        kept.push_back('\n');
    }
    return state::write_file_atomic(path, kept);
}

} // namespace quarnel::agent
