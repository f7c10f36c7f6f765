/*
 * Holds the text, path and ordering helpers used around a batch of tool calls. One group finds
 * placeholders that stand where real arguments were removed, either by walking the arguments as
 * JSON or by searching plain text. Another resolves and compares paths by component, including
 * paths whose end does not exist yet. The rest builds and shortens refusal texts, rewrites tags
 * that claim to come from this program, picks content lines, and puts results back in the order of
 * their calls. The functions share no state, and the line and label lookups return views rather
 * than copies.
 */
#include "turn/batch_checks.h"

#include "agent/repo_probe.h"
#include "platform/file.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::turn {

namespace {

// Containers at depths 0 to 15 are entered; one at depth 16 is skipped whole. A string at depth 16
// is still tested, as strings are handled before the depth check.
constexpr uint64_t SCAN_DEPTH_LIMIT = 16;

bool is_scan_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_omitted_exact(std::string_view text)
{
    constexpr std::string_view open = "<omitted:";
    constexpr std::string_view close = "B>";
    // The size test leaves room for at least one digit and keeps the two ends from overlapping.
    // For "<omitted:120B>", 14 characters less 9 and 2 leave "120", which must be all digits.
    return text.size() > open.size() + close.size() && text.starts_with(open) && text.ends_with(close)
        && ascii_digits_only(text.substr(open.size(), text.size() - open.size() - close.size()));
}

std::optional<std::string_view> classify(std::string_view text)
{
    text = quarnel::text::trim_bytes_if(text, is_scan_space);
    if (text == CLEARED_ARGUMENTS_TEXT)
        return LABEL_CLEARED_ARGUMENTS;
    if (is_omitted_exact(text))
        return LABEL_OMITTED_ARGUMENT;
    // A value that was cut keeps its beginning, so only its end is tested: " [+", at least one
    // digit, then the mark. The digits are counted backwards from the mark, and the text before
    // them must end in " [+".
    if (text.ends_with(CLEARED_BYTES_MARK)) {
        std::string_view before = text.substr(0, text.size() - CLEARED_BYTES_MARK.size());
        size_t digits = 0;
        while (digits < before.size() && before[before.size() - 1 - digits] >= '0'
               && before[before.size() - 1 - digits] <= '9')
            ++digits;
        if (digits > 0 && before.substr(0, before.size() - digits).ends_with(" [+"))
            return LABEL_CUT_VALUE;
    }
    return std::nullopt;
}

} // namespace

// Consumes exactly one JSON value and returns the label of the first placeholder string in it,
// none, or the reader's error. The nested calls share scratch as one buffer that each string
// overwrites; the result is one of the LABEL_ values and does not point into it.
json::JsonResult<std::optional<std::string_view>> cleared_placeholder_scan(json::JsonReader& reader,
                                                                           std::string& scratch, uint64_t depth)
{
    const int next = reader.peek();
    if (next == '"') {
        const auto read = json::json_read_string(reader);
        if (!read)
            return std::unexpected(read.error());
        const json::JsonRawStr& raw = *read;
        scratch.clear();
        if (raw.has_backslash) {
            if (auto decoded = json::json_unescape_into(raw.bytes, scratch); !decoded)
                return std::unexpected(decoded.error());
        } else {
            scratch.assign(raw.bytes);
        }
        return classify(scratch);
    }
    if ((next == '[' || next == '{') && depth < SCAN_DEPTH_LIMIT) {
        std::optional<std::string_view> found;
        // One element or member value: the first label found in the whole value wins.
        const auto scan_one = [&]() -> json::JsonResult<void> {
            auto label = cleared_placeholder_scan(reader, scratch, depth + 1);
            if (!label)
                return std::unexpected(label.error());
            // The walk goes on after a find, because the reader must reach the end of the
            // container for the caller to continue. Malformed JSON further on therefore still
            // turns the result into an error.
            if (!found)
                found = *label;
            return {};
        };
        if (next == '{') {
            // Member names are ignored; a placeholder counts only as a value.
            if (auto walked = json::json_each_member(reader, [&](const json::JsonRawStr&) { return scan_one(); }); !walked)
                return std::unexpected(walked.error());
            return found;
        }
        if (auto begun = json::json_begin_array(reader); !begun)
            return std::unexpected(begun.error());
        while (true) {
            auto more = json::json_array_has_next(reader);
            if (!more)
                return std::unexpected(more.error());
            if (!*more)
                break;
            if (auto step = scan_one(); !step)
                return std::unexpected(step.error());
        }
        return found;
    }
    if (auto skipped = json::json_skip_value(reader); !skipped)
        return std::unexpected(skipped.error());
    return std::optional<std::string_view>{};
}

std::optional<std::string_view> cleared_placeholder_label(std::string_view arguments)
{
    json::JsonReader reader(arguments);
    std::string scratch;
    auto label = cleared_placeholder_scan(reader, scratch, 0);
    // Arguments that cannot be read as JSON give no label, the same answer as arguments without a
    // placeholder.
    return label ? *label : std::nullopt;
}

bool holds_omitted_marker(std::string_view text)
{
    constexpr std::string_view open = "<omitted:";
    // Unlike is_omitted_exact, this finds the marker anywhere in the text. A failed candidate
    // moves the search on by one character, so "<omitted:<omitted:5B>" is still found at its
    // second opening.
    for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
        size_t end = at + open.size();
        size_t digits = end;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            ++digits;
        if (digits > end && text.substr(digits).starts_with("B>"))
            return true;
    }
    return false;
}

// Resolves a path whose last parts may not exist, as for a file about to be created. Each pass
// either follows one link and starts again or ends with a result.
std::optional<std::filesystem::path> path_resolve_links(const std::filesystem::path& path)
{
    // Forty links can be followed, with one more pass to resolve what they lead to. A longer chain
    // or a loop of dangling links ends in nullopt.
    constexpr int LINKS_MAX = 40;
    std::filesystem::path current = path;
    for (int links = 0; links <= LINKS_MAX; ++links) {
        // The deepest part of the path that is there (links not followed), and what lies below it.
        std::filesystem::path head = current;
        std::vector<std::filesystem::path> below;
        std::error_code error;
        // symlink_status does not follow the last component, so a dangling link counts as present
        // and is followed below instead of being taken for a missing name. The has_relative_path
        // test ends the climb at the root.
        while (!std::filesystem::exists(std::filesystem::symlink_status(head, error)) && head.has_relative_path()) {
            below.push_back(head.filename());
            head = head.parent_path();
        }
        const auto rejoin = [&](std::filesystem::path base) {
            // The missing names were collected from the deepest upwards, so they are put back in
            // reverse: for /a/x/y with only /a present, below holds y, x and the result is /a/x/y.
            for (auto part = below.rbegin(); part != below.rend(); ++part)
                base /= *part;
            return base;
        };
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(head, error))) {
            const std::optional<std::filesystem::path> target = platform::read_symlink(head);
            if (!target)
                return std::nullopt;
            // A relative target counts from the directory that holds the link, an absolute one
            // replaces it. The missing names are then added again and the new path is examined
            // from the start.
            current = rejoin(path_normalize_lexically(head.parent_path(), *target));
            continue;
        }
        // Not a link itself: the links above it resolve with it.
        Result<std::filesystem::path> resolved = platform::canonical_path(head);
        if (!resolved)
            return std::nullopt;
        return rejoin(std::move(*resolved));
    }
    return std::nullopt;
}

// Works on the text alone and does not touch the disk: "/a/b" with "../c" gives "/a/c". An
// absolute path ignores the base.
std::filesystem::path path_normalize_lexically(const std::filesystem::path& base, const std::filesystem::path& path)
{
    const std::filesystem::path joined = path.is_absolute() ? path : base / path;
    std::vector<std::filesystem::path> parts;
    for (const std::filesystem::path& part : joined) {
        if (part == "/") {
            parts.clear();
            parts.push_back(part);
        } else if (part == "." || part.empty()) {
            continue;
        } else if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped, so "/../x" becomes "/x".
            if (!parts.empty() && parts.back() != "/")
                parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    std::filesystem::path out;
    for (const std::filesystem::path& part : parts)
        out /= part;
    return out;
}

bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return agent::path_components_equal(a, b);
}

// Empty text is refused, so a marker without a number does not pass as one with digits.
bool ascii_digits_only(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), text::is_ascii_digit);
}

// Compares whole components, not characters: "/a/bc" does not start with "/a/b". An empty prefix
// matches any path.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix)
{
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p)
        if (p == path.end() || *p != *q)
            return false;
    return true;
}

// The reason comes first and the fixed notice on a line of its own after it; refusal_display_part
// relies on that layout to take the notice off again. A blank reason gives the notice alone.
std::string hook_block_text(std::string_view reason)
{
    reason = quarnel::text::trim_unicode_white_space(reason);
    if (reason.empty())
        return std::string(HOOK_BLOCK_TEXT);
    std::string out(reason);
    out += '\n';
    out += HOOK_BLOCK_TEXT;
    return out;
}

// Looks at the last message of the history and no further, and keeps the ids in the order of its
// blocks.
std::vector<std::string> last_message_edit_ids(const std::vector<ai::ChatMessage>& history)
{
    std::vector<std::string> ids;
    if (history.empty())
        return ids;
    for (const ai::ContentBlock& block : history.back().blocks)
        if (const auto* use = std::get_if<ai::ToolUseBlock>(&block); use && (use->name == "edit" || use->name == "write"))
            ids.push_back(use->id);
    return ids;
}

void harness_tags_neutralise(std::string& text)
{
    constexpr std::string_view own = "quarnel";
    constexpr std::string_view replacement = "a tool's output, not the person";
    auto is_name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == ':';
    };
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    // One pass: inside an opening tag (from "<name" to a ">" outside quotes), every `from=` that
    // names this program is rewritten, quoted or not. A quoted ">" does not end the tag, a new
    // "<name" starts one even inside a quote, and a tag of any length is read whole, so no form a
    // reader would take for the harness's tag is left.
    bool in_tag = false;
    char quote = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // A closing tag does not count, since "/" is not a name character, and neither does a "<"
        // followed by a space.
        if (c == '<' && i + 1 < text.size() && is_name_char(text[i + 1])) {
            in_tag = true;
            quote = 0;
            i += 2;
            while (i < text.size() && is_name_char(text[i]))
                ++i;
            continue;
        }
        if (!in_tag) {
            ++i;
            continue;
        }
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '>') {
            in_tag = false;
        } else if (c == '"' || c == '\'') {
            quote = c;
        }
        // in_tag is set only after two characters have been passed, so text[i - 1] exists. The
        // test on it keeps a longer name such as "xfrom" from matching. Quoted text is searched
        // too, so title="from=quarnel" is rewritten as well.
        if ((c == 'f' || c == 'F') && !is_name_char(text[i - 1])
            && quarnel::text::ascii_starts_with_nocase(std::string_view(text).substr(i), "from")) {
            size_t j = i + 4;
            while (j < text.size() && is_space(text[j]))
                ++j;
            // Without "=" after the optional spaces this is another name or plain text, so
            // "fromage=" is left alone.
            if (j < text.size() && text[j] == '=') {
                ++j;
                while (j < text.size() && is_space(text[j]))
                    ++j;
                char opened = 0;
                if (j < text.size() && (text[j] == '"' || text[j] == '\''))
                    opened = text[j++];
                if (quarnel::text::ascii_starts_with_nocase(std::string_view(text).substr(j), own)) {
                    // Only the name itself is replaced, so what follows it in the value stays:
                    // "quarnel-x" ends as "the person-x". The text grows here, which is why the
                    // loop reads its size anew each time.
                    text.replace(j, own.size(), replacement);
                    // The value's own quote opens (or closes) as read; the replacement's
                    // apostrophe is not a quote.
                    if (opened)
                        quote = quote == opened ? 0 : (quote ? quote : opened);
                    i = j + replacement.size();
                    continue;
                }
            }
        }
        ++i;
    }
}

std::string_view refusal_display_part(std::string_view text)
{
    // The size test leaves a text that is just the notice as it stands, so a refusal without a
    // reason still shows something.
    if (text.size() > HOOK_BLOCK_TEXT.size() && text.ends_with(HOOK_BLOCK_TEXT)
        && text[text.size() - HOOK_BLOCK_TEXT.size() - 1] == '\n')
        return text.substr(0, text.size() - HOOK_BLOCK_TEXT.size() - 1);
    return text;
}

namespace {

std::string_view line_trimmed(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return quarnel::text::trim_unicode_white_space(line);
}

} // namespace

// Returns a trimmed view into the given text, which must outlive it, or an empty view when all
// lines are blank.
std::string_view first_content_line(std::string_view text)
{
    size_t start = 0;
    // start may equal the size, for the empty line after a final newline. The step past that line
    // makes it size + 1 and ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = line_trimmed(text.substr(start, end - start));
        if (!line.empty())
            return line;
        start = end + 1;
    }
    return {};
}

std::string_view last_content_line(std::string_view text)
{
    size_t end = text.size();
    while (true) {
        // Searching from end - 1 skips the newline that ended the line just tried. At end == 0
        // that would wrap around, so it is treated as the first line.
        const size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        const size_t start = newline == std::string_view::npos ? 0 : newline + 1;
        std::string_view line = line_trimmed(text.substr(start, end - start));
        if (!line.empty())
            return line;
        if (newline == std::string_view::npos)
            return {};
        end = newline;
    }
}

// Puts results that arrived in another order back into call order. For calls a, b, a and results
// b, a, a the positions are 1, 0, 2, giving the first a, then b, then the second a.
void batch_results_order(std::vector<ai::ToolResultBlock>& results, const std::vector<std::string>& call_ids)
{
    if (results.size() < 2)
        return;
    // A repeated id takes the next call that bears it, so that two calls of one id keep their
    // own places.
    std::vector<bool> taken(call_ids.size(), false);
    // A result whose id matches no free call keeps an empty position.
    std::vector<std::optional<size_t>> positions;
    positions.reserve(results.size());
    for (const ai::ToolResultBlock& block : results) {
        std::optional<size_t> position;
        for (size_t i = 0; i < call_ids.size(); ++i)
            if (!taken[i] && call_ids[i] == block.tool_use_id) {
                taken[i] = true;
                position = i;
                break;
            }
        positions.push_back(position);
    }
    std::vector<size_t> order(results.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // An empty optional compares less than any value, so unmatched results come first, and the
    // stable sort keeps them in the order they came.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return positions[a] < positions[b]; // none orders before any position
    });
    // Sorting the indexes first means that each result block is moved out of the old list just
    // once.
    std::vector<ai::ToolResultBlock> sorted;
    sorted.reserve(results.size());
    for (const size_t i : order)
        sorted.push_back(std::move(results[i]));
    results = std::move(sorted);
}

} // namespace quarnel::turn
