// agent/planning/prompt_blocks.cpp: the tagged blocks of side-request prompts.
#include "agent/planning/prompt_blocks.h"

#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

// Trims, cuts and escapes texts and wraps them in tags for a prompt; the trims and cuts return
// views into the caller's text, which must outlive them, while escaping builds a new string.
std::string_view prompt_trimmed(std::string_view text)
{
    return text::trim_unicode_white_space(text);
}

std::string_view prompt_cut_bytes(std::string_view text, size_t limit)
{
    return text.size() <= limit ? text : text.substr(0, text::utf8_floor_boundary(text, limit));
}

std::string_view prompt_tail_bytes(std::string_view text, size_t keep)
{
    if (text.size() <= keep)
        return text;
    size_t from = text.size() - keep;
    // Moving forward keeps the result within `keep`: for "aé", 3 bytes, and a `keep` of 1, `from`
    // goes from 2 to 3 and nothing is left.
    while (from < text.size() && !text::utf8_is_char_boundary(text, from))
        ++from;
    return text.substr(from);
}

std::string prompt_escape_for(std::string_view text, std::string_view tag)
{
    const std::string closing = "</" + std::string(tag) + ">";
    const std::string escaped = "<\\/" + std::string(tag) + ">";
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    while (true) {
        const size_t at = text.find(closing, from);
        if (at == std::string_view::npos) {
            out += text.substr(from);
            return out;
        }
        out.append(text.substr(from, at - from)).append(escaped);
        // Resumes behind the original tag in `text`; the replacement exists only in `out` and is
        // not searched again.
        from = at + closing.size();
    }
}

void prompt_append_tagged_block(std::string& prompt, std::string_view tag, std::string_view text)
{
    if (text.empty())
        return;
    prompt.append("<").append(tag).append(">\n");
    prompt += prompt_escape_for(text, tag);
    prompt.append("\n</").append(tag).append(">\n");
}

} // namespace quarnel::agent
