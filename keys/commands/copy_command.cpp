// keys/commands/copy_command.cpp: `/copy` and the code blocks of a reply.
#include "keys/commands/copy_command.h"

#include "platform/path_search.h"

#include <algorithm>

#include "app/notices.h"
#include "keys/slash_dispatch.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

// The middle dots are written as UTF-8 bytes; the text is the answer to a first word other than
// `last` or `code`, and to extra words after `last`.
constexpr std::string_view COPY_USAGE = "`/copy` \xC2\xB7 `/copy last` \xC2\xB7 `/copy code [N]`";

// An opening or closing fence line taken apart. `after` is a view into the scanned text, so a
// Fence must not outlive that text.
struct Fence {
    char mark = 0;
    size_t run = 0;
    std::string_view after; // the rest of the line after the run
};

// Gives nothing unless the first non-blank characters are a run of at least three equal marks. "
// ~~~~ sh" gives mark '~', run 4 and after " sh"; "``x" has a run of 2 and is ordinary text.
std::optional<Fence> fence_of(std::string_view line)
{
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || (line[start] != '`' && line[start] != '~'))
        return std::nullopt;
    Fence fence{line[start], 0, {}};
    size_t end = start;
    while (end < line.size() && line[end] == fence.mark)
        ++end;
    fence.run = end - start;
    if (fence.run < 3)
        return std::nullopt;
    fence.after = line.substr(end);
    return fence;
}


// The reply to copy: the answer still streaming when it has text, else the newest reply.
std::optional<std::string> latest_reply(const app::AppState& state)
{
    // Streaming text that is only white space does not count, so a turn that has just begun still
    // copies the previous reply.
    if (!text::trim_unicode_white_space(state.live_answer).empty())
        return state.live_answer;
    for (auto item = state.output_log.items.rbegin(); item != state.output_log.items.rend(); ++item)
        if (item->kind == render::TranscriptItemKind::Answer)
            return item->text;
    return std::nullopt;
}

// The order of the texts matters to whoever handles the outcome: the text to copy first, the
// notice second.
KeyOutcome copy_out(std::string text, std::string notice)
{
    KeyOutcome out = outcome(OUTCOME_COPY);
    out.texts = {std::move(text), std::move(notice)};
    return out;
}

// Empty text is refused too, and with it signs, spaces and letters, so std::stoul gets digits
// alone.
bool all_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

// Walks the text line by line with at most one open fence. Outside a block other lines are
// skipped; inside one, a line that is not a valid closing fence is content, even a shorter fence
// or one with words after it. So a block opened with four backticks can hold a whole
// three-backtick block.
std::vector<std::string> fenced_code_blocks(std::string_view text)
{
    std::vector<std::string> blocks;
    std::optional<Fence> open;
    std::string block;
    bool has_text = false;
    size_t start = 0;
    // A line ends at a line feed: nothing after the last one is no line.
    while (start < text.size()) {
        // A missing line feed gives npos, which std::min turns into the text's end, so an
        // unfinished last line is still read.
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::optional<Fence> fence = fence_of(line);
        if (!open) {
            if (fence) {
                // Words after the opening run, such as a language name, are neither checked nor
                // kept in the block.
                open = fence;
                block.clear();
                has_text = false;
            }
        } else if (fence && fence->mark == open->mark && fence->run >= open->run &&
                   text::trim_unicode_white_space(fence->after).empty()) {
            // A closed block counts even when it is empty, so it takes a number in `/copy code N`.
            // The clear after the move brings the string back to a known state.
            blocks.push_back(std::move(block));
            block.clear();
            open.reset();
        } else if (has_text || !text::trim_unicode_white_space(line).empty()) {
            // The line feed goes between lines, so a block has none after its last line, while
            // blank lines following the first text are kept.
            if (has_text)
                block += '\n';
            block += line;
            has_text = true;
        }
        if (end == text.size())
            break;
        start = end + 1;
    }
    if (open && !block.empty())
        blocks.push_back(std::move(block));
    return blocks;
}

// Candidates are listed in order of preference and the first one found wins. A variable set to an
// empty string counts as unset; with neither display set, the path is not searched at all.
std::optional<app::ClipboardCandidate> copy_program_choose(const std::optional<std::string>& wayland_display,
                                                          const std::optional<std::string>& display,
                                                          std::string_view path_value)
{
    const auto set = [](const std::optional<std::string>& value) { return value && !value->empty(); };
    std::vector<app::ClipboardCandidate> candidates;
    if (set(wayland_display))
        candidates.push_back({"wl-copy", {}});
    if (set(display)) {
        candidates.push_back({"xclip", {"-selection", "clipboard"}});
        candidates.push_back({"xsel", {"-b"}});
    }
    for (app::ClipboardCandidate& candidate : candidates)
        if (std::optional<std::string> found = platform::find_program_on_path(candidate.program, path_value)) {
            // The bare name gives way to the path that was found, while the arguments stay with
            // the candidate.
            candidate.program = std::move(*found);
            return std::move(candidate);
        }
    return std::nullopt;
}

// The reply is looked up before the words are read, so without a reply even a misspelt word gets
// the "no reply yet" answer.
KeyOutcome slash_copy(app::AppState& state, std::string_view words)
{
    const std::optional<std::string> reply = latest_reply(state);
    if (!reply)
        return slash_reply(state, "copy: there is no assistant reply yet");
    const size_t space = words.find_first_of(" \t\n");
    const std::string_view first = words.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : text::trim_unicode_white_space(words.substr(space));
    if (words.empty() || (first == "last" && rest.empty()))
        return copy_out(*reply, app::notice_text("copied reply ({} chars)", {std::to_string(text::utf8_char_count(*reply))}));
    if (first != "code")
        return slash_reply(state, COPY_USAGE);
    std::vector<std::string> blocks = fenced_code_blocks(*reply);
    if (blocks.empty())
        return slash_reply(state, "copy: the last reply has no fenced code blocks");
    // Without a number the last block is chosen; blocks is not empty here, so the subtraction
    // cannot wrap.
    size_t index = blocks.size() - 1;
    if (!rest.empty()) {
        // A number past any block count cannot be one: more than four digits is out of range.
        const bool readable = all_digits(rest) && rest.size() <= 4;
        // Unreadable input becomes 0, which the range check refuses together with a typed 0. The
        // limit of four digits also keeps std::stoul from throwing on overflow; "0002" still reads
        // as 2.
        const size_t number = readable ? std::stoul(std::string(rest)) : 0;
        if (number < 1 || number > blocks.size())
            return slash_reply(state, app::notice_text("copy: block number must be 1..={}", {std::to_string(blocks.size())}));
        index = number - 1;
    }
    std::string& chosen = blocks[index];
    // Lines are the line feeds plus one: "a\nb" counts 2 and an empty block 1. This must be
    // counted before the block is moved out below.
    const size_t lines = std::max<size_t>(1, size_t(std::count(chosen.begin(), chosen.end(), '\n')) + 1);
    return copy_out(std::move(chosen), app::notice_text("copied code block ({} lines)", {std::to_string(lines)}));
}

} // namespace quarnel::keys
