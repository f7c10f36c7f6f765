/*
 * Scans a text line by line and collects the code between Lean fences. One flag says whether a
 * block is open, and the fence length stored at its opening decides which later line may close it.
 * Lines are counted throughout so that a block can tell where its code starts.
 */
#include "lean/blocks.h"

#include "text/ascii.h"
#include "text/white_space.h"

namespace quarnel::lean {

namespace {

size_t leading_backticks(std::string_view s)
{
    size_t n = 0;
    while (n < s.size() && s[n] == '`')
        ++n;
    return n;
}

} // namespace

std::vector<LeanBlock> lean_blocks_extract(std::string_view text)
{
    std::vector<LeanBlock> out;
    bool open = false;
    size_t fence = 0;
    LeanBlock block;
    uint64_t number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        ++number;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::string_view body = text::trim_unicode_white_space_start(line);
        const size_t ticks = leading_backticks(body);
        if (!open) {
            if (ticks < 3)
                continue;
            const std::string words = text::join_unicode_words(body.substr(ticks));
            const std::string_view word = std::string_view(words).substr(0, words.find(' '));
            if (text::ascii_equal_nocase(word, "lean") || text::ascii_equal_nocase(word, "lean4")) {
                open = true;
                fence = ticks;
                block = LeanBlock{{}, uint32_t(number + 1)};
            }
            continue;
        }
        // After a fence of four backticks a line of three is code, and so is a long enough run
        // with text after it.
        if (ticks >= fence && text::trim_unicode_white_space(body.substr(ticks)).empty()) {
            out.push_back(std::move(block));
            open = false;
            continue;
        }
        block.code.append(line).push_back('\n');
    }
    return out;
}

} // namespace quarnel::lean
