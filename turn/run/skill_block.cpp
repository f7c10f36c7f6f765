#include "turn/run/skill_block.h"

#include "agent/front_matter.h"
#include "platform/file.h"
#include "platform/file_open.h"
#include "platform/file_read.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/byte_order_mark.h"
#include "text/markup_escape.h"
#include "text/utf8.h"

#include <span>

namespace quarnel::turn {

namespace {

// The length of `text` cut to at most `limit` bytes, moved back to a character boundary.
size_t skill_cut_length(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    size_t end = limit;
    while (end > 0 && !text::utf8_is_char_boundary(text, end))
        --end;
    return end;
}

// The length of the bytes without a last character that the read cut in two.
size_t skill_whole_characters(std::string_view bytes)
{
    size_t lead = bytes.size();
    for (size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) != 0x80) {
            lead = bytes.size() - back;
            break;
        }
    }
    if (lead == bytes.size())
        return bytes.size();
    const auto c = static_cast<unsigned char>(bytes[lead]);
    const size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return lead + length > bytes.size() ? lead : bytes.size();
}

// A backslash after the `<` of every `</skill`, whatever the case of its letters.
std::string skill_close_defuse(std::string_view body)
{
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        out += body[i];
        if (body[i] == '<' && i + 7 <= body.size() && text::ascii_equal_nocase(body.substr(i + 1, 6), "/skill"))
            out += '\\';
    }
    return out;
}

} // namespace

std::string skill_block_from_bytes(std::string_view name, std::string_view path, std::string_view bytes,
                                   bool file_larger)
{
    // A file read only in part ends on its last whole character; invalid bytes become U+FFFD.
    if (file_larger)
        bytes = bytes.substr(0, skill_whole_characters(bytes));
    std::string file;
    text::utf8_append_lossy(file, bytes);
    std::string_view body = file;
    if (const std::optional<agent::FrontMatterSplit> split = agent::front_matter_split(file); split && split->body) {
        body = *split->body;
        while (!body.empty() && (body.front() == '\r' || body.front() == '\n'))
            body.remove_prefix(1);
    } else if (body.starts_with(text::UTF8_BYTE_ORDER_MARK)) {
        body.remove_prefix(3);
    }
    const size_t kept = skill_cut_length(body, SKILL_BODY_MAX);
    const bool cut = kept < body.size() || file_larger;
    const std::string escaped_path = text::markup_escaped(path);
    std::string block = "<skill name=\"" + text::markup_escaped(name) + "\" path=\"" + escaped_path + "\">\n";
    block += skill_close_defuse(body.substr(0, kept));
    if (cut) {
        block += '\n';
        block += state::fill_placeholders(TEXT_SKILL_CUT, {std::to_string(kept), escaped_path});
    }
    block += "\n</skill>";
    return block;
}

Result<std::string> skill_block_build(std::string_view name, const std::filesystem::path& path)
{
    const auto failed = [&](const Error& error) {
        return std::unexpected(Error::invalid(path.string() + ": " + error.message()));
    };
    // The open never waits: a pipe in a skill's place must not hang the turn.
    Result<platform::Fd> file = platform::open_file(path, {.wait_on_pipe = false});
    if (!file)
        return failed(file.error());
    std::string bytes(SKILL_FILE_READ_MAX + 1, '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        Result<size_t> got = platform::read_some(file->get(), std::span(bytes.data() + filled, bytes.size() - filled));
        if (!got)
            return failed(got.error());
        if (*got == 0)
            break;
        filled += *got;
    }
    const bool larger = filled > SKILL_FILE_READ_MAX;
    bytes.resize(std::min(filled, SKILL_FILE_READ_MAX));
    return skill_block_from_bytes(name, path.string(), bytes, larger);
}

} // namespace quarnel::turn
